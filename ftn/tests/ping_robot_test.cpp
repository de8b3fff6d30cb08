// The PING robot: which netmail it answers and from which address, the PONG's text and fields,
// the silent and logged refusals, and what a PONG leaves behind (spool entry, packet, Sent copy).
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "ftn/ping_robot.h"
#include "ftn/pkt_reader.h"
#include "ftn/tests/robot_test_fixture.h"
#include "ftn/wire_text.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::robot_test;
using lw::testing::awaitTask;

namespace {
namespace ping_robot_test_detail {

// The PID and the tearline carry this text whole; in a Via line the slash becomes a blank and the
// part in brackets is left out.
const QString kPingIdent = rtext("LarkwingZireze/0.1.20+102 (Linux)");

// One server in a store of its own with a responder on top. The store is declared before the
// responder, so it is destroyed after it.
struct PingRun {
  RobotStore db;
  qint64 serverId = 0;
  QList<SyncLog> logs;
  std::unique_ptr<PingResponder> responder;

  // The server must be in the store before any event is delivered, as its id goes with each one.
  // Clock and serials are fixed: the first PONG gets 65f00001, the second 65f00002, and the
  // expected names and ids below count on that.
  explicit PingRun(ServerConfig::Fields server = robotServerFields()) {
    serverId = db.addServer(std::move(server));
    DriftMailStore& s = db.store();
    responder = std::make_unique<PingResponder>(s.dupeIndex(), s.groups(), s.messages(),
                                                s.servers(), s.spool(), db.spoolRoot(), kPingIdent,
                                                robotNow, countingSerial());
  }

  // Hands the event to the responder as the consumer chain's step "ping" does.
  void deliver(SyncEvent event) {
    const SyncConsumerStep step = [this](qint64 id, SyncEvent e, SyncEmit out) {
      return responder->handle(id, std::move(e), std::move(out));
    };
    // Keeps the log lines and drops every other event the responder emits.
    const SyncEmit collect = [this](const SyncEvent& e) {
      if (const auto* line = std::get_if<SyncLog>(&e)) logs.append(*line);
    };
    // Waits for the step to end, so its results can be checked right after deliver(), and an
    // exception from the responder reaches the test here.
    awaitTask(step(serverId, std::move(event), collect));
  }
  // Sets the server id itself, so a test needs to fill in only the fields it is about.
  void receive(IncomingMessage::Fields m) {
    m.serverId = serverId;
    deliver(SyncMessageReceived{IncomingMessage(std::move(m)), HeldCopy::ignore, 1, 0});
  }
};

// Each line has its own node number from 100 up, so a line that is lost, repeated or out of order
// shows up in a comparison.
QStringList viaLines(int count) {
  QStringList lines;
  for (int i = 0; i < count; ++i)
    lines << rtext("2:5020/") + QString::number(100 + i) + rtext(" @20240310.110000.UTC Relay 1.0");
  return lines;
}

IncomingMessage pingWith(QStringList via, const QString& text = rtext("Hello\n"),
                         const QString& codec = rtext("CP866")) {
  IncomingMessage::Fields f = netmailTo(rtext("ping "), text, codec);
  // An empty list leaves the extras as netmailTo() made them, which gives a PING without Via
  // lines.
  if (!via.isEmpty()) f.extras = extrasWith({{rtext("VIA"), via}});
  return IncomingMessage(f);
}

const QString kPingOwnVia = rtext("2:5020/1042.7 @20240310.110506.UTC LarkwingZireze 0.1.20+102");

// The quote part of the PONG body: after the Via block, before the closing line.
QString quoteOf(const QString& text, const QString& codec = rtext("CP866")) {
  // Builds a whole PONG body and cuts the quote out of it, so the tests compare what really goes
  // into the message.
  const QString body =
      pongBody(pingWith({}, text, codec), robotAddr("2:5020/1042.7"), robotNow(), kPingOwnVia);
  // The 2 steps over the line end of the Via line and the blank line after it.
  const qsizetype start = body.indexOf(kPingOwnVia + rtext("\n\n")) + kPingOwnVia.size() + 2;
  // The line end in the search text is that of the blank line before the closing line, so the
  // quote keeps the line end of its own last line. The last match is taken, in case the quoted
  // text holds the same words.
  const qsizetype end = body.lastIndexOf(rtext("\nThis reply was generated automatically"));
  return body.mid(start, end - start);
}

}  // namespace ping_robot_test_detail
}  // namespace

