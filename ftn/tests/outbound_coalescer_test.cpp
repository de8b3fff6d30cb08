// Coalescing waiting single-packet bundles into larger bundles.
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "ftn/outbound_coalescer.h"
#include "ftn/zip_archive.h"

using namespace lw;

namespace {
namespace outbound_coalescer_test_detail {

using Line = std::pair<CoalesceLogLevel, QString>;

// The callback captures this recorder by address, so the recorder must outlive each call that logs
// through it. Lines are kept in the order they were logged, which the tests rely on.
struct Recorder {
  QList<Line> lines;
  CoalesceLog log() {
    return [this](CoalesceLogLevel level, const QString& text) { lines.append({level, text}); };
  }
};

// Builds a waiting file whose archive has exactly one member, the shape that can be merged.
// Without a time the member is written with none.
OutboundSpoolFile bundle(const QString& filename, const QString& packet, const QByteArray& content,
                         std::optional<NaiveDateTime> time = std::nullopt) {
  return OutboundSpoolFile{filename, writeZipArchive({ZipMember{packet, content, time}})};
}

// Random bytes hardly compress, so an archive built from them is about as large as its content,
// which the size tests need. The fixed seed repeats the same bytes on each run. The size must be a
// multiple of 4, since whole 32-bit words are filled and a remainder would stay uninitialized.
QByteArray noise(qsizetype size, quint32 seed) {
  QByteArray out(size, Qt::Uninitialized);
  QRandomGenerator rng(seed);
  rng.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
  return out;
}

QList<ZipMember> membersOf(const QByteArray& archive) {
  QList<ZipMember> out;
  ZipArchiveReader reader(archive, 1 << 30);
  while (auto m = reader.next()) out.append(*m);
  return out;
}

// The end is excluded: range(1, 8) gives 1 to 7.
QList<qsizetype> range(qsizetype from, qsizetype to) {
  QList<qsizetype> out;
  for (qsizetype i = from; i < to; ++i) out.append(i);
  return out;
}

// An empty queue gives an empty result. A lone file is passed through even though it is no
// archive; an attempt to unpack it would have logged a warning, so the empty log shows that none
// was made.
TEST(OutboundCoalescer, OneFileGoesAsItIsWithoutUnpacking) {
  Recorder rec;
  EXPECT_TRUE(coalesceOutbound({}, rec.log()).isEmpty());
  const QList<CoalescedOutboundFile> out =
      coalesceOutbound({OutboundSpoolFile{"x.mo0", "not a zip"}}, rec.log());
  EXPECT_EQ(out, (QList<CoalescedOutboundFile>{{"x.mo0", "not a zip", 0, {0}}}));
  EXPECT_TRUE(rec.lines.isEmpty());
}

TEST(OutboundCoalescer, TenBundlesBecomeOneNamedAfterTheFirst) {
  QList<OutboundSpoolFile> files;
  QList<ZipMember> expected;
  for (int i = 0; i < 10; ++i) {
    const QString packet = QStringLiteral("%1.pkt").arg(0xABCD00 + i, 8, 16, QChar(u'0'));
    const QByteArray content = QByteArray("packet ").repeated(i + 1) + QByteArray::number(i);
    // The seconds are even because ZIP member times count in steps of two seconds; an odd value
    // would not come back unchanged from the archive.
    const NaiveDateTime time{2024, 1 + i, 10 + i, i, 2 * i, 2 * i};
    files.append(bundle(QStringLiteral("%1.we0").arg(1000 + i), packet, content, time));
    expected.append(ZipMember{packet, content, time});
  }
  Recorder rec;
  const QList<CoalescedOutboundFile> out = coalesceOutbound(files, rec.log());
  ASSERT_EQ(out.size(), 1);
  const CoalescedOutboundFile& merged = out[0];
  EXPECT_EQ(merged.name, "1000.we0");
  EXPECT_EQ(merged.sources, range(0, 10));
  EXPECT_EQ(membersOf(merged.bytes), expected);
  // The merged archive equals one written directly from the ten members, so order, names, contents
  // and times all survive the merge.
  EXPECT_EQ(merged.bytes, writeZipArchive(expected));
  // The timestamp is derived from the bundle's own bytes, so equal bytes give an equal timestamp.
  // The mask clears the top bit and keeps the value within 31 bits.
  EXPECT_EQ(merged.timestamp, qint64(zip::crc32(merged.bytes) & 0x7FFFFFFF));
  EXPECT_EQ(rec.lines,
            (QList<Line>{{CoalesceLogLevel::info, QStringLiteral("coalesce: merged 10 packets into "
                                                                 "1000.we0 (%1 bytes)")
                                                      .arg(merged.bytes.size())}}));
  // The same queue gives the same bundle, so an interrupted transfer can resume.
  EXPECT_EQ(coalesceOutbound(files, nullptr), out);
}

// A file that cannot be merged ends the open group and goes out alone, so the queue order is kept.
// That leaves d between two such files with nothing to join. A repeated packet name also ends a
// group: g's packet matches f's once folder and letter case are ignored, so f goes alone and g
// starts a new group with h.
TEST(OutboundCoalescer, OddFilesCloseTheGroupAroundThem) {
  QList<OutboundSpoolFile> files = {
      bundle("a.mo0", "0000000A.PKT", "a"),
      bundle("b.mo0", "0000000B.PKT", "b"),
      OutboundSpoolFile{"0000000C.PKT", "raw packet bytes"},
      bundle("d.mo0", "0000000D.PKT", "d"),
      OutboundSpoolFile{
          "e.mo0", writeZipArchive({ZipMember{"1.pkt", "1", {}}, ZipMember{"2.pkt", "2", {}}})},
      bundle("f.mo0", "0000000F.PKT", "f"),
      bundle("g.mo0", "out/0000000f.pkt", "g"),  // same base name as f's packet
      bundle("h.mo0", "x\\0000000H.PKT", "h"),
      OutboundSpoolFile{"broken.tu0", "garbage"},
  };
  Recorder rec;
  const QList<CoalescedOutboundFile> out = coalesceOutbound(files, rec.log());
  QList<QList<qsizetype>> sources;
  for (const auto& item : out) sources.append(item.sources);
  EXPECT_EQ(sources, (QList<QList<qsizetype>>{{0, 1}, {2}, {3}, {4}, {5}, {6, 7}, {8}}));
  ASSERT_EQ(out.size(), 7);
  EXPECT_EQ(out[0].name, "a.mo0");
  EXPECT_EQ(out[5].name, "g.mo0");
  for (int i : {1, 2, 3, 4, 6}) {  // single sources keep their own bytes, offered with time 0
    const qsizetype source = out[i].sources.front();
    EXPECT_EQ(out[i].name, files[source].filename);
    EXPECT_EQ(out[i].bytes, files[source].bytes);
    EXPECT_EQ(out[i].timestamp, 0);
  }
  EXPECT_EQ(membersOf(out[5].bytes).size(), 2);
  // The order matters: a group is logged when it closes, so the message about the file that closed
  // it comes first. The bare packet's line therefore precedes the merge into a.mo0, and the line
  // on broken.tu0 precedes the one for g.mo0. Groups of one, such as d and f, log nothing.
  EXPECT_EQ(
      rec.lines,
      (QList<Line>{
          {CoalesceLogLevel::debug, "coalesce: bare packet 0000000C.PKT — sending individually"},
          {CoalesceLogLevel::info,
           QStringLiteral("coalesce: merged 2 packets into a.mo0 (%1 bytes)")
               .arg(out[0].bytes.size())},
          {CoalesceLogLevel::warning, "coalesce: e.mo0 holds 2 members — sending individually"},
          {CoalesceLogLevel::warning,
           "coalesce: cannot unpack broken.tu0 (no end-of-central-directory record) — sending individually"},
          {CoalesceLogLevel::info,
           QStringLiteral("coalesce: merged 2 packets into g.mo0 (%1 bytes)")
               .arg(out[5].bytes.size())},
      }));
}

TEST(OutboundCoalescer, SplitsAtEightMebibytes) {
  constexpr qint64 kCap = 8 * 1024 * 1024;
  // The first file is over the cap on its own, so it can neither be merged nor shrunk and keeps
  // its original bytes.
  QList<OutboundSpoolFile> files = {bundle("big.fr0", "big.pkt", noise(kCap + 4096, 99))};
  for (int i = 0; i < 10; ++i)
    files.append(bundle(QStringLiteral("%1.fr0").arg(i), QStringLiteral("%1.pkt").arg(i),
                        noise(1024 * 1024, i)));
  Recorder rec;
  const QList<CoalescedOutboundFile> out = coalesceOutbound(files, rec.log());
  ASSERT_EQ(out.size(), 3);
  EXPECT_EQ(out[0].sources, (QList<qsizetype>{0}));
  EXPECT_EQ(out[0].bytes, files[0].bytes);
  // Eight packets of 1 MiB would fill the cap with content alone, and the ZIP headers would push
  // the archive past it. Sources 1 to 7 therefore form one bundle and 8 to 10 the next.
  EXPECT_EQ(out[1].sources, range(1, 8));  // seven packets of 1 MiB fit, an eighth does not
  EXPECT_EQ(out[2].sources, range(8, 11));
  for (const auto& item : out.mid(1)) {
    EXPECT_LE(item.bytes.size(), kCap);
    EXPECT_EQ(membersOf(item.bytes).size(), item.sources.size());
  }
  ASSERT_FALSE(rec.lines.isEmpty());
  EXPECT_EQ(
      rec.lines[0],
      (Line{CoalesceLogLevel::info,
            QStringLiteral("coalesce: big.fr0 is %1 bytes — over the 8388608-byte bundle cap, "
                           "sending as-is")
                .arg(files[0].bytes.size())}));
}

// Builds two pairs of bundles whose merged archives would be exactly the cap and one byte more. An
// estimate that is off by a single byte in either direction fails one of the two.
TEST(OutboundCoalescer, TheSizeEstimateIsExact) {
  constexpr qint64 kCap = 8 * 1024 * 1024;
  const QByteArray first = noise(4 * 1024 * 1024, 1);
  const QByteArray pool = noise(5 * 1024 * 1024, 2);
  // A member costs its deflated data, its name twice and 76 bytes of fixed headers: 30 for the
  // local header and 46 for the central directory entry. "a.pkt" has 5 characters, hence 2 * 5.
  const qint64 firstCost = 2 * 5 + zip::rawDeflate(first).size() + 76;  // "a.pkt"
  // The prefix of `pool` whose deflated length makes a two-member archive of `total` bytes.
  const auto secondFor = [&](qint64 total) {
    // What is left for the second member's deflated data after the 22-byte end record, the first
    // member, and the second one's own names and headers.
    const qint64 target = total - 22 - firstCost - 2 * 5 - 76;
    qint64 n = target;
    // Deflated noise grows almost byte for byte with its input, so correcting the length by the
    // miss converges quickly: a result 20 bytes too long shortens the prefix by 20.
    for (int i = 0; i < 8; ++i) {
      const qint64 d = zip::rawDeflate(pool.left(n)).size();
      if (d == target) return pool.left(n);
      n += target - d;
    }
    // The lambda returns a value, so a fatal assertion cannot be used here; the failure is
    // recorded and an empty packet returned.
    ADD_FAILURE() << "no prefix deflates to " << target;
    return QByteArray();
  };
  const QByteArray fits = secondFor(kCap);
  const QByteArray over = secondFor(kCap + 1);
  const auto run = [&](const QByteArray& second) {
    return coalesceOutbound({bundle("a.mo0", "a.pkt", first), bundle("b.mo0", "b.pkt", second)},
                            nullptr);
  };
  const QList<CoalescedOutboundFile> merged = run(fits);
  ASSERT_EQ(merged.size(), 1);
  EXPECT_EQ(merged[0].bytes.size(), kCap);
  EXPECT_EQ(run(over).size(), 2);
}

// The contents are a few digits each, so 8192 members stay far below the size cap and only the
// member count can close the bundle. The one file left over is a group of its own and keeps its
// bytes.
TEST(OutboundCoalescer, AtMost8192MembersInABundle) {
  QList<OutboundSpoolFile> files;
  for (int i = 0; i < 8193; ++i)
    files.append(bundle(QStringLiteral("%1.th0").arg(i), QStringLiteral("%1.pkt").arg(i),
                        QByteArray::number(i)));
  const QList<CoalescedOutboundFile> out = coalesceOutbound(files, nullptr);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].sources, range(0, 8192));
  EXPECT_EQ(membersOf(out[0].bytes).size(), 8192);
  EXPECT_EQ(out[1].bytes, files[8192].bytes);
}

