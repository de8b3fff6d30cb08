// Our packets and bundles against independent peers: crashmail tosses them into its areas (and
// refuses a wrong packet password), unzip unpacks our bundles.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/model/wire_identity.h"
#include "ftn/ftn_outbound.h"
#include "ftn/message_mapper.h"
#include "ftn/packed_message.h"
#include "ftn/pkt_reader.h"
#include "ftn/pkt_writer.h"
#include "ftn/tests/ftn_test_messages.h"
#include "ftn/wire_text.h"
#include "testing/await_task.h"
#include "testing/fake_outbound_stores.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::ftn_test;

namespace {
namespace crashmail_interop_test_detail {

// Most tests give this to both the crashmail system and packetOf(); the two must agree or
// crashmail refuses the packet.
const char* const kPassword = "PKTPW";

// A crashmail system 2:5020/1 with our node 2:5020/1042 and point 2:5020/1042.7 as its links,
// *.MSG areas RU.TEST (the node's), RU.POINT (the point's), NETMAIL and BAD. With `downlink`,
// RU.TEST is also exported to a third node 2:5020/2 that takes bare packets.
class CrashmailSystem {
 public:
  explicit CrashmailSystem(const QString& password, bool downlink = false) {
    // mkpath() also creates missing parents, so "msg" needs no entry of its own.
    for (const char* sub :
         {"in", "out", "tmp", "pkt", "msg/netmail", "msg/bad", "msg/rutest", "msg/rupoint"}) {
      QDir().mkpath(path(sub));
    }
    // The arguments fill %1 to %6 by number, not by place in the text: directory, password, zip,
    // unzip, the extra export and the extra node line. Without `downlink` the last two are empty,
    // and the export line ends after 2:5020/1042. %a and %f carry no number and stay for
    // crashmail.
    const QString prefs =
        QStringLiteral(
            "SYSOP \"Test Sysop\"\n"
            "LOGFILE \"%1/crashmail.log\"\n"
            "LOGLEVEL 6\n"
            "DUPEFILE \"%1/dupes\" 200\n"
            "DUPEMODE BAD\n"
            "DEFAULTZONE 2\n"
            "INBOUND \"%1/in\"\n"
            "OUTBOUND \"%1/out\"\n"
            "TEMPDIR \"%1/tmp\"\n"
            "CREATEPKTDIR \"%1/tmp\"\n"
            "PACKETDIR \"%1/pkt\"\n"
            "STATSFILE \"%1/stats\"\n"
            "PACKER \"ZIP\" \"%3 -j %a %f\" \"%4 -j %a\" \"PK\"\n"
            "AKA 2:5020/1\n"
            "NODE 2:5020/1042.0 \"ZIP\" \"%2\"\n"
            "NODE 2:5020/1042.7 \"ZIP\" \"%2\"\n"
            "%6"
            "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"%1/msg/netmail\"\n"
            "AREA \"BAD\" 2:5020/1 MSG \"%1/msg/bad\"\n"
            "AREA \"RU.TEST\" 2:5020/1 MSG \"%1/msg/rutest\"\n"
            "EXPORT 2:5020/1042%5\n"
            "AREA \"RU.POINT\" 2:5020/1 MSG \"%1/msg/rupoint\"\n"
            "EXPORT 2:5020/1042.7\n")
            .arg(_dir.path(), password, lw::testing::findProgram("zip"),
                 lw::testing::findProgram("unzip"),
                 downlink ? QStringLiteral(" 2:5020/2") : QString(),
                 downlink ? QStringLiteral("NODE 2:5020/2.0 \"\" \"\"\n") : QString());
    // The file closes when the constructor returns, so the settings are complete before toss()
    // starts crashmail.
    QFile f(path("prefs"));
    f.open(QIODevice::WriteOnly);
    f.write(prefs.toUtf8());
  }

  QString path(const QString& rel) const { return _dir.path() + u'/' + rel; }

