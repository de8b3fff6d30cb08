/*
 * Formats one fixed moment through the numeric forms, user patterns and the platform's style, then
 * through DateStamps, which picks a form for a header, a list row or a message. The recurring rule
 * is that a date is shown even when a pattern or locale cannot be used: the numeric forms take
 * over. Parsed patterns go through a cache shared by the whole process, so the cache test has to
 * allow for entries left by other tests. The last test builds the stamps from stored settings and
 * the platform locale.
 */
#include <gtest/gtest.h>

#include "backend/locale/date_format.h"
#include "backend/locale/date_stamps.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"

namespace lw {
namespace {

// Day, month and each part of the time are single digits and differ from one another, so a missing
// zero or a swapped field shows in the text.
const QDateTime kTime(QDate(2024, 3, 5), QTime(7, 8, 9));

TEST(DateFormat, NumericForms) {
  EXPECT_EQ(fullNumericDate(kTime), u"05.03.2024 07:08:09");
  EXPECT_EQ(numericDate(kTime), u"05.03.24 07:08");
  EXPECT_EQ(shortNumericDate(kTime), u"05.03 07:08");
  EXPECT_EQ(clockTime(kTime), u"07:08:09");
  // A year below 1000 is written without padding, as 987 and not 0987.
  EXPECT_EQ(fullNumericDate(QDateTime(QDate(987, 1, 2), QTime(0, 0))), u"02.01.987 00:00:00");
  // The short year keeps its leading zero: 2005 gives "05", not "5".
  EXPECT_EQ(numericDate(QDateTime(QDate(2005, 12, 31), QTime(23, 59))), u"31.12.05 23:59");
}

TEST(DateFormat, Patterns) {
  struct Case {
    const char* pattern;
    const char* locale;
    const char* text;
  };
  // Names come from the given locale, while separators are copied from the pattern. Text in single
  // quotes is literal and a doubled quote stands for one apostrophe, so 'o''clock' prints as
  // o'clock.
  const std::vector<Case> cases{
      {"dd.MM.yyyy HH:mm:ss", "en", "05.03.2024 07:08:09"},
      {"dd.MM.yy HH:mm", "ru", "05.03.24 07:08"},
      {"d MMM yy HH:mm", "en", "5 Mar 24 07:08"},
      {"d MMMM yyyy", "en", "5 March 2024"},
      {"dd/MM/yy HH:mm", "nl", "05/03/24 07:08"},
      {"h:mm a", "en", "7:08 AM"},
      {"EEE, d 'de' MMM", "es", "mar, 5 de mar"},
      {"'o''clock' HH", "en", "o'clock 07"},
  };
  // Gives a form without seconds and with a short year, which makes a fallback easy to tell from a
  // formatted result.
  auto fallback = [](const QDateTime& t) { return numericDate(t); };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDatePattern(QString::fromUtf8(c.pattern), kTime, fallback,
                                QString::fromUtf8(c.locale)),
              QString::fromUtf8(c.text))
        << c.pattern << " " << c.locale;
  }
  // An invalid pattern, an unterminated quote or a blank result fall back.
  for (const char* bad : {"dd.MM.qq", "dd 'x", "   ", "yyyyy"}) {
    // A year of five letters is refused too, along with the faults named above.
    EXPECT_EQ(formatDatePattern(QString::fromUtf8(bad), kTime, fallback, u"en"_qs),
              u"05.03.24 07:08")
        << bad;
  }
  // A locale without date data falls back too.
  EXPECT_EQ(formatDatePattern(u"d MMM"_qs, kTime, fallback, u"xx_QQ"_qs), u"05.03.24 07:08");
}

TEST(DateFormat, SystemForm) {
  const QString withSeconds = systemDateText(kTime, u"en_US"_qs, true, true);
  // Only the year and the ending are compared, so the platform data may arrange the date part in
  // its own way.
  EXPECT_TRUE(withSeconds.contains(u"2024")) << withSeconds.toStdString();
  EXPECT_TRUE(withSeconds.endsWith(u"07:08:09")) << withSeconds.toStdString();
  EXPECT_TRUE(systemDateText(kTime, u"de_DE"_qs, false, true).endsWith(u"07:08"));
  // Without locale data the third argument still decides about seconds: true gives the full
  // numeric form, false the short one.
  EXPECT_EQ(systemDateText(kTime, u"xx_QQ"_qs, true, false), u"05.03.2024 07:08:09");
  EXPECT_EQ(systemDateText(kTime, u"xx_QQ"_qs, false, false), u"05.03.24 07:08");
}

