/*
 * Merges outbound archives that hold a single member into larger bundles and passes other files
 * through unchanged. The files are taken in order, and each suitable member joins one open group
 * until a limit or a repeated name closes it. A file that cannot join closes the group before it
 * is emitted, so the output keeps the order of the input. Each result lists the indexes of the
 * input files it stands for.
 */
#include "ftn/outbound_coalescer.h"

#include <QSet>

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace outbound_coalescer_detail {

using namespace outbound_coalescing;

// Runs the real compressor but only counts its output, so the size is measured without storing the
// compressed bytes.
qint64 deflatedLength(const QByteArray& bytes) {
  qint64 length = 0;
  zip::RawDeflater deflater;
  const auto count = [&length](QByteArrayView chunk) { length += chunk.size(); };
  deflater.add(bytes, count);
  deflater.finish(count);
  return length;
}

// The member's key: its base name after the last "/" or "\", lower-cased.
QString memberKey(const QString& name) {
  // Without a separator cut is -1 and the whole name is used. "OUT\A1.PKT" and "a1.pkt" both give
  // "a1.pkt".
  const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  return lowerCase(QStringView(name).mid(cut + 1));
}

// Holds references to the file list and the log, so it must not outlive them. Results pile up in
// the object, so run() is meant for one call per instance.
class Coalescer {
 public:
  Coalescer(const QList<OutboundSpoolFile>& files, const CoalesceLog& log)
      : _files(files), _log(log) {}

  // The size cap limits merging only; a larger file is logged and still sent. Its timestamp is 0,
  // a value bundleResumeTimestamp never returns.
  CoalescedOutboundFile verbatim(qsizetype index) const {
    const OutboundSpoolFile& file = _files[index];
    if (file.bytes.size() > kMaxBundleBytes)
      say(CoalesceLogLevel::info,
          QStringLiteral("coalesce: %1 is %2 bytes — over the %3-byte bundle cap, sending as-is")
              .arg(file.filename, QString::number(file.bytes.size()),
                   QString::number(kMaxBundleBytes)));
    return CoalescedOutboundFile{file.filename, file.bytes, 0, {index}};
  }

  QList<CoalescedOutboundFile> run() {
    // A lone file has nothing to merge with, so it is not even unpacked.
    if (_files.size() <= 1) {
      for (qsizetype i = 0; i < _files.size(); ++i) _result.append(verbatim(i));
      return _result;
    }
    qint64 remaining = kCallBudget;
    for (qsizetype i = 0; i < _files.size(); ++i) {
      const OutboundSpoolFile& file = _files[i];
      QList<ZipMember> members;
      QString failure;
      bool failed = false;
      try {
        // The limit is the smaller of the per-file budget and what earlier files left of the
        // call's budget, which bounds the unpacking work of one call.
        ZipMemberSequence sequence =
            iterateZipArchive(file.bytes, std::min(kFileBudget, remaining));
        while (auto member = sequence.next()) members.append(std::move(*member));
      } catch (const Error& e) {
        failed = true;
        failure = e.message();
      } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromLocal8Bit(e.what());
      }
      if (failed) {
        // A bare packet is not an archive, so failing to unpack it is expected and logged at debug
        // level only.
        if (lowerCase(file.filename).endsWith(QLatin1String(".pkt")))
          say(CoalesceLogLevel::debug,
              QStringLiteral("coalesce: bare packet %1 — sending individually").arg(file.filename));
        else
          say(CoalesceLogLevel::warning,
              QStringLiteral("coalesce: cannot unpack %1 (%2) — sending individually")
                  .arg(file.filename, failure));
        flush();
        _result.append(verbatim(i));
        continue;
      }
      // Charged before the member count is checked, so an archive that is then sent unchanged
      // still uses up budget.
      for (const ZipMember& m : members) remaining -= m.bytes.size();
      if (members.size() != 1) {
        say(CoalesceLogLevel::warning,
            QStringLiteral("coalesce: %1 holds %2 members — sending individually")
                .arg(file.filename, QString::number(members.size())));
        flush();
        _result.append(verbatim(i));
        continue;
      }
      ZipMember member = std::move(members.front());
      const QString key = memberKey(member.name);
      // Keeps two members with the same key out of one bundle. tryAdd does not check this itself.
      if (_keys.contains(key)) flush();
      if (!tryAdd(i, member, key)) {
        // The group is full, so it is closed and the member starts a new one. The size test is
        // skipped for an empty group, so even an oversized member gets in.
        flush();
        tryAdd(i, member, key);
      }
    }
    flush();
    return _result;
  }

 private:
  void say(CoalesceLogLevel level, const QString& text) const {
    if (_log) _log(level, text);
  }

  bool tryAdd(qsizetype index, const ZipMember& member, const QString& key) {
    if (_sources.size() >= kMaxMembers) return false;
    // The name counts twice: a name of 8 characters with 1000 compressed bytes costs 16 + 1000 +
    // 76 = 1092.
    const qint64 cost = 2 * member.name.size() + deflatedLength(member.bytes) + 76;
    if (!_sources.isEmpty() && _estimate + cost > kMaxBundleBytes) return false;
    _sources.append(index);
    _members.append(member);
    _keys.insert(key);
    _estimate += cost;
    return true;
  }

  void flush() {
    // A group of one is sent with its original bytes and not packed again. A merged bundle takes
    // the name of its first source.
    if (_sources.size() == 1) {
      _result.append(verbatim(_sources.front()));
    } else if (_sources.size() > 1) {
      QByteArray archive = writeZipArchive(_members);
      const QString& first = _files[_sources.front()].filename;
      say(CoalesceLogLevel::info,
          QStringLiteral("coalesce: merged %1 packets into %2 (%3 bytes)")
              .arg(QString::number(_sources.size()), first, QString::number(archive.size())));
      // Must be computed before the archive is moved into the result on the next line.
      const qint64 timestamp = bundleResumeTimestamp(archive);
      _result.append(CoalescedOutboundFile{first, std::move(archive), timestamp, _sources});
    }
    _sources.clear();
    _members.clear();
    _keys.clear();
    _estimate = zip::kEndRecordSize;
  }

  const QList<OutboundSpoolFile>& _files;
  const CoalesceLog& _log;
  QList<CoalescedOutboundFile> _result;
  // The open group.
  QList<qsizetype> _sources;
  QList<ZipMember> _members;
  QSet<QString> _keys;
  qint64 _estimate = zip::kEndRecordSize;
};

}  // namespace outbound_coalescer_detail
}  // namespace

