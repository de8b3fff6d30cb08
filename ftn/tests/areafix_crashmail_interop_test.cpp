// CrashMail II's own AreaFix as a live peer: requests written with crashwrite, tossed by
// crashmail, and the replies it packs for the point read back through parseAreafixReply. The views
// must equal those of the committed crashmail-*.json fixtures.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/json.h"
#include "ftn/areafix_dialects/areafix_dialect.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace areafix_crashmail_interop_test {

// CP866 for the Cyrillic letters this test uses; anything else outside ASCII is U+FFFD.
QString fromCp866(QByteArrayView bytes) {
  // Two offsets stand in for a table: bytes 0x80 to 0xAF map in order to U+0410 to U+043F, and
  // 0xE0 to 0xEF to U+0440 to U+044F. So 0x8F gives U+041F and 0xE5 gives U+0445.
  QString out;
  for (char ch : bytes) {
    // Plain char may be signed, and a byte such as 0xA5 would then be negative and pass the ASCII
    // test; the cast makes it 165.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += QChar(b);
    else if (b <= 0xAF)
      out += QChar(0x0410 + (b - 0x80));
    else if (b >= 0xE0 && b <= 0xEF)
      out += QChar(0x0440 + (b - 0xE0));
    else
      out += QChar(0xFFFD);
  }
  return out;
}

// Strings already converted from CP866. The text still has its control lines and CR line ends,
// which the test splits later.
struct PackedMessage {
  QString from;
  QString subject;
  QString text;
};

// The packed messages of a type-2 packet: a 58-byte header, then per message a 14-byte head and
// three NUL-terminated fields (date, to, from), the subject and the NUL-terminated text.
QList<PackedMessage> packedMessages(const QByteArray& pkt, int* productCode) {
  QList<PackedMessage> out;
  // A packet shorter than its header yields no messages and leaves productCode as the caller set
  // it. Otherwise the byte at 24 is the low half of the code and the byte at 42 the high half: FF
  // and 10 give 0x10FF.
  if (pkt.size() < 58) return out;
  *productCode = static_cast<unsigned char>(pkt[24]) | (static_cast<unsigned char>(pkt[42]) << 8);
  qsizetype i = 58;
  // Returns the bytes up to the next NUL and moves the position past it, so the calls must follow
  // the order of the fields. If no NUL is left it takes the rest and moves to the end; later
  // fields are then empty and the message loop stops.
  const auto field = [&](qsizetype& at) {
    const qsizetype end = pkt.indexOf('\0', at);
    const QByteArray value = pkt.mid(at, end < 0 ? -1 : end - at);
    at = end < 0 ? pkt.size() : end + 1;
    return value;
  };
  // A message starts with the bytes 2 and 0, so the two zero bytes that close a packet end the
  // loop, as does a tail shorter than a message head. The length test stands first to keep the
  // indexing within the data.
  while (i + 14 <= pkt.size() && pkt[i] == 2 && pkt[i + 1] == 0) {
    i += 14;
    // These two calls matter for moving i: without either one, the addressee would land in from.
    field(i);  // date
    field(i);  // to
    PackedMessage m;
    m.from = fromCp866(field(i));
    m.subject = fromCp866(field(i));
    m.text = fromCp866(field(i));
    out << m;
  }
  return out;
}

