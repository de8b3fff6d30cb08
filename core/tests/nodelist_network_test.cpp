// The nodelist network's copies: configuration against installed state, source changes, installs,
// checks, and fresh generations.
#include <QDateTime>
#include <gtest/gtest.h>

#include "core/model/nodelist_network.h"
#include "testing/qt_printers.h"

using lw::NodelistCheckRecord;
using lw::NodelistInstalledFrom;
using lw::NodelistInstallState;
using lw::NodelistNetwork;
using lw::NodelistSourceKind;

namespace nodelist_network_test_detail {

// Times are counted in milliseconds since the epoch, so 1000, 2000 and 3000 give three distinct
// instants that compare exactly and do not depend on when the test runs.
QDateTime at(qint64 millis) {
  return QDateTime::fromMSecsSinceEpoch(millis);
}

// A network with every field set to something other than its default.
NodelistNetwork installed() {
  // A field left at its default could not show whether a copy kept it or reset it. The tests below
  // repeat these values as literals (300 entries, 5 failures, "timed out"), so a change here has
  // to be made there too.
  NodelistNetwork::Fields f;
  f.domain = "fsxnet";
  f.displayName = "fsxNet";
  f.defaultZone = 21;
  f.defaultZoneExplicit = true;
  f.charset = "CP866";
  f.aliases = {"fsx"};
  f.acceptCrcMismatch = true;
  f.enabled = false;
  f.sourceKind = NodelistSourceKind::url;
  f.sourceUrl = "https://example.org/fsx.json";
  f.autoUpdate = false;
  f.currentFile = "fsxnet.123";
  f.displayFilename = "FSXNET.123";
  f.issueYear = 2025;
  f.issueDay = 123;
  f.issueDate = "2025-05-03";
  f.issueUnverified = true;
  f.issueBaselineReset = true;
  f.declaredCrc = 4321;
  f.crcOk = false;
  f.entryCount = 300;
  f.problemCount = 2;
  f.zones = {21};
  f.etag = "\"e1\"";
  f.sha256 = "ab12";
  f.size = 9000;
  f.installedFrom = NodelistInstalledFrom::url;
  f.lastAttemptAt = at(1000);
  f.lastCheckAt = at(2000);
  f.lastSuccessAt = at(3000);
  f.failureCount = 5;
  f.lastError = "timed out";
  // Tests expect 40 where a copy keeps the generation and 41 where it bumps it.
  f.generation = 40;
  return NodelistNetwork(f);
}

}  // namespace nodelist_network_test_detail

using namespace nodelist_network_test_detail;

TEST(NodelistNetworkTest, ANewNetworkHasTheDefaultsOfTheTable) {
  NodelistNetwork::Fields f;
  f.domain = "x";
  const NodelistNetwork n(f);
  EXPECT_EQ(n.charset(), "CP437");
  EXPECT_TRUE(n.enabled());
  EXPECT_TRUE(n.autoUpdate());
  EXPECT_FALSE(n.defaultZoneExplicit());
  EXPECT_EQ(n.sourceKind(), NodelistSourceKind::url);
  EXPECT_EQ(n.generation(), 0);
}

// Each number must exceed the one before, even when the clock has not moved between two calls.
// With the clock still at T and T already handed out, the next call gives T + 1.
TEST(NodelistNetworkTest, GenerationsGrowStrictlyAndFollowTheClock) {
  // Read before the first call, so the lower bound holds even if the clock ticks in between.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  qint64 last = NodelistNetwork::newGeneration();
  EXPECT_GE(last, before);
  int sameMillisecond = 0;
  for (int i = 0; i < 2000; ++i) {
    const qint64 next = NodelistNetwork::newGeneration();
    ASSERT_GT(next, last);
    // A step of exactly one is what a tie on the clock produces. Counting these steps shows that
    // the loop really met that case and not just a moving clock.
    if (next == last + 1) ++sameMillisecond;
    last = next;
  }
  EXPECT_GT(sameMillisecond, 0) << "calls within one millisecond step by one";
  // If all 2001 calls fell into one millisecond T, the first would give T and the last T + 2000,
  // still under this bound. The numbers may run ahead of the clock, but by no more than the calls
  // made.
  EXPECT_LE(last, QDateTime::currentMSecsSinceEpoch() + 2001);
}

