// The setting notifiers: a set writes the store at once and publishes; watchers follow; record
// notifiers change one field; blocked senders publish what the store holds.
#include <gtest/gtest.h>

#include "backend/settings/setting_notifiers.h"
#include "testing/async_testing.h"

namespace {

using lw::BlockedSender;
using lw::Json;
using lw::PrefNotifier;
using lw::PrefsStore;
using lw::ProviderContainer;

// A scope whose prefsProvider yields `current`; invalidate(prefsProvider) stands for replacing
// the store.
class NotifierTest : public ::testing::Test {
 protected:
  // Declared before scope, so it is built first and destroyed last; the override in scope reads it
  // through this.
  std::shared_ptr<PrefsStore> current = std::make_shared<PrefsStore>();
  // The override looks at current each time the provider is built, not when the scope is made. A
  // test can therefore assign another store and see it after invalidating prefsProvider.
  ProviderContainer scope{{lw::prefsProvider.overrideWith([this](lw::Ref&) { return current; })}};
  // Reads the raw backend value, past the typed getters, to show the exact form in which a setting
  // is kept. A missing key comes back as a null Json. The reference points into _last, so the next
  // call overwrites what it refers to.
  const Json& stored(const char* key) {
    static Json none;
    _last = current->backend().get(QString::fromLatin1(key)).value_or(none);
    return _last;
  }

