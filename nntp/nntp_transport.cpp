/*
 * Runs one sync with a news server: posts what waits in the spool, then walks the newsgroups and
 * streams their new articles as events. sync starts a Session, whose run connects and whose
 * session negotiates, sends and takes the groups one by one through groupPass and, where asked,
 * refreshPass. These steps share `marks`, which holds last articles, own posts and failed fetches
 * by group and goes out in checkpoints as the work proceeds. Replies come in the order of the
 * commands, so those to ARTICLE commands sent ahead must be read before another command is sent.
 * The static functions hold the matching and classifying rules and use no session.
 */
#include "nntp/nntp_transport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "core/model/ftn_address.h"
#include "core/ports/sync_session.h"
#include "core/ports/transport_session.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/off_thread.h"
#include "core/runtime/stream_helpers.h"
#include "net/connect_errors.h"
#include "nntp/article.h"
#include "nntp/client.h"
#include "nntp/negotiation.h"
#include "nntp/nntp_outbound.h"
#include "nntp/response.h"
#include "nntp/sync_marks.h"

namespace lw {

namespace nntp_transport_detail {

// A limit of the client tore the session down while a block was read.
bool isBlockTearDown(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const NntpError& e) {
    // The kind alone is not enough, since other violations share it; the test leans on the wording
    // of the client's message, and changing that text there would switch this case off.
    return e.kind() == SyncFailureKind::protocolViolation &&
           e.message().contains(QStringLiteral("multiline block exceeds"));
  } catch (...) {
    return false;
  }
}

QString spoolServerDir(const QString& root, qint64 serverId) {
  return root + QStringLiteral("/server_%1").arg(serverId);
}

QStringList splitLines(const QString& text) {
  // "\r\n" has to come first among the alternatives: tried after "\r", one CRLF would count as two
  // line ends and put an empty line after each line.
  static const QRegularExpression ends(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(ends);
  // The line end of the last line starts no further line.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Compared by code point, a character outside the basic plane counts once, as does the single '?'
// a server may put in its place; in UTF-16 it would count twice and shift the rest.
QList<uint> codePoints(const QString& s) {
  const QList<uint> u = s.toUcs4();
  return u;
}

}  // namespace nntp_transport_detail

using namespace nntp_transport_detail;

// ---- matching and facts

bool NntpTransport::servedMatches(const QString& ours, const QString& served, bool allowPrefix) {
  // A served text matches when it is equal, or differs only where it has a '?' in place of a
  // character. "Caf?" matches "Café", but "Cafe" does not.
  if (served == ours) return true;
  const QList<uint> o = codePoints(ours);
  const QList<uint> s = codePoints(served);
  if (o.size() != s.size()) {
    // With allowPrefix the served text may be cut short, never longer. An empty one is refused, as
    // it would be the beginning of any text.
    if (!allowPrefix || s.isEmpty() || s.size() >= o.size()) return false;
  }
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != o[i] && s[i] != uint('?')) return false;
  }
  return true;
}

bool NntpTransport::isOwnPost(const QStringList& servedSenders, const QString& ourSender,
                              const QString& ourSubject, const QStringList& servedSubjects,
                              const std::optional<QString>& loginName) {
  // Both sender and subject have to match. The sender counts when it is our name, our name
  // followed by " -> ", or the login name regardless of case. An empty login name is left out, or
  // it would equal an empty sender.
  const QString identity = loginName ? loginName->trimmed() : QString();
  bool sender = false;
  for (const QString& s : servedSenders) {
    if (servedMatches(ourSender, s) || s.startsWith(ourSender + QStringLiteral(" -> ")) ||
        (!identity.isEmpty() && s.compare(identity, Qt::CaseInsensitive) == 0)) {
      sender = true;
      break;
    }
  }
  if (!sender) return false;
  static const QRegularExpression re(QStringLiteral("^re:\\s*"),
                                     QRegularExpression::CaseInsensitiveOption);
  // The subject is tried as posted and without one leading "Re:", so our "Re: Hello" is also found
  // when the server shows "Hello".
  QStringList ours{ourSubject};
  QString stripped = ourSubject;
  stripped.remove(re);
  if (stripped != ourSubject) ours.append(stripped);
  for (const QString& t : servedSubjects) {
    for (const QString& o : ours) {
      if (servedMatches(o, t, true)) return true;
    }
  }
  return false;
}

std::optional<NntpPostedFacts> NntpTransport::postedArticleFacts(
    const QString& text, const CharsetCodecRegistry& registry,
    const std::function<QString(const QString&)>& fallbackFor) {
  // The facts come from the spooled text itself, read as far as the blank line. Without a group or
  // a sender there are none; the post can still be sent, but it will not be recognized as our own
  // later.
  QMap<QString, QString> headers;
  QString open;
  for (const QString& line : splitLines(text)) {
    if (line.isEmpty()) break;
    if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) {
      // A folded header is joined with one space. Before the first header `open` is empty, and a
      // continuation there is dropped.
      if (!open.isEmpty()) headers[open] += QLatin1Char(' ') + line.trimmed();
      continue;
    }
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 1) continue;
    open = line.left(colon).trimmed().toLower();
    headers[open] = line.mid(colon + 1).trimmed();
  }
  // Of a post to several groups only the first is followed: "a.one, b.two" gives "a.one".
  const QString group =
      headers.value(QStringLiteral("newsgroups")).split(QLatin1Char(',')).value(0).trimmed();
  if (group.isEmpty()) return std::nullopt;
  static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)\"?"),
                                            QRegularExpression::CaseInsensitiveOption);
  std::optional<QString> declared;
  const QRegularExpressionMatch m = charsetRe.match(headers.value(QStringLiteral("content-type")));
  if (m.hasMatch()) declared = m.captured(1);
  // A charset declared in Content-Type is passed along; the group's fallback goes with it for
  // headers where nothing is declared.
  const QString fallback = fallbackFor(group);
  const QString from = parseFromHeader(decodeWireHeaderField(headers.value(QStringLiteral("from")),
                                                             registry, fallback, declared))
                           .name();
  if (from.isEmpty()) return std::nullopt;
  QString subject;
  if (headers.contains(QStringLiteral("subject")))
    subject = decodeWireHeaderField(headers.value(QStringLiteral("subject")), registry, fallback,
                                    declared);
  return NntpPostedFacts{from, group, subject};
}

std::optional<std::pair<qint64, qint64>> NntpTransport::parseGroup(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // The text "20 101 120 misc.test" gives (101, 120): low first, then high, which callers rely on
  // when they take `second` as the newest number.
  const QStringList parts = text.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (parts.size() < 3) return std::nullopt;
  // The first part is the server's estimate of the count: not used, so not required to be a
  // number ("211 ? 5 9" still names the range 5 to 9).
  bool okLow = false, okHigh = false;
  const qint64 low = parts[1].toLongLong(&okLow);
  const qint64 high = parts[2].toLongLong(&okHigh);
  if (!okLow || !okHigh) return std::nullopt;
  return std::make_pair(low, high);
}

int NntpTransport::portFor(const ServerConfig& config) {
  if (config.port()) return *config.port();
  return config.tlsMode() == TlsMode::implicitTls ? 563 : 119;
}

// Auto without a port resolves to 119 here and so begins in clear; only a configured 563 makes
// auto start with TLS.
bool NntpTransport::secureFor(const ServerConfig& config) {
  return config.tlsMode() == TlsMode::implicitTls ||
         (config.tlsMode() == TlsMode::auto_ && portFor(config) == 563);
}

