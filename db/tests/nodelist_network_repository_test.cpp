// Nodelist networks in the database: saves raise the generation by one, a changed source forgets
// the download, and installs and checks computed from an older generation write nothing.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_nodelist_network_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"

using lw::NodelistCheckRecord;
using lw::NodelistInstalledFrom;
using lw::NodelistInstallState;
using lw::NodelistNetwork;
using lw::NodelistSourceKind;
using lw::testing::awaitTask;
using lw::testing::runTask;

namespace nodelist_network_repository_test_detail {

// The tests pick small distinct values, 7000 for an install's success and 8000 for a check's
// attempt, so that one stored time can't pass for the other.
QDateTime at(qint64 millis) {
  return QDateTime::fromMSecsSinceEpoch(millis);
}

// Fills only the fields a saved network needs here and leaves the rest at their defaults. Pass
// std::nullopt for a network without a source; two calls that omit the URL give the same source,
// which the tests on repeated saves rely on.
NodelistNetwork network(QString domain,
                        std::optional<QString> url = QString("https://example.org/a.json")) {
  NodelistNetwork::Fields f;
  f.domain = std::move(domain);
  // Reads f.domain, not the parameter, which has been moved from by now.
  f.displayName = "Net " + f.domain;
  f.defaultZone = 21;
  f.sourceUrl = std::move(url);
  return NodelistNetwork(f);
}

// Only the file name varies between installs. The other values are fixed because tests check them
// after later saves, among them the entry count of 250 and the etag, whose double quotes are part
// of the value.
NodelistInstallState install(QString file) {
  NodelistInstallState s;
  s.currentFile = std::move(file);
  s.issueYear = 2025;
  s.issueDay = 140;
  s.entryCount = 250;
  s.zones = {21};
  s.etag = "\"tag\"";
  s.sha256 = "beef";
  s.size = 4096;
  s.installedFrom = NodelistInstalledFrom::url;
  s.lastSuccessAt = at(7000);
  return s;
}

// The count passed in is the total to be stored, not a step to add: failedCheck(3) on a fresh
// network leaves a failure count of 3.
NodelistCheckRecord failedCheck(qint64 failures) {
  NodelistCheckRecord r;
  r.attemptAt = at(8000);
  r.replaceError = true;
  r.error = "connection refused";
  r.failureCount = failures;
  return r;
}

// The order of the members matters. The directory comes first because the store opens its file
// inside it, and destruction in reverse order lets go of the store before the directory is
// deleted. The two references point into the store and live no longer than it does.
class NodelistNetworkRepositoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Through the store facade, as the program reaches it.
  lw::DriftMailStore store{
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("nodelist_networks.db"))};
  lw::LarkwingDatabase& db = store.database();
  lw::DriftNodelistNetworkRepository& networks = store.nodelistNetworks();

  // The stored row in its text form, or "none".
  QString row(const QString& domain) {
    // The query runs through the database's worker, which hands in the connection, and the lambda
    // takes its own copy of the domain. The text covers the row's fields, so comparing two such
    // texts shows whether a call changed any of them.
    return runTask(db.worker().run([domain](lw::SqlConnection& c) {
      const auto r =
          c.selectOne(QStringLiteral("SELECT * FROM nodelist_networks WHERE domain = ?"), {domain});
      return r ? lw::NodelistNetworkRow::fromRow(*r).toString() : QStringLiteral("none");
    }));
  }
  // Gives the first column of the first row, so the query must return a row. An SQL NULL becomes
  // the text NULL.
  QString text(const QString& sql) {
    return runTask(db.worker().run([sql](lw::SqlConnection& c) {
      const auto v = c.selectOne(sql)->at(0);
      return v.isNull() ? QStringLiteral("NULL") : v.display();
    }));
  }
  NodelistNetwork stored(const QString& domain) {
    const auto n = awaitTask(networks.get(domain));
    // Throwing here ends the test with a clear message instead of reading an empty optional.
    if (!n) throw std::runtime_error("no stored network");
    return *n;
  }
  // Returns the message of a StateError and lets other exceptions through. When nothing is thrown,
  // the network really has been saved.
  QString failureOf(const NodelistNetwork& n, bool mustBeNew) {
    try {
      awaitTask(networks.upsert(n, mustBeNew));
    } catch (const lw::StateError& e) {
      return e.message();
    }
    return "no error";
  }
};

}  // namespace nodelist_network_repository_test_detail

using namespace nodelist_network_repository_test_detail;

