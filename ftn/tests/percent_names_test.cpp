// File names carrying "%1", "%2" or "%3" come out of every ZIP error and coalescing log line as
// they are: a text with several values is filled in one step.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/outbound_coalescer.h"
#include "ftn/zip_archive.h"
#include "ftn/zip_file_archive.h"

namespace lw {
namespace {
namespace percent_names_test {

// The archive with the compression method of its first central directory entry set to 12.
QByteArray withMethod12(QByteArray archive) {
  // The signature opens a central directory entry, and the method is the two-byte little-endian
  // number at offset 10. The archive must hold at least one entry, or the offsets below point
  // nowhere useful. The local header keeps its old method, so the expected error shows that the
  // central entry is the one consulted.
  const qsizetype at = archive.indexOf(QByteArray("PK\x01\x02", 4));
  archive[at + 10] = 12;
  archive[at + 11] = 0;
  return archive;
}

// Walks all members, since an error may come up only when next() reaches the member concerned.
QString memoryError(const QByteArray& archive, ZipReaderOptions options = {}) {
  try {
    ZipArchiveReader reader(archive, 1000, options);
    while (reader.next()) {}
  } catch (const ZipFormatError& e) {
    return e.message();
  }
  return QStringLiteral("no error");
}

QString fileError(const QByteArray& archive) {
  QTemporaryDir tmp;
  // Declared after the directory, so the file is closed before the directory is removed.
  QFile file(tmp.filePath("a.zip"));
  // The archive is read back through the handle that wrote it, hence the return to the start.
  if (!file.open(QIODevice::ReadWrite) || file.write(archive) != archive.size() || !file.seek(0))
    return QStringLiteral("cannot write the fixture");
  try {
    const ZipFileArchive zip = ZipFileArchive::open(file);
    // Opening may succeed on an entry that cannot be unpacked, so each entry is read as well.
    for (const ZipFileEntry& entry : zip.entries()) zip.readBytes(entry);
  } catch (const ZipFormatError& e) {
    return e.message();
  }
  return QStringLiteral("no error");
}

// Filling a text in steps would go wrong here: with "p%2.pkt" put in for %1, a following step that
// fills %2 with 5 would also turn the name into "p5.pkt".
TEST(PercentNames, ZipTextsAndCoalescingLines) {
  for (const QString& name : {QStringLiteral("p%1.pkt"), QStringLiteral("p%2.pkt"),
                              QStringLiteral("p%3.pkt"), QStringLiteral("%1%2%3")}) {
    SCOPED_TRACE(name.toStdString());
    const QByteArray one = writeZipArchive({ZipMember{name, "hello", std::nullopt}});
    const QString quoted = u'"' + name + u'"';
    // "hello" has 5 bytes, one over the cap of 4.
    EXPECT_EQ(memoryError(one, {.maxMemberBytes = 4}),
              "member " + quoted + " declares 5 bytes, over the 4-byte member cap");
    EXPECT_EQ(memoryError(withMethod12(one)),
              "member " + quoted +
                  " uses compression method 12 — only stored (0) and deflate (8) are supported");
    EXPECT_EQ(fileError(withMethod12(one)),
              "member " + quoted +
                  " uses compression method 12 — only stored (0) and deflate (8) are supported");

    QList<std::pair<CoalesceLogLevel, QString>> lines;
    const CoalesceLog log = [&](CoalesceLogLevel level, const QString& text) {
      lines.append({level, text});
    };
    // Two members in one bundle, which the coalescer must send on as it is.
    const QByteArray two = writeZipArchive(
        {ZipMember{"1.pkt", "1", std::nullopt}, ZipMember{"2.pkt", "2", std::nullopt}});
    const auto single = [](const QString& packet) {
      return writeZipArchive({ZipMember{packet, "data", std::nullopt}});
    };
    // Four inputs for three outcomes: two single-packet bundles that merge under the first one's
    // name, one bundle with two members, and one file that is no ZIP at all.
    const auto out = coalesceOutbound(
        {OutboundSpoolFile{name + ".mo0", single("A.PKT")},
         OutboundSpoolFile{name + "x.mo0", single("B.PKT")}, OutboundSpoolFile{name + ".we0", two},
         OutboundSpoolFile{name + ".tu0", "garbage"}},
        log);
    // The expected text below takes its byte count from the first output, so there must be one.
    ASSERT_FALSE(out.isEmpty());
    QStringList texts;
    for (const auto& line : lines) texts.append(line.second);
    // Compares the whole list, so an extra line, a missing line or another order fails too.
    EXPECT_EQ(texts, (QStringList{
                         "coalesce: " + name + ".we0 holds 2 members — sending individually",
                         "coalesce: merged 2 packets into " + name + ".mo0 (" +
                             QString::number(out.first().bytes.size()) + " bytes)",
                         "coalesce: cannot unpack " + name +
                             ".tu0 (no end-of-central-directory record) — sending individually"}));
  }
}

}  // namespace percent_names_test
}  // namespace
}  // namespace lw
