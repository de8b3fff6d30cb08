// The file-based ZIP reader and the streaming writer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "ftn/zip_archive.h"
#include "ftn/zip_file_archive.h"

using namespace lw;

namespace {
namespace zip_file_archive_test_detail {

// Tests the ZIP reader and writer that work on files, using the in-memory pair as the yardstick.
// The fixture gives each test a temporary folder; archives are saved there, opened through
// ZipFileArchive, and then read into memory or extracted. The writer tests cover the refusals as
// well as the bytes: a refused member must leave the output untouched. The failure tests patch
// single fields of a good archive and compare the full error text, which in places differs from
// that of the in-memory reader.
void putU16(QByteArray& a, qint64 pos, quint16 v) {
  a[pos] = char(v & 0xFF);
  a[pos + 1] = char(v >> 8);
}

void putU32(QByteArray& a, qint64 pos, quint32 v) {
  for (int i = 0; i < 4; ++i) a[pos + i] = char((v >> (8 * i)) & 0xFF);
}

qint64 directoryOffset(const QByteArray& archive) {
  return zip::readU32(archive.constData() + archive.size() - zip::kEndRecordSize + 16);
}

// Gives bytes that deflate can hardly shrink. The fixed seed makes them the same on each run, so a
// failure can be repeated.
QByteArray noise(qsizetype size, quint32 seed) {
  QRandomGenerator rng(seed);
  // The array may start uninitialized because the loop below fills every byte.
  QByteArray out(size, Qt::Uninitialized);
  for (char& c : out) c = char(rng.bounded(256));
  return out;
}

// GoogleTest builds a new fixture object for each test, so files saved by one test are not seen by
// another.
class ZipFileFixture : public ::testing::Test {
 protected:
  // Only joins names; it creates neither the file nor the folders in between.
  QString path(const QString& name) const { return _dir.filePath(name); }

