// The in-memory ZIP writer and reader: exact layout, DOS times, caps and every reading failure.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/zip_archive.h"
#include "ftn/zip_file_archive.h"
#include "testing/test_support.h"

using namespace lw;

namespace {
namespace zip_archive_test_detail {

// Exercises the in-memory ZIP writer and reader by building small archives, damaging chosen bytes
// and checking what comes back. A typical input starts from writeZipArchive; patchedDirectory then
// overwrites a central-directory field located through the end record, while storedArchive and
// endRecordOnly assemble archives straight from the header functions. The results mainly pass
// through readAll, which turns a run of next() calls into a member count and an error text. Error
// texts are compared in full, so rewording a reader message means changing it here too. The last
// two tests exchange archives with the external zip and unzip programs and also run the file-based
// reader and writer.
QByteArray hex(const char* text) {
  return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Overwrites two bytes in place, low byte first as ZIP stores numbers, so the archive keeps its
// length and its other offsets stay valid.
void putU16(QByteArray& a, qint64 pos, quint16 v) {
  a[pos] = char(v & 0xFF);
  a[pos + 1] = char(v >> 8);
}

void putU32(QByteArray& a, qint64 pos, quint32 v) {
  for (int i = 0; i < 4; ++i) a[pos + i] = char((v >> (8 * i)) & 0xFF);
}

// Takes the offset from byte 16 of the end record, which must be the last thing in the archive.
// Call it before appending a comment, since the position is counted back from the end.
qint64 directoryOffset(const QByteArray& archive) {
  return zip::readU32(archive.constData() + archive.size() - zip::kEndRecordSize + 16);
}

// With the default content the layout is fixed: a 30-byte local header, 5 name bytes and 7
// deflated bytes put the directory at 42. The byte positions patched by hand below rely on this.
QByteArray oneMember(const QByteArray& content = "hello") {
  return writeZipArchive({ZipMember{"A.PKT", content, std::nullopt}});
}

// The archive with one central-directory field of its first entry changed.
QByteArray patchedDirectory(QByteArray archive, qint64 field, quint32 value, int width) {
  // The field counts from the start of the first entry. To reach a later entry, the caller adds
  // the length of the entries before it, 46 bytes plus the name for each.
  const qint64 pos = directoryOffset(archive) + field;
  // Width is 2 or 4; a value other than 2 is written as four bytes and would run over the
  // neighbouring field.
  if (width == 2)
    putU16(archive, pos, static_cast<quint16>(value));
  else
    putU32(archive, pos, value);
  return archive;
}

// The count and offset need not be true: no directory precedes the record, which lets the
// end-record checks be tested alone.
QByteArray endRecordOnly(quint16 count, quint32 offset) {
  return zip::endRecord(count, 0, offset);
}

// One stored (method 0) member whose headers declare `declared` bytes.
QByteArray storedArchive(const QByteArray& name, const QByteArray& data, quint32 declared) {
  // The CRC and the stored size come from the real data, so the declared size is the one header
  // value that can disagree.
  const quint32 crc = zip::crc32(data);
  // The header functions fill in method 8, so the method is patched to 0 afterwards. It sits at
  // byte 8 of the local header but at byte 10 of the central one.
  QByteArray local = zip::localHeader(zip::kEpochDosDate, 0, crc, data.size(), declared, name);
  putU16(local, 8, 0);
  QByteArray central =
      zip::centralHeader(zip::kEpochDosDate, 0, crc, data.size(), declared, name, 0);
  putU16(central, 10, 0);
  const QByteArray body = local + data;
  // The body is the local header plus the data, so its length is also the offset at which the
  // directory starts.
  return body + central + zip::endRecord(1, central.size(), body.size());
}

// Both fields can be set at once: a failure in the second member gives returned 1 together with an
// error text.
struct ReadOutcome {
  int returned = 0;
  QString error;
};

// Stops at the first ZipFormatError, even though a reader can go on after a bad member. The reader
// is built inside the try because its constructor may throw too; other exception types escape and
// fail the test.
ReadOutcome readAll(const QByteArray& archive, qint64 budget, ZipReaderOptions options = {}) {
  ReadOutcome outcome;
  try {
    ZipArchiveReader reader(archive, budget, options);
    while (reader.next()) ++outcome.returned;
  } catch (const ZipFormatError& e) {
    outcome.error = e.message();
  }
  return outcome;
}

// Fails under CI=true, skips elsewhere, when a peer program is missing.
#define LW_REQUIRE_PROGRAM(var, name)                                            \
  const QString var = lw::testing::findProgram(name);                            \
  if (var.isEmpty()) {                                                           \
    if (lw::testing::requirePeers()) FAIL() << "peer program missing: " << name; \
    GTEST_SKIP() << "peer program missing: " << name;                            \
  }

// Gives the exit code, or -1 when the program does not start, crashes or is still running after 60
// seconds. Comparing with 0 therefore covers those cases as well.
int runProgram(const QString& program, const QStringList& args, const QString& dir,
               QByteArray* output = nullptr) {
  QProcess p;
  p.setWorkingDirectory(dir);
  // Sends error output into the same stream, so a failed check can print all that the program
  // said.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(60000)) return -1;
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(ZipArchive, WritesTheExactLayout) {
  // The odd second is deliberate: DOS time counts in steps of two, so 57 is stored as 28 and reads
  // back as 56. The time field is 12<<11 | 34<<5 | 28 = 0x645C, written as 5c 64.
  const NaiveDateTime t{2021, 3, 4, 12, 34, 57};
  const QByteArray archive = writeZipArchive({ZipMember{"A.PKT", "hello", t}});
  const QByteArray expected = hex(
      // local header: version 20, flags 0, method 8, time 12:34:56, date 2021-03-04, CRC, sizes
      "504b0304 1400 0000 0800 5c64 6452 86a61036 07000000 05000000 0500 0000"
      "412e504b54"      // A.PKT
      "cb48cdc9c90700"  // raw deflate of "hello"
      // central directory header, local header at 0
      "504b0102 1400 1400 0000 0800 5c64 6452 86a61036 07000000 05000000 0500 0000 0000 0000"
      "0000 00000000 00000000 412e504b54"
      // end record: 1 entry, directory of 51 bytes at 42
      "504b0506 0000 0000 0100 0100 33000000 2a000000 0000");
  // Compared as spaced hex so that a mismatch prints readable bytes.
  EXPECT_EQ(archive.toHex(' '), expected.toHex(' '));
  // Same input, same bytes.
  EXPECT_EQ(writeZipArchive({ZipMember{"A.PKT", "hello", t}}), archive);

  ZipArchiveReader reader(archive, 1000);
  const auto member = reader.next();
  ASSERT_TRUE(member);
  EXPECT_EQ(*member, (ZipMember{"A.PKT", "hello", NaiveDateTime{2021, 3, 4, 12, 34, 56}}));
  // Asked twice, because the end must be a lasting state and not a single empty answer.
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
}

TEST(ZipArchive, EmptyArchiveAndEmptyMember) {
  const QByteArray empty = writeZipArchive({});
  // An archive without members is just the 22-byte end record, with count, size and offset all
  // zero.
  EXPECT_EQ(empty, hex("504b0506 0000 0000 0000 0000 00000000 00000000 0000"));
  ZipArchiveReader emptyReader(empty, 0);
  EXPECT_FALSE(emptyReader.next());

  // Empty content is still deflated rather than stored: the stream takes 2 bytes, so the
  // compressed size is larger than the real one.
  const QByteArray archive = writeZipArchive({ZipMember{"e", "", std::nullopt}});
  const char* cd = archive.constData() + directoryOffset(archive);
  EXPECT_EQ(zip::readU16(cd + 10), 8);   // method
  EXPECT_EQ(zip::readU32(cd + 16), 0u);  // CRC
  EXPECT_EQ(zip::readU32(cd + 20), 2u);  // compressed size
  EXPECT_EQ(zip::readU32(cd + 24), 0u);
  // A budget of 0 still admits a member that inflates to nothing.
  ZipArchiveReader reader(archive, 0);
  const auto member = reader.next();
  ASSERT_TRUE(member);
  EXPECT_TRUE(member->bytes.isEmpty());
  // A member written without a time reads back as the DOS epoch, not as an absent time, because
  // its date field holds a valid month and day.
  EXPECT_EQ(member->time, (NaiveDateTime{1980, 1, 1, 0, 0, 0}));
}

TEST(ZipArchive, DosDateTimes) {
  using zip::fromDosDateTime;
  using zip::toDosDateTime;
  // Pairs hold the date first, then the time. The date 0x0021 is year 0, month 1 (1<<5) and day 1,
  // so the epoch is not all zero bits.
  const std::pair<quint16, quint16> epoch{0x0021, 0};
  EXPECT_EQ(toDosDateTime(std::nullopt), epoch);
  EXPECT_EQ(toDosDateTime(NaiveDateTime{1975, 6, 7, 8, 9, 10}), epoch);
  // A time before 1980 becomes the whole epoch: the 23:59:59 is dropped too, not combined with the
  // 1980 date.
  EXPECT_EQ(toDosDateTime(NaiveDateTime{1979, 12, 31, 23, 59, 59}), epoch);
  EXPECT_EQ(toDosDateTime(NaiveDateTime{2021, 3, 4, 12, 34, 57}),
            (std::pair<quint16, quint16>{0x5264, 0x645C}));
  EXPECT_EQ(toDosDateTime(NaiveDateTime{1980, 1, 1, 0, 0, 1}).second, 0);

  // Packs the fields without range checks, so a case can hold values that no real clock shows. The
  // last argument is in two-second units: 9 means 18 seconds.
  const auto dos = [](int y, int mo, int d, int h, int mi, int s2) {
    return std::pair<quint16, quint16>(quint16(((y - 1980) << 9) | (mo << 5) | d),
                                       quint16((h << 11) | (mi << 5) | s2));
  };
  struct Case {
    std::pair<quint16, quint16> fields;
    std::optional<NaiveDateTime> expected;
  };
  // A zero month, a zero day or month 13 gives no time at all, while other overflows roll forward.
  // For 2021-02-30 23:63:62, day 30 becomes March 2, and 23:63:62 is 24:04:02, which carries into
  // March 3 at 00:04:02.
  const Case cases[] = {
      {{0, 0}, std::nullopt},                     // no date
      {dos(2000, 0, 5, 0, 0, 0), std::nullopt},   // month 0
      {dos(2000, 13, 5, 0, 0, 0), std::nullopt},  // month 13
      {dos(2000, 5, 0, 0, 0, 0), std::nullopt},   // day 0
      {dos(2000, 5, 6, 7, 8, 9), NaiveDateTime{2000, 5, 6, 7, 8, 18}},
      {dos(2020, 12, 31, 24, 0, 0), NaiveDateTime{2021, 1, 1, 0, 0, 0}},   // hour 24
      {dos(1980, 2, 31, 0, 0, 0), NaiveDateTime{1980, 3, 2, 0, 0, 0}},     // leap February
      {dos(2021, 2, 30, 23, 63, 31), NaiveDateTime{2021, 3, 3, 0, 4, 2}},  // minute 63, second 62
      {dos(2107, 12, 30, 31, 59, 29), NaiveDateTime{2107, 12, 31, 7, 59, 58}},  // the last year
      // Rolled past the last DOS time: read as that last time.
      {dos(2107, 12, 31, 31, 59, 29), zip::kLastDosTime},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fromDosDateTime(c.fields.first, c.fields.second), c.expected)
        << std::hex << c.fields.first << " " << c.fields.second;
}

// Fields out of range read as one clamped value that is written back as the same fields, not as
// 2108-01-01 read and 1980 written.
TEST(ZipArchive, OutOfRangeDosTimeReadsAndWritesOneClampedValue) {
  // Year 127 fills the seven-bit year field, so rolling forward from this date has nowhere to go.
  const quint16 date = quint16((127 << 9) | (12 << 5) | 31);  // 2107-12-31
  // Each field holds its largest value. Carried over, 31:63:62 is 08:04:02 on the next day, the
  // 2108-01-01 value checked below.
  const quint16 time = quint16((31 << 11) | (63 << 5) | 31);  // 31:63:62
  const std::optional<NaiveDateTime> read = zip::fromDosDateTime(date, time);
  EXPECT_EQ(read, (NaiveDateTime{2107, 12, 31, 23, 59, 58}));
  // Second field 29 stands for 58, the last even second of a minute.
  const std::pair<quint16, quint16> last{date, quint16((23 << 11) | (59 << 5) | 29)};
  EXPECT_EQ(zip::toDosDateTime(read), last);
  EXPECT_EQ(zip::toDosDateTime(NaiveDateTime{2108, 1, 1, 8, 4, 2}), last);
  EXPECT_EQ(zip::toDosDateTime(NaiveDateTime{3000, 6, 1, 0, 0, 0}), last);
  EXPECT_EQ(zip::toDosDateTime(NaiveDateTime{2107, 12, 31, 23, 59, 58}), last);

  QByteArray archive = oneMember();
  // Changes the directory entry alone and leaves the local header at the epoch, so the member's
  // time must come from the central directory.
  putU16(archive, directoryOffset(archive) + 12, time);
  putU16(archive, directoryOffset(archive) + 14, date);
  ZipArchiveReader reader(archive, 100);
  const std::optional<ZipMember> member = reader.next();
  ASSERT_TRUE(member);
  EXPECT_EQ(member->time, read);
  // Writing the clamped member and reading it again must give the same time, or repeated copying
  // would shift it.
  ZipArchiveReader again(writeZipArchive({*member}), 100);
  EXPECT_EQ(again.next()->time, read);
}

TEST(ZipArchive, EmptyArchiveWithItsDirectoryPastTheEndRecord) {
  // Count 0, a 30-byte comment, and a directory offset that points into the comment.
  QByteArray archive = endRecordOnly(0, 10);
  putU16(archive, 20, 30);
  archive.append(QByteArray(30, 'c'));
  EXPECT_EQ(readAll(archive, 100).error, "central directory offset out of range");
  EXPECT_EQ(readAll(endRecordOnly(0, 0), 100).error, "");  // the ordinary empty archive
}

// A member that declares 1,000 bytes but inflates to megabytes stops one chunk past its declared
// size, not at the member cap: the text names the declared size, not the 128 MiB cap.
TEST(ZipArchive, StopsInflatingPastTheDeclaredSize) {
  // Field 24 is the uncompressed size. The 4 MiB of zeros keeps its true CRC and compressed size,
  // so the declared 1000 is the lone mismatch.
  const QByteArray bomb = patchedDirectory(oneMember(QByteArray(4 << 20, '\0')), 24, 1000, 4);
  // The budget and the member cap both lie far above 1000, which leaves the declared size as the
  // limit that stops the inflater.
  const ReadOutcome outcome = readAll(bomb, 1 << 30, {.maxMemberBytes = 128 << 20});
  EXPECT_EQ(outcome.error, "member \"A.PKT\" inflates past its declared 1000 bytes");
  // A declared size near the member cap reserves nothing up front: a 113-byte archive declaring
  // 134,217,727 bytes is refused by what really inflates.
  const QByteArray liar = patchedDirectory(oneMember(QByteArray(40, 'x')), 24, 134217727, 4);
  EXPECT_LT(liar.size(), 200);
  EXPECT_EQ(readAll(liar, 1 << 30, {.maxMemberBytes = 128 << 20}).error,
            "member \"A.PKT\" inflates to 40 bytes, header says 134217727");
}

// A fault in one member's data names that member and leaves the reader at the next entry; a fault
// of the central directory names none.
TEST(ZipArchive, ReadsOnPastAnUnreadableMember) {
  QByteArray archive =
      writeZipArchive({ZipMember{"one", "1", std::nullopt}, ZipMember{"two", "2", std::nullopt},
                       ZipMember{"three", "3", std::nullopt}});
  // The entry of "one" takes 46 + 3 = 49 bytes, and the CRC is at byte 16 of the next entry, so
  // byte 65 of the directory is changed.
  archive = patchedDirectory(archive, 46 + 3 + 16, 0x12345678, 4);  // the CRC of "two"
  ZipArchiveReader reader(archive, 100);
  EXPECT_EQ(reader.next()->name, "one");
  try {
    reader.next();
    FAIL() << "no failure";
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "CRC mismatch in member \"two\"");
    EXPECT_EQ(e.member(), u"two"_qs);
  }
  // The failed call has already moved past "two", so the next one returns "three" and does not
  // raise the same error again.
  EXPECT_EQ(reader.next()->bytes, "3");
  EXPECT_FALSE(reader.next());

  try {
    // The record promises one entry but no directory bytes exist. Entries are numbered from 1 in
    // the message.
    ZipArchiveReader(endRecordOnly(1, 0), 100).next();
    FAIL() << "no failure";
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "bad central directory entry 1");
    EXPECT_FALSE(e.member());
  }
}

TEST(ZipArchive, NamesAreLatin1) {
  EXPECT_THROW(writeZipArchive({ZipMember{u"\u0416.pkt"_qs, "x", std::nullopt}}), ArgumentError);
  // U+0100 is the first character beyond Latin-1, and U+00FF below is the last one accepted, so
  // the two pin the limit from both sides.
  EXPECT_THROW(writeZipArchive({ZipMember{u"\u0100"_qs, "x", std::nullopt}}), ArgumentError);
  const QString latin = u"caf\u00e9\u00ff.pkt"_qs;
  const QByteArray archive = writeZipArchive({ZipMember{latin, "x", std::nullopt}});
  // Each accented character takes one byte; UTF-8 would have used two.
  EXPECT_TRUE(archive.contains("caf\xe9\xff.pkt"));
  ZipArchiveReader reader(archive, 10);
  EXPECT_EQ(reader.next()->name, latin);
}

TEST(ZipArchive, CrcIsTheZipCrc) {
  // This is the standard check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip::crc32(""), 0u);
  // The update takes the finished CRC of the earlier bytes, so data can be summed in chunks
  // without a separate final step.
  EXPECT_EQ(zip::crc32Update(zip::crc32("1234"), "56789"), 0xCBF43926u);
}

TEST(ZipArchive, FindsTheEndRecordPastTheLargestComment) {
  QByteArray archive = oneMember();
  // The comment length is the last two bytes of the end record, and 65535 is the most it can hold.
  // It must be set before the comment is appended, while the record still ends the array.
  putU16(archive, archive.size() - 2, 65535);
  archive.append(QByteArray(65535, 'c'));
  EXPECT_EQ(readAll(archive, 100).returned, 1);
  // One more byte leaves the declared comment short of the archive end, so the record no longer
  // matches.
  EXPECT_EQ(readAll(archive + "x", 100).error, "no end-of-central-directory record");
}

TEST(ZipArchive, MemberCountCap) {
  // Only constructs the reader. The 8192 promised entries do not exist, which would come to light
  // on the first next().
  EXPECT_NO_THROW(ZipArchiveReader(endRecordOnly(8192, 0), 0));
  EXPECT_EQ(readAll(endRecordOnly(8193, 0), 0).error, "8193 members exceeds the 8192-member cap");
  EXPECT_EQ(readAll(endRecordOnly(3, 0), 0, {.maxMembers = 2}).error,
            "3 members exceeds the 2-member cap");

  // Directory entries count toward the entry count but are never returned.
  const QByteArray withDirs = writeZipArchive({ZipMember{"dir/", "", std::nullopt},
                                               ZipMember{"dir/a.pkt", "a", std::nullopt},
                                               ZipMember{"other/", "", std::nullopt}});
  EXPECT_EQ(readAll(withDirs, 10).returned, 1);
  // The same archive that returned one member is refused, since the cap is compared with the entry
  // count in the end record before directories are skipped.
  EXPECT_EQ(readAll(withDirs, 10, {.maxMembers = 2}).error, "3 members exceeds the 2-member cap");
}

TEST(ZipArchive, InflatesExactlyToTheCap) {
  const QByteArray content(1000, 'x');
  // The limit is inclusive, for the total budget here and for the member cap on the next line.
  EXPECT_EQ(readAll(oneMember(content), 1000).returned, 1);
  EXPECT_EQ(readAll(oneMember(content), 5000, {.maxMemberBytes = 1000}).returned, 1);
  // One byte more than the header admits stops the inflater at the cap.
  const QByteArray over = patchedDirectory(oneMember(content + "x"), 24, 1000, 4);
  EXPECT_EQ(readAll(over, 1000).error, "member \"A.PKT\" inflates past the 1000-byte cap");
  EXPECT_EQ(readAll(over, 5000, {.maxMemberBytes = 1000}).error,
            "member \"A.PKT\" inflates past the 1000-byte cap");
}

TEST(ZipArchive, ReadingFailures) {
  const QByteArray base = oneMember();
  QByteArray badLocal = base;
  // The real signature is 0x04034B50; changing its low byte is enough to spoil it.
  putU32(badLocal, 0, 0x04034B51);
  QByteArray badData = base;
  // The data starts after the 30-byte header and the 5-byte name. Deflate keeps the block type in
  // bits 1 and 2, and 0xFF sets both.
  badData[30 + 5] = char(0xFF);  // first deflate byte: block type 3
  // Each member fits a budget of 100 alone, but 60 + 60 = 120 does not. The first is returned and
  // the second refused, which shows that the budget is shared.
  QByteArray twoMembers = writeZipArchive({ZipMember{"one", QByteArray(60, '1'), std::nullopt},
                                           ZipMember{"two", QByteArray(60, '2'), std::nullopt}});
  QByteArray secondCorrupt =
      writeZipArchive({ZipMember{"one", "1", std::nullopt}, ZipMember{"two", "2", std::nullopt}});
  secondCorrupt =
      patchedDirectory(secondCorrupt, 46 + 3 + 16, 0x12345678, 4);  // second entry's CRC

  // The returned count tells a failure at the first member from one after a good member; what
  // labels the case in the output.
  struct Case {
    const char* what;
    QByteArray archive;
    qint64 budget;
    ZipReaderOptions options;
    int returned;
    QString error;
  };
  // The first entry is 46 + 5 = 51 bytes, and the patched fields are flags at 8, method at 10, CRC
  // at 16, compressed size at 20, real size at 24 and name length at 28. A name length of 200
  // needs 246 bytes and overruns. The 21 zero bytes are one short of an end record, and 0xFFFF or
  // 0xFFFFFFFF marks a zip64 value.
  const Case cases[] = {
      {"short data", QByteArray(21, '\0'), 100, {}, 0, "no end-of-central-directory record"},
      {"byte after the end record", base + "x", 100, {}, 0, "no end-of-central-directory record"},
      {"zip64 count", endRecordOnly(0xFFFF, 0), 100, {}, 0, "zip64 archives are not supported"},
      {"zip64 offset",
       endRecordOnly(1, 0xFFFFFFFF),
       100,
       {},
       0,
       "zip64 archives are not supported"},
      {"too many", endRecordOnly(8193, 0), 100, {}, 0, "8193 members exceeds the 8192-member cap"},
      {"offset out", endRecordOnly(0, 19), 100, {}, 0, "central directory offset out of range"},
      {"missing entry", endRecordOnly(1, 0), 100, {}, 0, "bad central directory entry 1"},
      {"overrun",
       patchedDirectory(base, 28, 200, 2),
       100,
       {},
       0,
       "central directory entry 1 overruns the directory"},
      {"encrypted",
       patchedDirectory(base, 8, 1, 2),
       100,
       {},
       0,
       "member \"A.PKT\" is encrypted — unsupported"},
      {"method",
       patchedDirectory(base, 10, 12, 2),
       100,
       {},
       0,
       "member \"A.PKT\" uses compression method 12 — only stored (0) and deflate (8) are supported"},
      {"member cap",
       base,
       100,
       {.maxMemberBytes = 4},
       0,
       "member \"A.PKT\" declares 5 bytes, over the 4-byte member cap"},
      {"budget", twoMembers, 100, {}, 1, "decompressed size exceeds the 100-byte cap"},
      {"local header", badLocal, 100, {}, 0, "bad local header for member \"A.PKT\""},
      {"data past end",
       patchedDirectory(base, 20, 0x10000, 4),
       100,
       {},
       0,
       "member \"A.PKT\" data runs past the archive end"},
      {"inflates past",
       patchedDirectory(base, 24, 4, 4),
       4,
       {},
       0,
       "member \"A.PKT\" inflates past the 4-byte cap"},
      {"stores past",
       storedArchive("S", "hello", 4),
       4,
       {},
       0,
       "member \"S\" stores 5 bytes, past the 4-byte cap"},
      {"bad deflate", badData, 100, {}, 0, "member \"A.PKT\" fails to inflate: invalid block type"},
      {"inflates short",
       patchedDirectory(base, 24, 6, 4),
       100,
       {},
       0,
       "member \"A.PKT\" inflates to 5 bytes, header says 6"},
      {"stored short",
       storedArchive("S", "hello", 6),
       100,
       {},
       0,
       "member \"S\" inflates to 5 bytes, header says 6"},
      {"crc", patchedDirectory(base, 16, 0, 4), 100, {}, 0, "CRC mismatch in member \"A.PKT\""},
      {"crc of the second", secondCorrupt, 100, {}, 1, "CRC mismatch in member \"two\""},
  };
  for (const Case& c : cases) {
    const ReadOutcome outcome = readAll(c.archive, c.budget, c.options);
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(outcome.returned, c.returned) << c.what;
  }
  // With a truthful size the hand-built stored archive reads well, so its failures above come from
  // the declared size alone.
  EXPECT_EQ(readAll(storedArchive("S", "hello", 5), 5).returned, 1);
}

TEST(ZipArchive, IterateIsLazyAndUsesTheBudgetAsMemberCap) {
  ZipMemberSequence broken = iterateZipArchive("not a zip", 100);  // nothing is read yet
  // The error appears at the first next(), not when the sequence is made, so callers must guard
  // the loop as well.
  EXPECT_THROW(broken.next(), ZipFormatError);
  // The budget of 4 also serves as the member cap, so the 5-byte member is refused by its declared
  // size with the member-cap text.
  ZipMemberSequence members = iterateZipArchive(oneMember(), 4);
  try {
    members.next();
    FAIL() << "no failure";
  } catch (const ZipFormatError& e) {
    EXPECT_EQ(e.message(), "member \"A.PKT\" declares 5 bytes, over the 4-byte member cap");
    EXPECT_STREQ(e.what(), "member \"A.PKT\" declares 5 bytes, over the 4-byte member cap");
  }
}

TEST(ZipArchive, UnzipAcceptsOurArchives) {
  LW_REQUIRE_PROGRAM(unzip, "unzip");
  QTemporaryDir dir;
  QList<ZipMember> members;
  members.append(ZipMember{"empty.pkt", "", std::nullopt});
  // Long and repetitive, 200000 + 5 = 200005 bytes, so the deflated form is far smaller than the
  // content.
  members.append(ZipMember{"0000ABCD.PKT", QByteArray(200000, 'p') + QByteArray::number(12345),
                           NaiveDateTime{2024, 5, 6, 7, 8, 9}});
  members.append(ZipMember{u"caf\u00e9.txt"_qs, "latin-1 name", std::nullopt});
  {
    // The block closes the file before unzip opens it; otherwise buffered bytes might be missing.
    QFile f(dir.filePath("mem.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(writeZipArchive(members));
  }
  {
    QFile f(dir.filePath("file.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ZipFileWriter writer(f);
    for (const ZipMember& m : members) writer.addBytes(m.name, m.bytes);
    // The directory and end record are written here, so this has to come before the file closes.
    writer.finish();
  }
  for (const char* name : {"mem.zip", "file.zip"}) {
    QByteArray output;
    // The -t option makes unzip inflate the members and compare their CRCs without extracting
    // them.
    EXPECT_EQ(runProgram(unzip, {"-t", name}, dir.path(), &output), 0) << name << "\n"
                                                                       << output.constData();
    EXPECT_TRUE(output.contains("No errors detected")) << output.constData();
  }
  QByteArray content;
  // Run directly rather than through runProgram, whose merged channels could mix messages into the
  // member's bytes.
  QProcess p;
  p.setWorkingDirectory(dir.path());
  p.start(unzip, {"-p", "mem.zip", "0000ABCD.PKT"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.readAllStandardOutput(), members[1].bytes);
}

TEST(ZipArchive, ReadsArchivesMadeByZip) {
  LW_REQUIRE_PROGRAM(zipProgram, "zip");
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("in/sub"));
  const QByteArray big = QByteArray("AREA:TEST\r").repeated(30000);
  // The order matters: the files are given to zip in this order, and names and contents are
  // compared by index below.
  const QList<std::pair<QByteArray, QByteArray>> files = {{"in/sub/0000ABCD.PKT", big},
                                                          {"in/tiny.txt", "x"},
                                                          {"in/empty", ""},
                                                          {"in/caf\xc3\xa9", "utf-8 name"}};
  for (const auto& [path, content] : files) {
    QFile f(dir.filePath(QString::fromUtf8(path)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // zip -j keeps base names only; by default it writes extended-time and Unix extra fields.
  ASSERT_EQ(runProgram(zipProgram,
                       {"-q", "-j", "bundle.zip", "in/sub/0000ABCD.PKT", "in/tiny.txt", "in/empty",
                        QString::fromUtf8("in/caf\xc3\xa9")},
                       dir.path()),
            0);
  QFile f(dir.filePath("bundle.zip"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray archive = f.readAll();
  // Makes sure the case is really covered: with an extra field present, the data does not start
  // straight after the name, and a reader that ignored it would read from the wrong place.
  ASSERT_NE(zip::readU16(archive.constData() + 28), 0)
      << "expected an extra field in the local header";

  const QStringList names = {"0000ABCD.PKT", "tiny.txt", "empty",
                             u"caf\u00c3\u00a9"_qs};  // UTF-8 bytes read as Latin-1
  // The content is 300000 bytes and more, well within both limits, so no cap affects this test.
  ZipArchiveReader reader(archive, 1 << 30, {.maxMemberBytes = 128 << 20});
  for (int i = 0; i < files.size(); ++i) {
    const auto member = reader.next();
    ASSERT_TRUE(member) << i;
    EXPECT_EQ(member->name, names[i]);
    EXPECT_EQ(member->bytes, files[i].second);
    EXPECT_TRUE(member->time.has_value());
  }
  EXPECT_FALSE(reader.next());

  // Reuses the open file although readAll left its position at the end. The file stays open while
  // the entries are read below.
  const ZipFileArchive onDisk = ZipFileArchive::open(f);
  ASSERT_EQ(onDisk.entries().size(), files.size());
  for (int i = 0; i < files.size(); ++i)
    EXPECT_EQ(onDisk.readBytes(onDisk.entries()[i]), files[i].second);
  // Confirms that zip chose method 0 for the one-byte file, so both readers were tried on a stored
  // member too.
  EXPECT_EQ(onDisk.entries()[1].method, 0);  // too small to deflate: stored
}

}  // namespace zip_archive_test_detail
}  // namespace
