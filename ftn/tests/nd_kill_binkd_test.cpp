// ND reception survives a kill: a child process receives from binkd in ND mode and is killed with
// SIGKILL just before it commits a file whose M_GOT binkd already had (binkd then drops its copy).
// After the restart the file is in the spool with its row, exactly once and whole: with a plain
// next exchange, with a next exchange cut after binkd sent other files, and 8 days later.
#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/tests/nd_kill_point.h"
#include "testing/qt_printers.h"
#include "testing/tcp_cut_relay.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace nd_kill_binkd_test_detail {

const char* const kRootVariable = "LW_ND_KILL_ROOT";
const char* const kPortVariable = "LW_ND_KILL_PORT";
const char* const kPasswordVariable = "LW_ND_KILL_PASSWORD";
const char* const kSyncVariable = "LW_KILL_AT_SYNC";

struct Case {
  const char* name;
  bool cutNext;      // the restart's exchange is cut after binkd sent other files
  qint64 daysLater;  // the restart comes this many days after the kill
};

}  // namespace nd_kill_binkd_test_detail
}  // namespace

using namespace nd_kill_binkd_test_detail;

// The child: one exchange, killed at the first commit journal it would make durable.
TEST(NdKillBinkd, DISABLED_Child) {
  const QString root = qEnvironmentVariable(kRootVariable);
  ASSERT_FALSE(root.isEmpty());
  atomic_file_testing::setSyncObserver(&nd_kill::killAtJournalSync);
  nd_kill::Point point(root);
  point.exchange(quint16(qEnvironmentVariableIntValue(kPortVariable)),
                 qEnvironmentVariable(kPasswordVariable));
  ADD_FAILURE() << "the exchange committed nothing: " << point.log.join("\n").toStdString();
}

TEST(NdKillBinkd, AFileAckedBeforeAKillIsInTheSpoolOnceAfterTheRestart) {
  LW_REQUIRE_PEER_PROGRAM(binkdPath, "binkd");
  const Case cases[] = {
      {"restart", false, 0},
      {"restart cut after other files", true, 0},
      {"restart 8 days later", false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BinkdFixture binkd;
    const BinkdOptions options;
    ASSERT_TRUE(binkd.start(binkdPath, options)) << binkd.errorText().toStdString();
    QTemporaryDir root;
    const QByteArray acked = patternBytes(150000, 1);
    const QByteArray next = patternBytes(20000, 2);
    ASSERT_TRUE(binkd.queueForPoint("acked.bin", acked));
    ASSERT_TRUE(binkd.queueForPoint("next.bin", next));

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(kRootVariable, root.path());
    env.insert(kPortVariable, QString::number(binkd.port()));
    env.insert(kPasswordVariable, options.password);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=NdKillBinkd.DISABLED_Child"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
    // The targeted case: binkd had our M_GOT and dropped its copy; ours was not committed.
    EXPECT_FALSE(QFile::exists(binkd.peer().path("files/acked.bin")));
    EXPECT_FALSE(QFile::exists(root.path() + "/server_1/acked.bin"));

    QList<std::pair<QString, QByteArray>> expected{{"acked.bin", acked}, {"next.bin", next}};
    nd_kill::Point point(root.path(), c.daysLater * 24 * 3600 * 1000LL);
    if (c.cutNext) {
      const QByteArray other = patternBytes(30000, 3);
      const QByteArray large = patternBytes(400000, 4);
      ASSERT_TRUE(binkd.queueForPoint("other.bin", other));
      ASSERT_TRUE(binkd.queueForPoint("large.bin", large));
      expected.append({{"other.bin", other}, {"large.bin", large}});
      TcpCutRelay relay(QHostAddress::LocalHost, binkd.port());
      ASSERT_TRUE(relay.listen());
      relay.cutAfter(TcpCutRelay::Direction::fromTarget, 200000);
      const SyncResult cut = point.exchangeWhenFree(relay.port(), options.password);
      EXPECT_FALSE(cut.ok);
      EXPECT_EQ(relay.cuts(), 1);
      EXPECT_EQ(fileBytesOrMissing(point.dir + "/acked.bin"), acked);
      EXPECT_EQ(point.spool.inboundRowsOf("acked.bin"), 1);
    }
    const SyncResult restart = point.exchangeWhenFree(binkd.port(), options.password);
    EXPECT_TRUE(restart.ok) << restart.errors.join("; ").toStdString();
    EXPECT_EQ(point.log.filter("recovered acked.bin received before a restart").size(), 1);
    // One more exchange finds nothing to receive twice.
    const SyncResult again = point.exchangeWhenFree(binkd.port(), options.password);
    EXPECT_TRUE(again.ok) << again.errors.join("; ").toStdString();

    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(fileBytesOrMissing(point.dir + '/' + name), bytes) << name.toStdString();
      EXPECT_EQ(point.spool.inboundRowsOf(name), 1) << name.toStdString();
    }
    EXPECT_EQ(point.spool.rows().size(), expected.size());
    QStringList names = QDir(point.dir).entryList(QDir::Files);
    EXPECT_EQ(names.size(), expected.size()) << names.join(", ").toStdString();
    EXPECT_EQ(point.debris(), QStringList());
    if (HasFailure() || qEnvironmentVariableIsSet("LW_DUMP")) {
      for (const QString& line : point.log) std::cerr << line.toStdString() << "\n";
      if (qEnvironmentVariableIsSet("LW_DUMP")) std::cerr << binkd.log().toStdString();
    }
    if (HasFailure()) return;
  }
}

