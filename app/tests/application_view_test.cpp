/*
 * Checks how the application's window and fonts follow theme, language and text size. The window
 * tests build an ApplicationView and change it directly or through the settings container it
 * follows, then read the result from the window, the application's palette or Qt's translations.
 * Palette, style and translators belong to the one QApplication, so a view's changes reach beyond
 * its own window. The remaining tests look at font sizes and typefaces without a window.
 */
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <gtest/gtest.h>

#include "app/application_view.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/theme/choice_style.h"
#include "app/theme/text_styles.h"
#include "app/widgets/striped_two_line_row.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/app_locale.h"
#include "backend/locale/date_stamps.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {
namespace {

TEST(ApplicationView, RendersInTheLightAndDarkPresets) {
  ApplicationView view([] { return true; });
  view.router().registerScreen(RouteId::desktop, [](const RouteState&) {
    auto* page = new QLabel(QStringLiteral("Larkwing"));
    page->setObjectName(QStringLiteral("shellPlaceholder"));
    page->setAlignment(Qt::AlignCenter);
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Base);
    return page;
  });
  view.router().go(QStringLiteral("/"));
  // With the predicate returning true, the root path leads on to the desktop route.
  EXPECT_EQ(view.router().location(), u"/desktop");
  view.window().resize(640, 400);
  view.window().show();

  for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black, WendrickThemeKind::blue}) {
    const WendrickTheme theme = WendrickTheme::forKind(kind);
    view.setTheme(theme, false);
    // Lets the events caused by the new palette run before the picture is taken, or the widgets
    // could still show the previous theme.
    QApplication::processEvents();
    const QImage shot = view.window().grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString name = QStringLiteral("main-window-") + enumName(kind);
    EXPECT_TRUE(lw::testing::saveScreenshot(&view.window(), shot, name));
    // The page paints the message background; a corner of it away from the text.
    EXPECT_EQ(shot.pixelColor(10, shot.height() / 2).rgba(), theme.fields().messageBackground)
        << name.toStdString();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(),
              theme.fields().messageHeaderBackground);
    // A dark theme's selection is a tint of the selected-row colour, not a light slab.
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    // A light theme uses its selected-row colour unchanged. In a dark theme the highlight must lie
    // strictly between the message background and that colour in lightness, so that it stands out
    // without glaring.
    if (theme.brightness() == ThemeBrightness::light) {
      EXPECT_EQ(highlight.rgba(), theme.fields().rowSelectedBackground);
    } else {
      EXPECT_LT(highlight.lightnessF(),
                toQColor(theme.fields().rowSelectedBackground).lightnessF());
      EXPECT_GT(highlight.lightnessF(), toQColor(theme.fields().messageBackground).lightnessF());
    }
  }
  // Fusion, with the theme's choice colours over it.
  auto* style = qobject_cast<ChoiceStyle*>(QApplication::style());
  // The theme's style is a proxy, so Fusion is found as its base style and not as the
  // application's style itself.
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->baseStyle()->name().toLower(), u"fusion");
}

// Two kinds of text are followed through the languages: the program's own title and Qt's built-in
// dialog texts, for which "Cancel" is the sample.
TEST(ApplicationView, LanguageAndTitle) {
  ApplicationView view([] { return false; });
  view.setLanguage(AppLanguage::ru);
  EXPECT_EQ(view.localeName(), u"ru");
  EXPECT_EQ(view.window().windowTitle(), view.localizations().appTitle());
  // Qt's own texts (dialog buttons, context menus) follow the language.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Отмена");
  view.setLanguage(AppLanguage::nl);
  EXPECT_EQ(view.localizations().language(), AppLanguage::nl);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Annuleren");
  view.setLanguage(AppLanguage::en);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel");

  // A page that names what it shows keeps the title through changes of language (it writes
  // the title again in the new language itself); the program's own title follows.
  view.window().setWindowTitle(QStringLiteral("FIDO.TEST (0) — Larkwing"));
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::ca, AppLanguage::ru}) {
    view.setLanguage(language);
    EXPECT_EQ(view.window().windowTitle(), QStringLiteral("FIDO.TEST (0) — Larkwing"));
  }
  // Once the window carries the program's own title again, the next change of language is expected
  // to rewrite it.
  view.window().setWindowTitle(view.localizations().appTitle());
  view.setLanguage(AppLanguage::es);
  EXPECT_EQ(view.window().windowTitle(), view.localizations().appTitle());
}

