// The settings store: defaults and validity rules read from raw stored values, the legacy keys,
// the bounded lists, export and import, the upload credentials and the settings file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/settings/prefs_store.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace {

using lw::Json;
using lw::LaunchTarget;
using lw::PrefsStore;
using lw::testing::runTask;

// A store over an in-memory backend that also holds foreign kinds (nested lists, objects).
class ForeignBackend final : public lw::PrefsBackend {
 public:
  // Takes the values as they are, without any check of their kinds, which is the reason for having
  // this class beside the memory backend.
  explicit ForeignBackend(Json values) : _values(std::move(values)) {}
  // The pointer leads into _values, so it holds only until the next put or remove. A missing key
  // gives a null pointer, while a stored JSON null gives a pointer to that null.
  const Json* find(const QString& key) const override {
    auto it = _values.find(key.toStdString());
    if (it == _values.end()) return nullptr;
    return &*it;
  }
  // The keys come in the iteration order of _values, and several tests below compare that order
  // too.
  QStringList keys() const override {
    QStringList out;
    for (auto it = _values.begin(); it != _values.end(); ++it)
      out << QString::fromStdString(it.key());
    return out;
  }
  // Erasing by key does nothing when the key is missing, so clearing code may remove keys it has
  // not looked up first.
  QCoro::Task<> remove(const QString& key) override {
    _values.erase(key.toStdString());
    co_return;
  }

 protected:
  // The value is stored as soon as the coroutine body runs, with no delayed save to wait for.
  QCoro::Task<> put(const QString& key, Json value) override {
    _values[key.toStdString()] = std::move(value);
    co_return;
  }

 private:
  Json _values;
};

// Puts raw stored values under a store without going through its setters. This is how the tests
// reach values the setters would refuse or change. Malformed JSON throws here, so a typing error
// cannot pass as an empty store.
PrefsStore storeOver(const char* json) {
  return PrefsStore(std::make_unique<ForeignBackend>(Json::parse(json)));
}

