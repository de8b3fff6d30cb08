/*
 * Answers netmail addressed to PING with a message that reports when it arrived, its headers, the
 * route it took and a bounded quote of its text. PingResponder::handle sifts the events, claims a
 * message id, builds the answer through buildPongMessage and pongBody, then queues it and files a
 * copy. Text taken from the ping passes through sanitizeControlClamp, so it can neither start a
 * line of its own in the answer nor exceed its byte limit. The block writers append to one shared
 * string, in the order pongBody calls them.
 */
#include "ftn/ping_robot.h"

#include <array>
#include <variant>

#include "core/render/message_footer.h"
#include "core/runtime/naive_date_time.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "ftn/ftn_outbound.h"
#include "ftn/robot_answers.h"
#include "ftn/wire_text.h"

namespace lw {

namespace {
namespace ping_robot_detail {

constexpr qsizetype kFieldBytes = 200;
// Covers the "Pong: " prefix too: its 6 bytes leave 65 for the subject of the ping.
constexpr qsizetype kSubjectBytes = 71;
constexpr int kMaxViaLines = 64;
constexpr int kMaxQuoteLines = 100;
// Counts whole quoted lines, with the " > " mark and the line end; the quote stops at this limit
// or at kMaxQuoteLines, whichever is met first.
constexpr qsizetype kMaxQuoteBytes = 8192;

// Bytes the code point takes in UTF-8: U+0041 takes 1, U+00E9 2, U+20AC 3 and U+1F600 4.
int utf8Length(char32_t cp) {
  if (cp <= 127) return 1;
  if (cp <= 2047) return 2;
  if (cp <= 65535) return 3;
  return 4;
}

// Needed because QString's own size counts UTF-16 units, while the quote limit is in bytes: U+20AC
// is one unit but three bytes.
qsizetype utf8Bytes(QStringView text) {
  qsizetype total = 0;
  for (const CodePoint cp : CodePoints(text)) total += utf8Length(cp.value);
  return total;
}

// The month's English abbreviation; a month outside the calendar (a sender's clock may say
// anything) is written as its number instead of indexing past the table.
QString monthName(int month) {
  static const std::array<const char*, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return twoDigits(month);
  return QString::fromLatin1(names[month - 1]);
}

QString field(QStringView text) {
  return sanitizeControlClamp(text, kFieldBytes);
}

// Gives 2:5020/100.7, or 5020/100 when the address has neither zone nor point.
QString addr(const FtnAddress& a) {
  QString out;
  if (a.zone()) out += QString::number(*a.zone()) + u':';
  out += QString::number(a.net()) + u'/' + QString::number(a.node());
  if (a.hasPoint()) out += u'.' + QString::number(*a.point());
  return out;
}

QString addrOf(const MessageAddressee& who) {
  return who.ftn() ? addr(*who.ftn()) : QStringLiteral("(no address)");
}

QString stampNaive(const NaiveDateTime& t) {
  return twoDigits(t.day()) + u' ' + monthName(t.month()) + u' ' + QString::number(t.year()) +
         u' ' + twoDigits(t.hour()) + u':' + twoDigits(t.minute());
}

// Converted before it is split into fields, so the result is UTC whatever time zone `t` carries;
// the seconds come from the same converted value.
QString stampUtc(const QDateTime& t) {
  const QDateTime utc = t.toUTC();
  return stampNaive(NaiveDateTime::fromDateTime(utc)) + u':' + twoDigits(utc.time().second());
}

// Date and MSGID are left out when the ping has none; the other lines are written even if the name
// or subject is empty.
void writeHeaderBlock(QString& out, const IncomingMessage& ping) {
  out += QStringLiteral("Original message:\n");
  out += QStringLiteral("  From: ") + field(ping.from().name()) + QStringLiteral(", ") +
         addrOf(ping.from()) + u'\n';
  out += QStringLiteral("  To:   ") + field(ping.to().name()) + QStringLiteral(", ") +
         addrOf(ping.to()) + u'\n';
  if (ping.writtenAt()) out += QStringLiteral("  Date: ") + stampNaive(*ping.writtenAt()) + u'\n';
  out += QStringLiteral("  Subj: ") + field(ping.subject()) + u'\n';
  if (ping.msgId()) {
    out += QStringLiteral("  MSGID: ") +
           field(ping.msgId()->origin() + u' ' + ping.msgId()->serial()) + u'\n';
  }
}

void writeViaBlock(QString& out, const IncomingMessage& ping, const QString& ownVia) {
  out += QStringLiteral("It travelled via:\n");
  const QStringList lines = viaLinesOf(ping);
  if (lines.isEmpty()) {
    out += QStringLiteral("  (no Via lines before arrival -- the message came directly)\n");
  }
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // With 70 lines, the first 64 are written and i is 64 here, so the note reports 6 more.
    if (i == kMaxViaLines) {
      out += QStringLiteral("  [... ") + QString::number(lines.size() - i) +
             QStringLiteral(" more Via lines suppressed]\n");
      break;
    }
    out += QStringLiteral("  @Via ") + sanitizeControlClamp(lines[i], kFieldBytes) + u'\n';
  }
  // Our own line stands outside the limit and closes the route, even when earlier lines were
  // suppressed.
  out += QStringLiteral("  @Via ") + ownVia + u'\n';
}

void writeBodyQuote(QString& out, const QString& decoded) {
  // U+FFFD is what decoders put in place of bytes they cannot read. One of them anywhere drops the
  // whole quote.
  if (decoded.contains(QChar(0xFFFD))) {
    out += QStringLiteral("(original text not quoted: undecodable bytes)\n");
    return;
  }
  static const EcmaRegex leadingBlankLines(QStringLiteral("^(?:[ \\t]*\\n)+"));
  QString text = decoded;
  // CR LF has to go first: replacing single CRs before it would turn each pair into two line
  // breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  text = splitMessageFooter(text).text();
  // Removes whole blank lines only, so the indentation of the first line with text is kept.
  text = leadingBlankLines.replaceFirst(text, QString());
  text = trimRight(text);
  if (isBlank(text)) {
    out += QStringLiteral("(the original message had no text)\n");
    return;
  }
  out += QStringLiteral("Quoted message text:\n\n");
  const QStringList lines = text.split(u'\n');
  qsizetype written = 0;
  qsizetype bytes = 0;
  for (const QString& line : lines) {
    if (written == kMaxQuoteLines) break;
    const QString quoted = QStringLiteral(" > ") + sanitizeControlClamp(line, kFieldBytes) + u'\n';
    const qsizetype size = utf8Bytes(quoted);
    // A line that does not fit ends the quote instead of being skipped, so the lines left out are
    // one run at the end. Lines cut to 200 bytes take 204 when quoted: 40 of them make 8160 bytes,
    // and the next would pass 8192.
    if (bytes + size > kMaxQuoteBytes) break;
    out += quoted;
    bytes += size;
    ++written;
  }
  // For 130 short lines, 100 are quoted and the note counts 30.
  if (written < lines.size()) {
    out += QStringLiteral(" [... ") + QString::number(lines.size() - written) +
           QStringLiteral(" more lines]\n");
  }
}

void pingLog(const SyncEmit& emitEvent, SyncLogLevel level, const QString& text) {
  if (emitEvent) emitEvent(SyncEvent(SyncLog{level, text}));
}

}  // namespace ping_robot_detail
}  // namespace