TEST(DateFormat, TheCacheEmptiesWhenFull) {
  auto fallback = [](const QDateTime& t) { return numericDate(t); };
  // Each number makes a different pattern and so a new cache entry. The loop stops at 32 because
  // earlier tests may already have filled part of the cache; the bound of 40 ends it if the cache
  // never fills.
  for (int i = 0; i < 40 && dateFormatterCacheSize() < 32; ++i) {
    formatDatePattern(QStringLiteral("dd.MM '") + QString::number(i) + u'\'', kTime, fallback,
                      u"en"_qs);
  }
  ASSERT_EQ(dateFormatterCacheSize(), 32);
  // A new pattern meeting a full cache clears all 32 entries before it is stored, which leaves a
  // size of 1.
  EXPECT_EQ(formatDatePattern(u"'new' dd"_qs, kTime, fallback, u"en"_qs), u"new 05");
  EXPECT_EQ(dateFormatterCacheSize(), 1);
}

TEST(DateStamps, StylesByUse) {
  struct Case {
    DateStyle style;
    const char* header;
    const char* row;
    const char* message;
  };
  // The message form may leave out the year, while header and row keep it. The custom patterns
  // passed below must have no effect on these styles.
  const std::vector<Case> cases{
      {DateStyle::dayMonth, "05.03.2024 07:08:09", "05.03.24 07:08", "05.03 07:08"},
      {DateStyle::dayMonthYear, "05.03.2024 07:08:09", "05.03.24 07:08", "05.03.24 07:08"},
      {DateStyle::dayMonthName, "5 Mar 2024 07:08:09", "5 Mar 24 07:08", "5 Mar 07:08"},
      {DateStyle::dayMonthNameYear, "5 Mar 2024 07:08:09", "5 Mar 24 07:08", "5 Mar 24 07:08"},
  };
  for (const auto& c : cases) {
    const DateStamps d(c.style, u"dd/MM/yy HH:mm"_qs, u"dd.MM.yyyy"_qs, u"en"_qs, u"en_US"_qs,
                       std::nullopt);
    EXPECT_EQ(d.header(kTime), QString::fromUtf8(c.header));
    EXPECT_EQ(d.row(kTime), QString::fromUtf8(c.row));
    EXPECT_EQ(d.message(kTime), QString::fromUtf8(c.message));
  }
  // The first pattern serves the rows, the second the header.
  const DateStamps custom(DateStyle::custom, u"dd/MM/yy HH:mm"_qs, u"yyyy-MM-dd"_qs, u"en"_qs,
                          u"en_US"_qs, true);
  EXPECT_EQ(custom.row(kTime), u"05/03/24 07:08");
  EXPECT_EQ(custom.header(kTime), u"2024-03-05");
  // A pattern the formatter rejects shows the numeric forms.
  const DateStamps rejected(DateStyle::custom, u"qq"_qs, u"qq"_qs, u"en"_qs, u"en_US"_qs, true);
  EXPECT_EQ(rejected.row(kTime), u"05.03.24 07:08");
  // A message shows the year here, as a row does, not the shorter "05.03 07:08".
  EXPECT_EQ(rejected.message(kTime), u"05.03.24 07:08");
  EXPECT_EQ(rejected.header(kTime), u"05.03.2024 07:08:09");
  // The month names follow the user interface, the system style the platform.
  const DateStamps russian(DateStyle::dayMonthName, {}, {}, u"ru"_qs, u"en_US"_qs, true);
  EXPECT_NE(russian.row(kTime), u"5 Mar 24 07:08");
  // The interface language has date data and the platform locale has none, so the numeric result
  // proves that the system style reads the latter.
  const DateStamps system(DateStyle::system, {}, {}, u"ru"_qs, u"xx_QQ"_qs, true);
  EXPECT_EQ(system.header(kTime), u"05.03.2024 07:08:09");
  EXPECT_EQ(system.row(kTime), u"05.03.24 07:08");
}

TEST(DateStamps, FromTheSettings) {
  auto prefs = std::make_shared<PrefsStore>();
  (void)prefs->setDateStyle(DateStyle::custom);
  ProviderContainer scope({prefsProvider.overrideWithValue(prefs)});
  // The platform reports its locales in order of preference, and the first one is taken.
  scope.notifier<PlatformLocaleNotifier>(platformLocaleProvider)
      .didChangeLocales(QStringList{"nl_NL", "en"});
  EXPECT_EQ(scope.read(platformLocaleProvider), u"nl_NL");
  const DateStamps d = dateStampsOf(scope, u"en"_qs);
  EXPECT_EQ(d.style(), DateStyle::custom);
  EXPECT_EQ(d.row(kTime), u"05/03/24 07:08");  // the default list pattern
}

}  // namespace
}  // namespace lw