// True when the program ends by itself within 30 seconds with exit code 0. A failed start, a crash
// and a timeout all give false; after a timeout the destructor of p kills the process.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Seven requests go through one crashmail run, and the eleven replies are matched with the
// fixtures by position.
TEST(AreafixCrashMailInterop, RepliesOfItsAreaFixReadAsTheFixturesSay) {
  const QString crashmail = testing::findProgram(u"crashmail"_qs);
  const QString crashwrite = testing::findProgram(u"crashwrite"_qs);
  if (crashmail.isEmpty() || crashwrite.isEmpty()) {
    // Missing programs fail the test where the peers are required and skip it elsewhere.
    if (testing::requirePeers()) FAIL() << "crashmail or crashwrite is not installed";
    GTEST_SKIP() << "crashmail or crashwrite is not installed";
  }
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = tmp.path();
  for (const char* d : {"inb", "outb", "tmp", "pkt", "netmail", "bad", "a", "b", "c"})
    ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(d)));
  QFile help(root + u"/help.txt"_qs);
  ASSERT_TRUE(help.open(QIODevice::WriteOnly));
  help.write("This is the help text.\r\nSend %LIST for a list.\r\n");
  help.close();

  const QByteArray r = root.toUtf8();
  QByteArray prefs;
  prefs += "SYSOP \"Hub Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\nLOGLEVEL 3\n";
  prefs += "DUPEFILE \"" + r + "/dupes\" 200\nDEFAULTZONE 2\n";
  prefs += "INBOUND \"" + r + "/inb\"\nOUTBOUND \"" + r + "/outb\"\nTEMPDIR \"" + r + "/tmp\"\n";
  prefs += "CREATEPKTDIR \"" + r + "/tmp\"\nPACKETDIR \"" + r + "/pkt\"\nALLOWRESCAN\n";
  prefs += "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n";
  // "secret" is the subject of the first six requests, and group A is that of the three areas they
  // can list; the seventh request sends "wrong" to get the refusal.
  prefs += "AKA 2:5020/1.0\nNODE 2:5020/1.1 \"\" \"\"\nAREAFIXINFO \"secret\" \"A\" \"\" \"\"\n";
  prefs += "AREAFIXHELP \"" + r + "/help.txt\"\nAREAFIXNAME \"AreaFix\"\n";
  prefs += "ROUTE \"2:5020/1.1\" \"2:5020/1.1\" 2:5020/1.0\n";
  prefs += "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + r + "/netmail\"\n";
  prefs += "AREA \"BAD\" 2:5020/1.0 MSG \"" + r + "/bad\"\n";
  // The description is CP866 text, as crashmail keeps it.
  prefs += "AREA \"FIDO.TEST\" 2:5020/1.0 MSG \"" + r +
           "/a\"\nDESCRIPTION \""
           "\x8f\xa5\xe0\xa2\xa0\xef\x20\xed\xe5\xae\xaa\xae\xad\xe4\xa5\xe0\xa5\xad\xe6\xa8\xef"
           "\"\nGROUP A\n";
  // The one area exported to the point from the start, which gives the listing its "connected to 1
  // of them" and the -RU.SYSOP command a link to remove.
  prefs += "AREA \"RU.SYSOP\" 2:5020/1.0 MSG \"" + r +
           "/b\"\nEXPORT 2:5020/1.1\n"
           "DESCRIPTION \"Second area\"\nGROUP A\n";
  // This tag has 34 characters, so the listing must cope with one longer than 28.
  prefs += "AREA \"C.VERY.LONG.AREA.TAG.OVER.28.CHARS\" 2:5020/1.0 MSG \"" + r +
           "/c\"\n"
           "DESCRIPTION \"The long one\"\nGROUP A\n";
  QFile prefsFile(root + u"/prefs"_qs);
  ASSERT_TRUE(prefsFile.open(QIODevice::WriteOnly));
  prefsFile.write(prefs);
  prefsFile.close();

  // The order is fixed: replies are compared by position, and the three listing requests come
  // before the one that changes the links.
  const QList<std::pair<const char*, const char*>> requests{
      {"secret", "%LIST\r\n"},
      {"secret", "%QUERY\r\n"},
      {"secret", "%UNLINKED\r\n"},
      {"secret", "+FIDO.TEST\r\n-RU.SYSOP\r\n+NO.SUCH\r\n"},
      {"secret", "=FIDO.TEST,R=10\r\n"},
      {"secret", "%HELP\r\n"},
      {"wrong", "%LIST\r\n"},
  };
  const QDir inbound(root + u"/inb"_qs);
  int n = 0;
  for (const auto& [password, text] : requests) {
    // The packet of the previous pass has been renamed away, so staging holds no packet here and
    // the check for exactly one can hold. mkpath also succeeds when the directory exists.
    const QString staging = root + u"/staging"_qs;
    ASSERT_TRUE(QDir(root).mkpath(u"staging"_qs));
    QFile req(root + u"/req.txt"_qs);
    ASSERT_TRUE(req.open(QIODevice::WriteOnly));
    req.write(text);
    req.close();
    // The subject carries the password and the text file carries the commands.
    ASSERT_TRUE(run(crashwrite,
                    {u"DIR"_qs, staging, u"FROMNAME"_qs, u"Point"_qs, u"FROMADDR"_qs,
                     u"2:5020/1.1"_qs, u"TONAME"_qs, u"AreaFix"_qs, u"TOADDR"_qs, u"2:5020/1"_qs,
                     u"SUBJECT"_qs, QString::fromLatin1(password), u"TEXT"_qs, req.fileName(),
                     u"PKTFROMADDR"_qs, u"2:5020/1.1"_qs, u"PKTTOADDR"_qs, u"2:5020/1"_qs}));
    // One packet per request, named so that crashmail tosses them in the order written.
    const QStringList written = QDir(staging).entryList({u"*.pkt"_qs}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    ASSERT_TRUE(QFile::rename(
        staging + u'/' + written[0],
        inbound.filePath(QStringLiteral("%1.pkt").arg(++n, 8, 10, QLatin1Char('0')))));
  }
  ASSERT_TRUE(run(crashmail, {u"SETTINGS"_qs, prefsFile.fileName(), u"TOSS"_qs}));

  QList<PackedMessage> replies;
  int productCode = 0;
  QStringList packets;
  QDirIterator it(root + u"/outb"_qs, {u"*.out"_qs}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) packets << it.next();
  // The iterator promises no order, so the paths are sorted before the replies are joined.
  packets.sort();
  for (const QString& path : packets) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each packet overwrites productCode, so the last packet's code serves for all the replies
    // below.
    replies << packedMessages(f.readAll(), &productCode);
  }

  // Listing, query, unlinked and help requests get two messages each, a response and then the
  // text; the other three get one. That makes 4 * 2 + 3 = 11.
  const QStringList names{
      u"list-response"_qs,     u"list"_qs,     u"query-response"_qs, u"query"_qs,
      u"unlinked-response"_qs, u"unlinked"_qs, u"commands"_qs,       u"rescan"_qs,
      u"help-response"_qs,     u"help"_qs,     u"wrong-password"_qs};
  ASSERT_EQ(replies.size(), names.size());
  for (qsizetype k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k].toStdString());
    QFile f(testing::sourceDir() + u"/ftn/tests/fixtures/areafix/crashmail-"_qs + names[k] +
            u".json"_qs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json fixture = parseJsonUtf8(f.readAll());
    const PackedMessage& m = replies[k];
    QStringList body;
    AreafixReplyKludges kludges;
    for (const QString& line : m.text.split(u'\r')) {
      // mid(5) cuts the control byte, "Via" and the blank. With several Via lines the last one
      // stays.
      if (line.startsWith(u"\x01Via "_qs)) kludges.via = line.mid(5);
      if (!line.startsWith(u'\x01')) body << line;
    }
    EXPECT_EQ(body, jsonToStringList(fixture.at("body")));
    EXPECT_EQ(m.from, jsonToString(fixture.at("sender")));
    EXPECT_EQ(m.subject, jsonToString(fixture.at("subject")));
    EXPECT_TRUE(isAreafixReplyMessage(m.from, false, m.subject));
    EXPECT_TRUE(kludges.via.contains(u"CrashMail"_qs));
    // Both views parse the same body. The live one takes Via and the product code from the packet,
    // the stored one from the fixture, so equality shows that the fixture's values lead to the
    // same reading.
    const AreafixReplyView live = parseAreafixReply(body.join(u'\n'), kludges, m.from, m.subject,
                                                    static_cast<quint32>(productCode));
    const AreafixReplyView stored = parseAreafixReply(
        body.join(u'\n'), AreafixReplyKludges{{}, {}, jsonToString(fixture.at("via")), {}}, m.from,
        m.subject, fixture.at("product_code").get<quint32>());
    EXPECT_EQ(live, stored);
    EXPECT_EQ(valueName(live.replyClass()), jsonToString(fixture.at("expected").at("class")));
    EXPECT_EQ(live.entries().size(),
              static_cast<qsizetype>(fixture.at("expected").at("entries").size()));
    if (names[k] == u"list") {
      // "Totally 3 areas, you are connected to 1 of them." is the count claim of the listing.
      const AreafixDialect* d = AreafixDialectRegistry::builtin()[u"crashmail"_qs];
      EXPECT_EQ(d->parseListReply(body.join(u'\n'), AreafixReplyClass::list).claimedAreaCount(), 3);
    }
  }
}

}  // namespace areafix_crashmail_interop_test
}  // namespace
}  // namespace lw