SyncFailure NntpTransport::sessionFailure(std::exception_ptr error,
                                          const std::optional<QString>& waitingFor, QString detail,
                                          SyncPhase phase) {
  SyncFailureKind kind = SyncFailureKind::other;
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    kind = SyncFailureKind::protocolTimeout;
  } catch (const NntpError& e) {
    // The order decides: a kind set by the client wins over the reply code, a reply over a cause.
    // Only an error with neither kind nor reply is judged as a connection failure by its cause,
    // and one with nothing at all stays `other`.
    if (e.kind())
      kind = *e.kind();
    else if (e.response() && e.response()->code == 481)
      kind = SyncFailureKind::authRejected;
    else if (e.response() && e.response()->code == 482)
      kind = SyncFailureKind::protocolViolation;
    else if (e.response())
      kind = SyncFailureKind::remoteError;
    else if (e.cause())
      kind = classifyConnectError(e.cause());
  } catch (...) {
    kind = SyncFailureKind::other;
  }
  return SyncFailure(kind, phase, std::move(detail), waitingFor);
}

QList<NntpGroupToWalk> NntpTransport::newsgroups(const QList<Group>& serverGroups,
                                                 const SyncScope& scope) {
  QList<NntpGroupToWalk> out;
  // No target list means all newsgroups of the server. A list that is present but empty is
  // something else: then only the refresh targets below are walked.
  if (!scope.targets) {
    for (const Group& g : serverGroups) {
      if (g.kind() == GroupKind::echo) out.append({g.name(), scope.refreshesArea(g.name())});
    }
    return out;
  }
  QSet<QString> listed;
  for (const SyncTarget& t : *scope.targets) {
    out.append({t.name, scope.refreshesArea(t.name)});
    listed.insert(t.name.toUpper());
  }
  // A group that is already listed is not walked a second time; names are compared in upper case.
  // Netmail has no newsgroup to walk.
  for (const SyncTarget& t : scope.refresh) {
    if (t.kind == GroupKind::netmail || listed.contains(t.name.toUpper())) continue;
    out.append({t.name, scope.refreshesArea(t.name)});
    listed.insert(t.name.toUpper());
  }
  return out;
}

// Removes the group from each of these per-group maps. With its last-article mark gone, the next
// sync treats the group as new and applies the first-sync window. A further per-group map would
// have to be named here too, or it would outlive the group.
Json NntpTransport::forgetGroup(const Json& transportData, const QString& groupName) const {
  return forgetGroupInMaps(
      transportData, groupName,
      {QString::fromLatin1(kNntpLastArticleByGroup), QString::fromLatin1(kNntpOwnPostNumbers),
       QString::fromLatin1(kNntpFetchRetries), QString::fromLatin1(kNntpPendingOwnPosts)});
}

// ---- one session