 private:
  Json _last;
};

// The store keeps whole numbers while watchers get the double that was set: 20.5 is stored as 21
// but heard as 20.5. The second half replaces the store and checks that the provider follows it.
TEST_F(NotifierTest, TextSizeIsStoredWholeAndPublishedAsGiven) {
  std::vector<double> heard;
  auto s = scope.listen<double>(lw::textSizeProvider, [&](const double& v) { heard.push_back(v); });
  scope.notifier<PrefNotifier<double>>(lw::textSizeProvider).set(20);
  EXPECT_EQ(stored("textsize"), Json(20));
  scope.notifier<PrefNotifier<double>>(lw::textSizeProvider).set(20.5);
  EXPECT_EQ(stored("textsize"), Json(21));  // halves away from zero
  EXPECT_EQ(heard, std::vector<double>({20, 20.5}));

  auto replacement = std::make_shared<PrefsStore>();
  // The new store is filled before it is swapped in, so that the rebuild after invalidate already
  // finds 20 in it.
  lw::testing::runTask(replacement->setTextSize(20));
  current = replacement;
  scope.invalidate(lw::prefsProvider);
  EXPECT_EQ(scope.read(lw::textSizeProvider), 20);
  // The last value heard before the swap was 20.5, so 20 here proves that the listener was told of
  // the replacement and not only that a fresh read sees it.
  EXPECT_EQ(heard.back(), 20);
}

// The effective size is the body size when one is set and the text size otherwise. Listeners hear
// only changes of that result, which is why the list of heard values stays shorter than the number
// of sets.
TEST_F(NotifierTest, TheEffectiveBodySizeFollowsTheTextSizeUntilOneIsSet) {
  std::vector<double> heard;
  auto s = scope.listen<double>(lw::effectiveBodyTextSizeProvider,
                                [&](const double& v) { heard.push_back(v); });
  EXPECT_EQ(scope.read(lw::effectiveBodyTextSizeProvider), 18);
  auto& body = scope.notifier<PrefNotifier<std::optional<double>>>(lw::bodyTextSizeProvider);
  auto& text = scope.notifier<PrefNotifier<double>>(lw::textSizeProvider);
  body.set(14);
  text.set(22);  // the body size holds: nothing changes
  EXPECT_EQ(heard, std::vector<double>({14}));
  // Clearing the body size uncovers the text size of 22 that was set while 14 was hiding it.
  body.set(std::nullopt);
  EXPECT_EQ(stored("body_textsize"), Json());
  EXPECT_EQ(heard, std::vector<double>({14, 22}));
}

// Two fields go straight into the store before the notifier is used. The record read afterwards
// must still hold them, true and 5, beside the interval of 15 changed through the notifier.
TEST_F(NotifierTest, ARecordChangesOneFieldAndKeepsTheOthers) {
  lw::testing::runTask(current->setScheduleEnabled(true));
  lw::testing::runTask(current->setRetryIntervalMinutes(5));
  auto& schedule = scope.notifier<lw::SyncScheduleNotifier>(lw::syncScheduleProvider);
  schedule.setIntervalMinutes(15);
  EXPECT_EQ(scope.read(lw::syncScheduleProvider), (lw::SyncSchedule{true, 15, 5}));
  EXPECT_EQ(stored("sync_interval_minutes"), Json(15));

  auto& sort = scope.notifier<lw::DefaultMessageSortNotifier>(lw::defaultMessageSortProvider);
  // One record is spread over two keys, so a single set has to write both.
  sort.set({true, lw::MessageSortMode::subject});
  EXPECT_EQ(stored("sortby"), Json("subject"));
  EXPECT_EQ(stored("sortorder"), Json(true));

  auto& face = scope.notifier<lw::BodyTypefaceNotifier>(lw::bodyTypefaceProvider);
  // The family is set while another font may still be chosen; picking custom afterwards must not
  // lose it.
  face.setCustomFamily(QStringLiteral("Iosevka"));
  face.setFont(lw::BodyFont::custom);
  EXPECT_EQ(scope.read(lw::bodyTypefaceProvider).toString(),
            QStringLiteral("BodyTypeface(custom, Iosevka)"));
}

TEST_F(NotifierTest, ACredentialWriteLeavesTheUploadRecordAndItsWatchersAlone) {
  int rebuilds = 0;
  // Watches the upload record and counts its own builds, which makes a needless publication of the
  // record visible as an extra rebuild.
  const lw::Provider<QString> hostLabel{
      "hostLabel", [&](lw::Ref& ref) {
        ++rebuilds;
        return lw::enumName(ref.watch(lw::uploadHostProvider).kind);
      }};
  // Listening builds hostLabel for the first time. That is the single rebuild still expected after
  // the key has been written.
  auto s = scope.listen<QString>(hostLabel, [](const QString&) {});
  auto& upload = scope.notifier<lw::UploadHostNotifier>(lw::uploadHostProvider);
  // The setter hands back the key, and the store has it at once, but the watched record does not
  // change.
  EXPECT_EQ(upload.setPostimagesApiKey(QStringLiteral("KEY")), QStringLiteral("KEY"));
  EXPECT_EQ(current->uploadPostimagesApiKey(), QStringLiteral("KEY"));
  EXPECT_EQ(rebuilds, 1);
  // The counterpart: a change of kind is part of the record, so the same watcher must rebuild.
  upload.setKind(lw::UploadHostKind::postimages);
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(scope.read(hostLabel), QStringLiteral("postimages"));
}

// Two senders are the same when their names match without regard to case and their addresses are
// equal. Blocking a known sender again keeps the first spelling and adds nothing. Unblocking uses
// the same comparison, so JOE fido removes the entry stored as Joe Fido.
TEST_F(NotifierTest, BlockingPublishesWhatTheStoreHolds) {
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  blocked.block({QStringLiteral("Joe Fido"), QStringLiteral("2:5020/1")});
  blocked.block({QStringLiteral("joe FIDO"), QStringLiteral("2:5020/1")});  // the same sender
  EXPECT_EQ(scope.read(lw::blockedSendersProvider).size(), 1);
  blocked.block({QStringLiteral("joe FIDO"), QStringLiteral("2:5020/2")});  // another address
  // The bar separates the parts of a stored line, so one inside a name is turned into a space;
  // outer spaces are trimmed. The published entry shows the cleaned name too, not the one passed
  // in.
  blocked.block({QStringLiteral(" Bar|Baz "), QString()});
  EXPECT_EQ(current->blockedSenders(),
            QStringList({"v1|Joe Fido|2:5020/1", "v1|joe FIDO|2:5020/2", "v1|Bar Baz|"}));
  EXPECT_EQ(scope.read(lw::blockedSendersProvider).last(),
            (BlockedSender{QStringLiteral("Bar Baz"), QString()}));
  blocked.unblock({QStringLiteral("JOE fido"), QStringLiteral("2:5020/1")});
  EXPECT_EQ(current->blockedSenders(), QStringList({"v1|joe FIDO|2:5020/2", "v1|Bar Baz|"}));
}

// The list holds at most 500 senders and new ones go to the end. With s1 to s500 stored, blocking
// s501 pushes out s1, and both the published list and the store then begin with s2.
TEST_F(NotifierTest, TheFiveHundredAndFirstSenderDropsTheOldest) {
  QStringList lines;
  for (int i = 1; i <= 500; ++i) lines << QStringLiteral("v1|s%1|").arg(i);
  lw::testing::runTask(current->setBlockedSenders(lines));
  auto& blocked = scope.notifier<lw::BlockedSendersNotifier>(lw::blockedSendersProvider);
  blocked.block({QStringLiteral("s501"), QString()});
  const auto published = scope.read(lw::blockedSendersProvider);
  ASSERT_EQ(published.size(), 500);
  EXPECT_EQ(published.first().name, QStringLiteral("s2"));
  EXPECT_EQ(published.last().name, QStringLiteral("s501"));
  EXPECT_EQ(current->blockedSenders().first(), QStringLiteral("v1|s2|"));
}

TEST_F(NotifierTest, TogglingTheHeaderTwiceLeavesItAsItWas) {
  auto& header = scope.notifier<lw::ExpandedHeaderNotifier>(lw::expandedHeaderProvider);
  header.toggle();
  EXPECT_EQ(stored("expanded_header"), Json(true));
  EXPECT_TRUE(scope.read(lw::expandedHeaderProvider));
  // Going back writes an explicit false; the key is not removed.
  header.toggle();
  EXPECT_EQ(stored("expanded_header"), Json(false));
  EXPECT_FALSE(scope.read(lw::expandedHeaderProvider));
}

// Each server id gets its own provider and its own key, with the id as suffix. Reading the flag of
// server 2 yields the default and stores nothing, so the only key left is that of server 1.
TEST_F(NotifierTest, PerServerNotifiersAreIndependent) {
  using Flag = lw::ServerPrefNotifier<bool>;
  scope.notifier<Flag>(lw::unreadGroupsOnlyProvider(1)).set(true);
  EXPECT_TRUE(scope.read(lw::unreadGroupsOnlyProvider(1)));
  EXPECT_FALSE(scope.read(lw::unreadGroupsOnlyProvider(2)));
  EXPECT_EQ(current->backend().keys(), QStringList({"unread_groups_only_1"}));
  EXPECT_EQ(lw::unreadGroupsOnlyProvider(2).name(), QStringLiteral("unreadGroupsOnly(2)"));
}

TEST_F(NotifierTest, LaunchTargetNothingRemovesBothKeys) {
  // Written through the backend before the provider is first read, so that the launch target is
  // built from an existing key.
  lw::testing::runTask(current->backend().setInt(QStringLiteral("launch_group"), 4));
  using Launch = PrefNotifier<std::optional<lw::LaunchTarget>>;
  EXPECT_EQ(scope.read(lw::launchTargetProvider), lw::LaunchTarget::group(4));
  scope.notifier<Launch>(lw::launchTargetProvider).set(std::nullopt);
  EXPECT_EQ(scope.read(lw::launchTargetProvider), std::nullopt);
  // Setting no target takes the key out of the store altogether, so no null value stays behind.
  EXPECT_TRUE(current->backend().keys().isEmpty());
}

// Each set publishes before the next one starts, so neither value is skipped or merged with the
// other, and the later write is the one that remains.
TEST_F(NotifierTest, TwoSetsInARowPublishInOrderAndTheStoreKeepsTheSecond) {
  QStringList heard;
  auto s =
      scope.listen<QString>(lw::listDatePatternProvider, [&](const QString& v) { heard << v; });
  auto& pattern = scope.notifier<PrefNotifier<QString>>(lw::listDatePatternProvider);
  pattern.set(QStringLiteral(" dd.MM "));
  pattern.set(QStringLiteral("yyyy"));
  EXPECT_EQ(heard, QStringList({" dd.MM ", "yyyy"}));  // published as given
  EXPECT_EQ(current->listDatePattern(), QStringLiteral("yyyy"));
}

}  // namespace