using namespace ping_robot_test_detail;

TEST(PingRobotText, GoldenPongBodyWithSuppressedViaLines) {
  // The blank lines around the text, the tearline and the origin line are there to be left out of
  // the quote.
  IncomingMessage::Fields f =
      netmailTo(rtext("ping "), rtext("\r\n \r\nHello there,\r\nis this thing on?\r\n\r\n--- Relay "
                                      "1.0\r\n * Origin: Somewhere (2:5020/77)\r\n"));
  // The tab must come out as a blank in the "Subj" line.
  f.envelope.subject = rtext("Are you\tthere?");
  f.extras = extrasWith({{rtext("VIA"), viaLines(70)}});
  const IncomingMessage ping(f);

  // The arrival time is in UTC with seconds, while the PING's own date is given as written,
  // without them. The name "ping " keeps its trailing blank, hence the blank before the comma.
  QString expected = rtext(
      "Your PING message arrived at its destination 2:5020/1042.7 on 10 Mar 2024 11:05:06 UTC.\n"
      "\n"
      "Original message:\n"
      "  From: Alice Sysop, 2:5020/77\n"
      "  To:   ping , 2:5020/1042.7\n"
      "  Date: 10 Mar 2024 13:58\n"
      "  Subj: Are you there?\n"
      "  MSGID: 2:5020/77 0badcafe\n"
      "\n"
      "It travelled via:\n");
  // The first 64 lines are kept, not the last: those from nodes 100 to 163. The 6 from 164 to 169
  // are only counted.
  for (const QString& line : viaLines(64)) expected += rtext("  @Via ") + line + u'\n';
  expected += rtext(
      "  [... 6 more Via lines suppressed]\n"
      "  @Via 2:5020/1042.7 @20240310.110506.UTC LarkwingZireze 0.1.20+102\n"
      "\n"
      "Quoted message text:\n"
      "\n"
      " > Hello there,\n"
      " > is this thing on?\n"
      "\n"
      "This reply was generated automatically (FTS-4010 PING).\n");
  EXPECT_EQ(pongBody(ping, robotAddr("2:5020/1042.7"), robotNow(), kPingOwnVia), expected);
}

// A missing date or MSGID drops its line altogether, while a missing address is spelled out after
// the name.
TEST(PingRobotText, HeaderBlockWithoutDateMsgIdOrAddresses) {
  IncomingMessage::Fields f = netmailTo(rtext("PING"));
  f.envelope.from = MessageAddressee(rtext("Bob"));
  f.envelope.to = MessageAddressee(rtext("PING"));
  f.envelope.writtenAt = std::nullopt;
  f.envelope.msgId = std::nullopt;
  // The destination in the first sentence comes from the address argument, not from the PING,
  // whose addressee has no address here. The robot's Via line is likewise used as given, although
  // it names another address.
  const QString body = pongBody(IncomingMessage(f), robotAddr("2:464/77"), robotNow(), kPingOwnVia);
  EXPECT_TRUE(body.startsWith(
      rtext("Your PING message arrived at its destination 2:464/77 on 10 Mar 2024 11:05:06 UTC.\n\n"
            "Original message:\n"
            "  From: Bob, (no address)\n"
            "  To:   PING, (no address)\n"
            "  Subj: Are you there?\n"
            "\n"
            "It travelled via:\n"
            "  (no Via lines before arrival -- the message came directly)\n"
            "  @Via 2:5020/1042.7 @20240310.110506.UTC LarkwingZireze 0.1.20+102\n\n")))
      << body.toStdString();
}