TEST(OutboundCoalescer, StopsUnpackingAfterSixtyFourMebibytes) {
  // Zeros deflate to a tiny fraction of their size, so the archives are small and only the
  // unpacked total can reach the limit. Two members of 32 MiB use up the 64 MiB exactly.
  const QByteArray zeros(32 * 1024 * 1024, '\0');
  const QList<OutboundSpoolFile> files = {
      bundle("a.sa0", "a.pkt", zeros), bundle("b.sa0", "b.pkt", zeros),
      bundle("c.sa0", "c.pkt", "x"),   bundle("d.sa0", "d.pkt", "y"),
      bundle("e.sa0", "e.pkt", ""),
  };
  Recorder rec;
  const QList<CoalescedOutboundFile> out = coalesceOutbound(files, rec.log());
  QList<QList<qsizetype>> sources;
  for (const auto& item : out) sources.append(item.sources);
  // With nothing left of the allowance, even the one-byte packets of c and d are refused. The
  // empty packet of e still unpacks, so it goes alone without a warning.
  EXPECT_EQ(sources, (QList<QList<qsizetype>>{{0, 1}, {2}, {3}, {4}}));
  const auto warning = [](const char* file, const char* packet) {
    return Line{
        CoalesceLogLevel::warning,
        QStringLiteral(
            "coalesce: cannot unpack %1 (member \"%2\" declares 1 bytes, over the 0-byte member "
            "cap) — sending individually")
            .arg(file, packet)};
  };
  ASSERT_EQ(rec.lines.size(), 3);
  // The line between these two reports the merge of a and b, logged when c closed their group.
  EXPECT_EQ(rec.lines[0], warning("c.sa0", "c.pkt"));
  EXPECT_EQ(rec.lines[2], warning("d.sa0", "d.pkt"));
}

// A CRC of 0 is turned into 1, so the result differs from the 0 that files sent individually
// carry.
TEST(OutboundCoalescer, ResumeTimestamp) {
  EXPECT_EQ(bundleResumeTimestamp("123456789"), 0x4BF43926);  // CRC 0xCBF43926 masked to 31 bits
  EXPECT_EQ(bundleResumeTimestamp(""), 1);                    // CRC 0
}

}  // namespace outbound_coalescer_test_detail
}  // namespace