TEST_F(NodelistNetworkRepositoryTest, ANewNetworkIsStoredWholeWithAFreshGeneration) {
  NodelistNetwork::Fields f = network("fsxnet").fields();
  // The repeated alias and the zones out of numeric order show that lists are stored as given,
  // neither sorted nor stripped of duplicates.
  f.aliases = {"fsx", "fsx"};
  f.zones = {21, 3};
  f.charset = "CP866";
  f.crcOk = false;
  f.issueDay = 366;
  f.installedFrom = NodelistInstalledFrom::file;
  f.lastCheckAt = at(1700000000123);
  f.lastError = "old";
  f.generation = 3;
  // Read before the save, so it is a lower bound: a new network's generation starts no lower than
  // the clock's milliseconds, and the 3 set above is dropped.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const NodelistNetwork saved = awaitTask(networks.upsert(NodelistNetwork(f), true));
  EXPECT_GE(saved.generation(), before);
  EXPECT_EQ(lw::nodelistNetworkToCompanion(stored("fsxnet")),
            lw::nodelistNetworkToCompanion(saved));
  // Puts the new generation into the input and compares all the written values, so the generation
  // is the only one the save may replace.
  EXPECT_EQ(lw::nodelistNetworkToCompanion(saved),
            lw::nodelistNetworkToCompanion(NodelistNetwork(f).withGeneration(saved.generation())));
  // Reads the raw columns past the typed row: lists are kept as JSON text, enums as names, times
  // as milliseconds and false as 0.
  EXPECT_EQ(
      text("SELECT aliases || ' ' || zones || ' ' || source_kind || ' ' || installed_from || "
           "' ' || last_check_at || ' ' || crc_ok FROM nodelist_networks WHERE domain = 'fsxnet'"),
      "[\"fsx\",\"fsx\"] [21,3] url file 1700000000123 0");

  // Without mustBeNew, a save of an unknown domain inserts it. Saved last yet expected first, it
  // also shows that the list is ordered by domain.
  awaitTask(networks.upsert(network("amiganet"), false));
  QStringList domains;
  for (const NodelistNetwork& n : awaitTask(networks.getAll())) domains << n.domain();
  EXPECT_EQ(domains, QStringList({"amiganet", "fidonet", "fsxnet"}));
  EXPECT_EQ(awaitTask(networks.get("FSXNET")), std::nullopt) << "the domain is taken as given";
}

TEST_F(NodelistNetworkRepositoryTest, SavingAnExistingNetworkRaisesItsGenerationByOne) {
  const QString untouched = row("fidonet");
  ASSERT_NE(untouched, "none") << "a new database holds the default network";
  // The network passed in has no source and another display name, so a refused save that still
  // wrote would show in the row compared next.
  EXPECT_EQ(failureOf(network("fidonet", std::nullopt), true), "nodelist network fidonet exists");
  EXPECT_EQ(row("fidonet"), untouched);

  const NodelistNetwork first = awaitTask(networks.upsert(network("fsxnet"), true));
  ASSERT_TRUE(awaitTask(networks.commitInstall("fsxnet", first.generation(), install("fsx.140"))));
  const NodelistNetwork installed = stored("fsxnet");

  // Starts from a plain network rather than the stored one, so the install's values are absent or
  // wrong in it. The source URL is the same as the stored one.
  NodelistNetwork::Fields edit = network("fsxnet").fields();
  edit.displayName = "fsxNet";
  edit.enabled = false;
  // For a network that exists, a save takes the user's settings but not these four: the stored
  // file, etag and entry count stay, and the 999 is neither compared nor written.
  edit.currentFile = "ignored";
  edit.etag = "ignored";
  edit.entryCount = 1;
  edit.generation = 999;
  const NodelistNetwork second = awaitTask(networks.upsert(NodelistNetwork(edit), false));
  EXPECT_EQ(second.generation(), first.generation() + 1);
  EXPECT_EQ(second.displayName(), "fsxNet");
  EXPECT_FALSE(second.enabled());
  EXPECT_EQ(second.currentFile(), "fsx.140");
  EXPECT_EQ(second.etag(), "\"tag\"") << "the same source keeps the download's record";
  EXPECT_EQ(second.entryCount(), 250);
  EXPECT_EQ(second.lastSuccessAt(), installed.lastSuccessAt());
  EXPECT_EQ(lw::nodelistNetworkToCompanion(stored("fsxnet")),
            lw::nodelistNetworkToCompanion(second));
  // Saving the same values again still raises the generation, here from first + 1 to first + 2.
  EXPECT_EQ(awaitTask(networks.upsert(NodelistNetwork(edit), false)).generation(),
            first.generation() + 2);
}