TEST(PingRobotText, ViaBlockLimits) {
  // The head of 30 bytes and 300 more make 330, well over the 200 a listed line may have.
  const QString longVia = rtext("2:5020/1 @20240310.110000.UTC ") + QString(300, u'x');
  struct Case {
    QStringList via;
    int quoted;          // the PING's own lines listed
    QString suppressed;  // the suppression line, or empty
  } cases[] = {
      {{}, 0, {}},
      {viaLines(1), 1, {}},
      {viaLines(64), 64, {}},
      {viaLines(65), 64, rtext("  [... 1 more Via lines suppressed]\n")},
      {viaLines(70), 64, rtext("  [... 6 more Via lines suppressed]\n")},
      {{longVia}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via.size());
    const QString body =
        pongBody(pingWith(c.via), robotAddr("2:5020/1042.7"), robotNow(), kPingOwnVia);
    // One more than the PING's own lines, because the robot's Via line always closes the block.
    EXPECT_EQ(body.count(rtext("  @Via ")), c.quoted + 1);
    EXPECT_EQ(body.contains(rtext("more Via lines suppressed")), !c.suppressed.isEmpty());
    if (!c.suppressed.isEmpty()) {
      // The suppression note must stand directly before the robot's line, where the omitted lines
      // would have been.
      EXPECT_TRUE(body.contains(c.suppressed + rtext("  @Via ") + kPingOwnVia));
    }
    for (const QString& line : body.split(u'\n')) {
      if (line.startsWith(rtext("  @Via "))) {
        // The prefix "  @Via " takes 7 bytes, and the line itself is cut to 200 bytes of UTF-8.
        // The long line above must therefore come out with 130 bytes less.
        EXPECT_LE(line.toUtf8().size(), 7 + 200);
      }
    }
  }
}

