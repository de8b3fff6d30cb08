/*
 * Turns typed request lines into a spooled request file. Parsing collects errors per line beside
 * the usable lines, and leaves it to the caller whether to go on when there are some. Queueing
 * renders the lines to bytes, derives the spool name and time from a single microsecond value, and
 * hands everything to the outbound spool. The overload without a time reads the clock and
 * delegates.
 */
#include "backend/groups/file_request_queue.h"

#include <QDateTime>
#include <chrono>

#include "core/model/ftn_address.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "sync/outbound_enqueue.h"

namespace lw {

namespace {
namespace file_request_queue_detail {

bool beyondLatin1(const QString& text) {
  // The loop sees UTF-16 units; surrogates lie above 0xFF, so characters outside the basic plane
  // are caught too.
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return true;
  }
  return false;
}

QString quoted(const QString& s) {
  return u'"' + s + u'"';
}

}  // namespace file_request_queue_detail
}  // namespace

std::pair<QStringList, QList<FileRequestLine>> parseFileRequestText(const QString& text) {
  QStringList errors;
  QList<FileRequestLine> lines;
  const QStringList raw = text.split(u'\n');
  for (qsizetype i = 0; i < raw.size(); ++i) {
    QString line = raw[i];
    // Splitting at the line feed leaves the carriage return of a CRLF ending on the line.
    if (line.endsWith(u'\r')) line.chop(1);
    const QString number = QString::number(i + 1);
    // The try sits inside the loop, so a malformed line costs only itself and the later lines are
    // still parsed.
    try {
      const std::optional<FileRequestLine> parsed = FileRequestLine::parse(line);
      if (!parsed) continue;
      if (file_request_queue_detail::beyondLatin1(parsed->name())) {
        errors << QStringLiteral("line ") + number + QStringLiteral(": not a file name: ") +
                      file_request_queue_detail::quoted(parsed->name());
      } else if (parsed->password() &&
                 file_request_queue_detail::beyondLatin1(*parsed->password())) {
        errors << QStringLiteral("line ") + number + QStringLiteral(": bad password token ") +
                      file_request_queue_detail::quoted(u'!' + *parsed->password());
      } else {
        lines << *parsed;
      }
    } catch (const FormatError& e) {
      errors << QStringLiteral("line ") + number + QStringLiteral(": ") + e.message();
    }
  }
  return {errors, lines};
}

// For example, 1000000 microseconds is "lfls" in base 36, giving "req-lfls.req".
QString fileRequestSpoolName(qint64 epochMicros) {
  return QStringLiteral("req-") + QString::number(epochMicros, 36) + QStringLiteral(".req");
}

QByteArray fileRequestBytes(const QList<FileRequestLine>& lines) {
  QByteArray out;
  for (const FileRequestLine& line : lines) {
    const QString text = line.format();
    // Checked on the rendered text, so lines that never went through parseFileRequestText are
    // covered too. toLatin1() reports no error for a character it cannot represent.
    if (file_request_queue_detail::beyondLatin1(text)) {
      throw ArgumentError(QStringLiteral("file request line outside Latin-1: ") +
                          file_request_queue_detail::quoted(text));
    }
    out += text.toLatin1();
    out += "\r\n";
  }
  return out;
}

// `spool` is held by reference across the wait and must outlive the task.
QCoro::Task<qint64> queueFileRequest(QList<FileRequestLine> lines, ServerConfig server,
                                     SpoolRepository& spool, QString spoolRoot,
                                     qint64 epochMicros) {
  // Coming first, this leaves nothing spooled on refusal and makes the dereference of the uplink
  // below valid.
  if (!server.uplink()) {
    throw StateError(QStringLiteral("server ") + server.name() + QStringLiteral(" has no uplink"));
  }
  // Rendered before the spool is touched, so a line that cannot be encoded throws with nothing
  // written.
  const QByteArray bytes = fileRequestBytes(lines);
  const IoSpoolFiles files(spoolRoot);
  // Integer division drops the part below a millisecond: 1234567 becomes 1234 ms, while the spool
  // name keeps the full value.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(epochMicros / 1000);
  // Named rather than temporaries inside the co_await expression (GCC 12 destroys those twice).
  const QString name = fileRequestSpoolName(epochMicros);
  const OutboundSpoolExtras extras{.groupId = std::nullopt,
                                   .kind = SpoolFileKind::req,
                                   .wireName = bsoRequestName(*server.uplink())};
  const qint64 id =
      co_await spoolOutboundBytes(bytes, name, files, now, server.id(), spool, extras);
  co_return id;
}

QCoro::Task<qint64> queueFileRequest(QList<FileRequestLine> lines, ServerConfig server,
                                     SpoolRepository& spool, QString spoolRoot) {
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const qint64 id = co_await queueFileRequest(lines, server, spool, spoolRoot, micros);
  co_return id;
}

}  // namespace lw