// The child of the plain kill test: one exchange without ND, killed at the n-th sync.
TEST(ReceptionKillBinkd, DISABLED_Child) {
  const QString root = qEnvironmentVariable(kRootVariable);
  ASSERT_FALSE(root.isEmpty());
  nd_kill::killAtSync = qEnvironmentVariableIntValue(kSyncVariable);
  atomic_file_testing::setSyncObserver(&nd_kill::killAtNthSync);
  nd_kill::Point point(root, 0, false);
  point.exchangeWhenFree(quint16(qEnvironmentVariableIntValue(kPortVariable)),
                         qEnvironmentVariable(kPasswordVariable));
}

// 500 files from binkd without ND, the receiver killed at 30 random points (each before one of
// its syncs: of a file's data, a journal, a folder, the keys or the rows), the exchange run again
// after each: in the end every file is in the spool exactly once, whole, with one row; nothing
// that binkd had an M_GOT for is missing.
TEST(ReceptionKillBinkd, KillsAtRandomPointsLoseAndDuplicateNothing) {
  LW_REQUIRE_PEER_PROGRAM(binkdPath, "binkd");
  BinkdFixture binkd;
  const BinkdOptions options;
  ASSERT_TRUE(binkd.start(binkdPath, options)) << binkd.errorText().toStdString();
  QTemporaryDir root;
  QList<std::pair<QString, QByteArray>> expected;
  for (int i = 0; i < 500; ++i) {
    const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
    expected.append({name, patternBytes(1000 + (i * 797) % 9000, i + 1)});
    ASSERT_TRUE(binkd.queueForPoint(name, expected.last().second));
  }
  const quint32 seed = quint32(qEnvironmentVariableIntValue("LW_KILL_SEED")) ?: 108u;
  QRandomGenerator random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int kills = 0;
  for (int run = 0; run < 30; ++run) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(kRootVariable, root.path());
    env.insert(kPortVariable, QString::number(binkd.port()));
    env.insert(kPasswordVariable, options.password);
    env.insert(kSyncVariable, QString::number(random.bounded(1, 80)));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ReceptionKillBinkd.DISABLED_Child"});
    ASSERT_TRUE(child.waitForFinished(120000));
    if (child.exitStatus() == QProcess::CrashExit) ++kills;
  }
  EXPECT_GE(kills, 20);  // most runs were cut; the rest found little or nothing left

  nd_kill::Point point(root.path(), 0, false);
  const SyncResult last = point.exchangeWhenFree(binkd.port(), options.password);
  EXPECT_TRUE(last.ok) << last.errors.join("; ").toStdString();
  const SyncResult again = point.exchangeWhenFree(binkd.port(), options.password);
  EXPECT_TRUE(again.ok) << again.errors.join("; ").toStdString();

  for (const auto& [name, bytes] : expected) {
    EXPECT_EQ(fileBytesOrMissing(point.dir + '/' + name), bytes) << name.toStdString();
    EXPECT_EQ(point.spool.inboundRowsOf(name), 1) << name.toStdString();
    EXPECT_FALSE(QFile::exists(binkd.peer().path("files/" + name))) << name.toStdString();
  }
  EXPECT_EQ(point.spool.rows().size(), expected.size());
  const QStringList names = QDir(point.dir).entryList(QDir::Files);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(point.debris(), QStringList());
  if (HasFailure()) {
    for (const QString& line : point.log) std::cerr << line.toStdString() << "\n";
  }
}