TEST(PingRobotText, QuoteBlock) {
  QString shortLines, quotedShort;
  // The quote takes at most 100 lines; the other 50 are reported as a number.
  for (int i = 1; i <= 150; ++i) {
    shortLines += rtext("line ") + QString::number(i) + u'\n';
    if (i <= 100) quotedShort += rtext(" > line ") + QString::number(i) + u'\n';
  }
  QString wideLines, quotedWide;
  // Here the bytes run out before the lines do: 40 lines of 200 make 8,000, and a 41st would make
  // 8,200, over the 8,192 allowed. That leaves 20 of the 60 for the note.
  for (int i = 0; i < 60; ++i) wideLines += QString(200, u'b') + u'\n';
  for (int i = 0; i < 40; ++i) quotedWide += rtext(" > ") + QString(200, u'b') + u'\n';
  // A line of 199 ASCII bytes and then a two-byte character must not be cut inside it.
  const QString straddle = QString(199, u'c') + rtext("жж");

  // A replacement character in the decoded text means that bytes were lost, so nothing is quoted
  // at all. A lone CR ends a line, and tabs and control characters become blanks, but those at the
  // end of a line go. A single overlong line is cut to 200 bytes without a note, since no whole
  // line is missing.
  struct Case {
    const char* name;
    QString text;
    QString codec;
    QString expected;
  } cases[] = {
      {"undecodable bytes", rtext("abc\uFFFDdef\n"), rtext("CP866"),
       rtext("(original text not quoted: undecodable bytes)\n")},
      {"only white space", rtext("  \r\n\t\n\n"), rtext("CP866"),
       rtext("(the original message had no text)\n")},
      {"only a footer", rtext("\n--- Relay\n * Origin: Home (2:5020/77)\n"), rtext("CP866"),
       rtext("(the original message had no text)\n")},
      {"leading blanks, CR line ends, tabs and controls",
       rtext("\r\n \t\r\n\tX\rY\x07Z\t \r\n\r\n"), rtext("CP866"),
       rtext("Quoted message text:\n\n >  X\n > Y Z\n")},
      {"100 of 150 lines", shortLines, rtext("CP866"),
       rtext("Quoted message text:\n\n") + quotedShort + rtext(" [... 50 more lines]\n")},
      {"one line of 10,000 bytes", QString(10000, u'a'), rtext("CP866"),
       rtext("Quoted message text:\n\n > ") + QString(200, u'a') + rtext("\n")},
      {"8,192-byte budget", wideLines, rtext("CP866"),
       rtext("Quoted message text:\n\n") + quotedWide + rtext(" [... 20 more lines]\n")},
      {"multi-byte character at the cut", straddle, rtext("UTF-8"),
       rtext("Quoted message text:\n\n > ") + QString(199, u'c') + rtext("\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoteOf(c.text, c.codec), c.expected);
  }
}

// Each control character becomes one blank, and the result is then cut to the limit at a character
// boundary.
TEST(PingRobotText, SanitizeControlClamp) {
  const QString lone = QString(QChar(0xD800));
  // The maximum counts UTF-8 bytes, not QString units: "a€" has two characters but takes 1 + 3 = 4
  // bytes, so a limit of 3 leaves only "a". The first literal is split in two because a "c" right
  // after \x7f would be read as part of the hex number.
  struct Case {
    QString text;
    qsizetype maximum;
    QString expected;
  } cases[] = {
      {rtext("a\tb\x7f"
             "c\x01"),
       100, rtext("a b c ")},
      {rtext("abcdef"), 4, rtext("abcd")},
      {rtext("abж"), 3, rtext("ab")},  // the two-byte character would end at byte 4
      {rtext("abж"), 4, rtext("abж")},
      {rtext("a€"), 3, rtext("a")},   // three bytes
      {rtext("a😀b"), 4, rtext("a")},  // four bytes
      {rtext("a😀b"), 5, rtext("a😀")},
      {rtext("a") + lone + rtext("b"), 4,
       rtext("a") + lone},  // a lone surrogate goes out as three bytes
      {rtext("a") + lone + rtext("b"), 3, rtext("a")},
      {QString(), 10, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(sanitizeControlClamp(c.text, c.maximum), c.expected);
  }
}

// White space around the name, a no-break space included, and letter case do not matter, but the
// rest must be exactly PING; a longer name that begins with it is not the robot.
TEST(PingRobotText, RecipientNameAndViaLines) {
  EXPECT_TRUE(isPingRecipient(rtext("PING")));
  EXPECT_TRUE(isPingRecipient(rtext("ping ")));
  EXPECT_TRUE(isPingRecipient(rtext("\tPiNg\u00a0")));
  EXPECT_FALSE(isPingRecipient(rtext("Ping Robot")));
  EXPECT_FALSE(isPingRecipient(rtext("PINGS")));
  EXPECT_FALSE(isPingRecipient(QString()));

  IncomingMessage::Fields f = netmailTo(rtext("PING"));
  // A message without extras has no Via lines, which is a normal case and not an error.
  f.extras = std::nullopt;
  EXPECT_TRUE(viaLinesOf(IncomingMessage(f)).isEmpty());
  // Only the VIA values are returned, in their stored order; other kludges such as PID stay out.
  f.extras = extrasWith({{rtext("PID"), {rtext("x")}}, {rtext("VIA"), {rtext("a"), rtext("b")}}});
  EXPECT_EQ(viaLinesOf(IncomingMessage(f)), (QStringList{rtext("a"), rtext("b")}));
}

TEST(PingRobotMessage, PongFields) {
  const IncomingMessage ping = pingWith(viaLines(2));
  const CharsetRequest request{rtext("CP866"), false, std::nullopt};
  const FtnMsgId id(rtext("2:464/77"), rtext("65f00001"));
  // Sender and recipient change places: the PONG leaves from the address given first and goes to
  // the name and address the PING came from.
  const OutgoingMessage pong = buildPongMessage(request, robotAddr("2:464/77"), id, robotNow(),
                                                ping, robotAddr("2:5020/77"), kPingIdent);
  EXPECT_EQ(pong.from().format(), rtext("2:464/77"));
  EXPECT_EQ(pong.to().format(), rtext("2:5020/77"));
  EXPECT_EQ(pong.fromName(), rtext("Ping Robot"));
  EXPECT_EQ(pong.toName(), rtext("Alice Sysop"));
  EXPECT_EQ(pong.subject(), rtext("Pong: Are you there?"));
  // The local time of the robot: 11:05:06 UTC plus the offset of three hours checked below.
  EXPECT_EQ(pong.writtenAt(), NaiveDateTime(2024, 3, 10, 14, 5, 6));
  EXPECT_TRUE(pong.isNetmail());
  ASSERT_TRUE(pong.replyTo());
  // The reply link is the PING's MSGID, which lets the sender's reader thread the two messages.
  EXPECT_EQ(pong.replyTo()->key(), rtext("2:5020/77 0badcafe"));
  // Bit 0 of the FTN attribute word marks a message as private, as netmail is.
  EXPECT_EQ(pong.attrs(), 1);
  EXPECT_TRUE(pong.flags().isEmpty());
  EXPECT_EQ(pong.charset(), rtext("CP866"));
  EXPECT_FALSE(pong.utf8IsPolicy());
  EXPECT_FALSE(pong.utf8Fallback());
  EXPECT_EQ(pong.tzOffset(), std::chrono::seconds(3 * 3600));
  EXPECT_FALSE(pong.origin());
  const QString via = rtext("2:464/77 @20240310.110506.UTC LarkwingZireze 0.1.20+102");
  // The PONG starts its own route, so it has just this one Via line. The two lines of the PING
  // appear in the body only.
  EXPECT_EQ(pong.via(), QStringList{via});
  EXPECT_TRUE(pong.body().contains(rtext("  @Via ") + via + rtext("\n\n")));
  EXPECT_EQ(pong.pid(), kPingIdent);
  EXPECT_EQ(pong.tearline(), kPingIdent);

  // Without a MSGID there is nothing to link to, and the PONG is still built.
  IncomingMessage::Fields withoutId = netmailTo(rtext("PING"));
  withoutId.envelope.msgId = std::nullopt;
  EXPECT_FALSE(buildPongMessage(request, robotAddr("2:464/77"), id, robotNow(),
                                IncomingMessage(withoutId), robotAddr("2:5020/77"), kPingIdent)
                   .replyTo());
}

// The limit covers the prefix: "Pong: " takes 6 bytes and leaves 65 for the subject of the PING.
// An FTN subject field holds 72 bytes with its closing zero.
TEST(PingRobotMessage, SubjectStaysWithin71Bytes) {
  const auto subjectFor = [](const QString& subject) {
    IncomingMessage::Fields f = netmailTo(rtext("PING"));
    f.envelope.subject = subject;
    return buildPongMessage({rtext("UTF-8"), true, std::nullopt}, robotAddr("2:5020/1042.7"),
                            FtnMsgId(rtext("2:5020/1042.7"), rtext("1")), robotNow(),
                            IncomingMessage(f), robotAddr("2:5020/77"), kPingIdent)
        .subject();
  };
  // 60 letters and 10 digits make 70 bytes, so the last five digits are cut.
  const QString seventy = QString(60, u's') + rtext("0123456789");
  EXPECT_EQ(subjectFor(seventy), rtext("Pong: ") + seventy.left(65));
  // 6 + 64 bytes, then a two-byte character that would end at byte 72.
  EXPECT_EQ(subjectFor(QString(64, u's') + rtext("ж")), rtext("Pong: ") + QString(64, u's'));
  // 6 + 63 + 2 is exactly 71, so the two-byte character still fits.
  EXPECT_EQ(subjectFor(QString(63, u's') + rtext("ж")),
            rtext("Pong: ") + QString(63, u's') + rtext("ж"));
  EXPECT_EQ(subjectFor(rtext("a\tb")), rtext("Pong: a b"));
}

TEST(PingRobotHandle, AnswersPingFromTheAddressedAkaAndFilesTheCopy) {
  PingRun run;
  IncomingMessage::Fields ping = netmailTo(rtext("ping "));
  // Addressed to the second address of the server, not the point address, so the PONG must leave
  // from 2:464/77 in the packet, the kludges and the Sent copy alike.
  ping.envelope.to = MessageAddressee(rtext("ping "), robotAddr("2:464/77"));
  ping.extras = extrasWith({{rtext("VIA"), viaLines(70)}});
  run.receive(ping);

  ASSERT_EQ(run.logs.size(), 1);
  EXPECT_EQ(run.logs[0].level, SyncLogLevel::info);
  // The log counts all 70 Via lines of the PING, although the body lists only 64 of them.
  EXPECT_EQ(
      run.logs[0].text,
      rtext("PING from Alice Sysop, 2:5020/77 answered from 2:464/77 \u2014 pong queued for the "
            "next mail exchange, copy in Sent (70 Via lines quoted before arrival)"));

  const QList<SpoolEntry> entries = run.db.spoolEntries(run.serverId);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].direction(), SpoolDirection::outbound);
  // The serial that names the file is also the one in the MSGID checked below.
  EXPECT_EQ(entries[0].filename(), rtext("65f00001.pkt"));
  EXPECT_EQ(run.db.spoolFiles(run.serverId), QStringList{rtext("65f00001.pkt")});

  // Reads the spooled file back with the packet reader, so the check covers the bytes an uplink
  // would get.
  const PktFile packet = readPkt(run.db.spoolFile(run.serverId, rtext("65f00001.pkt")));
  ASSERT_EQ(packet.messages().size(), 1);
  const PackedMessage& packed = packet.messages()[0];
  EXPECT_EQ(packed.origNet(), 464);
  EXPECT_EQ(packed.origNode(), 77);
  EXPECT_EQ(packed.destNet(), 5020);
  EXPECT_EQ(packed.destNode(), 77);
  // Only the private bit matters here, so the others are masked out.
  EXPECT_EQ(packed.attr() & 1, 1);
  EXPECT_EQ(packed.toUserName().toByteArray(), QByteArray("Alice Sysop"));
  EXPECT_EQ(packed.fromUserName().toByteArray(), QByteArray("Ping Robot"));
  const QByteArray text = packed.text().toByteArray();
  // A kludge line starts with byte 1 and ends with a carriage return in the packed text.
  EXPECT_TRUE(text.contains("\x01MSGID: 2:464/77 65f00001\r"));
  EXPECT_TRUE(text.contains("\x01REPLY: 2:5020/77 0badcafe\r"));
  EXPECT_TRUE(text.contains("\x01Via 2:464/77 @20240310.110506.UTC LarkwingZireze 0.1.20+102"));
  EXPECT_TRUE(text.contains("[... 6 more Via lines suppressed]"));

  const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
  ASSERT_EQ(sent.size(), 1);
  // The copy is the robot's own mail, so it must not show up as unread.
  EXPECT_TRUE(sent[0].state().isRead());
  EXPECT_EQ(sent[0].subject(), rtext("Pong: Are you there?"));
  EXPECT_EQ(sent[0].from().ftn()->format(), rtext("2:464/77"));
  // The optional must hold a value before the next line looks into it.
  ASSERT_TRUE(sent[0].msgId());
  EXPECT_EQ(sent[0].msgId()->origin(), rtext("2:464/77"));
}

TEST(PingRobotHandle, WhichMessagesAreAnswered) {
  using Message = std::function<void(IncomingMessage::Fields&)>;
  using Server = std::function<void(ServerConfig::Fields&)>;
  // Stand for "leave the message as it is" and "leave the server as it is", so each case states
  // only what it changes.
  const Message keep = [](IncomingMessage::Fields&) {};
  const Server same = [](ServerConfig::Fields&) {};
  // Refusals are of two kinds: those with a log line and those that stay silent, marked by an
  // empty text. A sender called PING is refused because the PONG is addressed to the sender's
  // name: an answer would be netmail to PING again, and two robots could go on for ever.
  struct Case {
    const char* name;
    Message message;
    Server server;
    bool answered;
    QString log;  // the one expected log line of a refusal, or empty
  } cases[] = {
      {"netmail to \"ping \" at the point address", keep, same, true, {}},
      {"netmail to PING at the AKA",
       [](auto& m) { m.envelope.to = MessageAddressee(rtext("PING"), robotAddr("2:464/77")); },
       same,
       true,
       {}},
      {"PING in an echo area", [](auto& m) { m.area = rtext("FIDO.TEST"); }, same, false, {}},
      {"netmail to someone else",
       [](auto& m) {
         // The address is one of ours, so it is the name alone that keeps the robot quiet.
         m.envelope.to = MessageAddressee(rtext("Sysop"), robotAddr("2:5020/1042.7"));
       },
       same,
       false,
       {}},
      {"server does not answer PINGs", keep, [](auto& s) { s.answerPing = false; }, false, {}},
      {"server is not an FTN server", keep, [](auto& s) { s.kind = ServerKind::imap; }, false, {}},
      {"sender calls itself PING",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext("Ping"), robotAddr("2:5020/77")); },
       same, false, rtext("PING from 2:5020/77 ignored: the sender calls itself PING")},
      {"sender named PING without address",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext(" PING")); }, same, false,
       rtext("PING from (no address) ignored: the sender calls itself PING")},
      {"no uplink", keep, [](auto& s) { s.uplink = std::nullopt; }, false,
       rtext("PING from 2:5020/77 not answered: no FTN identity/uplink")},
      {"no identity", keep, [](auto& s) { s.identity = std::nullopt; }, false,
       rtext("PING from 2:5020/77 not answered: no FTN identity/uplink")},
      {"sender without address",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext("Alice")); },
       same,
       false,
       {}},
      {"addressee without address",
       [](auto& m) { m.envelope.to = MessageAddressee(rtext("PING")); },
       same,
       false,
       {}},
      {"PING from our own AKA",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext("Me"), robotAddr("2:464/77")); },
       same,
       false,
       {}},
      {"PING to an address that is not ours",
       [](auto& m) { m.envelope.to = MessageAddressee(rtext("PING"), robotAddr("2:5020/1042.8")); },
       same,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig::Fields server = robotServerFields();
    c.server(server);
    // A new store for each case, made after the server fields are changed, so the counts below
    // start from zero.
    PingRun run(server);
    IncomingMessage::Fields message = netmailTo(rtext("ping "));
    c.message(message);
    run.receive(message);
    // An answer leaves both a spool entry and a Sent copy, a refusal neither.
    EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), c.answered ? 1 : 0);
    EXPECT_EQ(run.db.sentCopies(run.serverId).size(), c.answered ? 1 : 0);
    if (c.answered) continue;
    // A silent refusal must not log at all, not even at a lower level.
    if (c.log.isEmpty()) {
      EXPECT_TRUE(run.logs.isEmpty());
    } else {
      ASSERT_EQ(run.logs.size(), 1);
      EXPECT_EQ(run.logs[0].text, c.log);
      // Ignoring a robot is normal and logged as info; a missing identity or uplink is something
      // the user has to set, hence the warning.
      EXPECT_EQ(run.logs[0].level,
                c.log.contains(rtext("ignored")) ? SyncLogLevel::info : SyncLogLevel::warning);
    }
  }
}

