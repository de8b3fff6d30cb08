// Packets of an independent writer read back: crashwrite's echomail and netmail, and the echomail
// that crashmail exports to a linked node after tossing it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

using namespace lw;

namespace {
namespace pkt_reader_crashmail_test_detail {

QString cmText(const char* s) {
  return QString::fromUtf8(s);
}

// Merges stderr into stdout and waits up to 30 seconds. The result is false when the program does
// not start, runs past the limit, crashes or exits with a non-zero code, so a caller can wrap the
// whole run in one ASSERT_TRUE.
bool runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Reads the single file in `dir` that matches `pattern`. No match or several matches record a
// failure and give an empty array, which readPkt then refuses as too short for a packet header.
// The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
QByteArray onlyFile(const QString& dir, const QString& pattern) {
  const QStringList names = QDir(dir).entryList({pattern}, QDir::Files);
  EXPECT_EQ(names.size(), 1) << dir.toStdString();
  if (names.size() != 1) return {};
  QFile f(dir + u'/' + names[0]);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Turns the addresses into strings, so that a whole list is compared in order by one EXPECT_EQ.
QStringList cmFormatted(const QList<FtnAddress>& list) {
  QStringList out;
  for (const FtnAddress& a : list) out.append(a.format());
  return out;
}

// Maps the first message of the packet. The caller must have asserted that there is one, since
// at(0) needs a non-empty list. CP437 is passed as the default and as the area fallback, so a body
// read as CP866 shows that the message's own CHRS line was used.
IncomingMessage mapOnly(const PktFile& pkt) {
  // Static, so the registry is built once and is still alive for each later call.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  return mapPackedMessage(pkt.messages().at(0), QDateTime::currentDateTimeUtc(), registry,
                          cmText("CP437"), areaCharsetFallback({}, cmText("CP437")), pkt.header(),
                          1);
}

// The fields crashwrite wrote into the echomail, as every reader of it must see them.
void expectCrashwriteEcho(const IncomingMessage& m) {
  EXPECT_EQ(m.area(), cmText("RU.TEST"));
  EXPECT_EQ(m.from().name(), cmText("John Doe"));
  EXPECT_EQ(m.to().name(), cmText("All"));
  EXPECT_EQ(m.subject(), cmText("Test subj"));
  EXPECT_EQ(m.from().ftn(), FtnAddress::parse(cmText("2:5020/2")));
  // ASSERT_TRUE comes before the dereferences below and needs this helper to return void; it
  // leaves the helper, not the test that called it.
  ASSERT_TRUE(m.msgId());
  // The origin is compared as text, so the ".0" that crashwrite writes after the node must be
  // kept, although the sender address above parses without a point.
  EXPECT_EQ(m.msgId()->origin(), cmText("2:5020/2.0"));
  // The serial differs between runs, so just its length of eight characters is checked.
  EXPECT_EQ(m.msgId()->serial().size(), 8);
  EXPECT_EQ(m.body().codec(), cmText("CP866"));
  EXPECT_TRUE(m.body().warnings().isEmpty());
  // The input file has CR LF line ends, while the mapped body has a bare CR. The tearline is still
  // part of the body here, and it is also found separately through extras() below.
  EXPECT_TRUE(
      m.body().text().startsWith(QString::fromUtf16(u"Привет\rSecond line\r--- CrashWrite")))
      << m.body().text().toStdString();
  ASSERT_TRUE(m.extras());
  EXPECT_EQ(m.extras()->kludge(cmText("CHRS")), cmText("CP866 2"));
  EXPECT_EQ(m.extras()->origin(), cmText("Crash origin (2:5020/2.0)"));
  EXPECT_TRUE(m.extras()->tearline()->startsWith(cmText("CrashWrite")));
  EXPECT_TRUE(m.writtenAt());
}

}  // namespace pkt_reader_crashmail_test_detail
}  // namespace

using namespace pkt_reader_crashmail_test_detail;