// The argument supplies the configuration as a whole; the receiver supplies its domain, the
// installed state and the generation.
TEST(NodelistNetworkTest, SavingConfigurationKeepsInstalledStateAndGeneration) {
  const NodelistNetwork stored = installed();
  // Charset, CRC tolerance, enabled, auto-update and address are left unset on purpose. Their
  // defaults replace the stored values, so CP866 becomes CP437: an unset field does not mean "keep
  // the stored one", as it does in copyWith.
  NodelistNetwork::Fields edited;
  edited.domain = "other";
  edited.displayName = "Renamed";
  edited.defaultZone = 3;
  edited.aliases = {"a", "b"};
  edited.sourceKind = NodelistSourceKind::file;
  // The generation, entry count and etag are not configuration. They are given here only to show
  // that the copy ignores them and stays at 40, 300 and the stored etag.
  edited.generation = 7;
  edited.entryCount = 1;
  edited.etag = "\"new\"";
  const NodelistNetwork merged = stored.withConfigFrom(NodelistNetwork(edited));

  // The domain is not editable this way: "other" is dropped.
  EXPECT_EQ(merged.domain(), "fsxnet");
  EXPECT_EQ(merged.displayName(), "Renamed");
  EXPECT_EQ(merged.defaultZone(), 3);
  EXPECT_FALSE(merged.defaultZoneExplicit());
  EXPECT_EQ(merged.charset(), "CP437");
  EXPECT_EQ(merged.aliases(), QStringList({"a", "b"}));
  EXPECT_FALSE(merged.acceptCrcMismatch());
  EXPECT_TRUE(merged.enabled());
  EXPECT_EQ(merged.sourceKind(), NodelistSourceKind::file);
  EXPECT_EQ(merged.sourceUrl(), std::nullopt);
  EXPECT_TRUE(merged.autoUpdate());
  EXPECT_EQ(merged.currentFile(), stored.currentFile());
  EXPECT_EQ(merged.entryCount(), 300);
  EXPECT_EQ(merged.etag(), stored.etag());
  EXPECT_EQ(merged.lastCheckAt(), stored.lastCheckAt());
  EXPECT_EQ(merged.failureCount(), 5);
  EXPECT_EQ(merged.generation(), 40);
  // bumped() adds one to the stored number, while withGeneration() sets the given one as it is,
  // even when it is lower, as 9 is against 40.
  EXPECT_EQ(merged.bumped().generation(), 41);
  EXPECT_EQ(merged.withGeneration(9).generation(), 9);
  EXPECT_EQ(stored.displayName(), "fsxNet") << "the receiver stays as it was";
}

TEST(NodelistNetworkTest, SourceDiffersOnKindOrAddress) {
  struct Case {
    NodelistSourceKind kind;
    std::optional<QString> url;
    bool differs;
  };
  // The rows are, in order: same kind and address, only the kind changed, only the address
  // changed, and the address removed. A missing address counts as different from a present one.
  const Case cases[] = {
      {NodelistSourceKind::url, QString("https://example.org/fsx.json"), false},
      {NodelistSourceKind::file, QString("https://example.org/fsx.json"), true},
      {NodelistSourceKind::url, QString("https://example.org/other.json"), true},
      {NodelistSourceKind::url, std::nullopt, true},
  };
  const NodelistNetwork stored = installed();
  for (const Case& c : cases) {
    NodelistNetwork::Fields f = stored.fields();
    f.sourceKind = c.kind;
    f.sourceUrl = c.url;
    // The name differs in every row, so the first row, which expects no difference, proves that
    // other configuration is not compared.
    f.displayName = "changed, but no source";
    EXPECT_EQ(stored.sourceDiffers(NodelistNetwork(f)), c.differs)
        << c.url.value_or("<none>").toStdString();
    // The comparison has to give the same answer from either side.
    EXPECT_EQ(NodelistNetwork(f).sourceDiffers(stored), c.differs);
  }
}

TEST(NodelistNetworkTest, ASourceChangeForgetsTheDownloadButKeepsTheInstalledList) {
  NodelistNetwork::Fields f = installed().fields();
  // The fixture sets this flag already. Without clearing it first, the next expectation would pass
  // even if the source change did not set it.
  f.issueBaselineReset = false;
  const NodelistNetwork changed = NodelistNetwork(f).afterSourceChange();
  EXPECT_TRUE(changed.issueBaselineReset());
  // An etag, hash and size describe what the former source delivered, so they must not be held
  // against a download from another one. The failure count and error go with them.
  EXPECT_EQ(changed.etag(), std::nullopt);
  EXPECT_EQ(changed.sha256(), std::nullopt);
  EXPECT_EQ(changed.size(), std::nullopt);
  EXPECT_EQ(changed.failureCount(), 0);
  EXPECT_EQ(changed.lastError(), std::nullopt);
  EXPECT_EQ(changed.generation(), 41);
  // The installed list stays in use until another replaces it, so its file, issue, entry count and
  // origin remain, as do the times of the last attempt and success.
  EXPECT_EQ(changed.currentFile(), "fsxnet.123");
  EXPECT_EQ(changed.issueDay(), 123);
  EXPECT_EQ(changed.issueDate(), "2025-05-03");
  EXPECT_EQ(changed.entryCount(), 300);
  EXPECT_EQ(changed.installedFrom(), NodelistInstalledFrom::url);
  EXPECT_EQ(changed.lastAttemptAt(), at(1000));
  EXPECT_EQ(changed.lastSuccessAt(), at(3000));
  // The call only resets state. The new address has to be set by another copy, such as
  // withConfigFrom or copyWith.
  EXPECT_EQ(changed.sourceUrl(), "https://example.org/fsx.json");
}

