// Interoperation with the sharutils uuencode and uudecode programs.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

#include "core/uue/uue_assembler.h"
#include "core/uue/uue_posting.h"
#include "core/uue/uue_scan.h"
#include "testing/test_support.h"

namespace lw::uue_sharutils_tests {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

QByteArray randomBytes(qsizetype size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray out(size, '\0');
  for (char& b : out) b = static_cast<char>(rng());
  return out;
}

// Runs the program with the arguments in `dir`, feeding `input`; its standard output.
QByteArray run(const QString& program, const QStringList& args, const QString& dir,
               const QByteArray& input = {}) {
  QProcess p;
  // uudecode creates its output in the working directory under the name in the begin line, which
  // is where the tests look for it.
  p.setWorkingDirectory(dir);
  p.start(program, args);
  p.write(input);
  // Signals the end of input; a program that reads standard input would otherwise wait until the
  // timeout.
  p.closeWriteChannel();
  // The checks here do not stop the test, so the output is returned even after a failure and the
  // comparison of bytes fails as well.
  EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// ASSERT_TRUE needs a function returning void, and it leaves this function, not the test. The file
// is flushed and closed on return, before another program opens it.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened yields the word "missing", which shows in the failure message and
  // has the length of none of the test inputs.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// A macro and not a function, because it declares the two paths in the test and because FAIL and
// GTEST_SKIP must return from the test body itself.
#define UUE_REQUIRE_SHARUTILS(encode, decode)                                         \
  const QString encode = lw::testing::findProgram(s("uuencode"));                     \
  const QString decode = lw::testing::findProgram(s("uudecode"));                     \
  if (encode.isEmpty() || decode.isEmpty()) {                                         \
    if (lw::testing::requirePeers()) FAIL() << "sharutils uuencode is not installed"; \
    GTEST_SKIP() << "sharutils uuencode is not installed";                            \
  }

TEST(UueSharutils, TheirFilesWholeAndCut) {
  UUE_REQUIRE_SHARUTILS(uuencode, uudecode);
  QTemporaryDir dir;
  // The sizes cover short last lines, exactly one full line, and files long enough to be cut.
  for (qsizetype size : {1, 11, 45, 5000, 100000}) {
    const QByteArray bytes = randomBytes(size, static_cast<unsigned>(size));
    writeFile(dir.filePath(s("in.bin")), bytes);
    const QString text =
        QString::fromLatin1(run(uuencode, {s("in.bin"), s("Their.Bin")}, dir.path()));

    // Whole, inside a message.
    const QString body = s("Here it is:\n\n") + text + s("\n-- \nAnn\n");
    const QList<UuePart> parts = scanUue(UueScanInput{s("file"), body, {}});
    // The smallest files have a single data line, so they are found through their begin line and
    // "end".
    ASSERT_EQ(parts.size(), 1) << size;
    EXPECT_EQ(parts[0].key, "their.bin");
    EXPECT_EQ(uueDecode(parts[0].payload).bytes, bytes) << size;

    // Cut into messages of 50 lines, each under a section marker.
    QStringList lines = text.split(u'\n');
    // Rounds up: 116 lines make 3 messages.
    const int count = int((lines.size() + 49) / 50);
    UueAssembler assembler;
    for (int k = 0; k < count; ++k) {
      const QString section = QStringLiteral("section %1 of %2 of file Their.Bin\n\n")
                                  .arg(QString::number(k + 1), QString::number(count)) +
                              lines.mid(k * 50, 50).join(u'\n');
      // Subject and SPLIT are empty, so the marker alone places the sections that have no begin
      // line.
      const QList<UuePart> found = scanUue(UueScanInput{{}, section, {}});
      ASSERT_EQ(found.size(), 1) << size << " section " << k + 1;
      EXPECT_TRUE(assembler.add(found[0], UueOrigin{k + 1, s("server:1"), s("G"), {}}));
    }
    // The section with the begin line and those without one must share the key "their.bin", or
    // there would be several groups.
    ASSERT_EQ(assembler.groups().size(), 1);
    EXPECT_EQ(assembler.groups()[0].decodeBytes().bytes, bytes) << size;
  }
}

TEST(UueSharutils, OurFramesAndSectionsDecodeWithUudecode) {
  UUE_REQUIRE_SHARUTILS(uuencode, uudecode);
  QTemporaryDir dir;
  // 9000 bytes fill exactly 200 lines; 9001 leave one byte for a further line.
  for (qsizetype size : {1, 11, 9000, 9001, 50000}) {
    const QByteArray bytes = randomBytes(size, static_cast<unsigned>(size) + 7);
    writeFile(dir.filePath(s("frame.uue")),
              buildUueAttachmentFrame(bytes, s("frame.bin")).toLatin1() + "\n");
    run(uudecode, {s("frame.uue")}, dir.path());
    EXPECT_EQ(readFile(dir.filePath(s("frame.bin"))), bytes) << size;

    // The sections' payloads, the lines between each header's blank line and its footer, joined.
    QString joined;
    for (const UueSection& section : renderUueSections(bytes, s("sections.bin"))) {
      // Skips the header with its blank line and stops before the first footer. The joined text
      // then has one begin line, from the first section, and one "end", from the last.
      const qsizetype from = section.text.indexOf(s("\n\n")) + 2;
      joined += section.text.mid(from, section.text.indexOf(s("sum -r/size ")) - from);
    }
    writeFile(dir.filePath(s("sections.uue")), joined.toLatin1());
    run(uudecode, {s("sections.uue")}, dir.path());
    EXPECT_EQ(readFile(dir.filePath(s("sections.bin"))), bytes) << size;
  }
}

}  // namespace lw::uue_sharutils_tests