TEST_F(NodelistNetworkRepositoryTest, AChangedSourceForgetsTheDownloadButKeepsTheInstalledList) {
  const NodelistNetwork first = awaitTask(networks.upsert(network("fsxnet"), true));
  ASSERT_TRUE(awaitTask(networks.commitInstall("fsxnet", first.generation(), install("fsx.140"))));
  awaitTask(networks.recordCheck("fsxnet", failedCheck(3), first.generation()));
  ASSERT_EQ(stored("fsxnet").failureCount(), 3);

  // Only the URL differs from the stored network, a.json against b.json, and that alone makes the
  // save clear the download's record.
  const NodelistNetwork moved =
      awaitTask(networks.upsert(network("fsxnet", QString("https://example.org/b.json")), false));
  EXPECT_EQ(moved.generation(), first.generation() + 1);
  // In SQL, joining with a NULL gives NULL, so quote() turns each cleared column into the text
  // NULL. The expected text reads as four cleared columns, failure count 0, baseline mark 1, then
  // the file, its 250 entries and the new URL.
  EXPECT_EQ(text("SELECT quote(etag) || quote(sha256) || quote(size) || quote(last_error) || "
                 "failure_count || issue_baseline_reset || ' ' || current_file || ' ' || "
                 "entry_count || ' ' || source_url FROM nodelist_networks WHERE domain = 'fsxnet'"),
            "NULLNULLNULLNULL01 fsx.140 250 https://example.org/b.json");
  EXPECT_EQ(stored("fsxnet").lastAttemptAt(), at(8000)) << "the times stay";

  // A later install clears the baseline mark again.
  ASSERT_TRUE(awaitTask(networks.commitInstall("fsxnet", moved.generation(), install("fsx.150"))));
  EXPECT_FALSE(stored("fsxnet").issueBaselineReset());
}

TEST_F(NodelistNetworkRepositoryTest, InstallsAndChecksFromAnOlderGenerationWriteNothing) {
  const NodelistNetwork first = awaitTask(networks.upsert(network("fsxnet"), true));
  // This second save puts the stored generation one past first's, which makes first's stale for
  // the calls below.
  const NodelistNetwork saved = awaitTask(networks.upsert(network("fsxnet"), false));
  const QString before = row("fsxnet");

  // An install reports a stale generation and an unknown domain alike, with false. The checks
  // after it are judged by the rows alone.
  EXPECT_FALSE(awaitTask(networks.commitInstall("fsxnet", first.generation(), install("late"))));
  EXPECT_FALSE(awaitTask(networks.commitInstall("nosuchnet", first.generation(), install("x"))));
  awaitTask(networks.recordCheck("fsxnet", failedCheck(1), first.generation()));
  awaitTask(networks.recordCheck("nosuchnet", failedCheck(1), first.generation()));
  EXPECT_EQ(row("fsxnet"), before);
  EXPECT_EQ(row("nosuchnet"), "none");

  // The current generation writes; a check never moves it, an install only when asked.
  awaitTask(networks.recordCheck("fsxnet", failedCheck(2), saved.generation()));
  EXPECT_EQ(stored("fsxnet").failureCount(), 2);
  EXPECT_EQ(stored("fsxnet").lastError(), "connection refused");
  // With bumpGeneration the commit itself raises the generation, and with keepFailures the count
  // of 2 from the check above outlives a successful install.
  NodelistInstallState bump = install("fsx.140");
  bump.bumpGeneration = true;
  bump.keepFailures = true;
  ASSERT_TRUE(awaitTask(networks.commitInstall("fsxnet", saved.generation(), bump)));
  const NodelistNetwork after = stored("fsxnet");
  EXPECT_EQ(after.generation(), saved.generation() + 1);
  EXPECT_EQ(after.currentFile(), "fsx.140");
  EXPECT_EQ(after.failureCount(), 2);
  const QString installed = row("fsxnet");
  // The install raised the generation, so the one it was made with is now stale: a second install
  // or check using it must leave the row as it is.
  EXPECT_FALSE(awaitTask(networks.commitInstall("fsxnet", saved.generation(), install("again"))));
  awaitTask(networks.recordCheck("fsxnet", failedCheck(9), saved.generation()));
  EXPECT_EQ(row("fsxnet"), installed);
}

TEST_F(NodelistNetworkRepositoryTest, WatchersHearOfEveryCommittedChange) {
  QList<QStringList> seen;
  auto sub = networks.watchAll().listen([&](const QList<NodelistNetwork>& all) {
    QStringList line;
    for (const NodelistNetwork& n : all) line << n.domain() + ":" + n.currentFile().value_or("-");
    seen << line;
  });
  // The first list arrives on listening, before any change. Each step waits for its own list
  // before the next write, so that every index in seen belongs to a known change.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], QStringList({"fidonet:-"}));

  const NodelistNetwork saved = awaitTask(networks.upsert(network("fsxnet"), true));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], QStringList({"fidonet:-", "fsxnet:-"}));

  ASSERT_TRUE(awaitTask(networks.commitInstall("fsxnet", saved.generation(), install("fsx.140"))));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen[2], QStringList({"fidonet:-", "fsxnet:fsx.140"}));

  awaitTask(networks.remove("fidonet"));
  awaitTask(networks.remove("nosuchnet"));
  // Removing a domain that isn't stored must not fail, but it may or may not send another list.
  // Hence at least four, and a look at the last one.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() >= 4; }));
  EXPECT_EQ(seen.last(), QStringList({"fsxnet:fsx.140"}));
  EXPECT_EQ(awaitTask(networks.get("fidonet")), std::nullopt);
  sub.cancel();
}