// Pins every default in one place. A changed default alters the behaviour for every user who has
// not set that key, so it should fail here first.
TEST(PrefsStoreDefaults, AnEmptyStoreReadsEveryDefault) {
  PrefsStore p;
  EXPECT_EQ(p.language(), lw::AppLanguageChoice::system);
  EXPECT_EQ(p.theme(), lw::WendrickThemeKind::white);
  EXPECT_EQ(p.customTheme(), std::nullopt);
  EXPECT_FALSE(p.onboardingDone());
  EXPECT_FALSE(p.ugcTermsAccepted());
  EXPECT_EQ(p.launchTarget(), std::nullopt);
  EXPECT_TRUE(p.sendImmediately());
  EXPECT_TRUE(p.confirmLinks());
  EXPECT_FALSE(p.scheduleEnabled());
  EXPECT_EQ(p.syncIntervalMinutes(), 30);
  EXPECT_EQ(p.retryIntervalMinutes(), 0);
  EXPECT_FALSE(p.backgroundSyncEnabled());
  EXPECT_FALSE(p.notificationsEnabled());
  // The explicit reading tells "not chosen yet" from a stored false, which the plain getter above
  // cannot do.
  EXPECT_EQ(p.notificationsEnabledExplicit(), std::nullopt);
  EXPECT_EQ(p.purgePeriodHours(), 12);
  EXPECT_EQ(p.purgePeriod(), std::chrono::hours(12));
  EXPECT_FALSE(p.logShowDebug());
  EXPECT_EQ(p.sortMode(), lw::MessageSortMode::thread);
  EXPECT_FALSE(p.sortDescending());
  EXPECT_TRUE(p.showRead());
  EXPECT_EQ(p.entryAnchor(), lw::GroupEntryAnchor::firstNew);
  EXPECT_EQ(p.layout(), lw::MessagesLayout::automatic);
  EXPECT_EQ(p.messageCounterPlacement(), lw::MessageCounterPlacement::bottom);
  EXPECT_FALSE(p.replyToSelf());
  EXPECT_FALSE(p.repairMojibake());
  EXPECT_FALSE(p.expandedHeader());
  EXPECT_FALSE(p.pinHeader());
  EXPECT_TRUE(p.ansiArt());
  EXPECT_FALSE(p.reflowBody());
  EXPECT_TRUE(p.messageFooterBand());
  EXPECT_TRUE(p.processUue());
  EXPECT_FALSE(p.showInlineImages());
  // Nullopt means the user has not moved the split, so the layout can choose its own fraction.
  EXPECT_EQ(p.splitListFraction(), std::nullopt);
  EXPECT_EQ(p.splitListFractionVertical(), std::nullopt);
  EXPECT_EQ(p.textSize(), 18);
  EXPECT_EQ(p.bodyTextSize(), std::nullopt);
  EXPECT_EQ(p.bodyFont(), lw::BodyFont::bundledMono);
  EXPECT_EQ(p.bodyFontFamily(), QString());
  EXPECT_EQ(p.headerLabelStyle(), lw::HeaderLabelStyle::regular);
  EXPECT_FALSE(p.groupListCompact());
  EXPECT_FALSE(p.groupCountersShowRead());
  EXPECT_EQ(p.dateStyle(), lw::DateStyle::dayMonth);
  EXPECT_EQ(p.listDatePattern(), QStringLiteral("dd/MM/yy HH:mm"));
  EXPECT_EQ(p.headerDatePattern(), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  EXPECT_EQ(p.replyRe(), lw::ReplyReMode::off);
  EXPECT_TRUE(p.replyInParentCharset());
  EXPECT_TRUE(p.quoteUnwrap());
  EXPECT_EQ(p.wrapLineSize(), 72);
  EXPECT_EQ(p.overquotingThreshold(), 4);
  EXPECT_EQ(p.overquotingAction(), lw::OverquotingAction::ask);
  EXPECT_TRUE(p.composeSwipeAnimation());
  EXPECT_FALSE(p.composeFooterExpanded());
  EXPECT_TRUE(p.spellCheck());
  // No stored languages is a different state from an empty list of them; the reading of string
  // lists is tested on this below.
  EXPECT_EQ(p.spellCheckLanguages(), std::nullopt);
  EXPECT_TRUE(p.spellLearnedWords().isEmpty());
  EXPECT_EQ(p.uploadHost(), lw::UploadHostKind::catbox);
  EXPECT_EQ(p.uploadCustomUrl(), QString());
  EXPECT_EQ(p.uploadPostimagesApiKey(), QString());
  EXPECT_EQ(p.uploadImagebanClientId(), QString());
  EXPECT_EQ(p.uploadImagebanSecretKey(), QString());
  EXPECT_TRUE(p.uploadHistory().isEmpty());
  EXPECT_EQ(p.nodelistCheckHours(), 0);
  EXPECT_EQ(p.nodelistHistorySite(), lw::NodelistHistorySite::communitySite);
  EXPECT_EQ(p.nodelistHistoryCustomUrl(), QString());
  EXPECT_TRUE(p.scoringEnabled());
  EXPECT_TRUE(p.scoringSkipNegative());
  EXPECT_EQ(p.scoringUnreadAction(), lw::ScoreUnreadAction::ask);
  EXPECT_TRUE(p.blockedSenders().isEmpty());
  EXPECT_TRUE(p.volumeNav());
  EXPECT_TRUE(p.volumePageScroll());
  EXPECT_EQ(p.volumeShortUp(), lw::VolumeNavAction::prevArticle);
  EXPECT_EQ(p.volumeShortDown(), lw::VolumeNavAction::nextUnread);
  EXPECT_EQ(p.volumeLongUp(), lw::VolumeNavAction::firstArticle);
  EXPECT_EQ(p.volumeLongDown(), lw::VolumeNavAction::lastArticle);
  EXPECT_EQ(p.desktopShell(), std::nullopt);
  EXPECT_EQ(p.desktopShellSelection(), std::nullopt);
  EXPECT_EQ(p.desktopWindow(), std::nullopt);
  EXPECT_EQ(p.shareTargetServer(), std::nullopt);
  EXPECT_EQ(p.shareTargetGroup(), std::nullopt);
  // These keys are kept per group or server number, and an unknown number reads as unset.
  EXPECT_EQ(p.lastReadMessage(3), std::nullopt);
  EXPECT_FALSE(p.showInvisibleGroups(3));
  EXPECT_FALSE(p.unreadGroupsOnly(3));
  EXPECT_TRUE(p.backend().keys().isEmpty());  // reading never writes a default back
}

// Each value here has a kind its getter does not accept. The getter must return the default
// instead of converting or throwing.
TEST(PrefsStoreReading, AValueOfTheWrongKindReadsAsTheDefault) {
  // The near misses matter most: 0 is not false, 15.0 is not an integer, and "12" is not a number.
  // So sync_interval_minutes reads as 30, not 15.
  auto p = storeOver(R"({"textsize": "big", "send_immediately": 0, "sync_interval_minutes": 15.0,
      "split_list_fraction": 1, "language": 3, "body_font_family": ["x"], "spell_check": "no",
      "lastread_7": "12", "purge_period": true})");
  EXPECT_EQ(p.textSize(), 18);
  EXPECT_TRUE(p.sendImmediately());
  EXPECT_EQ(p.syncIntervalMinutes(), 30);
  EXPECT_EQ(p.splitListFraction(), std::nullopt);  // an integer is not a double
  EXPECT_EQ(p.language(), lw::AppLanguageChoice::system);
  EXPECT_EQ(p.bodyFontFamily(), QString());
  EXPECT_TRUE(p.spellCheck());
  EXPECT_EQ(p.lastReadMessage(7), std::nullopt);
  EXPECT_EQ(p.purgePeriodHours(), 12);
}

