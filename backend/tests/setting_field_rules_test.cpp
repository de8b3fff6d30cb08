// The settings screen's widget-free rules: what an address and a number field commit, the
// background switch's last-run line, the compaction figure and the drop-down orders.
#include <QTimeZone>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/settings/setting_field_rules.h"

namespace lw {
namespace setting_field_rules_test {

TEST(SettingFieldRules, AddressFieldsWriteOnlyHttpsWithAHost) {
  const struct {
    QString typed;
    // No value means that nothing may be written; an empty string means that an empty address is
    // written.
    std::optional<QString> written;
  } cases[] = {
      {u"HTTPS://host"_qs, u"HTTPS://host"_qs},
      {u"  https://up.example/api  "_qs, u"https://up.example/api"_qs},
      {u""_qs, u""_qs},
      {u"   "_qs, u""_qs},
      {u"https://"_qs, std::nullopt},
      {u"http://host"_qs, std::nullopt},
      {u"host"_qs, std::nullopt},
      {u"ftp://host"_qs, std::nullopt},
      {u"https:///path"_qs, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(committableUrl(c.typed), c.written) << c.typed.toStdString();
}

// committedNumber takes the text, the lowest and highest value and a callback for the fallback.
// Text made of digits is parsed and clamped: 5 becomes 20 and 999 becomes 200. Anything else takes
// the fallback, so -5 yields 72 and is not raised to 20, and a leading space is not trimmed away.
TEST(SettingFieldRules, NumberFieldsClampAndFallBack) {
  // Counts calls of the fallback. The count is what tells the row 0072, parsed to 72, from the
  // rows that get 72 out of the callback.
  int asked = 0;
  const auto stored = [&asked] {
    ++asked;
    return 72;
  };
  const struct {
    QString typed;
    int written;
    int fallbacks;
  } cases[] = {
      {u"5"_qs, 20, 0},
      {u"999"_qs, 200, 0},
      {u"0072"_qs, 72, 0},
      {u""_qs, 72, 1},
      {u"1234567890123456789012345"_qs, 72, 1},  // does not fit 64 bits
      {u"-5"_qs, 72, 1},
      {u" 50"_qs, 72, 1},
  };
  for (const auto& c : cases) {
    // The counter is shared by all rows. Without the reset the row with 25 digits would see 2,
    // since the empty row before it has already asked once.
    asked = 0;
    EXPECT_EQ(committedNumber(c.typed, 20, 200, stored), c.written) << c.typed.toStdString();
    EXPECT_EQ(asked, c.fallbacks) << c.typed.toStdString();
  }
  // The fallback is clamped as well.
  EXPECT_EQ(committedNumber(u""_qs, 1, 99, [] { return 0; }), 1);
}

// The line is built from a stored JSON record. A missing received counts as 0, and purged shows up
// only when the record has it. The failure part needs ok to be false and a reason, taken from
// error or from the first element of errors; a skipped run or an empty errors list adds none. A
// field of the wrong type voids the whole line.
TEST(SettingFieldRules, LastBackgroundRunLine) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  const QLocale english(u"en"_qs);
  // 2025-12-13 14:05 UTC.
  const QString at = u"1765634700000"_qs;
  const QString head = u"Last background exchange Dec 13 14:05: "_qs;
  const struct {
    // No value stands for a run that was never recorded, which yields no line either.
    std::optional<QString> stored;
    std::optional<QString> line;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {u"{\"at\":"_qs + at + u",\"ok\":true,\"received\":1}"_qs, head + u"1 message received"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":true,\"received\":0}"_qs, head + u"0 messages received"_qs},
      {u"{\"at\":"_qs + at + u"}"_qs, head + u"0 messages received"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":true,\"received\":3,\"purged\":7}"_qs,
       head + u"3 messages received · purged 7"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"received\":0,\"error\":\"no route\"}"_qs,
       head + u"0 messages received · failed: no route"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"received\":2,\"errors\":[\"a\",\"b\"]}"_qs,
       head + u"2 messages received · failed: a"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"received\":0,\"skipped\":\"disabled\"}"_qs,
       head + u"0 messages received"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"received\":0,\"errors\":[]}"_qs,
       head + u"0 messages received"_qs},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"purged\":1,\"errors\":[\"x\"]}"_qs,
       head + u"0 messages received · purged 1 · failed: x"_qs},
      // Nothing for damage of any kind.
      {u"not json"_qs, std::nullopt},
      {u"[1,2]"_qs, std::nullopt},
      {u"{\"ok\":true}"_qs, std::nullopt},
      {u"{\"at\":\"yesterday\"}"_qs, std::nullopt},
      {u"{\"at\":1.5}"_qs, std::nullopt},
      {u"{\"at\":"_qs + at + u",\"received\":\"3\"}"_qs, std::nullopt},
      {u"{\"at\":"_qs + at + u",\"ok\":\"no\"}"_qs, std::nullopt},
      {u"{\"at\":"_qs + at + u",\"ok\":false,\"errors\":\"boom\"}"_qs, std::nullopt},
  };
  for (const auto& c : cases) {
    // Locale and time zone are passed in, so the expected 14:05 does not depend on the machine
    // that runs the test.
    EXPECT_EQ(backgroundLastRunText(c.stored, en, english, QTimeZone::utc()), c.line)
        << c.stored.value_or(u"(none)"_qs).toStdString();
  }
  // Russian puts the day first and takes its own plural forms.
  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  const std::optional<QString> russian = backgroundLastRunText(
      u"{\"at\":"_qs + at + u",\"received\":5}"_qs, ru, QLocale(u"ru"_qs), QTimeZone::utc());
  // Has to stop the test here, because the next lines dereference the optional.
  ASSERT_TRUE(russian);
  EXPECT_TRUE(russian->contains(u"13 "_qs)) << russian->toStdString();
  EXPECT_TRUE(russian->contains(u"14:05"_qs)) << russian->toStdString();
}

// Bytes are divided by 1048576 and shown with one decimal: 1572864 gives 1.5. Zero keeps its
// decimal, and a database that grew gives a negative figure with its sign.
TEST(SettingFieldRules, CompactedMegabytesHaveOneDecimal) {
  EXPECT_EQ(compactedMegabytes(1572864), u"1.5"_qs);
  EXPECT_EQ(compactedMegabytes(0), u"0.0"_qs);
  EXPECT_EQ(compactedMegabytes(-524288), u"-0.5"_qs);
  EXPECT_EQ(lookupAppLocalizations(u"en"_qs).settingsCompactDbDone(compactedMegabytes(1572864)),
            u"Database compacted — 1.5 MB reclaimed"_qs);
}

TEST(SettingFieldRules, ChoiceOrdersAndLabels) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  QStringList sorts;
  // Labels are collected in the order the drop-down offers the modes, so a changed order fails the
  // comparison just as a changed label does.
  for (MessageSortMode mode : settingsSortModes()) sorts << settingsSortModeLabel(en, mode);
  EXPECT_EQ(sorts,
            QStringList({"Thread", "Thread (latest reply)", "Date", "Arrival", "Subject", "From"}));
  QStringList purges;
  for (int hours : purgePeriodChoices()) purges << purgePeriodLabel(en, hours);
  EXPECT_EQ(purges.size(), 7);
  EXPECT_EQ(purges.first(), u"Never"_qs);
  // mid(2) starts at the third choice; these five labels and the two choices before them make up
  // the seven.
  EXPECT_EQ(purges.mid(2),
            QStringList({"Every 1 h", "Every 2 h", "Every 6 h", "Every 12 h", "Every 24 h"}));
  EXPECT_EQ(volumeActionLabel(en, VolumeNavAction::none), u"Do nothing"_qs);
  EXPECT_EQ(volumeActionLabel(en, VolumeNavAction::nextUnreadThread), u"Next unread thread"_qs);
}

// The launch subtitle has three forms: no target at all, a target with a server but no group, and
// a target with both. With a group the group's name comes first and the server's second.
TEST(SettingFieldRules, StartupAndTemplatesSubtitles) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  ServerConfig::Fields s;
  s.name = u"Fido"_qs;
  const ServerConfig server(s);
  Group::Fields g;
  g.name = u"RU.GOLF"_qs;
  g.kind = GroupKind::echo;
  EXPECT_EQ(launchTargetSubtitle(en, std::nullopt), u"Off — the app starts on the server list"_qs);
  EXPECT_EQ(launchTargetSubtitle(en, LaunchTargetDisplay{std::nullopt, server}),
            u"Fido · group list"_qs);
  EXPECT_EQ(launchTargetSubtitle(en, LaunchTargetDisplay{Group(g), server}), u"RU.GOLF · Fido"_qs);

  // The ids 2, 1, 3 and the flag on the second template are there to show that neither reorders
  // the names; the subtitle keeps the order of the list.
  const QList<ComposeTemplate> three = {ComposeTemplate(2, u"Alpha"_qs, {}, {}, {}, {}, {}, false),
                                        ComposeTemplate(1, u"beta"_qs, {}, {}, {}, {}, {}, true),
                                        ComposeTemplate(3, u"gamma"_qs, {}, {}, {}, {}, {}, false)};
  EXPECT_EQ(templatesSubtitle(en, &three), u"Alpha, beta, gamma"_qs);
  const QList<ComposeTemplate> none;
  EXPECT_EQ(templatesSubtitle(en, &none), en.templatesSectionSubtitle());
  // A null list is accepted and gives the same general subtitle as an empty one.
  EXPECT_EQ(templatesSubtitle(en, nullptr), en.templatesSectionSubtitle());
}

}  // namespace setting_field_rules_test
}  // namespace lw