TEST(NodelistNetworkTest, CopyWithChangesConfigurationOnly) {
  const NodelistNetwork n = installed();
  // Here an unset field keeps the stored value, so the charset stays CP866.
  NodelistNetwork::Changes c;
  c.displayName = "New name";
  c.enabled = true;
  c.sourceUrl = "https://example.org/ignored.json";
  // Because an absent address means "unchanged", removing it needs a flag of its own. Both are set
  // here to fix which one wins.
  c.clearSourceUrl = true;
  const NodelistNetwork copy = n.copyWith(c);
  EXPECT_EQ(copy.displayName(), "New name");
  EXPECT_TRUE(copy.enabled());
  EXPECT_EQ(copy.sourceUrl(), std::nullopt) << "clearing wins over a given address";
  EXPECT_EQ(copy.charset(), "CP866");
  EXPECT_EQ(copy.domain(), "fsxnet");
  EXPECT_EQ(copy.etag(), n.etag());
  // Changing the configuration does not bump the generation, not even when the source address
  // changes.
  EXPECT_EQ(copy.generation(), 40);

  NodelistNetwork::Changes url;
  url.sourceUrl = "https://example.org/b.json";
  url.sourceKind = NodelistSourceKind::file;
  EXPECT_EQ(n.copyWith(url).sourceUrl(), "https://example.org/b.json");
  EXPECT_EQ(n.copyWith(url).sourceKind(), NodelistSourceKind::file);
  EXPECT_EQ(n.copyWith({}).sourceUrl(), n.sourceUrl());
}

TEST(NodelistNetworkTest, AnInstallReplacesTheInstalledFieldsAndResetsWhatItIsNotAskedToKeep) {
  const NodelistNetwork n = installed();
  // The display filename, issue date, CRC values, etag, hash and size are left out, so that the
  // copy has to clear the values of the list installed before.
  NodelistInstallState s;
  s.currentFile = "fsxnet.200";
  s.issueYear = 2025;
  s.issueDay = 200;
  s.entryCount = 310;
  s.zones = {21, 22};
  s.installedFrom = NodelistInstalledFrom::file;
  s.lastSuccessAt = at(9000);
  const NodelistNetwork plain = n.withInstallState(s);
  EXPECT_EQ(plain.currentFile(), "fsxnet.200");
  EXPECT_EQ(plain.displayFilename(), std::nullopt) << "an absent value clears the field";
  EXPECT_EQ(plain.issueDate(), std::nullopt);
  EXPECT_FALSE(plain.issueUnverified());
  EXPECT_EQ(plain.declaredCrc(), std::nullopt);
  EXPECT_EQ(plain.crcOk(), std::nullopt);
  EXPECT_EQ(plain.problemCount(), 0);
  EXPECT_EQ(plain.zones(), QList<qint64>({21, 22}));
  EXPECT_EQ(plain.etag(), std::nullopt);
  EXPECT_EQ(plain.sha256(), std::nullopt);
  EXPECT_EQ(plain.size(), std::nullopt);
  EXPECT_EQ(plain.installedFrom(), NodelistInstalledFrom::file);
  // The baseline flag, failure count and error are reset unless the state asks to keep them; the
  // generation is the reverse and moves only on request.
  EXPECT_FALSE(plain.issueBaselineReset());
  EXPECT_EQ(plain.failureCount(), 0);
  EXPECT_EQ(plain.lastError(), std::nullopt);
  EXPECT_EQ(plain.lastAttemptAt(), at(1000));
  EXPECT_EQ(plain.lastCheckAt(), at(2000)) << "an absent time keeps the stored one";
  EXPECT_EQ(plain.lastSuccessAt(), at(9000));
  EXPECT_EQ(plain.generation(), 40);
  EXPECT_EQ(plain.displayName(), "fsxNet");
  EXPECT_EQ(plain.sourceUrl(), n.sourceUrl());

  s.keepBaselineReset = true;
  s.keepFailures = true;
  s.bumpGeneration = true;
  s.lastCheckAt = at(8000);
  // This starts from n again, not from plain, where the failures and the baseline flag are already
  // gone and there would be nothing left to keep.
  const NodelistNetwork kept = n.withInstallState(s);
  EXPECT_TRUE(kept.issueBaselineReset());
  EXPECT_EQ(kept.failureCount(), 5);
  EXPECT_EQ(kept.lastError(), "timed out");
  EXPECT_EQ(kept.lastCheckAt(), at(8000));
  EXPECT_EQ(kept.generation(), 41);
}

