// The generated nodelist (tools/gen_nodelist.py, about 15,000 entries) parses exactly to the
// truth file written beside it, and its variants differ from it only where they should.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "nodelist/parser.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

using namespace lw;

namespace {
namespace generated_list_test_detail {

// Runs the Python generator once for the suite, into a temporary directory, and keeps the parsed
// truth in static members that both tests read. parseFile takes the charset and default zone from
// that truth, so a list is parsed with the settings recorded for it. One test compares the main
// list field by field; the other parses it again as a base and checks how each variant departs
// from it. A failed generation is only recorded at first, and SetUp then fails each test with the
// reason.
class GeneratedListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir();
    QProcess p;
    p.start(QStringLiteral("python3"),
            {lw::testing::sourceDir() + QStringLiteral("/tools/gen_nodelist.py"),
             QStringLiteral("--out"), dir->path(), QStringLiteral("--seed"), QStringLiteral("95")});
    // The order matters: the exit status means something only once the process has finished, and
    // the exit code only after a normal exit. The wait is at most two minutes.
    ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // errorString explains a python3 that could not be started, which leaves nothing on standard
    // error.
    if (!ok) error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
    QFile f(dir->filePath(QStringLiteral("nodelist.005.json")));
    // A file that is missing or not valid JSON leaves truth empty, which SetUp reports.
    if (ok && f.open(QIODevice::ReadOnly)) truth = QJsonDocument::fromJson(f.readAll()).object();
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the generated files.
    delete dir;
    dir = nullptr;
  }

  // A fatal failure here keeps the test body from running, so the tests may use dir and truth
  // unchecked.
  void SetUp() override {
    ASSERT_TRUE(ok) << error.toStdString();
    ASSERT_FALSE(truth.isEmpty());
  }

  static Nodelist parseFile(const QString& name) {
    QFile f(dir->filePath(name));
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed open
    // the parser gets empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return NodelistParser(truth[QStringLiteral("charset")].toString(),
                          truth[QStringLiteral("defaultZone")].toInt(), QStringLiteral("fidonet"))
        .parse(f.readAll());
  }

  static inline QTemporaryDir* dir = nullptr;
  static inline bool ok = false;
  static inline QString error;
  static inline QJsonObject truth;
};

// Keeps an absent number apart from 0, which toInt alone would return for null.
std::optional<int> optionalInt(const QJsonValue& v) {
  if (v.isNull() || v.isUndefined()) return std::nullopt;
  return v.toInt();
}

TEST_F(GeneratedListTest, ParsesToItsTruth) {
  const Nodelist list = parseFile(QStringLiteral("nodelist.005"));
  const QJsonObject header = truth[QStringLiteral("header")].toObject();
  EXPECT_EQ(list.header.day, header[QStringLiteral("day")].toInt());
  EXPECT_EQ(list.header.year, header[QStringLiteral("year")].toInt());
  EXPECT_EQ(list.header.declaredCrc, header[QStringLiteral("crc")].toInt());
  // The generator's CRC is Python's binascii.crc_hqx over the normalised bytes.
  EXPECT_EQ(list.computedCrc, header[QStringLiteral("crc")].toInt());
  EXPECT_FALSE(list.header.nodediff);

  const QJsonArray entries = truth[QStringLiteral("entries")].toArray();
  // Must be fatal: the loop below indexes list.entries by the truth's size.
  ASSERT_EQ(list.entries.size(), entries.size());
  EXPECT_GT(entries.size(), 14000);
  // Points into list.entries, which stays unchanged for the rest of the test.
  QHash<int, const NodelistEntry*> byLine;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QJsonObject want = entries[i].toObject();
    const NodelistEntry& e = list.entries[i];
    const int line = want[QStringLiteral("line")].toInt();
    byLine.insert(e.line(), &e);
    // Stops at the first shifted line, since every later entry would then be compared with the
    // wrong one.
    ASSERT_EQ(e.line(), line) << i;
    EXPECT_EQ(enumName(e.kind()), want[QStringLiteral("kind")].toString()) << line;
    EXPECT_EQ(e.address().format(), want[QStringLiteral("address")].toString()) << line;
    EXPECT_EQ(e.zone(), want[QStringLiteral("zone")].toInt()) << line;
    EXPECT_EQ(e.region(), optionalInt(want[QStringLiteral("region")])) << line;
    EXPECT_EQ(e.hostNet(), want[QStringLiteral("hostNet")].toInt()) << line;
    EXPECT_EQ(e.hub(), optionalInt(want[QStringLiteral("hub")])) << line;
    const QJsonValue keyword = want[QStringLiteral("keyword")];
    EXPECT_EQ(e.keyword(), keyword.isString() ? std::optional(keyword.toString()) : std::nullopt)
        << line;
  }

  const QJsonObject samples = truth[QStringLiteral("samples")].toObject();
  EXPECT_GT(samples.size(), 1000);
  int withEndpoints = 0;
  for (auto it = samples.begin(); it != samples.end(); ++it) {
    const int line = it.key().toInt();
    const QJsonObject want = it.value().toObject();
    // Without this, operator[] would insert a null pointer for an unknown line and the next
    // statement would dereference it.
    ASSERT_TRUE(byLine.contains(line)) << line;
    const NodelistEntry& e = *byLine[line];
    EXPECT_EQ(e.systemName(), want[QStringLiteral("systemName")].toString()) << line;
    EXPECT_EQ(e.location(), want[QStringLiteral("location")].toString()) << line;
    EXPECT_EQ(e.sysopName(), want[QStringLiteral("sysopName")].toString()) << line;
    EXPECT_EQ(e.phone(), want[QStringLiteral("phone")].toString()) << line;
    EXPECT_EQ(e.speed(), want[QStringLiteral("speed")].toInt()) << line;
    QStringList userFlags;
    for (const QJsonValue& v : want[QStringLiteral("userFlags")].toArray())
      userFlags << v.toString();
    EXPECT_EQ(e.userFlags(), userFlags) << line;
    // Null means the truth says nothing about endpoints; an empty array means there must be none.
    if (want[QStringLiteral("endpoints")].isNull()) continue;
    ++withEndpoints;
    QStringList wantEndpoints, gotEndpoints;
    for (const QJsonValue& v : want[QStringLiteral("endpoints")].toArray()) {
      const QJsonArray a = v.toArray();
      // Each endpoint is an array of protocol, host, port and source: "ibn", "host.example",
      // 24554, "ina" becomes "ibn host.example:24554 ina".
      wantEndpoints << a[0].toString() + u' ' + a[1].toString() + u':' +
                           QString::number(a[2].toInt()) + u' ' + a[3].toString();
    }
    for (const NodelistEndpoint& ep : e.endpoints())
      gotEndpoints << enumName(ep.protocol) + u' ' + ep.host + u':' + QString::number(ep.port) +
                          u' ' + enumName(ep.source);
    EXPECT_EQ(gotEndpoints, wantEndpoints) << line << " " << e.raw().toStdString();
  }
  // Guards against a truth that skips nearly all endpoint comparisons and passes for that reason.
  EXPECT_GT(withEndpoints, 500);

  QList<int> zones;
  for (const QJsonValue& v : truth[QStringLiteral("zones")].toArray()) zones << v.toInt();
  EXPECT_EQ(list.zones, zones);

  const QJsonObject problems = truth[QStringLiteral("problems")].toObject();
  // The array is indexed by the enum's value. A kind the truth does not name reads as 0, so it
  // must not occur in the list.
  for (size_t k = 0; k < list.problemsByKind.size(); ++k) {
    const QString name = enumName(static_cast<NodelistProblemKind>(k));
    EXPECT_EQ(list.problemsByKind[k], problems[name].toInt()) << name.toStdString();
  }
  EXPECT_EQ(list.problems(NodelistProblemKind::crcMismatch), 0);
  EXPECT_EQ(list.problemCount, truth[QStringLiteral("problemCount")].toInt());
  EXPECT_FALSE(list.capReached);
  EXPECT_FALSE(list.zoneAssumed);
  EXPECT_EQ(list.diffCommandLines, 0);
}

