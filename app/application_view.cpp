/*
 * Builds the main window around the router's view and keeps its look and language in step with the
 * settings. follow() subscribes to the text size, language and theme, whose values arrive in
 * setTextSize, setLanguage and setTheme. The two look setters end in applyShown, which reads
 * _textSize, so that field is stored first. The language resolves to _locale, which picks the
 * texts, the default QLocale and Qt's translator.
 */
#include "app/application_view.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <QVariantAnimation>

#include "app/desktop/keyboard_filters.h"
#include "app/main_window.h"
#include "app/navigation/router.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/widgets/accessible_popups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/app_locale.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw {

ApplicationView::ApplicationView(std::function<bool()> desktopShellActive, QObject* parent)
    : QObject(parent), _window(std::make_unique<MainWindow>()) {
  // Before the window shows: pop-up menus on the accessibility tree from the start.
  installAccessiblePopups();
  _router = new Router(_window.get(), std::move(desktopShellActive), this);
  _window->setCentralWidget(_router->view());
  installKeyboardFilters(_router->view());
  setLanguage(std::nullopt);
  applyShown(_theme);
}

ApplicationView::~ApplicationView() {
  if (_animation) _animation->stop();
  if (_qtTexts) QCoreApplication::removeTranslator(_qtTexts.get());
  // _window is destroyed only after this body has run, so the router goes while the window it was
  // given still exists.
  delete _router;
}

MainWindow& ApplicationView::window() const {
  return *_window;
}
Router& ApplicationView::router() const {
  return *_router;
}

void ApplicationView::applyShown(const WendrickTheme& shown) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    applyLook(*app, shown, _textSize);
  }
  _window->setPalette(paletteFor(shown));
}

void ApplicationView::setTheme(const WendrickTheme& theme, bool animate) {
  // A repeat of the current target leaves a running animation alone and emits nothing.
  if (theme == _theme) return;
  const WendrickTheme from = _theme;
  _theme = theme;
  if (_animation) _animation->stop();
  if (!animate) {
    applyShown(_theme);
    emit themeChanged();
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(200);
  animation->setEasingCurve(QEasingCurve::Linear);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // _theme already holds the target, so each tick blends from the captured old theme towards it:
  // with linear easing, t is 0.5 after 100 of the 200 ms.
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this, from](const QVariant& t) { applyShown(from.lerp(_theme, t.toDouble())); });
  // stop() does not emit finished, so a run cut short announces nothing and themeChanged comes
  // from the call that replaced it.
  connect(animation, &QVariantAnimation::finished, this, [this] {
    applyShown(_theme);
    emit themeChanged();
  });
  _animation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ApplicationView::setTextSize(double size) {
  if (size == _textSize) return;
  _textSize = size;
  applyShown(_theme);
}

void ApplicationView::setLanguage(std::optional<AppLanguage> language) {
  _language = language;
  const QString locale = language
                             ? appLanguageCode(*language)
                             : resolveAppLocale(platformPreferredLocales(), supportedAppLocales());
  const bool changed = locale != _locale;
  const QString shownTitle = _window->windowTitle();
  // Decided before _locale changes, because localizations() looks the title up by _locale and the
  // old title would no longer match afterwards.
  const bool ownTitle = shownTitle.isEmpty() || shownTitle == localizations().appTitle();
  _locale = locale;
  // Dialogs built without a view at hand (the cancel button's label) follow the view's language.
  QLocale::setDefault(QLocale(_locale));
  // The program's name, unless a page holds the title (the shell names the area it shows and
  // writes its title again in the new language itself).
  if (ownTitle) _window->setWindowTitle(localizations().appTitle());
  // Choosing English while _locale is already "en" records the choice but reloads and signals
  // nothing.
  if (!changed) return;
  if (_qtTexts) QCoreApplication::removeTranslator(_qtTexts.get());
  _qtTexts = std::make_unique<QTranslator>();
  if (_qtTexts->load(QLocale(_locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(_qtTexts.get());
  } else {
    // With no translation loaded the pointer goes back to null, so a set _qtTexts means an
    // installed translator to remove later.
    _qtTexts.reset();
  }
  emit localeChanged(_locale);
}

bool ApplicationView::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of other objects too, hence the check on
  // watched.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
    platformLocalesChanged();
  return QObject::eventFilter(watched, event);
}

void ApplicationView::platformLocalesChanged() {
  if (_scope) {
    QStringList names;
    // Going through QLocale gives the names one spelling: "de-DE" becomes "de_DE".
    for (const QString& name : platformPreferredLocales()) names.append(QLocale(name).name());
    _scope->notifier<PlatformLocaleNotifier>(platformLocaleProvider).didChangeLocales(names);
  }
  // "System default" follows the platform's new preferences.
  if (!_language) setLanguage(std::nullopt);
}

void ApplicationView::follow(ProviderContainer& scope) {
  _scope = &scope;
  // The platform tells the application when its locales change.
  QCoreApplication::instance()->installEventFilter(this);
  auto* watch = new WidgetWatch(_window.get(), scope);
  watch->follow<double>(textSizeProvider, [this](const double& size) { setTextSize(size); });
  watch->follow<AppLanguageChoice>(appLanguageProvider, [this](const AppLanguageChoice& choice) {
    if (choice == AppLanguageChoice::system) {
      setLanguage(std::nullopt);
    } else {
      setLanguage(appLanguageOf(enumName(choice)));
    }
  });
  bool first = true;
  watch->follow<WendrickTheme>(wendrickThemeProvider,
                               [this, first](const WendrickTheme& theme) mutable {
                                 // The lambda keeps its own mutable copy of first: the first theme
                                 // delivered is set at once, later ones are animated.
                                 setTheme(theme, !first);
                                 first = false;
                               });
}

const AppLocalizations& ApplicationView::localizations() const {
  return lookupAppLocalizations(_locale);
}

}  // namespace lw