TEST(NodelistNetworkTest, ACheckWritesOnlyWhatItGives) {
  const NodelistNetwork n = installed();
  // With the replace flag set and no error text, the stored error is removed. The failure count
  // was not given and stays at 5, so a caller that wants both cleared must give both.
  NodelistCheckRecord clearError;
  clearError.replaceError = true;
  const NodelistNetwork cleared = n.withCheck(clearError);
  EXPECT_EQ(cleared.lastError(), std::nullopt);
  EXPECT_EQ(cleared.failureCount(), 5);
  EXPECT_EQ(cleared.etag(), n.etag());
  EXPECT_EQ(cleared.lastAttemptAt(), at(1000));
  EXPECT_EQ(cleared.lastCheckAt(), at(2000));
  EXPECT_EQ(cleared.generation(), 40);

  NodelistCheckRecord full;
  full.attemptAt = at(5000);
  full.checkAt = at(6000);
  full.replaceEtag = true;
  full.etag = "\"e2\"";
  // The text alone has no effect: the error and the etag are each written only when their replace
  // flag is set, which is how "no change" and "none" are told apart.
  full.error = "ignored without replaceError";
  // Zero is a given value, not an absent one, so the count goes from 5 to 0.
  full.failureCount = 0;
  const NodelistNetwork checked = n.withCheck(full);
  EXPECT_EQ(checked.lastAttemptAt(), at(5000));
  EXPECT_EQ(checked.lastCheckAt(), at(6000));
  EXPECT_EQ(checked.etag(), "\"e2\"");
  EXPECT_EQ(checked.lastError(), "timed out");
  EXPECT_EQ(checked.failureCount(), 0);
  EXPECT_EQ(checked.lastSuccessAt(), at(3000));
  EXPECT_EQ(checked.currentFile(), n.currentFile());

  // replaceEtag is still set from above, so the missing value is written as none.
  full.etag.reset();
  EXPECT_EQ(n.withCheck(full).etag(), std::nullopt) << "a replaced etag may become none";
}

TEST(NodelistNetworkTest, NormalizeDomainTurnsUserTextIntoADomainOrNothing) {
  struct Case {
    const char* text;
    std::optional<QString> domain;
  };
  // Outer blanks are trimmed and letters lower-cased before the result is returned. 32 characters
  // pass and 33 do not, and a hyphen may not stand at either end. Windows device names are
  // refused, also in capitals or before a dot, but com10 is not one of them and passes.
  const Case cases[] = {
      {"  FidoNet \t", QString("fidonet")},
      {"a", QString("a")},
      {"fsx_net", QString("fsx_net")},
      {"com10", QString("com10")},
      {"amiga.net-2", QString("amiga.net-2")},
      {"-fido", std::nullopt},
      {"fido-", std::nullopt},
      {"fido net", std::nullopt},
      {"abcdefghijklmnopqrstuvwxyz0123456", std::nullopt},  // 33 characters
      {"abcdefghijklmnopqrstuvwxyz012345", QString("abcdefghijklmnopqrstuvwxyz012345")},
      {"com1", std::nullopt},
      {"LPT9", std::nullopt},
      {"nul.anything", std::nullopt},
      {"fido/net", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NodelistNetwork::normalizeDomain(QString::fromUtf8(c.text)), c.domain) << c.text;
}

TEST(NodelistNetworkTest, TheDefaultSourceIsTheDomainsLatestManifestOnTheDistributionHost) {
  // The host macro is joined with its neighbours at compile time, so it has to expand to a string
  // literal.
  EXPECT_EQ(NodelistNetwork::defaultSourceUrl("fsxnet"),
            "https://" LARKWING_NODELIST_HOST "/nodelist/fsxnet/latest.json");
}

TEST(NodelistNetworkTest, StoredRowsMayCarryTheRequestAndFileEchoSourceKinds) {
  NodelistNetwork::Fields f = installed().fields();
  f.sourceKind = NodelistSourceKind::fileecho;
  const NodelistNetwork n(f);
  EXPECT_EQ(lw::enumName(n.sourceKind()), "fileecho");
  EXPECT_EQ(lw::enumName(NodelistSourceKind::freq), "freq");
  // The network serves as its own configuration here: a save must carry this kind through and not
  // fall back to url.
  EXPECT_EQ(n.withConfigFrom(n).sourceKind(), NodelistSourceKind::fileecho) << "read as stored";
}