TEST(PingRobotHandle, OtherEventsAreIgnoredAndRepeatsAnsweredAgain) {
  PingRun run;
  // Neither event is a received message. The log line must not be emitted again either, or the
  // count of two log lines at the end would be three.
  run.deliver(SyncLog{SyncLogLevel::info, rtext("hello")});
  run.deliver(SyncSpoolFileDone{1});
  EXPECT_TRUE(run.db.spoolEntries(run.serverId).isEmpty());

  // Both messages are alike, MSGID included. The responder does not look for repeats, so the
  // second gets a PONG with the next serial.
  run.receive(netmailTo(rtext("PING")));
  run.receive(netmailTo(rtext("PING")));
  EXPECT_EQ(run.db.spoolFiles(run.serverId),
            (QStringList{rtext("65f00001.pkt"), rtext("65f00002.pkt")}));
  EXPECT_EQ(run.db.sentCopies(run.serverId).size(), 2);
  ASSERT_EQ(run.logs.size(), 2);
  // Zero takes the plural form, and the log line is written even when no Via line was found.
  EXPECT_TRUE(run.logs[1].text.endsWith(rtext("(0 Via lines quoted before arrival)")));
}

TEST(PingRobotHandle, OneViaLineIsSingularAndTheBundleIsUsedWhenConfigured) {
  ServerConfig::Fields server = robotServerFields();
  // With this set the packet goes into an ARCmail bundle, so the spooled file keeps the serial as
  // its name but gets a weekday extension instead of "pkt".
  server.packBundles = true;
  PingRun run(server);
  IncomingMessage::Fields ping = netmailTo(rtext("PING"));
  ping.extras = extrasWith({{rtext("VIA"), viaLines(1)}});
  run.receive(ping);
  ASSERT_EQ(run.logs.size(), 1);
  EXPECT_TRUE(run.logs[0].text.endsWith(rtext("(1 Via line quoted before arrival)")));
  // Sunday: the ARCmail day "su".
  EXPECT_EQ(run.db.spoolFiles(run.serverId), QStringList{rtext("65f00001.su0")});
}

