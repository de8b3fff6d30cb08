// The About page in the language of the moment: its title, texts, links and button follow a
// language chosen while it is open.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

#include "app/screens/servers/about_page.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {
namespace {

TEST(AboutPage, ALanguageChosenRelabelsIt) {
  ProviderContainer scope{{prefsProvider.overrideWithValue(std::make_shared<PrefsStore>())}};
  auto& language = scope.notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider);
  language.set(AppLanguageChoice::en);
  AboutPage page(scope);
  auto* title = page.findChild<QLabel*>(u"aboutTitle"_qs);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), u"About"_qs);
  EXPECT_EQ(page.windowTitle(), u"About"_qs);
  language.set(AppLanguageChoice::ru);
  QApplication::processEvents();
  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(page.windowTitle(), ru.aboutTitle());
  EXPECT_EQ(title->text(), ru.aboutTitle());
  EXPECT_EQ(page.privacyLink()->accessibleName(), ru.aboutPrivacyPolicy());
  EXPECT_TRUE(page.checkButton()->text().remove(u'&').contains(ru.updateCheckAction()));
  language.set(AppLanguageChoice::en);
}

}  // namespace
}  // namespace lw