  // Returns nothing because ASSERT_TRUE needs a void function. A failed open ends this call but
  // not the test that made it, though the failure is recorded. The extension in `name` matters,
  // since it tells a bare packet from a bundle.
  void drop(const QString& name, const QByteArray& bytes) const {
    QFile f(path("in/" + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // Runs "crashmail SETTINGS <prefs> TOSS"; returns its log.
  QString toss() const {
    QProcess p;
    p.start(lw::testing::findProgram("crashmail"), {"SETTINGS", path("prefs"), "TOSS"});
    EXPECT_TRUE(p.waitForFinished(30000));
    // EXPECT is used here because ASSERT cannot return from a function that gives back a value.
    // The program's output goes into the failure message.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    QFile log(path("crashmail.log"));
    log.open(QIODevice::ReadOnly);
    // Latin-1 maps every byte to one character, so a log with bytes of other charsets still reads
    // and can be searched for ASCII phrases.
    return QString::fromLatin1(log.readAll());
  }

  // The stored *.MSG messages of an area directory, by file name.
  QList<QByteArray> messages(const QString& area) const {
    // The list is sorted by name as text, where "10.msg" comes before "2.msg". The tests index at
    // most two messages per area, so for them the order is that of the numbers.
    QList<QByteArray> out;
    const QDir dir(path("msg/" + area));
    for (const QString& name : dir.entryList({"*.msg"}, QDir::Files, QDir::Name)) {
      QFile f(dir.filePath(name));
      f.open(QIODevice::ReadOnly);
      out.append(f.readAll());
    }
    return out;
  }

  // After a toss this shows what crashmail left behind: nothing when it took each file, or a
  // renamed file when it refused one.
  QStringList inbound() const { return QDir(path("in")).entryList(QDir::Files); }

 private:
  // Deletes the whole tree along with the object, so the system has to stay alive while a test
  // uses its paths.
  QTemporaryDir _dir;
};

// A stored message: the NUL-terminated header fields and the text after the 190-byte header.
struct StoredMsg {
  QByteArray fromName, toName, subject, text;
  int attrs = 0;
};

StoredMsg readMsg(const QByteArray& bytes) {
  // Takes the bytes before the first NUL, or the full width when the field has none, so a
  // completely filled field does not run on into the next one.
  const auto cstr = [&bytes](qsizetype offset, qsizetype width) {
    QByteArray field = bytes.mid(offset, width);
    return field.left(field.indexOf('\0') < 0 ? width : field.indexOf('\0'));
  };
  StoredMsg m;
  // The fields lie one after another: the sender takes bytes 0 to 35, the addressee 36 to 71 and
  // the subject 72 to 143.
  m.fromName = cstr(0, 36);
  m.toName = cstr(36, 36);
  m.subject = cstr(72, 72);
  m.attrs = word(bytes, 186);
  // Runs to the end of the file, so a closing NUL stays in the text. The tests search inside it or
  // cut it at the NUL themselves.
  m.text = bytes.mid(190);
  return m;
}

bool havePeers() {
  for (const char* p : {"crashmail", "zip", "unzip"}) {
    if (lw::testing::findProgram(p).isEmpty()) return false;
  }
  return true;
}

// A macro, because FAIL and GTEST_SKIP return from the function they stand in, which must be the
// test itself. The do-while wrapper makes it a single statement that takes a semicolon.
#define CRASHMAIL_REQUIRE_PEERS()                                                   \
  do {                                                                              \
    if (!havePeers()) {                                                             \
      if (lw::testing::requirePeers()) FAIL() << "crashmail, zip or unzip missing"; \
      GTEST_SKIP() << "crashmail, zip or unzip missing";                            \
    }                                                                               \
  } while (0)

// Packs one message from its own sender address to the hub 2:5020/1. The address has to be one of
// the hub's links, and the password the one set for that link.
QByteArray packetOf(const OutgoingMessage::Fields& f, const char* password = kPassword) {
  return writePacket(f.from, {OutgoingMessage(f)}, password, addr("2:5020/1"));
}

}  // namespace crashmail_interop_test_detail
}  // namespace

using namespace crashmail_interop_test_detail;

// Five messages go through a single crashmail run: four bare packets and one bundle. They should
// come out as two in RU.TEST, one in RU.POINT and two in NETMAIL, with none in BAD and no file
// left inbound.
TEST(CrashmailInterop, TossesOurEchomailAndNetmail) {
  CRASHMAIL_REQUIRE_PEERS();
  CrashmailSystem cm(kPassword);
  // Each of these letters takes two bytes in UTF-8, so the name is 80 bytes long, and a cut at 34
  // bytes leaves 17 whole letters.
  const QString cyr40 = QString(40, QChar(0x0416));

  // Echomail in CP866 from the node, with SEEN-BY and PATH.
  OutgoingMessage::Fields echoNode = echomailFields();
  // Each message has a serial of its own, by which the checks below tell them apart.
  echoNode.msgId = FtnMsgId("2:5020/1042", "00000101");
  echoNode.fromName = QString::fromUtf16(u"Иван Петров");
  echoNode.subject = QString::fromUtf16(u"Проверка связи");
  echoNode.body = QString::fromUtf16(u"Привет, мир!\nВторая строка\n");
  const SeenByPath trace = originSeenByPath(echoNode.from, addr("2:5020/1"));
  echoNode.seenBy = trace.seenBy;
  echoNode.path = trace.path;
  // 10800 seconds is three hours ahead of UTC.
  echoNode.tzOffset = std::chrono::seconds(10800);
  cm.drop("00000101.pkt", packetOf(echoNode));

  // Lossy echomail from the point: UTF-8, a 40-letter name clamped to 34 bytes.
  OutgoingMessage::Fields echoPoint = echomailFields();
  // The point is a link of its own, and RU.POINT is the area exported to it, so sender and area
  // have to match here.
  echoPoint.from = addr("2:5020/1042.7");
  echoPoint.msgId = FtnMsgId("2:5020/1042.7", "00000102");
  echoPoint.area = QStringLiteral("RU.POINT");
  echoPoint.toName = cyr40;
  // CP866 has no code for the emoji, so the message cannot go out in the default charset; the
  // check below expects UTF-8 in its CHRS line.
  echoPoint.body = QString::fromUtf16(u"Emoji \U0001F600 and Кириллица\n");
  cm.drop("00000102.pkt", packetOf(echoPoint));

  // Netmail in CP866 from the point to the boss: a 35-byte name, a 71-byte subject.
  OutgoingMessage::Fields netPoint = netmailFields();
  netPoint.msgId = FtnMsgId("2:5020/1042.7", "00000103");
  // In CP866 each letter is one byte: 35 bytes and a NUL fill the 36-byte name field, and the 71
  // bytes of the subject and a NUL fill its 72. These are the longest values that fit uncut.
  netPoint.toName = QString(35, QChar(0x0411));
  netPoint.subject = QString(71, QChar(0x0431));
  netPoint.body = QString::fromUtf16(u"Тест нетмейла\n");
  netPoint.via = {ftnViaLine(netPoint.from, QDateTime::currentDateTime())};
  // Minus 19800 seconds is five and a half hours behind UTC, which covers a negative offset with a
  // half hour.
  netPoint.tzOffset = std::chrono::seconds(-19800);
  cm.drop("00000103.pkt", packetOf(netPoint));

  // Netmail in UTF-8 from the node with a 40-letter sender name.
  OutgoingMessage::Fields netNode = netmailFields();
  netNode.from = addr("2:5020/1042");
  netNode.msgId = FtnMsgId("2:5020/1042", "00000104");
  // Asks for UTF-8 outright, so the sender name below is clamped by bytes, not by letters.
  netNode.charset = QStringLiteral("UTF-8");
  netNode.fromName = cyr40;
  netNode.attrs = 0x0001;
  cm.drop("00000104.pkt", packetOf(netNode));

  // A bundle from the renderer's artifact path, unpacked by crashmail's unzip.
  OutgoingMessage::Fields bundled = echomailFields();
  bundled.msgId = FtnMsgId("2:5020/1042", "00000105");
  ServerConfig::Fields sf;
  // The renderer takes the packet password from the server settings, so it has to be the one the
  // hub expects, as with packetOf().
  sf.pktPassword = QString::fromLatin1(kPassword);
  const OutboundArtifact bundle =
      renderFtnArtifact(OutgoingMessage(bundled), QDateTime(QDate(2024, 1, 7), QTime(12, 0)), true,
                        "00000105", ServerConfig(sf), addr("2:5020/1"));
  // 7 January 2024 is a Sunday, hence "su" in the extension.
  ASSERT_EQ(bundle.name(), "00000105.su0");
  cm.drop(bundle.name(), bundle.bytes());

  const QString log = cm.toss();
  EXPECT_FALSE(log.contains("Wrong password")) << log.toStdString();
  EXPECT_TRUE(cm.messages("bad").isEmpty()) << log.toStdString();
  // Crashmail removes a file it has tossed, while a refused one would stay here under another
  // name.
  EXPECT_TRUE(cm.inbound().isEmpty()) << cm.inbound().join(' ').toStdString();

  const QByteArray cp866Name = standardWireCharsets().lookup(u"CP866")->encode(echoNode.fromName);
  const QList<QByteArray> ruTest = cm.messages("rutest");
  // ASSERT rather than EXPECT, since the lines below index into the list and would read past the
  // end of a shorter one.
  ASSERT_EQ(ruTest.size(), 2) << log.toStdString();
  // The first stored message is the one from the bare packet, and the second, checked below, is
  // the one from the bundle.
  const StoredMsg first = readMsg(ruTest[0]);
  EXPECT_EQ(first.fromName, cp866Name);
  EXPECT_TRUE(first.text.contains("\x01MSGID: 2:5020/1042 00000101\r"));
  // The literal is split because C is a hex digit: in one piece, the compiler would read "\x01C"
  // as a longer escape. The MSGID strings need no split, as M is not one.
  EXPECT_TRUE(
      first.text.contains("\x01"
                          "CHRS: CP866 2\r"));
  EXPECT_TRUE(readMsg(ruTest[1]).text.contains("\x01MSGID: 2:5020/1042 00000105\r"));

  const QList<QByteArray> ruPoint = cm.messages("rupoint");
  ASSERT_EQ(ruPoint.size(), 1) << log.toStdString();
  const StoredMsg point = readMsg(ruPoint[0]);
  // 34 bytes are 17 two-byte letters, so the clamp falls between letters and leaves valid UTF-8.
  EXPECT_EQ(point.toName, cyr40.toUtf8().left(34));
  EXPECT_TRUE(
      point.text.contains("\x01"
                          "CHRS: UTF-8 4\r"));
  EXPECT_TRUE(point.text.contains(QString::fromUtf16(u"\U0001F600 and Кириллица").toUtf8()));

  const QList<QByteArray> netmail = cm.messages("netmail");
  ASSERT_EQ(netmail.size(), 2) << log.toStdString();
  const StoredMsg n1 = readMsg(netmail[0]);
  // Full sizes show that neither the name nor the subject lost its last byte on the way.
  EXPECT_EQ(n1.toName.size(), 35);
  EXPECT_EQ(n1.subject.size(), 71);
  EXPECT_TRUE(n1.text.contains("\x01MSGID: 2:5020/1042.7 00000103\r"));
  const StoredMsg n2 = readMsg(netmail[1]);
  EXPECT_EQ(n2.fromName, cyr40.toUtf8().left(34));
  EXPECT_TRUE(n2.text.contains("\x01MSGID: 2:5020/1042 00000104\r"));
}

// Covers the whole way from a draft to a stored message: the renderer picks the serial, charset,
// signature and origin by itself, where the test above fills in the message fields by hand.
TEST(CrashmailInterop, TossesWhatTheRendererQueues) {
  CRASHMAIL_REQUIRE_PEERS();
  CrashmailSystem cm(kPassword);
  lw::testing::FakeDupeIndex dupes;
  FtnOutboundRenderer renderer(
      dupes, wireUserAgent(), [] { return QDateTime::currentDateTime(); }, monotonicFtnSerial);
  // The flag picks the form of the artifact: true gives a ZIP bundle, used for the echo post, and
  // false a bare packet, used for the netmail.
  const auto config = [](bool bundles) {
    ServerConfig::Fields f;
    f.id = 7;
    f.name = QStringLiteral("Uplink");
    f.defaultCharset = QStringLiteral("CP866");
    f.password = QString::fromLatin1(kPassword);  // the session password serves as packet password
    f.identity = NodeIdentity(addr("2:5020/1042"));
    f.uplink = addr("2:5020/1");
    f.packBundles = bundles;
    return ServerConfig(f);
  };
  // The group's server id equals the id in the config above.
  const auto group = [](GroupKind kind, const QString& name) {
    Group::Fields f;
    f.serverId = 7;
    f.kind = kind;
    f.name = name;
    return Group(f);
  };
  Draft::Fields d;
  d.to = MessageAddressee(QStringLiteral("Test Sysop"), addr("2:5020/1"));
  d.subject = QString::fromUtf16(u"Тема");
  // The text has a CRLF break and no final line end. The stored text is expected with plain
  // carriage returns and a blank line before the signature.
  d.text = QString::fromUtf16(u"Текст письма\r\nвторая строка");
  const OutboundRenderOptions options{
      .composeTemplate = ComposeTemplate(0, "t", "", "", "", "-- sig", "Home BBS", false)};

  const OutboundRendering echo = lw::testing::awaitTask(
      renderer.render(config(true), group(GroupKind::echo, "RU.TEST"), Draft(d), options));
  const OutboundRendering net = lw::testing::awaitTask(
      renderer.render(config(false), group(GroupKind::netmail, "NETMAIL"), Draft(d), options));
  cm.drop(echo.artifact().name(), echo.artifact().bytes());
  cm.drop(net.artifact().name(), net.artifact().bytes());

  const QString log = cm.toss();
  EXPECT_TRUE(cm.messages("bad").isEmpty()) << log.toStdString();
  EXPECT_TRUE(cm.inbound().isEmpty()) << log.toStdString();
  const QList<QByteArray> area = cm.messages("rutest");
  const QList<QByteArray> netmail = cm.messages("netmail");
  ASSERT_EQ(area.size(), 1) << log.toStdString();
  ASSERT_EQ(netmail.size(), 1) << log.toStdString();
  const QByteArray areaText = readMsg(area[0]).text;
  // The serial comes from the running clock, so it cannot be written down here; the stored message
  // is compared with the id that the renderer reported.
  EXPECT_TRUE(areaText.contains("\x01MSGID: 2:5020/1042 " + echo.msgId()->serial().toLatin1()));
  EXPECT_TRUE(areaText.contains(" * Origin: Home BBS (2:5020/1042)\r"));
  const QByteArray netText = readMsg(netmail[0]).text;
  EXPECT_TRUE(netText.contains("\x01MSGID: 2:5020/1042 " + net.msgId()->serial().toLatin1()));
  EXPECT_TRUE(netText.contains(standardWireCharsets().lookup(u"CP866")->encode(
      QString::fromUtf16(u"Текст письма\rвторая строка\r\r-- sig\r"))));
}

TEST(CrashmailInterop, RefusesAWrongPacketPassword) {
  CRASHMAIL_REQUIRE_PEERS();
  // The hub expects RIGHTPW from the node while the packet carries WRONGPW; all else about the
  // packet is as in the tests that pass.
  CrashmailSystem cm("RIGHTPW");
  OutgoingMessage::Fields f = echomailFields();
  cm.drop("00000201.pkt", packetOf(f, "WRONGPW"));
  const QString log = cm.toss();
  EXPECT_TRUE(log.contains("Wrong password")) << log.toStdString();
  EXPECT_TRUE(cm.messages("rutest").isEmpty());
  // The refused packet is kept, with ".bad" added to its name, and nothing from it reaches the
  // area.
  EXPECT_EQ(cm.inbound(), QStringList{"00000201.pkt.bad"});
}

TEST(CrashmailInterop, UnzipUnpacksOurBundle) {
  CRASHMAIL_REQUIRE_PEERS();
  QTemporaryDir dir;
  const OutgoingMessage m(echomailFields());
  const OutboundArtifact bundle =
      renderFtnArtifact(m, QDateTime(QDate(2024, 1, 3), QTime(8, 30, 10)), true, "65a1b2c3",
                        ServerConfig(ServerConfig::Fields{}), addr("2:5020/1"));
  // 3 January 2024 is a Wednesday, hence "we".
  EXPECT_EQ(bundle.name(), "65a1b2c3.we0");
  const QString path = dir.filePath(bundle.name());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bundle.bytes());
  // Closed before unzip starts, so that no bytes are still in the write buffer.
  f.close();