TEST(PktReaderCrashmail, ReadsCrashwriteAndCrashmailExportWithoutWarnings) {
  const QString crashmail = lw::testing::findProgram(cmText("crashmail"));
  const QString crashwrite = lw::testing::findProgram(cmText("crashwrite"));
  // Without both programs the test is skipped, but when requirePeers() says they must be there it
  // fails instead, so a missing tool does not pass unnoticed.
  if (crashmail.isEmpty() || crashwrite.isEmpty()) {
    if (lw::testing::requirePeers()) FAIL() << "crashmail or crashwrite is not installed";
    GTEST_SKIP() << "crashmail or crashwrite is not installed";
  }
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = tmp.path();
  // The directories must exist before the tools run, because the tool arguments and the
  // preferences below name them. "staging" is apart from the inbound "in", so packets can be
  // examined before the tosser gets one.
  for (const char* d : {"in", "out", "tmp", "pkt", "netmail", "bad", "rutest", "staging"})
    ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(d)));
  QFile text(root + cmText("/text.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  // The literal is split after \x01 because a hex escape takes in each hex digit that follows:
  // written together, the C of CHRS would become part of the escape. The raw bytes on the second
  // line are the CP866 form of the word expected in the body.
  text.write(
      "\x01"
      "CHRS: CP866 2\r\n\x8f\xe0\xa8\xa2\xa5\xe2\r\nSecond line\r\n");
  // Closing flushes the text to disk before crashwrite opens the file by name.
  text.close();

  // Netmail from a point, straight from crashwrite.
  ASSERT_TRUE(
      runTool(crashwrite,
              {cmText("DIR"), root + cmText("/staging"), cmText("FROMNAME"), cmText("Point User"),
               cmText("FROMADDR"), cmText("2:5020/1042.7"), cmText("TONAME"), cmText("Sysop"),
               cmText("TOADDR"), cmText("1:261/38"), cmText("SUBJECT"), cmText("Net subj"),
               cmText("TEXT"), text.fileName(), cmText("PKTTOADDR"), cmText("2:5020/1042")}));
  {
    const PktFile pkt = readPkt(onlyFile(root + cmText("/staging"), cmText("*.pkt")));
    EXPECT_EQ(pkt.warnings(), QStringList());
    ASSERT_EQ(pkt.messages().size(), 1);
    const IncomingMessage m = mapOnly(pkt);
    // No area is what marks the mapped message as netmail.
    EXPECT_FALSE(m.area());
    EXPECT_EQ(m.from().name(), cmText("Point User"));
    EXPECT_EQ(m.to().name(), cmText("Sysop"));
    EXPECT_EQ(m.subject(), cmText("Net subj"));
    // The packet is addressed to 2:5020/1042 but the message to 1:261/38, so taking the recipient
    // from the packet header would fail the check on the next line. The sender's point 7 must
    // survive as well.
    EXPECT_EQ(m.from().ftn(), FtnAddress::parse(cmText("2:5020/1042.7")));
    EXPECT_EQ(m.to().ftn(), FtnAddress::parse(cmText("1:261/38")));
    EXPECT_TRUE(m.body().text().startsWith(QString::fromUtf16(u"Привет\rSecond line\r")));
    // Empties the staging directory, since the next onlyFile call there accepts exactly one
    // packet.
    for (const QString& name : QDir(root + cmText("/staging")).entryList(QDir::Files))
      QFile::remove(root + cmText("/staging/") + name);
  }

  // Echomail from 2:5020/2: first as crashwrite wrote it, then as crashmail exports it to 1042.
  ASSERT_TRUE(runTool(
      crashwrite, {cmText("DIR"), root + cmText("/staging"), cmText("FROMNAME"), cmText("John Doe"),
                   cmText("FROMADDR"), cmText("2:5020/2"), cmText("TONAME"), cmText("All"),
                   cmText("SUBJECT"), cmText("Test subj"), cmText("AREA"), cmText("RU.TEST"),
                   cmText("ORIGIN"), cmText("Crash origin"), cmText("TEXT"), text.fileName(),
                   cmText("PKTTOADDR"), cmText("2:5020/1")}));
  // The bytes are kept because they are used twice: parsed directly here, then copied unchanged
  // into the inbound directory for the tosser.
  const QByteArray written = onlyFile(root + cmText("/staging"), cmText("*.pkt"));
  {
    const PktFile pkt = readPkt(written);
    EXPECT_EQ(pkt.warnings(), QStringList());
    EXPECT_EQ(pkt.header().orig(), FtnAddress::parse(cmText("2:5020/2")));
    EXPECT_EQ(pkt.header().dest(), FtnAddress::parse(cmText("2:5020/1")));
    ASSERT_EQ(pkt.messages().size(), 1);
    const IncomingMessage m = mapOnly(pkt);
    expectCrashwriteEcho(m);
    // crashwrite adds no SEEN-BY line, so the entries checked after the toss come from crashmail.
    EXPECT_TRUE(m.extras()->seenBy().isEmpty());
  }
  QFile in(root + cmText("/in/00000001.pkt"));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(written);
  // The packet has to be completely on disk before the toss starts.
  in.close();

  // The paths go into the preferences as UTF-8 bytes, each in quotes, so a temporary path with
  // spaces stays one argument.
  const QByteArray r = root.toUtf8();
  QByteArray prefs;
  prefs += "SYSOP \"Hub Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 3\n";
  prefs += "DUPEFILE \"" + r + "/dupes\" 200\nDEFAULTZONE 2\nSTATSFILE \"" + r + "/stats\"\n";
  prefs += "INBOUND \"" + r + "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r + "/tmp\"\n";
  prefs += "CREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\n";
  // The tosser plays the hub 2:5020/1 with two links: 2:5020/2, which sends the message, and
  // 2:5020/1042, which should receive it.
  prefs += "AKA 2:5020/1.0\nNODE 2:5020/2 \"\" \"\"\nNODE 2:5020/1042 \"\" \"\"\n";
  prefs += "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + r + "/netmail\"\n";
  prefs += "AREA \"BAD\" 2:5020/1.0 MSG \"" + r + "/bad\"\n";
  // EXPORT belongs to the AREA line before it, so the two must stay together. The list holds the
  // sender 2:5020/2 as well, yet one packet is expected, because the message is not sent back to
  // the node it came from.
  prefs += "AREA \"RU.TEST\" 2:5020/1.0 MSG \"" + r + "/rutest\"\nEXPORT 2:5020/2 2:5020/1042\n";
  QFile prefsFile(root + cmText("/prefs"));
  ASSERT_TRUE(prefsFile.open(QIODevice::WriteOnly));
  prefsFile.write(prefs);
  prefsFile.close();
  ASSERT_TRUE(runTool(crashmail, {cmText("SETTINGS"), prefsFile.fileName(), cmText("TOSS")}));

  // A second packet in this directory, for instance one for the sending node, would fail inside
  // onlyFile.
  const PktFile exported = readPkt(onlyFile(root + cmText("/pkt"), cmText("*.pkt")));
  EXPECT_EQ(exported.warnings(), QStringList());
  // The exported packet carries the hub as its origin, while the message inside still names
  // 2:5020/2 as its sender, which expectCrashwriteEcho checks.
  EXPECT_EQ(exported.header().orig(), FtnAddress::parse(cmText("2:5020/1")));
  EXPECT_EQ(exported.header().dest(), FtnAddress::parse(cmText("2:5020/1042")));
  ASSERT_EQ(exported.messages().size(), 1);
  const IncomingMessage m = mapOnly(exported);
  expectCrashwriteEcho(m);
  // The hub lists itself, the sender and the node it exports to. The strings have no zone, because
  // SEEN-BY entries hold net/node alone.
  EXPECT_EQ(cmFormatted(m.extras()->seenBy()),
            (QStringList{cmText("5020/1"), cmText("5020/2"), cmText("5020/1042")}));
  // Just the hub is in PATH: crashwrite wrote no PATH line, and the hub is the one system that has
  // tossed the message.
  EXPECT_EQ(cmFormatted(m.extras()->path()), QStringList{cmText("5020/1")});
}

// crashwrite's netmail whose text holds an "AREA:" line after its first line: crashmail files it
// in NETMAIL, and our reader keeps it netmail with its addressee.
TEST(PktReaderCrashmail, NetmailWithAnAreaTextLineIsNetmailHereAndThere) {
  const QString crashmail = lw::testing::findProgram(cmText("crashmail"));
  const QString crashwrite = lw::testing::findProgram(cmText("crashwrite"));
  if (crashmail.isEmpty() || crashwrite.isEmpty()) {
    if (lw::testing::requirePeers()) FAIL() << "crashmail or crashwrite is not installed";
    GTEST_SKIP() << "crashmail or crashwrite is not installed";
  }
  QTemporaryDir tmp;
  const QString root = tmp.path();
  // No staging directory here: crashwrite writes directly into the inbound.
  for (const char* d : {"in", "out", "tmp", "pkt", "netmail", "bad", "rutest"})
    ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(d)));
  QFile text(root + cmText("/text.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  // The AREA: line is the second line on purpose. An area tag counts when it opens the message
  // text, and here "Hello" and crashwrite's kludges stand before it.
  text.write("Hello\r\nAREA:RU.TEST\r\nfor your eyes only\r\n");
  text.close();
  // TOADDR is given and AREA is not, which makes crashwrite produce netmail.
  ASSERT_TRUE(runTool(
      crashwrite, {cmText("DIR"), root + cmText("/in"), cmText("FROMNAME"), cmText("Point User"),
                   cmText("FROMADDR"), cmText("2:5020/2"), cmText("TONAME"), cmText("Hub Sysop"),
                   cmText("TOADDR"), cmText("2:5020/1"), cmText("SUBJECT"), cmText("private"),
                   cmText("TEXT"), text.fileName(), cmText("PKTTOADDR"), cmText("2:5020/1")}));
  // The packet lies in the inbound, so it must be read before the toss below processes that
  // directory.
  const PktFile pkt = readPkt(onlyFile(root + cmText("/in"), cmText("*.pkt")));
  ASSERT_EQ(pkt.messages().size(), 1);
  EXPECT_TRUE(pkt.messages()[0].text().startsWith("\x01"));  // crashwrite's kludges come first
  const IncomingMessage m = mapOnly(pkt);
  EXPECT_FALSE(m.area());
  EXPECT_EQ(m.to().ftn(), FtnAddress::parse(cmText("2:5020/1")));
  EXPECT_EQ(m.to().name(), cmText("Hub Sysop"));
  // The AREA: line stays in the body as ordinary text instead of being removed as a control line.
  EXPECT_TRUE(m.body().text().startsWith(cmText("Hello\rAREA:RU.TEST\rfor your eyes only\r")));

  const QByteArray r = root.toUtf8();
  QByteArray prefs;
  prefs += "SYSOP \"Hub Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 3\n";
  prefs += "DUPEFILE \"" + r + "/dupes\" 200\nDEFAULTZONE 2\nSTATSFILE \"" + r + "/stats\"\n";
  prefs += "INBOUND \"" + r + "/in\"\nOUTBOUND \"" + r + "/out\"\nTEMPDIR \"" + r + "/tmp\"\n";
  prefs += "CREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\n";
  prefs += "AKA 2:5020/1.0\nNODE 2:5020/2 \"\" \"\"\n";
  prefs += "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + r + "/netmail\"\n";
  prefs += "AREA \"BAD\" 2:5020/1.0 MSG \"" + r + "/bad\"\n";
  // RU.TEST is a real area with the sender linked to it, so a tosser that took the text line for
  // an area tag would have somewhere to put the message, and the check on "rutest" would show it.
  prefs += "AREA \"RU.TEST\" 2:5020/1.0 MSG \"" + r + "/rutest\"\nEXPORT 2:5020/2\n";
  QFile prefsFile(root + cmText("/prefs"));
  ASSERT_TRUE(prefsFile.open(QIODevice::WriteOnly));
  prefsFile.write(prefs);
  prefsFile.close();
  ASSERT_TRUE(runTool(crashmail, {cmText("SETTINGS"), prefsFile.fileName(), cmText("TOSS")}));
  // One file in "netmail" and none in the other two directories shows that the message was neither
  // tossed as echomail nor rejected as bad.
  EXPECT_EQ(QDir(root + cmText("/netmail")).entryList({cmText("*.msg")}, QDir::Files).size(), 1);
  EXPECT_TRUE(QDir(root + cmText("/rutest")).entryList({cmText("*.msg")}, QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(root + cmText("/bad")).entryList({cmText("*.msg")}, QDir::Files).isEmpty());
}
