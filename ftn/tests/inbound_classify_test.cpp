/*
 * Checks how an inbound file is judged from its name and its leading bytes together, using data
 * built in memory. Small builders make packet-shaped buffers and zip archives, and a table pairs
 * each with the full expected verdict: kind, archive type, reason text and whether it can be
 * tossed. One loop sends the rows through the classifier. A second test probes the signature and
 * file-name checks on their own, at the edges of what they accept.
 */
#include <gtest/gtest.h>

#include "ftn/inbound_classify.h"
#include "ftn/zip_archive.h"

namespace lw {
namespace {
namespace inbound_classify_test {

// The version word sits at offsets 18 and 19, low byte first, so version 2 gives 02 00. The
// default of 58 bytes is the smallest size the table accepts as a packet; 57 is expected to be too
// short.
QByteArray packetLike(qsizetype size = 58, quint16 version = 2) {
  QByteArray b(size, '\0');
  // Offset 19 must exist before both bytes are written, so shorter buffers stay all zero.
  if (size > 19) {
    b[18] = char(version & 0xFF);
    b[19] = char(version >> 8);
  }
  return b;
}

QByteArray zipOf(const QList<ZipMember>& members) {
  return writeZipArchive(members);
}

// An empty archive means that no archive type is reported. The tossable flag has its own column
// because arcmailBundle occurs with both values.
struct Row {
  const char* label;
  QString name;
  QByteArray bytes;
  InboundFileKind kind;
  std::optional<QString> archive;
  QString reason;
  bool tossable;
};

TEST(InboundClassifyTest, VerdictTable) {
  using K = InboundFileKind;
  const QByteArray arj = QByteArray("\x60\xEA\x01\x02\x03\x04", 6);
  const QByteArray textZip = zipOf({ZipMember{QStringLiteral("a.txt"), "hello", std::nullopt}});
  // The packet is the second member, so looking at the first member alone would fail row 10.
  const QByteArray pktZip = zipOf({ZipMember{QStringLiteral("a.txt"), "hello", std::nullopt},
                                   ZipMember{QStringLiteral("b.pkt"), packetLike(), std::nullopt}});
  QByteArray damagedZip = pktZip;
  // Cuts into the 22-byte end record of the zip but leaves the leading signature, so the packet
  // member inside must not be reported.
  damagedZip.chop(10);
  // The same packet bytes show the precedence: x.TIC is still a packet, but mail.mo1 is an ARCmail
  // bundle that is not tossed.
  const std::vector<Row> rows = {
      {"1 packet", "mail.pkt", packetLike(), K::packet, {}, "type-2 packet", true},
      {"1 before tic", "x.TIC", packetLike(), K::packet, {}, "type-2 packet", true},
      {"2 tic", "x.TIC", "Area FOO\r\n", K::tic, {}, ".tic file-echo control file", false},
      {"3 arcmail name beats signature",
       "mail.mo1",
       packetLike(),
       K::arcmailBundle,
       {},
       "ARCmail-named file with unrecognized contents — not tossed",
       false},
      {"3 empty arcmail",
       "a.we0",
       QByteArray(),
       K::arcmailBundle,
       {},
       "ARCmail-named file with unrecognized contents — not tossed",
       false},
      {"4 pkt without version",
       "a.pkt",
       packetLike(58, 3),
       K::arcmailBundle,
       {},
       "packet-named file without a type-2 version word",
       false},
      {"5 short pkt",
       "a.PKT",
       packetLike(57),
       K::arcmailBundle,
       {},
       "packet-named file too short to be a packet",
       false},
      {"6 long file",
       "a.txt",
       packetLike(80, 1),
       K::file,
       {},
       "no packet version word and no known archive magic",
       false},
      {"7 empty file",
       "a.txt",
       QByteArray(),
       K::file,
       {},
       "too short to be a packet (0 bytes)",
       false},
      {"7 PK3 alone", "a.txt", "PK\x03", K::file, {}, "too short to be a packet (3 bytes)", false},
      {"8 zip of text",
       "notes.zip",
       textZip,
       K::file,
       {},
       "zip archive with no packet member — a file",
       false},
      {"8 damaged zip",
       "notes.zip",
       damagedZip,
       K::file,
       {},
       "zip archive with no packet member — a file",
       false},
      {"9 arcmail zip", "daily.sa3", textZip, K::arcmailBundle, "zip", "ARCmail zip bundle", true},
      {"10 zip holding packet", "bundle.zip", pktZip, K::arcmailBundle, "zip",
       "zip archive without an ARCmail name — unpacked anyway", true},
      {"11 arj arcmail", "bundle.fr1", arj, K::arcmailBundle, "arj",
       "ARCmail bundle (arj) — only zip bundles are unpacked", false},
      {"12 arj file", "bundle.arj", arj, K::file, {}, "arj archive — kept as a file", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto v = classifyInboundFile(row.name, row.bytes);
    EXPECT_EQ(v.kind, row.kind);
    EXPECT_EQ(v.archive, row.archive);
    EXPECT_EQ(v.reason, row.reason);
    EXPECT_EQ(v.tossable(), row.tossable);
  }
}

TEST(InboundClassifyTest, ArchiveMagicAndArcmailNames) {
  EXPECT_EQ(inboundArchiveMagic("PK\x05\x06"), QStringLiteral("zip"));
  EXPECT_EQ(inboundArchiveMagic("PK\x07x"), QStringLiteral("zip"));
  EXPECT_EQ(inboundArchiveMagic("PK\x04x"), std::nullopt);
  // The byte after 1A matters too: 02 is accepted, 15 hex is not.
  EXPECT_EQ(inboundArchiveMagic("\x1A\x02xx"), QStringLiteral("arc"));
  EXPECT_EQ(inboundArchiveMagic("\x1A\x15xx"), std::nullopt);
  EXPECT_EQ(inboundArchiveMagic("Rar!"), QStringLiteral("rar"));
  // The marker starts at offset 2 after two arbitrary bytes, and needs its closing dash.
  EXPECT_EQ(inboundArchiveMagic("ab-lh5-"), QStringLiteral("lha"));
  EXPECT_EQ(inboundArchiveMagic("ab-lh5"), std::nullopt);
  for (const char* yes : {"x.MO0", "x.cmo5", "x.dsuz", "x.mon", "00ff.th9"})
    EXPECT_TRUE(hasArcmailName(QString::fromLatin1(yes))) << yes;
  // These fail by having two characters after the day, none after it (x.hmo, x.th), or a further
  // extension.
  for (const char* no : {"x.mo10", "x.hmo", "x.th", "x.mo0.txt"})
    EXPECT_FALSE(hasArcmailName(QString::fromLatin1(no))) << no;
}

}  // namespace inbound_classify_test
}  // namespace
}  // namespace lw