  QProcess list;
  // -Z1 prints bare member names, one per line, so the whole output can be compared: the bundle
  // has exactly one member.
  list.start(lw::testing::findProgram("unzip"), {"-Z1", path});
  ASSERT_TRUE(list.waitForFinished(10000));
  EXPECT_EQ(list.readAllStandardOutput(), "65a1b2c3.pkt\n");
  QProcess test;
  // -p writes the member's raw bytes to standard output with no messages around them.
  test.start(lw::testing::findProgram("unzip"), {"-p", path, "65a1b2c3.pkt"});
  ASSERT_TRUE(test.waitForFinished(10000));
  EXPECT_EQ(test.exitCode(), 0);
  // The server settings hold no password, so the packet is built again with none. The comparison
  // relies on writePacket() giving the same bytes for the same message on both calls.
  EXPECT_EQ(test.readAllStandardOutput(), writePacket(m.from(), {m}, {}, addr("2:5020/1")));
}

// A long SEEN-BY list goes out wrapped into lines of at most 80 characters: crashmail takes every
// address as SEEN-BY (none of them spills into the stored text) and passes them all on to its
// downlink, whose packet we read back.
TEST(CrashmailInterop, KeepsEveryAddressOfALongSeenByList) {
  CRASHMAIL_REQUIRE_PEERS();
  CrashmailSystem cm(kPassword, true);
  OutgoingMessage::Fields f = echomailFields();
  f.msgId = FtnMsgId("2:5020/1042", "00000301");
  f.body = QStringLiteral("Many links\n");
  QStringList sent;
  // 60 nets with two nodes each give 120 addresses, far more than one line holds. Net 5020 gives
  // 5020/3 and 5020/1073, as 5020 % 97 is 73.
  for (int net = 5020; net < 5080; ++net) {
    for (int node : {3, 1000 + net % 97}) {
      f.seenBy.append(FtnAddress(2, net, node));
      sent.append(QString::number(net) + u'/' + QString::number(node));
    }
  }
  f.path = {addr("2:5020/1042")};
  const QByteArray packet = packetOf(f);
  // The pieces come without their carriage return, so the limit of 80 counts the characters of the
  // line alone.
  for (const QByteArray& line : packet.split('\r')) {
    if (line.startsWith("SEEN-BY:")) {
      EXPECT_LE(line.size(), 80) << line.constData();
    }
  }
  cm.drop("00000301.pkt", packet);
  const QString log = cm.toss();
  EXPECT_TRUE(cm.messages("bad").isEmpty()) << log.toStdString();

  const QList<QByteArray> stored = cm.messages("rutest");
  ASSERT_EQ(stored.size(), 1) << log.toStdString();
  // Its *.MSG copy drops SEEN-BY; the text must be the text alone, with no address spilled in.
  const QByteArray storedText = readMsg(stored[0]).text;
  // The stored text is cut at its closing NUL before it is split, so the comparison below sees no
  // trailing byte.
  const SplitBody kept = splitBody(storedText.left(storedText.indexOf('\0')));
  EXPECT_EQ(kept.text, "Many links\r\r--- TL\r * Origin: Ivan Petrov (2:5020/1042)\r");

  // The copy for the downlink: a bare packet that crashmail's .flo file sends.
  QByteArray exported;
  // If there were several packets the last one would win; with a single downlink one is expected.
  for (const QString& name : QDir(cm.path("pkt")).entryList({"*.pkt"}, QDir::Files)) {
    QFile file(cm.path("pkt/" + name));
    if (file.open(QIODevice::ReadOnly)) exported = file.readAll();
  }
  ASSERT_FALSE(exported.isEmpty()) << log.toStdString();
  const PktFile back = readPkt(exported);
  ASSERT_EQ(back.messages().size(), 1);
  const SplitBody passed = splitBody(back.messages()[0].text());
  EXPECT_EQ(passed.area, QStringLiteral("RU.TEST"));
  QStringList passedOn;
  // Zones are left out on both sides, since SEEN-BY lines carry net and node alone.
  for (const FtnAddress& a : passed.extras.seenBy())
    passedOn.append(QString::number(a.net()) + u'/' + QString::number(a.node()));
  // Looks for each sent address rather than comparing the lists, because crashmail may add
  // addresses of its own.
  for (const QString& a : sent) EXPECT_TRUE(passedOn.contains(a)) << a.toStdString();
  EXPECT_EQ(passed.text, kept.text);
}

// A netmail whose text holds an "AREA:" line after its first line: crashmail files it in NETMAIL,
// and so does our reader, with its addressee.
TEST(CrashmailInterop, NetmailWithAnAreaTextLineStaysNetmail) {
  CRASHMAIL_REQUIRE_PEERS();
  CrashmailSystem cm(kPassword);
  OutgoingMessage::Fields f = netmailFields();
  f.from = addr("2:5020/1042");
  f.msgId = FtnMsgId("2:5020/1042", "00000302");
  f.toName = QStringLiteral("Test Sysop");
  f.subject = QStringLiteral("private");
  // RU.TEST is a real area that this node is linked to, so a misread line would put the message
  // there instead of losing it unseen.
  f.body = QStringLiteral("Hello\nAREA:RU.TEST\nnot for the echo\n");
  const QByteArray packet = packetOf(f);
  cm.drop("00000302.pkt", packet);
  const QString log = cm.toss();
  EXPECT_TRUE(cm.messages("rutest").isEmpty()) << log.toStdString();
  EXPECT_TRUE(cm.messages("bad").isEmpty()) << log.toStdString();
  const QList<QByteArray> netmail = cm.messages("netmail");
  ASSERT_EQ(netmail.size(), 1) << log.toStdString();
  EXPECT_TRUE(readMsg(netmail[0]).text.contains("Hello\rAREA:RU.TEST\rnot for the echo\r"));

  // Reads the very bytes that crashmail got, so both readers judge the same packet.
  const PktFile ours = readPkt(packet);
  ASSERT_EQ(ours.messages().size(), 1);
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  const IncomingMessage m =
      mapPackedMessage(ours.messages()[0], QDateTime::currentDateTime(), registry, "CP866",
                       areaCharsetFallback({}, "CP866"), ours.header(), 1);
  EXPECT_FALSE(m.area());
  EXPECT_EQ(m.to().ftn(), addr("2:5020/1"));
  EXPECT_EQ(m.to().name(), QStringLiteral("Test Sysop"));
  // Compares the start alone, as further lines may follow the body.
  EXPECT_TRUE(m.body().text().startsWith("Hello\rAREA:RU.TEST\rnot for the echo\r"));
}