// The whole name must match, apart from letter case and surrounding blanks, so the "Ping Robot"
// that signs our answers is not itself a ping recipient.
bool isPingRecipient(const QString& name) {
  return upperCase(trimView(name)) == u"PING";
}

// The first match is enough: splitBody upper-cases kludge names and gathers the values of equal
// names under one entry, in the order they were met.
QStringList viaLinesOf(const IncomingMessage& message) {
  if (!message.extras()) return {};
  for (const FtnKludge& kludge : message.extras()->kludges()) {
    if (kludge.first == u"VIA") return kludge.second;
  }
  return {};
}

QString sanitizeControlClamp(QStringView text, qsizetype maximum) {
  QString out;
  qsizetype total = 0;
  for (const CodePoint cp : CodePoints(text)) {
    const int size = ping_robot_detail::utf8Length(cp.value);
    // Stops before a code point that would not fit whole, so none is ever split: with a maximum of
    // 5, "abcd" followed by U+20AC yields "abcd", since 4 + 3 is 7.
    if (total + size > maximum) break;
    total += size;
    // Line ends and tabs become spaces as well. Both the control character and the space take one
    // byte, so the running total stays right.
    if (cp.value < 32 || cp.value == 127) {
      out += u' ';
    } else {
      out += text.mid(cp.index, cp.length);
    }
  }
  return out;
}

QString pongBody(const IncomingMessage& ping, const FtnAddress& ourAddress, const QDateTime& now,
                 const QString& ownVia) {
  using namespace ping_robot_detail;
  QString out = QStringLiteral("Your PING message arrived at its destination ") + addr(ourAddress) +
                QStringLiteral(" on ") + stampUtc(now) + QStringLiteral(" UTC.\n\n");
  writeHeaderBlock(out, ping);
  out += u'\n';
  writeViaBlock(out, ping, ownVia);
  out += u'\n';
  writeBodyQuote(out, ping.body().text());
  out += QStringLiteral("\nThis reply was generated automatically (FTS-4010 PING).\n");
  return out;
}