// The PONG is written in the charset the PING was read with, so that its sender can read the
// answer. A codec name that is not known falls back to CP866.
TEST(PingRobotHandle, PongFollowsThePingsCharset) {
  struct Case {
    QString codec;
    QString chrs;
  } cases[] = {{rtext("UTF-8"), rtext("UTF-8 4")},
               {rtext("KOI8-R"), rtext("KOI8-R 2")},
               {rtext("CP866"), rtext("CP866 2")},
               {rtext("no-such-codec"), rtext("CP866 2")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec.toStdString());
    PingRun run;
    IncomingMessage::Fields ping = netmailTo(rtext("PING"), rtext("Hi\n"), c.codec);
    // Cyrillic letters exist in all three charsets, so the subject gives no reason to switch to
    // another one.
    ping.envelope.subject = rtext("Проверка связи");
    run.receive(ping);
    const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
    ASSERT_EQ(sent.size(), 1);
    const std::optional<MessageBody> body = run.db.body(sent[0].id());
    // Both optionals are checked before the kludge is read, since a copy without a body or extras
    // would have nothing to look into.
    ASSERT_TRUE(body && body->extras());
    // The CHRS kludge holds the charset and its level, 4 for UTF-8 and 2 for the eight-bit sets.
    EXPECT_EQ(body->extras()->kludge(rtext("CHRS")), c.chrs);
  }
}

TEST(PingRobotHandle, SpoolCollisionFailsTheStepWithoutACopy) {
  PingRun run;
  // Nothing has been spooled yet, so the directory of the server is made here by hand.
  QDir().mkpath(run.db.spoolRoot() + rtext("/server_") + QString::number(run.serverId));
  QFile taken(run.db.spoolRoot() + rtext("/server_") + QString::number(run.serverId) +
              rtext("/65f00001.pkt"));
  // An empty file is enough, since the name alone makes the collision: it is the one the first
  // serial gives.
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  try {
    // The exception passes through the awaited step, so the caller learns that the PONG was not
    // queued.
    run.receive(netmailTo(rtext("PING")));
    ADD_FAILURE() << "the collision was not reported";
  } catch (const StateError& e) {
    EXPECT_EQ(QString(e.message()), rtext("outbound spool collision: 65f00001.pkt already queued"));
  }
  // A failed PONG must leave no trace: with a Sent copy or a log line the user would believe that
  // an answer had gone out.
  EXPECT_TRUE(run.db.spoolEntries(run.serverId).isEmpty());
  EXPECT_TRUE(run.db.sentCopies(run.serverId).isEmpty());
  EXPECT_TRUE(run.logs.isEmpty());
}