QString name(CoalesceLogLevel level) {
  switch (level) {
    case CoalesceLogLevel::debug:
      return QStringLiteral("CoalesceLogLevel.debug");
    case CoalesceLogLevel::info:
      return QStringLiteral("CoalesceLogLevel.info");
    case CoalesceLogLevel::warning:
      return QStringLiteral("CoalesceLogLevel.warning");
    case CoalesceLogLevel::error:
      return QStringLiteral("CoalesceLogLevel.error");
  }
  return QString();
}

// Matches the full text that name() returns, case included: "CoalesceLogLevel.info" is accepted,
// "info" throws.
CoalesceLogLevel coalesceLogLevelFromName(const QString& text) {
  for (auto level : {CoalesceLogLevel::debug, CoalesceLogLevel::info, CoalesceLogLevel::warning,
                     CoalesceLogLevel::error})
    if (name(level) == text) return level;
  throw ArgumentError(QStringLiteral("unknown CoalesceLogLevel \"%1\"").arg(text));
}

QList<CoalescedOutboundFile> coalesceOutbound(const QList<OutboundSpoolFile>& files,
                                              const CoalesceLog& log) {
  return outbound_coalescer_detail::Coalescer(files, log).run();
}

// Derived from the contents, so the same archive gets the same value each time. The mask keeps 31
// bits and 0 becomes 1: a checksum of 0x80000005 gives 5, and 0x80000000 gives 1.
qint64 bundleResumeTimestamp(QByteArrayView archive) {
  const qint64 masked = zip::crc32(archive) & 0x7FFFFFFF;
  return masked == 0 ? 1 : masked;
}

}  // namespace lw