TEST_F(GeneratedListTest, Variants) {
  const Nodelist base = parseFile(QStringLiteral("nodelist.005"));
  const QJsonObject variants = truth[QStringLiteral("variants")].toObject();

  const Nodelist lf = parseFile(QStringLiteral("lf.005"));
  EXPECT_EQ(lf.computedCrc, base.computedCrc);
  EXPECT_EQ(lf.entries.size(), base.entries.size());
  EXPECT_EQ(lf.problemCount, base.problemCount);

  const Nodelist badCrc = parseFile(QStringLiteral("badcrc.005"));
  EXPECT_EQ(badCrc.problems(NodelistProblemKind::crcMismatch), 1);
  // Exactly one more than the base, so the wrong CRC causes no other problem.
  EXPECT_EQ(badCrc.problemCount, base.problemCount + 1);

  const Nodelist noYear = parseFile(QStringLiteral("noyear.005"));
  EXPECT_FALSE(noYear.header.year);
  EXPECT_EQ(noYear.header.day, 5);
  EXPECT_EQ(noYear.problems(NodelistProblemKind::crcMismatch), 0);

  const Nodelist dups = parseFile(QStringLiteral("dups.005"));
  // The generator records how many duplicates it made. The entry count equals the base's, so a
  // duplicate is reported but not kept.
  const int duplicates = variants[QStringLiteral("dups.005")][QStringLiteral("duplicates")].toInt();
  EXPECT_GT(duplicates, 100);
  EXPECT_EQ(dups.problems(NodelistProblemKind::duplicate), duplicates);
  EXPECT_EQ(dups.entries.size(), base.entries.size());

  // The long line costs one problem, leaves the entry count as it was and does not upset the CRC
  // check.
  const Nodelist longLine = parseFile(QStringLiteral("longline.005"));
  EXPECT_EQ(longLine.problems(NodelistProblemKind::lineTooLong), 1);
  EXPECT_EQ(longLine.entries.size(), base.entries.size());
  EXPECT_EQ(longLine.problems(NodelistProblemKind::crcMismatch), 0);

  // The parser does not reject a diff: it marks the header and counts the command lines, leaving
  // the refusal to its caller.
  const Nodelist diff = parseFile(QStringLiteral("nodediff.a05"));
  EXPECT_TRUE(diff.header.nodediff);
  EXPECT_EQ(diff.diffCommandLines, 4);
  EXPECT_GT(diff.diffCommandLines, 2);  // what the install refuses as a NODEDIFF
}

}  // namespace generated_list_test_detail
}  // namespace