TEST(PrefsStoreReading, EnumNamesMatchExactlyCaseIncluded) {
  struct Case {
    const char* stored;
    lw::MessagesLayout expected;
  };
  // A value that differs by case or by one leading space is unknown and gives the default. The
  // stored name of the automatic layout is "auto", not the name of its constant.
  const Case cases[] = {{"listOnly", lw::MessagesLayout::listOnly},
                        {"listonly", lw::MessagesLayout::automatic},
                        {"LISTONLY", lw::MessagesLayout::automatic},
                        {"auto", lw::MessagesLayout::automatic},
                        {"verticalSplit", lw::MessagesLayout::verticalSplit},
                        {" verticalSplit", lw::MessagesLayout::automatic},
                        {"", lw::MessagesLayout::automatic}};
  for (const Case& c : cases) {
    PrefsStore p;
    // The name is written straight to the backend, since the setter takes an enum value and could
    // not store a wrong name.
    runTask(p.backend().setString(QStringLiteral("layouttype"), QString::fromUtf8(c.stored)));
    EXPECT_EQ(p.layout(), c.expected) << c.stored;
  }
  PrefsStore p;
  runTask(p.setReplyRe(lw::ReplyReMode::numeric));
  // The setter must write the same names the getter accepts, or a setting would be lost at the
  // next start.
  EXPECT_EQ(p.backend().get(QStringLiteral("reply_re")), Json("numeric"));
  EXPECT_EQ(p.replyRe(), lw::ReplyReMode::numeric);
  runTask(p.setLayout(lw::MessagesLayout::automatic));
  EXPECT_EQ(p.backend().get(QStringLiteral("layouttype")), Json("auto"));
}

TEST(PrefsStoreReading, StringListsKeepOnlyTheirStrings) {
  // Mixed lists keep their strings in order: 1, null and the nested list drop out and a, b and d
  // remain. A value that is not a list at all reads as empty.
  auto p = storeOver(R"({"spell_learned_words": ["a", 1, "b", null, ["c"], "d"],
      "blocked_senders": "v1|x|", "upload_history": {"a": "b"}, "spell_check_languages": 5})");
  EXPECT_EQ(p.spellLearnedWords(), QStringList({"a", "b", "d"}));
  EXPECT_TRUE(p.blockedSenders().isEmpty());
  EXPECT_TRUE(p.uploadHistory().isEmpty());
  // A set key is a choice even when it holds no strings.
  EXPECT_EQ(p.spellCheckLanguages(), QStringList());
  QStringList copy = p.spellLearnedWords();
  copy << "e";
  EXPECT_EQ(p.spellLearnedWords().size(), 3);  // callers get their own copy
}

// The two sizes treat a value out of range differently. The general size is pulled to the nearest
// limit, while the body size is dropped and reads as unset.
TEST(PrefsStoreReading, TextSizesStayWithinTwelveToTwentyEight) {
  struct Case {
    const char* json;
    int textSize;
    std::optional<int> body;
  };
  // For example, 400 becomes 28 while a body size of 29 becomes nullopt. The limits 12 and 28
  // themselves are valid, and 20.0 is of the wrong kind, so it gives the default 18.
  const Case cases[] = {
      {R"({"textsize": 5, "body_textsize": 11})", 12, std::nullopt},
      {R"({"textsize": 12, "body_textsize": 12})", 12, 12},
      {R"({"textsize": 28, "body_textsize": 28})", 28, 28},
      {R"({"textsize": 400, "body_textsize": 29})", 28, std::nullopt},
      {R"({"textsize": -3, "body_textsize": 20})", 12, 20},
      {R"({"textsize": 20.0, "body_textsize": 14.0})", 18, std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = storeOver(c.json);
    EXPECT_EQ(p.textSize(), c.textSize) << c.json;
    EXPECT_EQ(p.bodyTextSize(), c.body) << c.json;
  }
  PrefsStore imported;  // an import is read through the same rule
  runTask(imported.importAll(Json::parse(R"({"textsize": 90})")));
  EXPECT_EQ(imported.textSize(), 28);
}

TEST(PrefsStoreReading, SmallRules) {
  // A threshold below 1 gives the default 4, a negative purge period means no period at all, and a
  // blank date pattern gives the default one. A usable pattern is trimmed.
  auto p = storeOver(R"({"overquoting_level_threshold": 0, "purge_period": -1,
      "list_date_pattern": "   ", "header_date_pattern": "  HH:mm  "})");
  EXPECT_EQ(p.overquotingThreshold(), 4);
  EXPECT_EQ(p.purgePeriod(), std::nullopt);
  EXPECT_EQ(p.listDatePattern(), QStringLiteral("dd/MM/yy HH:mm"));
  EXPECT_EQ(p.headerDatePattern(), QStringLiteral("HH:mm"));
  // The setter accepts -3 without an error, and the value still reads as the default.
  runTask(p.setOverquotingThreshold(-3));
  EXPECT_EQ(p.overquotingThreshold(), 4);
  runTask(p.setOverquotingThreshold(1));
  EXPECT_EQ(p.overquotingThreshold(), 1);
  // Zero hours is a valid period and must stay distinct from the nullopt that a negative value
  // gives.
  runTask(p.setPurgePeriodHours(0));
  EXPECT_EQ(p.purgePeriod(), std::chrono::hours(0));

  // The pattern is cut to 64 characters on writing, so the stored value is already short and not
  // just the value read back.
  const QString seventy(70, u'y');
  runTask(p.setListDatePattern(seventy));
  EXPECT_EQ(p.backend().get(QStringLiteral("list_date_pattern")), lw::jsonString(seventy.left(64)));
  EXPECT_EQ(p.listDatePattern(), seventy.left(64));
  // Setting a blank pattern removes the key, which brings the default back.
  runTask(p.setListDatePattern(QStringLiteral("  ")));
  EXPECT_EQ(p.backend().get(QStringLiteral("list_date_pattern")), std::nullopt);

  runTask(p.setOnboardingDone(false));
  runTask(p.setUgcTermsAccepted(false));
  EXPECT_TRUE(p.onboardingDone());  // the setters store true whatever they are given
  EXPECT_TRUE(p.ugcTermsAccepted());
  // A sort mode is mapped to the order of messages it needs: sorting by thread activity asks for
  // messages by date.
  EXPECT_EQ(lw::messageSortModeOrder(lw::MessageSortMode::threadActivity),
            lw::MessageOrder::byDate);
  EXPECT_EQ(lw::messageSortModeOrder(lw::MessageSortMode::from), lw::MessageOrder::byFrom);
}