// The one `time` goes into the Via line, the arrival sentence and the answer itself, so the three
// agree.
OutgoingMessage buildPongMessage(const CharsetRequest& request, const FtnAddress& ourAddress,
                                 const FtnMsgId& msgId, const QDateTime& time,
                                 const IncomingMessage& ping, const FtnAddress& sender,
                                 const QString& ident) {
  using namespace ping_robot_detail;
  const QString via = ftnViaLine(ourAddress, time);
  return robotAnswer(
      RobotAnswerText{
          .fromName = QStringLiteral("Ping Robot"),
          .toName = field(ping.from().name()),
          .subject = sanitizeControlClamp(QStringLiteral("Pong: ") + ping.subject(), kSubjectBytes),
          .body = pongBody(ping, ourAddress, time, via),
          .attrs = 1,
          .flags = {},
      },
      ping, ourAddress, sender, msgId, time, request, ident);
}

PingResponder::PingResponder(DupeIndex& dupeIndex, GroupRepository& groups,
                             MessageRepository& messages, ServerRepository& servers,
                             SpoolRepository& spool, QString spoolRoot, QString ident,
                             LocalClock clock, Serial serial)
    : _context(dupeIndex, groups, messages, servers, spool, std::move(spoolRoot), std::move(ident),
               std::move(clock), std::move(serial)) {}

// The checks that need only the event come before the server is loaded, so ordinary mail costs no
// repository access. Events that are not for the robot, and servers with answering switched off,
// are left without a log line.
QCoro::Task<> PingResponder::handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
  const auto* received = std::get_if<SyncMessageReceived>(&event);
  if (!received) co_return;
  const IncomingMessage message = received->message;
  // A message with an area is echomail; only netmail is answered.
  if (message.area() || !isPingRecipient(message.to().name())) co_return;

  auto serverLoad = _context.servers().getById(serverId);
  const std::optional<ServerConfig> server = co_await serverLoad;
  if (!server || server->kind() != ServerKind::ftn || !server->answerPing()) co_return;

  const std::optional<FtnAddress>& sender = message.from().ftn();
  const QString senderText = sender ? sender->format() : QStringLiteral("(no address)");
  // The answer goes to the sender's name, so answering a sender called PING would produce another
  // ping, and two robots could go on answering each other.
  if (isPingRecipient(message.from().name())) {
    ping_robot_detail::pingLog(emitEvent, SyncLogLevel::info,
                               QStringLiteral("PING from ") + senderText +
                                   QStringLiteral(" ignored: the sender calls itself PING"));
    co_return;
  }
  if (!server->identity() || !server->uplink()) {
    ping_robot_detail::pingLog(emitEvent, SyncLogLevel::warning,
                               QStringLiteral("PING from ") + senderText +
                                   QStringLiteral(" not answered: no FTN identity/uplink"));
    co_return;
  }
  const std::optional<FtnAddress> ours = RobotContext::answerFrom(*server, message);
  if (!ours) co_return;

  // Read once, so that the text, the spooled file and the Sent copy carry the same time.
  const QDateTime now = _context.now();
  const CharsetRequest request = _context.answerCharset(*server, message.body().codec());
  // Claimed before the answer is built, because the id is part of the message and also goes to
  // spooling and filing.
  auto claim = _context.claimMsgId(serverId, *ours);
  const FtnMsgId msgId = co_await claim;
  const OutgoingMessage pong =
      buildPongMessage(request, *ours, msgId, now, message, *sender, _context.ident());
  auto spooling = _context.spoolAnswer(*server, pong, msgId, now);
  co_await spooling;
  // Filed only after spooling has succeeded: if spooling throws, there is no copy in Sent and no
  // log line claiming a queued pong.
  auto filing = _context.fileInSent(serverId, pong, msgId, now);
  co_await filing;

  const qsizetype vias = viaLinesOf(message).size();
  ping_robot_detail::pingLog(
      emitEvent, SyncLogLevel::info,
      QStringLiteral("PING from ") + message.from().name() + QStringLiteral(", ") + senderText +
          QStringLiteral(" answered from ") + ours->format() +
          QString::fromUtf8(" \u2014 pong queued for the next mail exchange, copy in Sent (") +
          QString::number(vias) + QStringLiteral(" Via line") +
          (vias == 1 ? QString() : QStringLiteral("s")) +
          QStringLiteral(" quoted before arrival)"));
}

}  // namespace lw
