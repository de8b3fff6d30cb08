/*
 * Checks how resolveAppLocale walks an ordered preference list: the first entry with a supported
 * match wins, so pt_BR is passed over for nl_NL and gives nl, and en is the fallback.
 */
#include <gtest/gtest.h>

#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"

namespace lw {
namespace {

TEST(AppLocale, Resolution) {
  struct Case {
    // nullopt, no list at all, is kept apart from an empty list; both must give en.
    std::optional<QStringList> preferred;
    const char* resolved;
  };
  const std::vector<Case> cases{
      {QStringList{"pt_BR", "nl_NL"}, "nl"},
      {QStringList{"uk"}, "en"},
      {QStringList{"ru_UA"}, "ru"},
      {QStringList{"ca-ES-valencia", "es"}, "ca"},
      {QStringList{"es-419"}, "es"},
      {QStringList{}, "en"},
      {std::nullopt, "en"},
      {QStringList{"zh_Hant_TW", "ru"}, "ru"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveAppLocale(c.preferred, supportedAppLocales()), QString::fromUtf8(c.resolved))
        << c.preferred.value_or(QStringList()).join(u',').toStdString();
  }
  // Deprecated codes are compared in their current form.
  EXPECT_EQ(resolveAppLocale(QStringList{"iw"}, QStringList{"en", "he"}), u"he");
  // The answer keeps the supported list's spelling.
  EXPECT_EQ(resolveAppLocale(QStringList{"he_IL"}, QStringList{"iw"}), u"iw");
}

}  // namespace
}  // namespace lw