// The newer key has the form kind, colon, positive id. When it cannot be read that way, the older
// launch_group is used, provided it holds a positive integer.
TEST(PrefsStoreLegacy, LaunchTargetFallsBackToTheOlderLaunchGroup) {
  struct Case {
    const char* json;
    std::optional<LaunchTarget> expected;
  };
  // The first case shows that a valid newer key wins over the older one. The bad forms cover id 0,
  // an id that is no number, a capital letter, an unknown kind and a missing colon, and each of
  // them ends at group 7.
  const Case cases[] = {
      {R"({"launch_target": "group:12", "launch_group": 7})", LaunchTarget::group(12)},
      {R"({"launch_target": "server:3"})", LaunchTarget::server(3)},
      {R"({"launch_target": "group:0", "launch_group": 7})", LaunchTarget::group(7)},
      {R"({"launch_target": "server:x", "launch_group": 7})", LaunchTarget::group(7)},
      {R"({"launch_target": "Group:5", "launch_group": 7})", LaunchTarget::group(7)},
      {R"({"launch_target": "node:5", "launch_group": 7})", LaunchTarget::group(7)},
      {R"({"launch_target": "group5", "launch_group": 7})", LaunchTarget::group(7)},
      {R"({"launch_target": "group:-4", "launch_group": 0})", std::nullopt},
      {R"({"launch_group": 0})", std::nullopt},
      {R"({"launch_group": "7"})", std::nullopt},
      {R"({"launch_target": 12})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(storeOver(c.json).launchTarget(), c.expected) << c.json;
}

TEST(PrefsStoreLegacy, EveryLaunchTargetWriteRemovesTheOlderKey) {
  // The last write clears the target. Without removing the older key as well, the cleared choice
  // would come back through the fallback as group 9.
  const std::optional<LaunchTarget> writes[] = {LaunchTarget::group(4), LaunchTarget::server(2),
                                                std::nullopt};
  // A null pointer stands for a key that must be gone after the write.
  const char* stored[] = {"group:4", "server:2", nullptr};
  for (int i = 0; i < 3; ++i) {
    auto p = storeOver(R"({"launch_group": 9, "launch_target": "group:1"})");
    runTask(p.setLaunchTarget(writes[i]));
    EXPECT_EQ(p.backend().get(QStringLiteral("launch_group")), std::nullopt);
    auto target = p.backend().get(QStringLiteral("launch_target"));
    if (stored[i]) {
      EXPECT_EQ(target, Json(stored[i]));
    } else {
      EXPECT_EQ(target, std::nullopt);
    }
  }
}

// The older key is used only if the newer one is missing or is not a string. A string that names
// no placement gives the default bottom and does not reach the older key.
TEST(PrefsStoreLegacy, MessageCounterFallsBackToTheOlderOnOffKey) {
  using P = lw::MessageCounterPlacement;
  struct Case {
    const char* json;
    P expected;
  };
  // Compare the last two cases: "nowhere" gives bottom although the older key says off, while the
  // number 2 is ignored and the older key decides.
  const Case cases[] = {
      {R"({})", P::bottom},
      {R"({"message_counter": false})", P::off},
      {R"({"message_counter": true})", P::bottom},
      {R"({"message_counter": "false"})", P::bottom},
      {R"({"message_counter_placement": "header", "message_counter": false})", P::header},
      {R"({"message_counter_placement": "Header", "message_counter": false})", P::bottom},
      {R"({"message_counter_placement": "nowhere", "message_counter": false})", P::bottom},
      {R"({"message_counter_placement": 2, "message_counter": false})", P::off},
  };
  for (const Case& c : cases)
    EXPECT_EQ(storeOver(c.json).messageCounterPlacement(), c.expected) << c.json;
}

TEST(PrefsStorePositions, TheReadingTopIsNeverLowered) {
  PrefsStore p;
  // The arguments are the group, the message, its position and the highest message reached. The
  // first call has nothing to compare with, so the top becomes 120.
  runTask(p.setLastReadMessage(5, 100, 1700000000000LL, 120));
  EXPECT_EQ(p.lastReadMessage(5), 100);
  EXPECT_EQ(p.lastReadPosition(5), 1700000000000LL);
  EXPECT_EQ(p.lastReadTop(5), 120);
  // Going back moves the message and position, but the top stays at 120 because 95 is lower. The
  // next call offers 130, which is higher and replaces it.
  runTask(p.setLastReadMessage(5, 90, 1600000000000LL, 95));
  EXPECT_EQ(p.lastReadMessage(5), 90);
  EXPECT_EQ(p.lastReadTop(5), 120);
  runTask(p.setLastReadMessage(5, 130, 1800000000000LL, 130));
  EXPECT_EQ(p.lastReadTop(5), 130);
  runTask(p.setLastReadMessage(5, 131, 1800000000001LL));  // no top: the top stays
  EXPECT_EQ(p.lastReadTop(5), 130);
  runTask(p.setLastReadMessage(5, 7));  // no position: both go
  EXPECT_EQ(p.lastReadMessage(5), 7);
  EXPECT_EQ(p.lastReadPosition(5), std::nullopt);
  EXPECT_EQ(p.lastReadTop(5), std::nullopt);
  EXPECT_EQ(p.lastReadMessage(6), std::nullopt);  // per group
}

TEST(PrefsStorePositions, ClearingRemovesPositionsFiltersAndLaunchKeys) {
  // The per-group keys carry the number at their end, so they have to be found by prefix and not
  // by a fixed name.
  auto p = storeOver(R"({"lastread_1": 5, "lastread_at_1": 6, "lastread_top_1": 7,
      "unread_groups_only_2": true, "show_invisible_2": true, "launch_target": "group:1",
      "launch_group": 1, "desktop_shell_selection": "{}", "desktop_shell": "{}", "textsize": 20})");
  runTask(p.clearReadingPositions());
  // The selection in the desktop shell goes with the positions, but desktop_shell itself and the
  // text size are not about reading and stay.
  EXPECT_EQ(p.backend().keys(), QStringList({"desktop_shell", "textsize"}));
}

TEST(PrefsStoreLists, BoundedListsKeepTheNewest) {
  PrefsStore p;
  // One entry more than the limit of 100 is added, so exactly the oldest, "1", must fall out.
  for (int i = 1; i <= 101; ++i) runTask(p.addUploadHistory(QString::number(i)));
  const QStringList history = p.uploadHistory();
  ASSERT_EQ(history.size(), 100);
  EXPECT_EQ(history.first(), QStringLiteral("2"));
  EXPECT_EQ(history.last(), QStringLiteral("101"));

  // This list is set as a whole, and it is still cut from the front: of 501 lines the first is
  // dropped and the list starts with s2.
  QStringList lines;
  for (int i = 1; i <= 501; ++i) lines << QStringLiteral("v1|s%1|").arg(i);
  runTask(p.setBlockedSenders(lines));
  const QStringList blocked = p.blockedSenders();
  ASSERT_EQ(blocked.size(), 500);
  EXPECT_EQ(blocked.first(), QStringLiteral("v1|s2|"));
}

TEST(PrefsStoreLists, LearnedWordsIgnoreCaseWhenLearningButNotWhenForgetting) {
  PrefsStore p;
  // The word is trimmed before it is stored. "Fido" then counts as already known, and a blank word
  // is ignored.
  runTask(p.learnSpellWord(QStringLiteral("  fido ")));
  runTask(p.learnSpellWord(QStringLiteral("Fido")));
  runTask(p.learnSpellWord(QStringLiteral("   ")));
  EXPECT_EQ(p.spellLearnedWords(), QStringList({"fido"}));
  // Both spellings are written directly, because learning would not store the second one.
  // Forgetting must then remove the exact spelling alone.
  runTask(p.backend().setStringList(QStringLiteral("spell_learned_words"), {"fido", "Fido"}));
  runTask(p.forgetSpellWord(QStringLiteral("fido")));
  EXPECT_EQ(p.spellLearnedWords(), QStringList({"Fido"}));
}

TEST(PrefsStoreBackup, TokensAreRedactedInBothForms) {
  struct Case {
    const char* entry;
    const char* redacted;
  };
  // The name and link before the token are kept, even if one of them contains "token=", as in the
  // fourth case. An entry with a token and no readable expiry at its end gets "expires=-", and an
  // entry without a token is unchanged.
  const Case cases[] = {
      {"a.png|https://x/a|token=s3cr3t|expires=2027-01-01",
       "a.png|https://x/a|token=-|expires=2027-01-01"},
      {"a.png|https://x/a|token=s3cr3t|expires=", "a.png|https://x/a|token=-|expires="},
      {"a.png|https://x/a|token=s3cr3t", "a.png|https://x/a|token=-|expires=-"},
      {"a.png|token=one|https://x|token=two|expires=3",
       "a.png|token=one|https://x|token=-|expires=3"},
      {"a.png|token=s3|expires=1|extra", "a.png|token=-|expires=-"},
      {"a.png|https://x/a", "a.png|https://x/a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PrefsStore::redactUploadToken(QString::fromUtf8(c.entry)),
              QString::fromUtf8(c.redacted))
        << c.entry;
}

TEST(PrefsStoreBackup, ExportWithoutSecretsHasNoCredentialsAndNoTokens) {
  // The file holds all three credentials, two history entries with tokens in different forms, and
  // the number 4, which is not a history entry.
  auto p = storeOver(R"({"theme": "blue", "pichosting_postimages_api_key": "K1",
      "pichosting_imageban_client_id": "K2", "pichosting_imageban_secret_key": "K3",
      "upload_history": ["a|u|token=T1|expires=9", "b|u|token=T2", 4], "split_list_fraction": 1.0})");
  // The text is compared as a whole, so an extra key would show. The number 4 is dropped, the
  // second entry gains "expires=-", and 1.0 stays a double, which matters since an integer would
  // not be read back as a fraction.
  const Json plain = p.exportAll(false);
  EXPECT_EQ(lw::writeJson(plain),
            QStringLiteral(R"({"theme":"blue","upload_history":["a|u|token=-|expires=9",)"
                           R"("b|u|token=-|expires=-"],"split_list_fraction":1.0})"));
  // With secrets included, the same store gives the credentials and the tokens unchanged.
  const Json full = p.exportAll(true);
  EXPECT_EQ(full["pichosting_postimages_api_key"], "K1");
  EXPECT_EQ(full["pichosting_imageban_client_id"], "K2");
  EXPECT_EQ(full["pichosting_imageban_secret_key"], "K3");
  EXPECT_EQ(full["upload_history"][0], "a|u|token=T1|expires=9");
}

TEST(PrefsStoreBackup, ImportWritesNativeKindsAndSkipsMapsAndMixedLists) {
  // The two existing keys show both outcomes of an import: textsize is named in the map and
  // replaced, theme is not named and stays.
  auto p = storeOver(R"({"theme": "blue", "textsize": 20})");
  runTask(p.importAll(Json::parse(R"({"nested": {"a": 1}, "mixed": ["a", 2], "none": null,
      "flag": true, "count": 3, "fraction": 1.0, "name": "x", "words": ["a", "b"], "textsize": 22})")));
  // The object, the mixed list and the null leave no key behind. A replaced key keeps its place
  // and the new ones follow in the order of the map.
  EXPECT_EQ(p.backend().keys(),
            QStringList({"theme", "textsize", "flag", "count", "fraction", "name", "words"}));
  // The fraction must still be written as 1.0 after the import, or the next start would read it as
  // an integer and ignore it.
  EXPECT_EQ(lw::writeJson(*p.backend().get(QStringLiteral("fraction"))), QStringLiteral("1.0"));
  EXPECT_EQ(p.textSize(), 22);
  EXPECT_EQ(p.theme(), lw::WendrickThemeKind::blue);  // keys the map does not name stay
}

TEST(PrefsStoreCredentials, WithASecretStoreTheSettingsFileHoldsNone) {
  auto secrets = std::make_shared<lw::testing::FakeSecretStore>();
  // One credential is already in the secret store and another is still in the file, so both
  // sources are tested by the same switch.
  secrets->values.insert(QStringLiteral("pichosting_imageban_secret_key"), QStringLiteral("S3"));
  auto p = storeOver(R"({"pichosting_postimages_api_key": "FROMFILE", "theme": "black"})");
  EXPECT_EQ(p.uploadPostimagesApiKey(), QStringLiteral("FROMFILE"));  // honoured before
  // The switch moves the credential from the file into the secret store and removes it from the
  // file. Credentials already in the secret store become readable through the getters.
  runTask(p.useSecretStore(secrets));
  EXPECT_EQ(p.backend().keys(), QStringList({"theme"}));
  EXPECT_EQ(secrets->values.value(QStringLiteral("pichosting_postimages_api_key")),
            QStringLiteral("FROMFILE"));
  EXPECT_EQ(p.uploadPostimagesApiKey(), QStringLiteral("FROMFILE"));
  EXPECT_EQ(p.uploadImagebanSecretKey(), QStringLiteral("S3"));

  // The task is kept and not run to its end yet, to show that the getter sees the new value before
  // the secret store has confirmed it.
  auto write = p.setUploadImagebanClientId(QStringLiteral("C2"));
  EXPECT_EQ(p.uploadImagebanClientId(), QStringLiteral("C2"));  // visible at once
  runTask(std::move(write));
  EXPECT_EQ(secrets->values.value(QStringLiteral("pichosting_imageban_client_id")),
            QStringLiteral("C2"));
  EXPECT_EQ(p.backend().get(QStringLiteral("pichosting_imageban_client_id")), std::nullopt);

  // The export takes the credentials from where they now live, and still leaves them out when
  // secrets are not asked for.
  const Json full = p.exportAll(true);
  EXPECT_EQ(full["pichosting_imageban_secret_key"], "S3");
  EXPECT_FALSE(p.exportAll(false).contains("pichosting_imageban_secret_key"));

  // An import has to send credentials to the secret store too. Otherwise restoring a backup would
  // put them back into the settings file.
  runTask(p.importAll(Json::parse(R"({"pichosting_postimages_api_key": "NEW"})")));
  EXPECT_EQ(secrets->values.value(QStringLiteral("pichosting_postimages_api_key")),
            QStringLiteral("NEW"));
  EXPECT_EQ(p.backend().keys(), QStringList({"theme"}));
}

TEST(PrefsStoreCredentials, AnUnusableSecretStoreLeavesThemInTheFile) {
  auto secrets = std::make_shared<lw::testing::FakeSecretStore>();
  secrets->broken = true;
  auto p = storeOver(R"({"pichosting_postimages_api_key": "K"})");
  // The failure reaches the caller, and the store stays in its earlier mode, so later credential
  // writes go to the file and no value is lost.
  EXPECT_THROW(runTask(p.useSecretStore(secrets)), lw::StateError);
  EXPECT_FALSE(p.credentialsInSecretStore());
  runTask(p.setUploadPostimagesApiKey(QStringLiteral("K2")));
  EXPECT_EQ(p.backend().get(QStringLiteral("pichosting_postimages_api_key")), Json("K2"));
}

// ---- The settings file ---------------------------------------------------------------------

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

TEST(JsonFilePrefs, AWriteIsVisibleAtOnceAndPersistedPrivatelyLater) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  {
    // A missing file is the normal first start and not a problem to report.
    auto opened = lw::JsonFilePrefsBackend::open(path);
    ASSERT_FALSE(opened.problem);
    PrefsStore p(std::move(opened.backend));
    // Both writes are started before either is waited for. The getters must already show the
    // values while the file does not exist yet.
    auto write = p.setSplitListFraction(1.0);
    auto second = p.setTextSize(20);
    EXPECT_EQ(p.splitListFraction(), 1.0);  // before anything reached the disk
    EXPECT_EQ(p.textSize(), 20);
    EXPECT_FALSE(QFile::exists(path));
    runTask(std::move(write));
    runTask(std::move(second));
    // The file holds both values in the order they were written, with 1.0 still recognisable as a
    // double.
    EXPECT_EQ(fileBytes(path), QByteArray(R"({"split_list_fraction":1.0,"textsize":20})"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the permission bits alone. They must allow reading and writing for the owner
    // and nothing for the group or others, since the file can hold credentials.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    p.setTheme(lw::WendrickThemeKind::blue);  // not waited for: written when the store goes
  }
  // The block above has ended, so the first store is gone and has written its last change. Opening
  // the file earlier could miss the theme.
  auto reopened = lw::JsonFilePrefsBackend::open(path);
  PrefsStore again(std::move(reopened.backend));
  EXPECT_EQ(again.theme(), lw::WendrickThemeKind::blue);
  EXPECT_EQ(again.splitListFraction(), 1.0);
  EXPECT_EQ(lw::writeJson(*again.backend().get(QStringLiteral("split_list_fraction"))),
            QStringLiteral("1.0"));
}

TEST(JsonFilePrefs, StoresOpenedTwiceShareTheOneLoadedFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  // Both calls name the same path and must return the same backend. Two separate copies would each
  // save their own full state and overwrite the other's changes.
  PrefsStore window(lw::JsonFilePrefsBackend::openShared(path));
  PrefsStore program(lw::JsonFilePrefsBackend::openShared(path));
  EXPECT_EQ(&window.backend(), &program.backend());
  runTask(program.setDesktopWindow(QStringLiteral("{}")));
  EXPECT_EQ(window.desktopWindow(), QStringLiteral("{}"));
}

TEST(JsonFilePrefs, ACrashBetweenWriteAndRenameLeavesTheOldFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  // Puts a complete first version on disk, so the interrupted second write has something to
  // damage.
  lw::writePrefsFileAtomically(path, R"({"theme":"black"})");
  // The hook runs after the temporary file is written and before it takes the place of the real
  // one, which is where a crash would do the most harm.
  lw::setPrefsFileBeforeRenameHookForTesting(
      [](const QString&) { throw std::runtime_error("crash"); });
  EXPECT_THROW(lw::writePrefsFileAtomically(path, R"({"theme":"white"})"), std::runtime_error);
  // The hook is global to the process, so it must be cleared here or the later saves in this test
  // and in others would throw too.
  lw::setPrefsFileBeforeRenameHookForTesting({});
  EXPECT_EQ(fileBytes(path), QByteArray(R"({"theme":"black"})"));
  // The next start reads the old file; the leftover temporary is ignored and later replaced.
  auto opened = lw::JsonFilePrefsBackend::open(path);
  PrefsStore p(std::move(opened.backend));
  EXPECT_EQ(p.theme(), lw::WendrickThemeKind::black);
  runTask(p.setTheme(lw::WendrickThemeKind::white));
  EXPECT_EQ(fileBytes(path), QByteArray(R"({"theme":"white"})"));
  // Hidden files are listed as well, so a leftover temporary would be found even if its name began
  // with a dot.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.json"}));
}

TEST(JsonFilePrefs, AFailedSaveFailsItsWritesAndKeepsTheValues) {
  QTemporaryDir dir;
  // The parent directory does not exist, so creating the file fails whatever rights the user
  // running the tests has.
  const QString path = dir.filePath(QStringLiteral("missing/settings.json"));
  // The capture must exist before the failing write, because it collects errors reported while it
  // is alive.
  lw::testing::UncaughtCapture capture;
  auto opened = lw::JsonFilePrefsBackend::open(path);
  PrefsStore p(std::move(opened.backend));
  EXPECT_THROW(runTask(p.setTextSize(20)), lw::PrefsFileError);
  // The value stays in memory after the failed save, so the running program goes on with the
  // user's choice.
  EXPECT_EQ(p.textSize(), 20);
  ASSERT_EQ(capture.errors().size(), 1);  // also reported, for writes nobody waits for
  EXPECT_TRUE(capture.errors()[0].startsWith(QStringLiteral("settings file: Could not create")));
}

TEST(JsonFilePrefs, ADamagedFileIsKeptAsideNotLost) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  // The first text breaks off in the middle, and the second is valid JSON but a list, not an
  // object. Both must count as damaged.
  const char* damaged[] = {"{\"theme\": ", "[1, 2]"};
  // The second damaged file gets a number, so it does not overwrite the one kept from the first
  // round.
  const char* aside[] = {".damaged", ".damaged-2"};
  for (int i = 0; i < 2; ++i) {
    const char* bytes = damaged[i];
    {
      // The inner block closes the file, which flushes its bytes before the backend opens the same
      // path.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    auto opened = lw::JsonFilePrefsBackend::open(path);
    ASSERT_TRUE(opened.problem);
    EXPECT_TRUE(opened.problem->endsWith(QStringLiteral("; kept as ") + path +
                                         QString::fromLatin1(aside[i])))
        << opened.problem->toStdString();
    // The copy must match byte for byte, so that the user can still recover settings from it,
    // while the program starts with an empty set.
    EXPECT_EQ(fileBytes(path + QString::fromLatin1(aside[i])), QByteArray(bytes));
    EXPECT_TRUE(opened.backend->keys().isEmpty());
  }
}

}  // namespace

namespace {

TEST(PrefsStoreSharing, StoresOverOneBackendSeeEachOthersWrites) {
  // Both stores hold the same backend, so a change in one must be seen by the other without any
  // reload.
  auto backend = std::make_shared<lw::MemoryPrefsBackend>();
  PrefsStore window(backend);
  PrefsStore program(backend);
  runTask(window.setDesktopWindow(QStringLiteral("{\"w\":800}")));
  EXPECT_EQ(program.desktopWindow(), QStringLiteral("{\"w\":800}"));
  runTask(program.setDesktopWindow(std::nullopt));  // nothing removes the key
  EXPECT_EQ(window.desktopWindow(), std::nullopt);
  // The group is set before the theme, then removed and set again. It therefore moves behind the
  // theme, since removing a key also gives up its place.
  runTask(program.setShareTargetGroup(9));
  runTask(program.setTheme(lw::WendrickThemeKind::black));
  runTask(program.setShareTargetGroup(std::nullopt));
  runTask(program.setShareTargetGroup(10));
  EXPECT_EQ(backend->keys(), QStringList({"theme", "share_target_group"}));  // first-written order
}

}  // namespace
