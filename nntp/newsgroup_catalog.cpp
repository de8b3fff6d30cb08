/*
 * Builds the list of a server's newsgroups over a connection opened for that purpose alone.
 * fetchNewsgroups fills in defaults, connects, runs listGroups and closes the client whether that
 * worked or not, before it hands on the list or the exception. listGroups negotiates, then asks
 * LIST ACTIVE, which alone decides the names; LIST COUNTS and LIST NEWSGROUPS can only add a count
 * or a description to a name already known. The replies meet in a Gathered, keyed by group name,
 * and are merged in one loop at the end.
 */
#include "nntp/newsgroup_catalog.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "core/render/gateway_headers.h"
#include "core/runtime/async.h"
#include "nntp/client.h"
#include "nntp/negotiation.h"

namespace lw {

namespace {
namespace newsgroup_catalog_detail {

const QRegularExpression& blanks() {
  static const QRegularExpression re(QStringLiteral("\\s+"));
  return re;
}

// Splits at the first run of spaces or tabs, so the description keeps the blanks inside it. A line
// with a name and nothing after it does not match and leaves the group without a description.
const QRegularExpression& descriptionLine() {
  static const QRegularExpression re(QStringLiteral("^(\\S+)[ \\t]+(.*)$"));
  return re;
}

// The whole text has to be a number: "12x", an empty text and a value beyond 64 bits all give
// nothing.
std::optional<qint64> integer(const QString& text) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// An optional step: its reply, or nothing when it failed other than by time-out.
QCoro::Task<std::optional<NntpResponse>> optionalList(NntpClient& client, QString line,
                                                      std::chrono::milliseconds timeout,
                                                      TimerService& timers) {
  NntpCommandOptions block;
  block.multiline = true;
  try {
    auto sent = withTimeout(client.command(std::move(line), block), timeout, timers);
    co_return co_await sent;
  } catch (const TimeoutError&) {
    // A time-out is not swallowed like other failures: the late reply could still come in and be
    // taken for the answer to the next command.
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
}

// The groups a server keeps for its own work, which no reader subscribes to: INN's control
// messages ("control", "control.cancel", "control.newgroup", ...) and the articles it could file
// nowhere ("junk"). The names are reserved for that use on every server.
bool isServerInternalGroup(const QString& name) {
  return name == QLatin1String("junk") || name == QLatin1String("control") ||
         name.startsWith(QLatin1String("control."));
}

// The names keep the server's order and its repeats until they are sorted; the hashes hold one
// value per name, so a later line for the same name replaces the earlier one.
struct Gathered {
  QStringList names;
  QHash<QString, qint64> estimates;
  QHash<QString, qint64> counts;
  QHash<QString, QString> descriptions;
};

QCoro::Task<QList<NewsgroupInfo>> listGroups(NntpClient& client, ServerConfig config,
                                             bool implicitTls, std::chrono::milliseconds timeout,
                                             TimerService& timers,
                                             const CharsetCodecRegistry& charsets) {
  auto negotiation = negotiateNntpSession(client, config, implicitTls, timeout, timers);
  co_await negotiation;

  Gathered g;
  NntpCommandOptions block;
  block.multiline = true;
  auto activeSent =
      withTimeout(client.command(QStringLiteral("LIST ACTIVE"), block), timeout, timers);
  const NntpResponse active = co_await activeSent;
  if (active.code != 215 || !active.lines)
    throw NntpError(QStringLiteral("the server does not support LIST ACTIVE"), active);
  for (const QString& line : *active.lines) {
    // The fields are name, high mark, low mark and status: "misc.test 120 101 y" gives an estimate
    // of 20.
    const QStringList pieces = line.trimmed().split(blanks(), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces[0].isEmpty()) continue;
    const QString& name = pieces[0];
    if (isServerInternalGroup(name)) continue;
    g.names.append(name);
    // From here on a short or unreadable line costs the group only its estimate; the name is
    // already listed.
    if (pieces.size() < 3) continue;
    const std::optional<qint64> high = integer(pieces[1]);
    const std::optional<qint64> low = integer(pieces[2]);
    if (!high || !low) continue;
    if (const std::optional<qint64> estimate = estimateArticleCount(*high, *low))
      g.estimates.insert(name, *estimate);
  }

  auto countsSent = optionalList(client, QStringLiteral("LIST COUNTS"), timeout, timers);
  const std::optional<NntpResponse> counts = co_await countsSent;
  if (counts && counts->code == 215 && counts->lines) {
    QHash<QString, qint64> recorded;
    for (const QString& line : *counts->lines) {
      const QStringList pieces = line.trimmed().split(blanks(), Qt::SkipEmptyParts);
      // The count is the fourth of five fields: "misc.test 120 101 17 y" records 17, where the
      // marks alone would suggest 20.
      if (pieces.size() < 5) continue;
      const std::optional<qint64> count = integer(pieces[3]);
      if (!count || *count < 0 || !integer(pieces[1]) || !integer(pieces[2])) continue;
      recorded.insert(pieces[0], *count);
    }
    // The counts are taken over only if at least one of them belongs to a group from LIST ACTIVE.
    // A 215 block whose first column names none of them is dropped whole, and the estimates stand.
    const bool namesActive = std::any_of(g.names.cbegin(), g.names.cend(),
                                         [&](const QString& n) { return recorded.contains(n); });
    if (namesActive) g.counts = std::move(recorded);
  }

  auto newsgroupsSent = optionalList(client, QStringLiteral("LIST NEWSGROUPS"), timeout, timers);
  const std::optional<NntpResponse> newsgroups = co_await newsgroupsSent;
  if (newsgroups && newsgroups->code == 215 && newsgroups->lines) {
    for (const QString& line : *newsgroups->lines) {
      const QRegularExpressionMatch m = descriptionLine().match(line);
      if (!m.hasMatch()) continue;
      // The line declares no charset, so the configured default is the fallback for decoding it.
      g.descriptions.insert(m.captured(1),
                            decodeWireHeaderField(m.captured(2).trimmed(), charsets,
                                                  config.defaultCharset(), std::nullopt));
    }
  }

  std::stable_sort(g.names.begin(), g.names.end());
  QList<NewsgroupInfo> result;
  result.reserve(g.names.size());
  for (const QString& name : g.names) {
    NewsgroupInfo info;
    info.name = name;
    info.description = g.descriptions.value(name);
    // A recorded count wins over the estimate, and 0 is a count too: an empty group shows 0 when
    // LIST COUNTS named it and no count when only its marks are known.
    if (const auto c = g.counts.constFind(name); c != g.counts.cend()) {
      info.count = *c;
    } else if (const auto e = g.estimates.constFind(name); e != g.estimates.cend()) {
      info.count = *e;
      info.estimated = true;
    }
    result.append(std::move(info));
  }
  co_return result;
}

}  // namespace newsgroup_catalog_detail
}  // namespace

// Counts the numbers between the marks with both ends, in whichever order they come: (120, 101)
// and (101, 120) both give 20. Gaps left by removed articles are counted as well, hence an
// estimate. Marks of 0 and 0 give nothing, like the empty group.
std::optional<qint64> estimateArticleCount(qint64 high, qint64 low) {
  if (low == high + 1) return std::nullopt;  // an empty group
  const qint64 larger = std::max(high, low);
  const qint64 smaller = std::min(high, low);
  if (larger <= 0) return std::nullopt;
  return larger - smaller + 1;
}

QCoro::Task<QList<NewsgroupInfo>> fetchNewsgroups(ServerConfig config,
                                                  NewsgroupFetchOptions options) {
  // Work that a time-out gave up on may still use the timers: the thread's own outlive it.
  thread_local QtTimerService threadTimers;
  TimerService* timers = options.timers ? options.timers : &threadTimers;
  std::shared_ptr<const CharsetCodecRegistry> charsets = options.charsets;
  // The coroutine holds the registry through this pointer while listGroups works with a plain
  // reference to it.
  if (!charsets)
    charsets = std::make_shared<const CharsetCodecRegistry>(CharsetCodecRegistry::standard());
  const NntpConnect connect = options.connect
                                  ? options.connect
                                  : NntpConnect([](QString host, int port, NntpConnectOptions o) {
                                      return connectNntp(std::move(host), port, std::move(o));
                                    });

  const TlsMode mode = config.tlsMode();
  // A configured port wins. Without one, auto goes to 119 and so starts in clear; auto opens with
  // TLS at once only when 563 is configured.
  const int port = config.port().value_or(mode == TlsMode::implicitTls ? 563 : 119);
  const bool implicitTls = mode == TlsMode::implicitTls || (mode == TlsMode::auto_ && port == 563);
  NntpConnectOptions connectOptions;
  connectOptions.secure = implicitTls;
  connectOptions.tlsCertSha256 = config.tlsCertSha256();
  connectOptions.addressFamily = config.addressFamily();
  connectOptions.services.timers = timers;
  // If connecting fails there is no client yet, so the error leaves from here directly.
  auto connecting =
      withTimeout(connect(config.host(), port, connectOptions), options.timeout, *timers);
  std::unique_ptr<NntpConnection> connection = co_await connecting;
  auto client = std::make_shared<NntpClient>(std::move(connection));

  // C++ allows no co_await inside a catch handler, so the exception is kept, the client closed,
  // and the exception thrown again afterwards.
  std::exception_ptr failure;
  QList<NewsgroupInfo> groups;
  try {
    auto listing = newsgroup_catalog_detail::listGroups(*client, config, implicitTls,
                                                        options.timeout, *timers, *charsets);
    groups = co_await listing;
  } catch (...) {
    failure = std::current_exception();
  }
  auto closing = client->close();
  co_await closing;
  if (failure) std::rethrow_exception(failure);
  co_return groups;
}

}  // namespace lw