struct NntpTransport::Session : TransportSession<NntpTransportPorts, NntpTransportSettings>,
                                std::enable_shared_from_this<Session> {
  // Parsed from the stored state in run() and from then on changed only in memory; it leaves the
  // session through the checkpoints and the final result.
  NntpSyncMarks marks;
  QList<Group> groupsInOrder;
  // The keys are in upper case, so a lookup has to convert the name first.
  QMap<QString, Group> groupsByName;
  std::optional<QString> planText;
  std::unique_ptr<NntpClient> client;
  // Cleared once the server shows it has no LISTGROUP; later groups of this session then walk
  // article numbers directly.
  bool listGroupUsable = true;
  bool loginWithheld = false;  // the negotiation kept the password back (no TLS in auto)
  // The group and number of the last article answered with 220. Stray lines before the next reply
  // are put down to it.
  std::optional<std::pair<QString, qint64>> lastFetched;
  std::unique_ptr<ArticleCharsetMemory> memory;
  // The newest article number known for each group, keyed by the name as posted. It is the lower
  // edge of the search for our own post after a 240.
  QMap<QString, qint64> highByGroup;

  // One group's pass.
  struct Pass {
    QString group;
    bool stopped = false;
    // The last article that needs no further fetch, because it was delivered, is gone from the
    // server or was given up. When the pass stops early, the group's mark moves to this number and
    // no further.
    std::optional<qint64> settled;
  };

  using TransportSession::TransportSession;

  QString fallbackFor(const QString& group) const {
    const auto it = groupsByName.constFind(group.toUpper());
    // An empty override counts as none. A group missing from the local list gets the server's
    // default as well.
    if (it != groupsByName.cend() && it->charsetOverride() && !it->charsetOverride()->isEmpty())
      return *it->charsetOverride();
    return config.defaultCharset();
  }
  qint64 firstSyncWindowFor(const QString& group) const {
    const auto it = groupsByName.constFind(group.toUpper());
    std::optional<Group> found;
    if (it != groupsByName.cend()) found = *it;
    // Without a window function the first sync takes the newest 100 articles.
    return ports.firstSyncWindow ? ports.firstSyncWindow(config, found) : 100;
  }

  QCoro::Task<NntpResponse> cmd(QString line, std::optional<int> expect = std::nullopt,
                                bool multiline = false) {
    // Each command has the full time-out to itself. Cancelling takes effect here too:
    // checkCancelled runs after the reply is in, so an exchange is not left half read. `expect`
    // names the code hoped for, and a caller still has to check the one it gets.
    NntpCommandOptions options;
    options.multiline = multiline;
    if (expect) {
      const int code = *expect;
      options.expect = [code](const NntpResponse& r) { return r.code == code; };
    }
    auto work = client->command(std::move(line), std::move(options));
    auto limited = withTimeout(std::move(work), settings.commandTimeout, ports.timers);
    NntpResponse reply = co_await limited;
    checkCancelled();
    co_return reply;
  }

  // ---- articles, pipelined

  // The ARTICLE commands of a walk, sent ahead of their replies. At most kMostAhead are
  // outstanding, fewer once large articles were met, so that what the server sends ahead stays
  // near kBytesAhead and far below the client's unread limit; the replies are read in order.
  static constexpr qsizetype kMostAhead = 16;
  static constexpr qsizetype kBytesAhead = 2 * 1024 * 1024;
  // An article parsed on a worker thread, away from the session's charset memory. A parse that
  // consulted its (empty) memory is done again in order with the session's own.
  struct Parsed {
    std::optional<IncomingMessage> message;
    bool consultedMemory = false;
  };
  // A reply read before its turn, its article's parse under way.
  struct Read {
    NntpResponse reply;
    std::exception_ptr torn;  // reading it failed; nothing after it was read
    int strayLines = 0;       // skipped before it
    QDateTime arrived;
    std::optional<QCoro::Task<Parsed>> parsing;
  };
  // At most this many replies are read and parsed ahead of the one the pass deals with, fewer
  // once large articles were met.
  static constexpr qsizetype kMostParsedAhead = 8;

  // After the first `fetched` of a long walk of small articles, 23 commands are sent, 8 replies
  // are read and 7 of them wait in `read`; the next one handed out is numbers[8 - 7]. In such a
  // walk readTo does not pass `sent`, and the replies between the two are still to come.
  // refreshPass uses only the numbers and `sent`.
  struct Ahead {
    QList<qint64> numbers;
    qsizetype sent = 0;
    std::deque<Read> read;  // the replies of numbers[readTo - read.size()] to numbers[readTo - 1]
    qsizetype readTo = 0;
  };
  std::shared_ptr<const CharsetCodecRegistry> parseCharsets;
  // Only grows. At the starting 64 KiB the 2 MiB budget would allow 32 articles, so the fixed
  // limits of 16 commands and 8 parses apply; after an article of 500,000 bytes both depths fall
  // to 4.
  qsizetype largestArticle = 64 * 1024;  // bytes of the largest article block of the session

  static QString articleCommand(qint64 n) { return QStringLiteral("ARTICLE %1").arg(n); }

  // The reply to the ARTICLE of numbers[i], after sending the commands after it that fit.
  QCoro::Task<NntpResponse> article(Ahead& ahead, qsizetype i) {
    // At least 1, even when one article is larger than the whole budget: numbers[i] itself must be
    // sent, or the read below would wait for a reply to nothing.
    const qsizetype depth = std::clamp<qsizetype>(kBytesAhead / largestArticle, 1, kMostAhead);
    while (ahead.sent < ahead.numbers.size() && ahead.sent < i + depth) {
      client->sendAhead(articleCommand(ahead.numbers[ahead.sent]));
      ++ahead.sent;
    }
    auto reading = articleReply(ahead.numbers[i]);
    NntpResponse reply = co_await reading;
    if (reply.block) largestArticle = std::max(largestArticle, reply.block->size() + 2);
    co_return reply;
  }

  // The reply to numbers[i], read with the replies after it that may be parsed ahead of their
  // turn; each article's parse starts on a worker thread as soon as its block is in. A failure to
  // read a reply is kept in its place, and nothing after it is read.
  QCoro::Task<Read> fetched(Ahead& ahead, qsizetype i, const QSet<qint64>& own,
                            const QString& group) {
    const qsizetype depth =
        std::clamp<qsizetype>(kBytesAhead / largestArticle, 1, kMostParsedAhead);
    // The workers share this copy through the pointer they capture, so a parse still running does
    // not depend on the session's own registry. It is made once, at the first fetch.
    if (!parseCharsets) parseCharsets = std::make_shared<const CharsetCodecRegistry>(charsets);
    const QString fallback = fallbackFor(group);
    // Calls must come with i rising by one from 0, because the reply handed out is the front of
    // the queue. The first call fills the queue up to the depth, and later ones mostly read one
    // more. When the second half of the test is reached, numbers[i] is already in the queue, so
    // back() has an element.
    while (ahead.readTo <= i || (ahead.readTo < ahead.numbers.size() && ahead.readTo < i + depth &&
                                 !ahead.read.back().torn)) {
      const qsizetype j = ahead.readTo;
      const qint64 n = ahead.numbers[j];
      Read r;
      try {
        auto reading = article(ahead, j);
        r.reply = co_await reading;
        r.strayLines = client->strayLinesSkipped();
      } catch (const SyncSessionCancelled&) {
        // A cancel is not the failure of one article and goes straight out; any other error is
        // kept until its article's turn, so that the articles before it are still delivered.
        throw;
      } catch (...) {
        r.torn = std::current_exception();
      }
      // Taken when the reply is in, not when the pass gets to it; a repeated parse uses the same
      // time.
      r.arrived = now();
      if (!r.torn && r.reply.code == 220 && r.reply.block) {
        // All the worker needs is captured by value, and it touches nothing of the session, which
        // goes on reading replies meanwhile.
        r.parsing = offThread<Parsed>([block = *r.reply.block, arrived = r.arrived,
                                       registry = parseCharsets, fallback, group, n,
                                       serverId = config.id(), isOwn = own.contains(n)] {
          // An empty memory of its own. If the parse asks it for anything, the result may depend
          // on articles before this one, and `parsed` repeats it in order.
          ArticleCharsetMemory alone;
          Parsed p;
          p.message =
              parseArticle(block, arrived, alone, *registry, fallback, group, n, serverId, isOwn);
          p.consultedMemory = alone.consulted();
          return p;
        });
      }
      ahead.read.push_back(std::move(r));
      ++ahead.readTo;
    }
    Read r = std::move(ahead.read.front());
    ahead.read.pop_front();
    co_return r;
  }

  // The message of a reply `fetched` gave, its parse taken from the worker or, where that
  // consulted the charset memory, done again here in order.
  QCoro::Task<std::optional<IncomingMessage>> parsed(Read& r, const QString& group, qint64 n,
                                                     bool isOwn) {
    if (r.parsing) {
      QCoro::Task<Parsed>& parsing = *r.parsing;
      Parsed p = co_await parsing;
      // A parse that did not consult the memory gives the same message in any order, so the
      // worker's result stands.
      if (!p.consultedMemory) co_return std::move(p.message);
    }
    // Needs the block still in the reply. Running here, one article after the other, the parse
    // meets the session's memory in article order.
    co_return parseArticle(*r.reply.block, r.arrived, *memory, charsets, fallbackFor(group), group,
                           n, config.id(), isOwn);
  }

  // Drops the replies read ahead, and reads and drops those of the other commands sent ahead.
  // A reply that could not be read ends the session with its failure, as reading it here would.
  QCoro::Task<> drainAhead(Ahead& ahead) {
    for (const Read& r : ahead.read)
      if (r.torn) std::rethrow_exception(r.torn);
    ahead.read.clear();
    // These replies are still on their way, and the next command would take the first of them for
    // its own. With 25 commands sent and 10 replies read, 15 are read and dropped here.
    for (qsizetype i = ahead.readTo; i < ahead.sent; ++i) {
      auto reading = articleReply(ahead.numbers[i]);
      co_await reading;
    }
    ahead.sent = ahead.readTo;
  }

  // The reply of an ARTICLE sent ahead, read in step with its block.
  QCoro::Task<NntpResponse> articleReply(qint64 n) {
    // Sends nothing: the command went out earlier through sendAhead, and its text is given again
    // only to go with the reply. The time-out runs from the start of this read. The block stays
    // raw, since its charset is not known before it is parsed.
    NntpCommandOptions options;
    options.multiline = true;
    options.rawBlock = true;
    options.expect = [](const NntpResponse& r) { return r.code == 220; };
    auto work = client->readReply(articleCommand(n), std::move(options));
    auto limited = withTimeout(std::move(work), settings.commandTimeout, ports.timers);
    NntpResponse reply = co_await limited;
    checkCancelled();
    co_return reply;
  }

  // Unreadable marks or groups end the stream with that error, a failed connect ends it with a
  // failed SyncCompleted, and otherwise the session runs under `guarded`. When the sync is
  // cancelled before the session starts, run returns without a completion.
  QCoro::Task<> run() {
    push(SyncProgress{SyncPhase::connecting, std::nullopt, std::nullopt});
    try {
      // Bad marks stop the sync before it connects. Going on with empty ones would make each group
      // look new and overwrite what was stored.
      marks = NntpSyncMarks::parse(state.transportData());
    } catch (...) {
      sink.addError(std::current_exception());
      sink.close();
      co_return;
    }
    std::exception_ptr groupsError;
    try {
      auto reading = ports.groups.getByServer(config.id());
      groupsInOrder = co_await reading;
    } catch (...) {
      groupsError = std::current_exception();
    }
    if (groupsError) {
      sink.addError(groupsError);
      sink.close();
      co_return;
    }
    if (cancelled) co_return;
    for (const Group& g : groupsInOrder) groupsByName.insert(g.name().toUpper(), g);

    const int port = NntpTransport::portFor(config);
    const bool secure = NntpTransport::secureFor(config);
    NntpConnectOptions options;
    options.secure = secure;
    options.tlsCertSha256 = config.tlsCertSha256();
    options.addressFamily = config.addressFamily();
    options.onPlan = [this](const DialPlan& plan) { planText = plan.describe(); };
    options.services.timers = &ports.timers;
    std::unique_ptr<NntpConnection> connection;
    std::exception_ptr connectError;
    try {
      auto dial = ports.connect(config.host(), port, options);
      auto limited = withTimeout(std::move(dial), settings.commandTimeout, ports.timers);
      connection = co_await limited;
    } catch (...) {
      connectError = std::current_exception();
    }
    if (cancelled) co_return;
    // The plan was noted by the callback while connecting and is logged whether the connect worked
    // or not.
    if (planText) sink.add(SyncLog{SyncLogLevel::info, *planText});
    if (connectError) {
      std::exception_ptr cause = connectError;
      try {
        std::rethrow_exception(connectError);
      } catch (const NntpError& e) {
        // The client's error may wrap the network error. The inner one decides the kind of
        // failure, while the text for the user comes from the outer one.
        if (e.cause()) cause = e.cause();
      } catch (...) {}
      const QString text = describeFailure(connectError);
      sink.add(SyncError{
          QStringLiteral("connect to %1 failed: %2").arg(hostPort(config.host(), port), text),
          connectError});
      SyncResult result;
      result.ok = false;
      result.errors = {QStringLiteral("connect failed: ") + text};
      result.failure = SyncFailure(classifyConnectError(cause), SyncPhase::connecting,
                                   QStringLiteral("connect failed: ") + text);
      // The marks go back as they were read, so a failed connect loses no progress.
      result.transportData = marks.toJson();
      SyncCompleted completed;
      completed.result = std::move(result);
      sink.add(std::move(completed));
      sink.close();
      co_return;
    }

    // The client's log lines are queued in the tally and reach the stream with the next
    // drainQueued, not at the moment they are written.
    client = std::make_unique<NntpClient>(std::move(connection), [this](const QString& line) {
      tally.queueLog(SyncLogLevel::debug, line);
    });
    phase = SyncPhase::handshake;
    auto guarding = guarded(session(secure), [this](std::exception_ptr failure) {
      // Read while the client is still open: it names the command whose reply was awaited.
      // `phase`, kept current by the negotiation, the send phase and the group passes, tells where
      // the session was.
      const std::optional<QString> waiting = client->verbInFlight();
      recordSessionFailure(tally, sink, QStringLiteral("NNTP"), failure,
                           [&](const QString& detail, bool) {
                             return NntpTransport::sessionFailure(failure, waiting, detail, phase);
                           });
    });
    const bool toFinish = co_await guarding;
    // The client is closed whichever way the session went, before any completion is sent.
    auto closing = client->close();
    co_await closing;
    if (!toFinish) co_return;
    auto finishing = finishSession(tally, marks.toJson(), sink);
    co_await finishing;
  }

  QCoro::Task<> session(bool secure) {
    auto negotiating = negotiateNntpSession(*client, config, secure, settings.commandTimeout,
                                            ports.timers, [this](SyncPhase p) { phase = p; });
    const NntpSessionResult negotiated = co_await negotiating;
    checkCancelled();
    loginWithheld = negotiated.loginWithheld;
    drainQueued();
    SessionSecurityInfo security;
    security.mechanism = negotiated.authenticated ? AuthMechanism::plain : AuthMechanism::none;
    security.plainPasswordSent = negotiated.passwordExposed;
    security.trustedForEcho = true;
    push(SyncSessionEstablished{security});

    // Sending comes before the walk, so that the marks of our own posts are in place when the walk
    // meets those articles. The checkpoint after it puts these marks out before any group is read.
    auto sending = sendPhase();
    co_await sending;
    drainQueued();
    push(marks.checkpoint());

    listGroupUsable = true;
    memory = std::make_unique<ArticleCharsetMemory>(marks.nntpCyrillicCharsets);
    const QList<NntpGroupToWalk> walk = NntpTransport::newsgroups(groupsInOrder, scope);
    for (const NntpGroupToWalk& g : walk) {
      auto pass = groupPass(g);
      co_await pass;
    }
  }

  // ---- send phase

  QCoro::Task<> sendPhase() {
    const QString dir = spoolServerDir(ports.spoolDir, config.id());
    // The hooks take the path from the entry's file name inside this server's own spool directory.
    // They capture the path function by value, so they do not depend on this local.
    auto pathOf = [dir](const SpoolEntry& e) { return dir + QLatin1Char('/') + e.filename(); };
    OutboundDrainHooks hooks;
    hooks.exists = [pathOf](const SpoolEntry& e) { return QFileInfo::exists(pathOf(e)); };
    hooks.read = [pathOf](const SpoolEntry& e) {
      QFile file(pathOf(e));
      if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(pathOf(e), file.errorString()));
      // Latin-1 maps each byte to one character and back, so an article in any charset comes
      // through unchanged, whatever the text looks like in between.
      return QString::fromLatin1(file.readAll());
    };
    hooks.afterDelivered = [pathOf](const SpoolEntry& e) {
      if (QFileInfo::exists(pathOf(e))) QFile::remove(pathOf(e));
    };
    Session* self = this;
    hooks.deliver = [self](SpoolEntry entry, QString text, int remaining) {
      return self->deliver(std::move(entry), std::move(text), remaining);
    };
    BufferedSubscription<SyncEvent> drained(
        drainOutboundSpool(std::move(hooks), config.id(), ports.spool, tally, ports.clock));
    while (true) {
      auto taking = drained.take();
      std::optional<SyncEvent> e = co_await taking;
      if (!e) break;
      // The phase follows the drain's own progress events, so a failure while posting is reported
      // under the right one.
      if (const auto* p = std::get_if<SyncProgress>(&*e)) phase = p->phase;
      push(std::move(*e));
    }
  }

  // A 240 or a duplicate counts as delivered, and so does an article STAT finds after an
  // interrupted send. Any other 441 quarantines the entry. A refusal of POST itself, or another
  // code after the text, stops the send phase and leaves the entry queued. No verdict at all
  // quarantines the entry and ends the session.
  QCoro::Task<SpoolDelivery> deliver(SpoolEntry entry, QString text, int remaining) {
    const std::optional<NntpPostedFacts> facts = NntpTransport::postedArticleFacts(
        text, charsets, [this](const QString& g) { return fallbackFor(g); });
    // An article spooled without a Message-ID of its own gets the one its spool name gives, the
    // same at every attempt.
    const std::optional<QString> own = articleMessageId(text);
    const QString messageId = own.value_or(nntpSpoolMessageId(entry.filename(), config.host()));
    if (!own) text = withArticleMessageId(text, messageId);
    if (const std::optional<QString> earlier = postInFlightAs(entry)) {
      // An earlier session handed it over and never learnt the verdict: the server may hold it.
      auto looking = cmd(QStringLiteral("STAT ") + *earlier);
      const NntpResponse found = co_await looking;
      if (found.code == 223) {
        // The callback runs after this coroutine has returned; the shared pointer keeps the
        // session alive until then.
        std::shared_ptr<Session> keep = shared_from_this();
        const QString filename = entry.filename();
        const QString id = *earlier;
        co_return SpoolDelivery::delivered(
            [keep, facts, filename, id]() { return keep->afterFound(facts, filename, id); });
      }
      // Not there (or the server cannot tell): posted again; a server that has it after all
      // refuses the Message-ID as a duplicate, which counts as delivered.
    }
    // The high mark has to be known before posting, as our article is then looked for only above
    // it. It is asked once for each group: recordOwnPost brings it up to date, or removes it so
    // that the next post asks again.
    if (facts && !highByGroup.contains(facts->group)) {
      auto selecting = cmd(QStringLiteral("GROUP ") + facts->group);
      const NntpResponse r = co_await selecting;
      if (r.code == 211) {
        if (const auto lh = NntpTransport::parseGroup(r.text))
          highByGroup[facts->group] = lh->second;
      }
    }
    auto posting = cmd(QStringLiteral("POST"));
    const NntpResponse go = co_await posting;
    auto unavailable = [remaining](const NntpResponse& r) {
      return SpoolDelivery::stopPhase(
          SyncError{QStringLiteral("posting unavailable, %1 post(s) kept queued (NNTP %2)")
                        .arg(QString::number(remaining), r.toString()),
                    nullptr});
    };
    // 340 asks for the article. With any other code nothing has been sent, and the post stays
    // queued with the rest.
    if (go.code != 340) co_return unavailable(go);
    // Before the text goes out: a crash from here on leaves the mark, and the next session looks
    // the article up before posting it again.
    auto marking = markPostInFlight(ports.spool, entry, messageId);
    co_await marking;
    NntpResponse reply;
    std::exception_ptr noVerdict;
    try {
      auto sent = client->sendArticle(splitLines(text));
      auto limited = withTimeout(std::move(sent), settings.commandTimeout, ports.timers);
      reply = co_await limited;
    } catch (...) {
      noVerdict = std::current_exception();
    }
    if (noVerdict) {
      const QString why = isTimeoutFailure(noVerdict) ? QStringLiteral("session timed out")
                                                      : describeFailure(noVerdict);
      const QString diagnostics =
          QStringLiteral(
              "POST outcome unknown (%1) — the server may have stored this post; check the "
              "group before re-queueing")
              .arg(why);
      // Once the text has gone out, silence does not mean refusal, so sending it again could post
      // it twice. The entry is marked before the exception goes on, because that exception ends
      // the session.
      auto marking = ports.spool.markQuarantined(entry.id(), diagnostics);
      co_await marking;
      ++tally.outcomeUnknown;
      queue(SyncLogLevel::error,
            QStringLiteral("post %1: no verdict from the server — quarantined as "
                           "outcome-unknown, never auto-retried")
                .arg(entry.filename()));
      std::rethrow_exception(noVerdict);
    }
    const QString filename = entry.filename();
    if (reply.code == 240) {
      std::shared_ptr<Session> keep = shared_from_this();
      co_return SpoolDelivery::delivered(
          [keep, facts, filename, reply]() { return keep->afterPosted(facts, filename, reply); });
    }
    if (reply.code == 441) {
      // A duplicate means the server already holds this Message-ID, which an earlier attempt left
      // there. The code is the same as for other refusals, so the wording of the reply has to tell
      // them apart.
      if (reply.text.toLower().contains(QStringLiteral("duplicate"))) {
        std::shared_ptr<Session> keep = shared_from_this();
        co_return SpoolDelivery::delivered(
            [keep, filename, reply]() { return keep->afterDuplicate(filename, reply); });
      }
      const QString hint = reply.text.contains(QStringLiteral("charset"), Qt::CaseInsensitive)
                               ? QStringLiteral(
                                     " — the server refused this post's charset: set a charset it "
                                     "accepts for this server or group, and write the post again")
                               : QString();
      co_return SpoolDelivery::quarantined(
          QStringLiteral("NNTP %1%2").arg(reply.toString(), hint),
          SyncError{
              QStringLiteral("post %1 rejected (NNTP %2)%3").arg(filename, reply.toString(), hint),
              nullptr});
    }
    // The server answered: it did not take the article, which stays queued.
    auto clearing = markPostInFlight(ports.spool, entry, std::nullopt);
    co_await clearing;
    co_return unavailable(reply);
  }

  QCoro::Task<> afterFound(std::optional<NntpPostedFacts> facts, QString filename,
                           QString messageId) {
    queue(SyncLogLevel::info,
          QStringLiteral("post %1: found on the server as %2 after an interrupted send — not "
                         "posted again")
              .arg(filename, messageId));
    if (!facts) co_return;
    // With -1 as its lower edge an article of any number can match, since it is not known where
    // this post was filed. The entry lasts until the fifth pruning of its group.
    marks.nntpPendingOwnPosts[facts->group].append(
        NntpPendingPost{facts->from, facts->subject, -1, 5});
    queue(SyncLogLevel::debug,
          QStringLiteral("%1: own post not filed yet — recognizing it when it arrives")
              .arg(facts->group));
  }

  QCoro::Task<> afterDuplicate(QString filename, NntpResponse reply) {
    queue(SyncLogLevel::warning,
          QStringLiteral("post %1: server reports a duplicate — treating as already delivered (%2)")
              .arg(filename, reply.toString()));
    co_return;
  }

  QCoro::Task<> afterPosted(std::optional<NntpPostedFacts> facts, QString filename,
                            NntpResponse reply) {
    queue(SyncLogLevel::info, QStringLiteral("posted %1 (%2)").arg(filename, reply.toString()));
    if (!facts) co_return;
    // Read before recordOwnPost, which replaces the stored mark with the new high. Kept as the
    // lower edge, it stops the later search from taking an older article with the same subject for
    // this post.
    const std::optional<qint64> before = highByGroup.contains(facts->group)
                                             ? std::optional<qint64>(highByGroup[facts->group])
                                             : std::nullopt;
    auto locating = recordOwnPost(*facts);
    const bool found = co_await locating;
    if (found) co_return;
    marks.nntpPendingOwnPosts[facts->group].append(
        NntpPendingPost{facts->from, facts->subject, before.value_or(-1), 5});
    queue(SyncLogLevel::debug,
          QStringLiteral("%1: own post not filed yet — recognizing it when it arrives")
              .arg(facts->group));
  }

  QStringList decodings(const QString& raw, const QString& group) const {
    QStringList out;
    // Overview fields declare no charset, so the text is decoded both ways and either may match.
    // Where the two agree, as for plain ASCII, only one is kept.
    for (const QString& charset : {fallbackFor(group), QStringLiteral("UTF-8")}) {
      const QString d = decodeWireHeaderField(raw, charsets, charset, std::nullopt);
      if (!out.contains(d)) out.append(d);
    }
    return out;
  }

  QCoro::Task<bool> recordOwnPost(NntpPostedFacts facts) {
    const QString& group = facts.group;
    bool found = false;
    std::exception_ptr failed;
    try {
      // Selects the group again and looks through what arrived since the post. If the high was 120
      // before and is 123 now, the overview of 121-123 is read, and matching articles are noted as
      // ours. False means not found yet, and the caller then leaves a pending entry.
      auto selecting = cmd(QStringLiteral("GROUP ") + group);
      const NntpResponse r = co_await selecting;
      const auto lh = r.code == 211 ? NntpTransport::parseGroup(r.text) : std::nullopt;
      if (!lh) {
        highByGroup.remove(group);
        co_return false;
      }
      const qint64 newHigh = lh->second;
      const std::optional<qint64> before =
          highByGroup.contains(group) ? std::optional<qint64>(highByGroup[group]) : std::nullopt;
      highByGroup[group] = newHigh;
      // Without an earlier mark there is no lower edge, and without growth there is nothing to
      // look at. The new high is stored already in either case.
      if (!before || *before >= newHigh) co_return false;
      const QString range = QStringLiteral("%1-%2").arg(*before + 1).arg(newHigh);
      auto over = cmd(QStringLiteral("OVER ") + range, std::nullopt, true);
      NntpResponse o = co_await over;
      // A server that refuses OVER with one of these codes is asked with the older XOVER.
      if (o.code == 500 || o.code == 501 || o.code == 503) {
        auto xover = cmd(QStringLiteral("XOVER ") + range, std::nullopt, true);
        o = co_await xover;
      }
      if (o.code != 224 || !o.lines) co_return false;
      for (const QString& line : *o.lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The first three fields are the number, the subject and the sender, in this order.
        if (fields.size() < 3) continue;
        bool ok = false;
        const qint64 n = fields[0].trimmed().toLongLong(&ok);
        if (!ok) continue;
        QStringList senders;
        for (const QString& d : decodings(fields[2], group))
          senders.append(parseFromHeader(d).name());
        const QStringList subjects = decodings(fields[1], group);
        if (NntpTransport::isOwnPost(senders, facts.from, facts.subject, subjects,
                                     config.username())) {
          // The search goes on after a match, so each matching article in the range is marked.
          marks.nntpOwnPostNumbers[group].append(n);
          queue(SyncLogLevel::debug,
                QStringLiteral("%1: own post stored as article %2 — it will arrive read, not as "
                               "new mail")
                    .arg(group, QString::number(n)));
          found = true;
        }
      }
    } catch (const SyncSessionCancelled&) {
      throw;
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      // The post itself was accepted, so failing to find it is only logged. A time-out still ends
      // the session, since the late reply would be taken for the next command's.
      if (isTimeoutFailure(failed)) std::rethrow_exception(failed);
      highByGroup.remove(group);
      queue(SyncLogLevel::debug,
            QStringLiteral("own-post locate failed: ") + describeFailure(failed));
      co_return false;
    }
    co_return found;
  }

  // ---- group pass

  void noteResync(const QString& command) { noteResync(command, client->strayLinesSkipped()); }
  // `k`: the stray lines the client skipped before the reply to `command`.
  void noteResync(const QString& command, int k) {
    if (k == 0) return;
    // With no article fetched yet, the lines can be blamed on none. Otherwise they are the rest of
    // the last article, whose block the client ended at a lone dot in the text.
    if (!lastFetched)
      queue(SyncLogLevel::warning,
            QStringLiteral("%1 stray line(s) before the reply to %2 skipped (the server is out "
                           "of step)")
                .arg(k)
                .arg(command));
    else
      queue(SyncLogLevel::warning,
            QStringLiteral("%1: article %2 was cut short by the server (a lone \".\" line it did "
                           "not dot-stuff) — %3 line(s) of it were lost; the session continues")
                .arg(lastFetched->first, QString::number(lastFetched->second), QString::number(k)));
  }

  void noteFetchFailure(Pass& pass, qint64 n, const QString& why) {
    QMap<QString, qint64>& retries = marks.nntpFetchRetries[pass.group];
    const QString key = QString::number(n);
    // The count lasts across syncs. With a limit of 3, the first two failures stop the pass at
    // this article, so the next sync tries it again; the third gives up, settles the article and
    // lets the walk go on. Callers have to look at pass.stopped to know which it was.
    const qint64 tries = retries.value(key, 0) + 1;
    if (tries < settings.maxFetchAttempts) {
      retries[key] = tries;
      queue(SyncLogLevel::warning,
            QStringLiteral("%1: article %2 fetch failed (%3) — stopping here, retrying next sync "
                           "(attempt %4 of %5)")
                .arg(pass.group, QString::number(n), why, QString::number(tries),
                     QString::number(settings.maxFetchAttempts)));
      pass.stopped = true;
      return;
    }
    retries.remove(key);
    // Groups without entries are removed, so the marks do not collect empty maps.
    if (retries.isEmpty()) marks.nntpFetchRetries.remove(pass.group);
    queue(SyncLogLevel::error,
          QStringLiteral("%1: article %2 failed %3 syncs running (%4) — giving up on it")
              .arg(pass.group, QString::number(n), QString::number(tries), why));
    pass.settled = n;
  }

  void pruneOwn(const QString& group) {
    // To be called after the group's mark was moved: own numbers and retry counts at or below it
    // belong to articles already passed. A group without a mark is left alone.
    if (!marks.nntpLastArticleByGroup.contains(group)) return;
    const qint64 m = marks.nntpLastArticleByGroup.value(group);
    if (marks.nntpOwnPostNumbers.contains(group)) {
      QList<qint64>& own = marks.nntpOwnPostNumbers[group];
      own.removeIf([m](qint64 n) { return n <= m; });
      if (own.isEmpty()) marks.nntpOwnPostNumbers.remove(group);
    }
    if (marks.nntpPendingOwnPosts.contains(group)) {
      QList<NntpPendingPost>& pending = marks.nntpPendingOwnPosts[group];
      // One step for each pass over the group, so an entry made with 5 is dropped at the fifth if
      // its article has not turned up.
      for (NntpPendingPost& p : pending) --p.ttl;
      pending.removeIf([](const NntpPendingPost& p) { return p.ttl <= 0; });
      if (pending.isEmpty()) marks.nntpPendingOwnPosts.remove(group);
    }
    if (marks.nntpFetchRetries.contains(group)) {
      QMap<QString, qint64>& retries = marks.nntpFetchRetries[group];
      retries.removeIf(
          [m](QMap<QString, qint64>::iterator it) { return it.key().toLongLong() <= m; });
      if (retries.isEmpty()) marks.nntpFetchRetries.remove(group);
    }
  }

  // The LISTGROUP numbers of a range, or none with the reply.
  struct Listed {
    std::optional<QList<qint64>> numbers;
    NntpResponse response;
    qint64 to = 0;  // where the listed range ended
  };
  QCoro::Task<Listed> listGroup(QString group, qint64 from, qint64 to, std::optional<qint64> last) {
    auto listing = cmd(
        QStringLiteral("LISTGROUP %1 %2-%3").arg(group, QString::number(from), QString::number(to)),
        std::nullopt, true);
    NntpResponse r = co_await listing;
    // No numbers means the listing was refused, with the reply kept so that the caller can see
    // why. An empty list is a proper answer: nothing in that range.
    Listed out{std::nullopt, r, to};
    if (r.code != 211 || !r.lines) co_return out;
    QList<qint64> numbers;
    for (const QString& line : *r.lines) {
      bool ok = false;
      const qint64 n = line.trimmed().toLongLong(&ok);
      // Numbers at or below `last` are dropped although the range began above it, so a server that
      // ignores the range brings back no articles already fetched.
      if (ok && (!last || n > *last)) numbers.append(n);
    }
    // Later steps depend on rising order: they cut the list at either end and take its last number
    // as the new mark.
    std::sort(numbers.begin(), numbers.end());
    out.numbers = std::move(numbers);
    co_return out;
  }

  // The numbers above `last` up to `end`, listed in ranges that grow from the session's share
  // and a quarter (room for the gaps of cancelled or expired articles) until more than that share
  // is known or `end` is reached: a server lists each number at a cost (INN about 11 µs), and a
  // group far behind would otherwise have its whole backlog listed by every session that fetches
  // 500 of it. A later range the server refuses ends the listing where the ranges before it
  // ended.
  QCoro::Task<Listed> listNew(QString group, qint64 last, qint64 end) {
    const qint64 limit = settings.maxArticlesPerGroup;
    // With a limit of 500 the first range is 625 numbers: after article 1000 it is 1001 to 1625.
    // The floor of 1 here and below keeps the loop moving when a setting is 0.
    qint64 span = std::max<qint64>(limit + limit / 4, 1);
    qint64 from = last + 1;
    Listed out;
    for (;;) {
      const qint64 to = span >= end - from + 1 ? end : from + span - 1;
      auto listing = listGroup(group, from, to, last);
      Listed part = co_await listing;
      if (!part.numbers) {
        // The very first range was refused, so the caller gets that reply and decides what it says
        // about LISTGROUP.
        if (!out.numbers) co_return part;
        co_return out;
      }
      if (!out.numbers) out.numbers.emplace();
      *out.numbers += *part.numbers;
      out.response = part.response;
      out.to = to;
      // Stops only above the limit, not at it: one number more is what tells groupPass that
      // articles are left for the next sync.
      if (out.numbers->size() > limit || to >= end) co_return out;
      from = to + 1;
      // The second range is eight times the first, unless the configured span is smaller: 1626 to
      // 6625 in the example above. A long gap is thus crossed in few commands.
      span = std::min(span * 8, std::max<qint64>(settings.listGroupSpan, 1));
    }
  }

  // Steps 4 and 5: true when the pass ends here.
  QCoro::Task<bool> endsEarly(const NntpGroupToWalk& g, qint64 low, qint64 high,
                              std::optional<qint64> last) {
    if (high < low) {
      // An empty group is reported with its low mark above the high, such as low 5 and high 4.
      // Storing 4 makes article 5 the first new one.
      marks.nntpLastArticleByGroup[g.name] = high;
      pruneOwn(g.name);
      push(marks.checkpoint());
      co_return true;
    }
    // Nothing new. A refresh can still be due, because it fetches articles again that lie below
    // the mark.
    if (last && *last >= high) {
      pruneOwn(g.name);
      if (g.refresh) {
        auto refreshing = refreshPass(g.name, low, high);
        co_await refreshing;
      }
      drainQueued();
      co_return true;
    }
    co_return false;
  }

  QCoro::Task<> groupPass(NntpGroupToWalk g) {
    const QString& group = g.name;
    phase = SyncPhase::receiving;
    push(SyncProgress{SyncPhase::receiving, std::nullopt, std::nullopt});
    const QString select = QStringLiteral("GROUP ") + group;
    auto selecting = cmd(select, 211);
    const NntpResponse r = co_await selecting;
    noteResync(select);
    // A group that cannot be selected costs only a warning, and the walk goes on with the next
    // one. On 480 the text depends on whether the login was held back or never configured.
    if (r.code != 211) {
      QString why = QStringLiteral("newsgroup %1 unavailable (%2)").arg(group, r.toString());
      if (r.code == 480 && loginWithheld)
        why = QStringLiteral(
                  "newsgroup %1 requires authentication, but the server offers no "
                  "STARTTLS — the password is not sent in clear: choose TLS (port "
                  "563) (%2)")
                  .arg(group, r.toString());
      else if (r.code == 480)
        why = QStringLiteral(
                  "newsgroup %1 requires authentication — configure a "
                  "username/password (%2)")
                  .arg(group, r.toString());
      queue(SyncLogLevel::warning, why);
      co_return;
    }
    auto lh = NntpTransport::parseGroup(r.text);
    if (!lh) co_return;
    qint64 low = lh->first, high = lh->second;
    // No mark means a first sync of this group, which is bounded by the window rather than by an
    // earlier article.
    const std::optional<qint64> last =
        marks.nntpLastArticleByGroup.contains(group)
            ? std::optional<qint64>(marks.nntpLastArticleByGroup.value(group))
            : std::nullopt;
    {
      auto early = endsEarly(g, low, high, last);
      if (co_await early) co_return;
    }
    const qint64 window = firstSyncWindowFor(group);
    const qint64 limit = settings.maxArticlesPerGroup;
    QList<qint64> numbers;
    bool haveNumbers = false;
    bool truncated = false;
    std::optional<qint64> rangeEnd;  // where a LISTGROUP range ended below high
    if (listGroupUsable) {
      const qint64 span = settings.listGroupSpan;
      // A later sync lists upwards from its mark only as far as this session's share needs, and
      // so does a first sync whose window holds the whole group; a first sync of a group larger
      // than its window lists the newest numbers at once (the window is counted from the top).
      const qint64 end = last ? std::min(high, *last + span) : high;
      const bool wholeGroup = !last && high - low + 1 <= window;
      Listed listed;
      if (last || wholeGroup) {
        auto listing = listNew(group, last ? *last : low - 1, end);
        listed = co_await listing;
      } else {
        // The top `span` numbers are listed at once, and the newest `window` of them are picked
        // out below.
        auto listing = listGroup(group, std::max(low, high - span + 1), end, last);
        listed = co_await listing;
      }
      if (listed.numbers) {
        haveNumbers = true;
        numbers = std::move(*listed.numbers);
        // The mark may then move only to the end of the listed range. It does so even if the range
        // held no article, so the next sync starts beyond the gap instead of listing it again.
        if (listed.to < high) rangeEnd = listed.to;
        if (!last && numbers.size() > window) numbers = numbers.mid(numbers.size() - window);
        // The oldest are kept and the newest left for later, because the mark can only say that
        // all up to a number is done.
        if (numbers.size() > limit) {
          // The numbers above the listed ranges are counted as if none were missing.
          const qint64 pending = numbers.size() + (end - listed.to);
          queue(SyncLogLevel::info,
                QStringLiteral("%1: %2 articles pending; fetching %3, the rest next sync")
                    .arg(group, QString::number(pending), QString::number(limit)));
          numbers = numbers.mid(0, limit);
          truncated = true;
        }
      } else {
        const int code = listed.response.code;
        const bool twoxx = code >= 200 && code < 300;
        // These replies show that LISTGROUP does not work here, and it is not tried again in this
        // session. After another refusal only this group is walked without it.
        if (twoxx || code == 500 || code == 501 || code == 503) {
          listGroupUsable = false;
          queue(SyncLogLevel::info,
                QStringLiteral("LISTGROUP is not supported here (%1) — walking article numbers "
                               "densely for the rest of this session")
                    .arg(listed.response.toString()));
        }
        // A 2xx reply without a usable list means the server took the command for another one, and
        // the selected group is no longer certain. It is selected again, and the new marks replace
        // the old, which may turn out to leave nothing to fetch.
        if (twoxx) {
          auto again = cmd(select);
          const NntpResponse rr = co_await again;
          const auto nlh = rr.code == 211 ? NntpTransport::parseGroup(rr.text) : std::nullopt;
          if (!nlh) {
            queue(SyncLogLevel::warning,
                  QStringLiteral("newsgroup %1 could not be re-selected after the aliased "
                                 "LISTGROUP (%2) — skipped this session")
                      .arg(group, rr.toString()));
            co_return;
          }
          low = nlh->first;
          high = nlh->second;
          auto early = endsEarly(g, low, high, last);
          if (co_await early) co_return;
        }
      }
    }
    if (!haveNumbers) {
      // Without a list the numbers are simply counted through, and missing ones are answered with
      // 423 or 430 later. A first sync with high 120 and a window of 100 starts at 21. After mark
      // 1000, with high 3000 and a limit of 500, it takes 1001 to 1500.
      qint64 start = last ? *last + 1 : high - window + 1;
      start = std::max(start, low);
      const qint64 count = high - start + 1;
      qint64 end = high;
      if (count > limit) {
        end = start + limit - 1;
        truncated = true;
        queue(
            SyncLogLevel::info,
            QStringLiteral("%1: %2 articles pending; fetching %3 (through %4), the rest next "
                           "sync")
                .arg(group, QString::number(count), QString::number(limit), QString::number(end)));
      }
      for (qint64 n = start; n <= end; ++n) numbers.append(n);
    }

    const QList<qint64> ownList = marks.nntpOwnPostNumbers.value(group);
    const QSet<qint64> own(ownList.cbegin(), ownList.cend());
    Pass pass{group};
    const QString area = group;
    Ahead ahead{numbers};
    for (qsizetype i = 0; i < numbers.size(); ++i) {
      const qint64 n = numbers[i];
      const QString fetch = articleCommand(n);
      auto fetching = fetched(ahead, i, own, area);
      Read r = co_await fetching;
      const NntpResponse& a = r.reply;
      const std::exception_ptr torn = r.torn;
      if (torn) {
        // A block over the client's limits ends the session; the article counts as failed so
        // that the sessions do not stall on it for ever.
        if (isBlockTearDown(torn)) {
          noteFetchFailure(pass, n, describeFailure(torn));
          // For a given-up article `settled` is its number, otherwise the last one settled before
          // it. The next sync goes on right above that; with none settled the mark stays where it
          // was.
          if (pass.settled) marks.nntpLastArticleByGroup[group] = *pass.settled;
          push(marks.checkpoint());
        }
        std::rethrow_exception(torn);
      }
      noteResync(fetch, r.strayLines);
      // Set after noteResync, which needs the article before this one: stray lines ahead of this
      // reply are what was left of that one.
      if (a.code == 220) lastFetched = std::make_pair(group, n);
      if (a.code == 220 && a.block) {
        const bool isOwn = own.contains(n);
        if (isOwn)
          queue(SyncLogLevel::debug,
                QStringLiteral("%1: article %2 is our own post — storing read, no notification")
                    .arg(group, QString::number(n)));
        const QDateTime arrived = r.arrived;
        auto parsing = parsed(r, area, n, isOwn);
        std::optional<IncomingMessage> message = co_await parsing;
        if (!message) {
          // A block that cannot be parsed is treated like a failed fetch: tried again in later
          // syncs, then given up, so one bad article does not hold the group for good.
          noteFetchFailure(pass, n, QStringLiteral("unparseable 220 block"));
          if (pass.stopped) {
            // Further ARTICLE commands are already out. Without reading their replies, the next
            // group's GROUP command would get one of them.
            auto draining = drainAhead(ahead);
            co_await draining;
            break;
          }
          push(marks.checkpoint(group, n));
          continue;
        }
        if (!isOwn && marks.nntpPendingOwnPosts.contains(group)) {
          QList<NntpPendingPost>& pending = marks.nntpPendingOwnPosts[group];
          for (qsizetype i = 0; i < pending.size(); ++i) {
            const NntpPendingPost& p = pending[i];
            // An article that was there before the post cannot be the post: with `after` at 120,
            // only 121 and above are compared.
            if (p.after >= n) continue;
            if (!NntpTransport::isOwnPost({message->from().name()}, p.from, p.subject,
                                          {message->subject()}, config.username()))
              continue;
            // One pending entry accounts for one article, so a second article with the same sender
            // and subject still arrives as new mail.
            pending.removeAt(i);
            if (pending.isEmpty()) marks.nntpPendingOwnPosts.remove(group);
            queue(SyncLogLevel::debug,
                  QStringLiteral("%1: article %2 is our own post (filed after its 240) — storing "
                                 "read, no notification")
                      .arg(group, QString::number(n)));
            // The own-post flag goes in at parsing, so the block is parsed again with it set.
            message = parseArticle(*a.block, arrived, *memory, charsets, fallbackFor(group), area,
                                   n, config.id(), true);
            break;
          }
        }
        // A successful fetch clears the count, so only failures in a row lead to giving up.
        if (marks.nntpFetchRetries.contains(group)) {
          marks.nntpFetchRetries[group].remove(QString::number(n));
          if (marks.nntpFetchRetries[group].isEmpty()) marks.nntpFetchRetries.remove(group);
        }
        if (message) {
          push(SyncMessageReceived{std::move(*message), HeldCopy::ignore, std::nullopt,
                                   std::nullopt});
          ++tally.received;
        }
        pass.settled = n;
        // Sent after the message, so a checkpoint does not claim an article whose event has not
        // gone out yet.
        push(marks.checkpoint(group, n));
        continue;
      }
      // The article is not on the server, so there is nothing to retry and it counts as settled.
      if (a.code == 423 || a.code == 430) {
        pass.settled = n;
        continue;
      }
      // Any other reply is a failed fetch, including a 220 that came without a block.
      noteFetchFailure(pass, n, a.toString());
      if (pass.stopped) {
        auto draining = drainAhead(ahead);
        co_await draining;
        break;
      }
      push(marks.checkpoint(group, n));
    }

    // The order matters. A stopped pass keeps to what was settled. A truncated one ends at the
    // last number fetched, which lies below any range end. An incomplete listing ends at its
    // range. Only a full walk moves up to the high mark, even past missing numbers: with high 120
    // and a last listed article 118, the mark is 120.
    if (pass.stopped) {
      if (pass.settled) marks.nntpLastArticleByGroup[group] = *pass.settled;
    } else if (truncated) {
      marks.nntpLastArticleByGroup[group] = numbers.last();
    } else if (rangeEnd) {
      marks.nntpLastArticleByGroup[group] = *rangeEnd;
    } else {
      marks.nntpLastArticleByGroup[group] =
          numbers.isEmpty() ? high : std::max(high, numbers.last());
    }
    pruneOwn(group);
    push(marks.checkpoint());
    // A first sync has just fetched the newest articles, so fetching them again would bring
    // nothing.
    if (g.refresh && last) {
      auto refreshing = refreshPass(group, low, high);
      co_await refreshing;
    }
    drainQueued();
  }

  QCoro::Task<> refreshPass(QString group, qint64 low, qint64 high) {
    const qint64 window = firstSyncWindowFor(group);
    // Refreshed articles are parsed against a copy, so what is learnt from them does not change
    // the marks of the sync. This pass also moves no last-article mark and counts no failed fetch.
    QMap<QString, QString> copied = marks.nntpCyrillicCharsets;
    ArticleCharsetMemory separate(copied);
    QList<qint64> numbers;
    bool haveNumbers = false;
    if (listGroupUsable) {
      const qint64 from = std::max(low, high - settings.listGroupSpan + 1);
      auto listing = listGroup(group, from, high, std::nullopt);
      Listed listed = co_await listing;
      if (listed.numbers) {
        haveNumbers = true;
        numbers = std::move(*listed.numbers);
      } else {
        const int code = listed.response.code;
        const bool twoxx = code >= 200 && code < 300;
        if (twoxx || code == 500 || code == 501 || code == 503) listGroupUsable = false;
        // As in groupPass, the group has to be selected again before articles are asked for by
        // number.
        if (twoxx) {
          auto again = cmd(QStringLiteral("GROUP ") + group);
          const NntpResponse rr = co_await again;
          const auto nlh = rr.code == 211 ? NntpTransport::parseGroup(rr.text) : std::nullopt;
          if (!nlh) {
            queue(SyncLogLevel::warning,
                  QStringLiteral("%1: refresh — could not re-select after the aliased LISTGROUP "
                                 "(%2), skipped")
                      .arg(group, rr.toString()));
            co_return;
          }
          low = nlh->first;
          high = nlh->second;
          if (high < low) co_return;
        }
      }
    }
    if (!haveNumbers) {
      for (qint64 n = std::max(low, high - window + 1); n <= high; ++n) numbers.append(n);
    }
    // Both cuts keep the newest articles, unlike the cut in groupPass: there is no mark to move
    // up, so the rest is not caught up on later.
    if (numbers.size() > window) numbers = numbers.mid(numbers.size() - window);
    if (numbers.size() > settings.maxArticlesPerGroup)
      numbers = numbers.mid(numbers.size() - settings.maxArticlesPerGroup);
    qint64 count = 0;
    Ahead ahead{numbers};
    for (qsizetype i = 0; i < numbers.size(); ++i) {
      const qint64 n = numbers[i];
      const QString fetch = articleCommand(n);
      // Reads one reply at a time and parses it here, so nothing waits in `ahead.read`. The loop
      // has no early exit but an exception and therefore reads the reply to each command it sent;
      // adding a break would call for reading the rest first.
      auto fetching = article(ahead, i);
      const NntpResponse a = co_await fetching;
      noteResync(fetch);
      if (a.code == 220) lastFetched = std::make_pair(group, n);
      // A missing or refused article is skipped with a debug line: the copy stored earlier is not
      // affected, and later articles are still tried.
      if (a.code != 220 || !a.block) {
        queue(SyncLogLevel::debug, QStringLiteral("%1: refresh — article %2 not served (%3), "
                                                  "skipped")
                                       .arg(group, QString::number(n), a.toString()));
        continue;
      }
      const std::optional<IncomingMessage> message = parseArticle(
          *a.block, now(), separate, charsets, fallbackFor(group), group, n, config.id(), false);
      if (!message) continue;
      push(SyncMessageRefreshed{*message});
      ++tally.refreshed;
      ++count;
    }
    queue(SyncLogLevel::info,
          QStringLiteral("%1: refresh — %2 of %3 re-fetched from the server")
              .arg(group, QString::number(count), QString::number(numbers.size())));
  }
};

NntpTransport::NntpTransport(NntpTransportPorts ports, NntpTransportSettings settings)
    : _ports(std::move(ports)), _settings(settings), _charsets(CharsetCodecRegistry::standard()) {}

NntpTransport::~NntpTransport() = default;

// Each call gets a session of its own. What one sync leaves for the next travels in the state and
// in the result's transport data, not in this object.
EventStream<SyncEvent> NntpTransport::sync(ServerConfig config, SyncScope scope, SyncState state) {
  return transportSessionStream<Session>(_ports, _settings, _charsets, std::move(config),
                                         std::move(scope), std::move(state),
                                         QStringLiteral("NNTP session"));
}

}  // namespace lw