// The preferences are filled before follow(), so the first checks cover the values taken over at
// the start and the later ones the changes that arrive while following.
TEST(ApplicationView, FollowsTheSettings) {
  auto prefs = std::make_shared<PrefsStore>();
  (void)prefs->setLanguage(AppLanguageChoice::ru);
  (void)prefs->setTheme(WendrickThemeKind::black);
  ProviderContainer scope({prefsProvider.overrideWithValue(prefs)});
  ApplicationView view([] { return true; });
  view.follow(scope);
  EXPECT_EQ(view.localeName(), u"ru");
  EXPECT_EQ(view.theme(), WendrickTheme::forKind(WendrickThemeKind::black));
  scope.notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(AppLanguageChoice::es);
  EXPECT_EQ(view.localeName(), u"es");
  scope.notifier<PrefNotifier<double>>(textSizeProvider).set(24);
  EXPECT_EQ(view.textSize(), 24);

  // The platform's locale change reaches the platform locale; a chosen language stays, and
  // "System default" follows the platform.
  scope.notifier<PlatformLocaleNotifier>(platformLocaleProvider)
      .didChangeLocales(QStringList{QStringLiteral("nl_NL")});
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  EXPECT_EQ(scope.read(platformLocaleProvider),
            QLocale(platformPreferredLocales().value(0)).name());
  EXPECT_EQ(view.localeName(), u"es");
  scope.notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider)
      .set(AppLanguageChoice::system);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  // The expected language is worked out from the machine's preferred locales, so the test does not
  // assume which language it runs under.
  EXPECT_EQ(view.localeName(), resolveAppLocale(platformPreferredLocales(), supportedAppLocales()));
}

TEST(AppLook, TextSizeScalesTheSystemFont) {
  const QFont base = scaledSystemFont(18);
  const QFont big = scaledSystemFont(27);
  // 27 is one and a half times 18, so the point size must grow by the same factor. A system font
  // set in pixels reports a point size of -1 and has nothing to compare.
  if (base.pointSizeF() > 0) {
    EXPECT_NEAR(big.pointSizeF(), base.pointSizeF() * 1.5, 0.01);
  }
  EXPECT_NE(scaledFixedFont(18).family(), QString());
}

TEST(AppLook, RowTextIsNeverBelowTheReadableFloor) {
  const double smallest =
      QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
  const double general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
  // Some systems report a general font smaller than their smallest readable one, so the lower of
  // the two is the floor the rows are held to.
  const double floor = std::min(smallest, general);
  for (double size : {8.0, 12.0, 18.0, 30.0}) {
    StripedTwoLineRow row;
    row.setLook(WendrickTheme(), size);
    EXPECT_GE(row.subtitleFont().pointSizeF(), floor - 0.01) << size;
    // The floor may lift the subtitle at small sizes, and the title must not end up smaller than
    // it.
    EXPECT_GE(row.titleFont(false).pointSizeF(), row.subtitleFont().pointSizeF()) << size;
    // The monospace title at the title's size, whatever the system's fixed font is.
    EXPECT_EQ(row.titleFont(true).pointSizeF(), row.titleFont(false).pointSizeF()) << size;
  }
}

TEST(TextStyles, TypefacesAndLabels) {
  EXPECT_EQ(monospaceFont(14).families().first(), u"JetBrainsMono");
  EXPECT_EQ(monospaceFont(14, 700).weight(), QFont::Bold);
  EXPECT_EQ(bodyTextFont({BodyFont::platformMono, {}}, 14).families().first(), u"monospace");
  // The name typed for a custom font is trimmed before use. One made of blanks only, as in the
  // next check, gives the platform's sans-serif families.
  EXPECT_EQ(bodyTextFont({BodyFont::custom, u"  Liberation Serif "_qs}, 14).families().first(),
            u"Liberation Serif");
  EXPECT_EQ(bodyTextFont({BodyFont::custom, u"   "_qs}, 14).families(),
            bodyTextFont({BodyFont::platformSans, {}}, 14).families());
  EXPECT_EQ(bodyTextFont({BodyFont::bundledMono, {}}, 16).pixelSize(), 16);
  const QFont base = bodyTextFont({BodyFont::platformSans, {}}, 14);
  EXPECT_EQ(headerLabelFont(base, HeaderLabelStyle::bold).weight(), QFont::Bold);
  EXPECT_TRUE(headerLabelFont(base, HeaderLabelStyle::italic).italic());
  EXPECT_EQ(headerLabelFont(base, HeaderLabelStyle::regular), base);
}

}  // namespace
}  // namespace lw