  // A failed ASSERT here returns from save alone, and the calling test carries on. The file is
  // closed on return, so it can be opened again at once.
  void save(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // A missing file and an empty one both give an empty array.
  QByteArray load(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The text of the ZipFormatError that opening or reading every member gives; empty when none.
  QString readFailure(const QByteArray& archive) {
    // The same file name is reused, and each call replaces the former content.
    save("probe.zip", archive);
    QFile f(path("probe.zip"));
    if (!f.open(QIODevice::ReadOnly)) return "cannot open";
    try {
      const ZipFileArchive a = ZipFileArchive::open(f);
      // The bytes are dropped; the call is made for its checks on the header, size and CRC.
      for (const ZipFileEntry& e : a.entries()) a.readBytes(e);
    } catch (const ZipFormatError& e) {
      return e.message();
    }
    return QString();
  }

  QTemporaryDir _dir;
};

TEST_F(ZipFileFixture, WriterMatchesTheInMemoryLayoutAndReadsBack) {
  // 200000 bytes of noise and 300000 equal bytes make 500000, about 7.6 chunks, so the compressor
  // meets both kinds of data and a partial last chunk.
  const QByteArray big = noise(200000, 7) + QByteArray(300000, 'z');  // several 64 KiB chunks
  save("source.bin", big);
  {
    QFile out(path("w.zip"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ZipFileWriter writer(out);
    writer.addBytes("a.pkt", "packet a");
    writer.addBytes("empty", "");
    writer.addFile(u"d\u00e9j\u00e0/big.bin"_qs, path("source.bin"));
    writer.finish();
    // Returns the StateError text, or an empty string when the call succeeds, so an accepted call
    // shows up as a text mismatch.
    const auto stateText = [](const std::function<void()>& call) {
      try {
        call();
      } catch (const StateError& e) {
        return e.message();
      }
      return QString();
    };
    EXPECT_EQ(stateText([&] { writer.finish(); }), "writer is finished");
    EXPECT_EQ(stateText([&] { writer.addBytes("late", "x"); }), "writer is finished");
    // The source file exists, so the finished state is the one reason left for refusing.
    EXPECT_EQ(stateText([&] { writer.addFile("late", path("source.bin")); }), "writer is finished");
  }
  // Read after the block has closed the output, when all bytes are in the file.
  const QByteArray written = load("w.zip");
  // Every member stamped 1980-01-01 00:00:00 and deflated as the in-memory writer does.
  EXPECT_EQ(written, writeZipArchive({ZipMember{"a.pkt", "packet a", std::nullopt},
                                      ZipMember{"empty", "", std::nullopt},
                                      ZipMember{u"d\u00e9j\u00e0/big.bin"_qs, big, std::nullopt}}));

  QFile in(path("w.zip"));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(in);
  ASSERT_EQ(archive.entries().size(), 3);
  const ZipFileEntry empty = archive.entries()[1];
  EXPECT_EQ(empty.method, 8);
  // Deflate needs 2 bytes even for empty content, so an empty member still has data to read.
  EXPECT_EQ(empty.compressedSize, 2);
  EXPECT_EQ(empty.crc, 0u);
  EXPECT_EQ(archive.readBytes(empty), QByteArray());
  EXPECT_EQ(archive.readBytes(*archive.entry("a.pkt")), "packet a");
  // Lookup by name is case-sensitive and gives an empty result when nothing matches.
  EXPECT_FALSE(archive.entry("A.PKT"));
  // The folders "out" and the one in the member name do not exist yet; extraction creates them and
  // returns the full target path.
  const QString target =
      archive.extractToFile(*archive.entry(u"d\u00e9j\u00e0/big.bin"_qs), path("out"));
  EXPECT_EQ(target, path(u"out/d\u00e9j\u00e0/big.bin"_qs));
  EXPECT_EQ(load(u"out/d\u00e9j\u00e0/big.bin"_qs), big);

  // The three members total 8 + 0 + 500000 bytes, within the budget of 1048576.
  ZipArchiveReader reader(written, 1 << 20);
  while (auto m = reader.next())
    EXPECT_EQ(m->time, (NaiveDateTime{1980, 1, 1, 0, 0, 0})) << m->name.toStdString();
}

TEST_F(ZipFileFixture, EightThousandOneHundredNinetyTwoMembers) {
  QFile out(path("many.zip"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  ZipFileWriter writer(out);
  for (int i = 0; i < 8192; ++i) writer.addBytes(QString::number(i), QByteArray::number(i));
  // Remembered to show that the refused member wrote nothing, not even a local header.
  const qint64 before = out.pos();
  try {
    writer.addBytes("8192", "x");
    FAIL() << "the 8,193rd member was accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "archive would exceed 8192 members — the reader would refuse it");
  }
  EXPECT_EQ(out.pos(), before);
  // The refusal does not spoil the writer: it can still be finished into a readable archive of
  // 8192 members.
  writer.finish();
  out.close();

  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(out);
  ASSERT_EQ(archive.entries().size(), 8192);
  EXPECT_EQ(archive.readBytes(archive.entries()[8191]), "8191");

  ZipArchiveReader reader(load("many.zip"), 1 << 20);
  int count = 0;
  while (auto m = reader.next()) EXPECT_EQ(m->bytes, QByteArray::number(count++));
  EXPECT_EQ(count, 8192);
}

TEST_F(ZipFileFixture, WriterRefusesBeforeWriting) {
  QFile out(path("w.zip"));
  ASSERT_TRUE(out.open(QIODevice::ReadWrite));
  ZipFileWriter writer(out);
  EXPECT_THROW(writer.addBytes(u"\u0416"_qs, "x"), ArgumentError);
  // The source path does not exist either, yet the error concerns the name, so the name is checked
  // before the file is opened.
  EXPECT_THROW(writer.addFile(u"\u0416"_qs, path("missing")), ArgumentError);
  EXPECT_EQ(out.size(), 0);

  // Past 4 GiB (a sparse file): no member may start there, nor the central directory.
  ASSERT_TRUE(out.seek(0x100000001LL));
  try {
    writer.addBytes("late.pkt", "x");
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "archive exceeds the 4 GiB zip32 offset limit at member \"late.pkt\"");
  }
  try {
    writer.finish();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "archive exceeds the 4 GiB zip32 offset limit");
  }
  // Still zero, so neither refused call wrote at the far position.
  EXPECT_EQ(out.size(), 0);
  // The writer goes on refusing members after the failed finish.
  EXPECT_THROW(writer.addBytes("x", "x"), StateError);
}

TEST_F(ZipFileFixture, ReadBytesCapsAtEightMebibytes) {
  // Exactly 8388608 bytes, the largest size readBytes accepts; the second member has one byte
  // more.
  const QByteArray exact(8 * 1024 * 1024, 'e');
  QFile out(path("big.zip"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  ZipFileWriter writer(out);
  writer.addBytes("exact", exact);
  writer.addBytes("over", exact + "o");
  writer.finish();
  out.close();
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(out);
  EXPECT_EQ(archive.readBytes(*archive.entry("exact")), exact);
  try {
    archive.readBytes(*archive.entry("over"));
    FAIL();
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "member \"over\" is 8388609 bytes — expected at most 8388608");
  }
  // Large members still go to a file.
  archive.extractToFile(*archive.entry("over"), path("x"));
  EXPECT_EQ(QFileInfo(path("x/over")).size(), 8388609);
}

TEST_F(ZipFileFixture, ReadingFailures) {
  const QByteArray base = writeZipArchive({ZipMember{"A.PKT", "hello", std::nullopt}});
  // For this archive the directory is at 30 + 5 + 7 = 42, and the whole file is 42 + 51 + 22 = 115
  // bytes.
  const qint64 cd = directoryOffset(base);
  // Works on a copy, so the cases do not affect one another. Positions count from the start of the
  // archive, which is why the cases add cd or eocd.
  const auto patched = [&](qint64 pos, quint32 value, int width) {
    QByteArray a = base;
    if (width == 2)
      putU16(a, pos, quint16(value));
    else
      putU32(a, pos, value);
    return a;
  };
  // The end record has no comment, so it starts its own length before the end, at 93.
  const qint64 eocd = base.size() - zip::kEndRecordSize;
  struct Case {
    const char* what;
    QByteArray archive;
    QString error;
  };
  // Byte 10 of the end record is the total entry count and byte 16 the directory offset, where
  // eocd + 1 is one past the last allowed value. In the entry, byte 30 is the extra-field length
  // and byte 42 the local header offset. Byte 35 is the first deflate byte, after the 30-byte
  // header and 5-byte name. A compressed size of 2 feeds the inflater 2 of the 7 bytes.
  const Case cases[] = {
      {"no end record", base.left(base.size() - 1), "no end-of-central-directory record"},
      {"zip64", patched(eocd + 10, 0xFFFF, 2), "zip64 archives are not supported"},
      {"too many", patched(eocd + 10, 8193, 2), "8193 members exceeds the 8192-member cap"},
      {"offset", patched(eocd + 16, quint32(eocd + 1), 4), "central directory offset out of range"},
      {"bad entry", patched(cd, 0, 4), "bad central directory entry 1"},
      {"overrun", patched(cd + 30, 100, 2), "central directory entry 1 overruns the directory"},
      {"encrypted", patched(cd + 8, 1, 2), "member \"A.PKT\" is encrypted — unsupported"},
      {"method", patched(cd + 10, 9, 2),
       "member \"A.PKT\" uses compression method 9 — only stored (0) and deflate (8) are supported"},
      {"local header", patched(0, 0, 4), "bad local header for member \"A.PKT\""},
      {"local header offset", patched(cd + 42, quint32(base.size()), 4),
       "bad local header for member \"A.PKT\""},
      {"cut short", patched(cd + 20, quint32(base.size()), 4),
       "member \"A.PKT\" data runs past the archive end"},
      {"inflates past", patched(cd + 24, 4, 4), "decompressed size exceeds the declared 4 bytes"},
      {"inflates short", patched(cd + 24, 6, 4),
       "member \"A.PKT\" inflates to 5 bytes, header says 6"},
      {"crc", patched(cd + 16, 1, 4), "CRC mismatch in member \"A.PKT\""},
      {"bad data", patched(35, 0xFF, 2), "member \"A.PKT\" fails to inflate: invalid block type"},
      // The deflate stream cut short shows only when the inflater is finished: still a ZIP error.
      {"stream cut short", patched(cd + 20, 2, 4),
       "member \"A.PKT\" fails to inflate: unexpected end of deflate stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(readFailure(c.archive), c.error) << c.what;
  // Extraction to a file stops at the declared size too.
  save("long.zip", patched(cd + 24, 4, 4));
  QFile longer(path("long.zip"));
  ASSERT_TRUE(longer.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(longer);
  try {
    archive.extractToFile(archive.entries()[0], path("x"));
    FAIL();
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "decompressed size exceeds the declared 4 bytes");
  }
  EXPECT_EQ(QFileInfo(path("x/A.PKT")).size(),
            0);  // nothing past the declared size reached the disk
  // The unpatched archive reads without error, so each failure above comes from its patch.
  EXPECT_EQ(readFailure(base), QString());

  // Only directory entries: an empty list.
  EXPECT_EQ(readFailure(writeZipArchive({ZipMember{"d/", "", std::nullopt}})), QString());
  save("dirs.zip",
       writeZipArchive({ZipMember{"d/", "", std::nullopt}, ZipMember{"d/e/", "", std::nullopt}}));
  QFile dirs(path("dirs.zip"));
  ASSERT_TRUE(dirs.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ZipFileArchive::open(dirs).entries().isEmpty());
}

TEST_F(ZipFileFixture, CentralDirectoryCap) {
  // A sparse file whose end record claims a directory of 16 MiB + 1 byte.
  const qint64 span = 16 * 1024 * 1024 + 1;
  QFile f(path("huge.zip"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Fills the space before the end record with zeros that need no real disk space where sparse
  // files are supported.
  ASSERT_TRUE(f.resize(span));
  ASSERT_TRUE(f.seek(span));
  // Offset 0 plus the claimed size ends exactly where the record begins, so the layout is
  // consistent and the cap is what refuses it. The zeros are no valid entry, so parsing them would
  // have given another error.
  f.write(zip::endRecord(1, quint32(span), 0));
  // Pushes the buffered end record into the file before the archive is opened on the same handle.
  f.flush();
  try {
    ZipFileArchive::open(f);
    FAIL();
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "central directory spans 16777217 bytes — beyond the 16777216-byte cap");
  }
}

TEST_F(ZipFileFixture, ExtractionStaysUnderItsFolder) {
  // Covers a parent step, an absolute path, backslashes as separators, a drive prefix, a path that
  // goes down once and up twice, and an empty part between slashes.
  const QStringList unsafe = {"../evil.pkt", "/tmp/evil.pkt",    "a\\..\\evil.pkt",
                              "C:evil.pkt",  "a/../../evil.pkt", "a//b"};
  QList<ZipMember> members;
  // The writer accepts these names as they are, so refusing them is the task of extractToFile.
  for (const QString& name : unsafe) members.append(ZipMember{name, "evil", std::nullopt});
  members.append(ZipMember{"fine/ok.pkt", "ok", std::nullopt});
  save("crafted.zip", writeZipArchive(members));
  QFile f(path("crafted.zip"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(f);
  // Two levels deep, so "../evil.pkt" would land in "root", still inside the temporary folder,
  // where the checks below can look for it.
  const QString root = path("root/inner");
  for (const QString& name : unsafe)
    EXPECT_THROW(archive.extractToFile(*archive.entry(name), root), ArgumentError)
        << name.toStdString();
  // The optional third argument replaces the member's name as the target, and it must pass the
  // same check.
  EXPECT_THROW(archive.extractToFile(*archive.entry("fine/ok.pkt"), root, "../out.pkt"),
               ArgumentError);
  EXPECT_FALSE(QFileInfo::exists(path("root/evil.pkt")));
  EXPECT_FALSE(QFileInfo::exists(path("root/out.pkt")));
  EXPECT_FALSE(QFileInfo::exists(path("evil.pkt")));
  EXPECT_FALSE(QFileInfo::exists(root));  // nothing created for a refused name

  EXPECT_EQ(archive.extractToFile(*archive.entry("fine/ok.pkt"), root), root + "/fine/ok.pkt");
  EXPECT_EQ(load("root/inner/fine/ok.pkt"), "ok");
  // The replacement stands for the whole relative path: the "fine" folder is dropped and the file
  // goes directly under the root.
  EXPECT_EQ(archive.extractToFile(*archive.entry("fine/ok.pkt"), root, "renamed.pkt"),
            root + "/renamed.pkt");
}

}  // namespace zip_file_archive_test_detail
}  // namespace
