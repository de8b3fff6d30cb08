// The root view of the running program: the main window with the router's pages, the look taken
// from the colour theme and the text size, and the user-interface language. Start-up builds it
// once and feeds it the settings; a change of theme is animated over 200 ms.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "backend/l10n/l10n_support.h"
#include "backend/theme/wendrick_theme.h"

class QTranslator;
class QVariantAnimation;

namespace lw {

class MainWindow;
class Router;
class AppLocalizations;
class ProviderContainer;
class WidgetWatch;

class ApplicationView : public QObject {
  Q_OBJECT

 public:
  // `desktopShellActive` is asked by the router at every navigation.
  ApplicationView(std::function<bool()> desktopShellActive, QObject* parent = nullptr);
  ~ApplicationView() override;

  MainWindow& window() const;
  Router& router() const;

  const WendrickTheme& theme() const { return _theme; }
  // Animates from the shown theme to this one (at once when `animate` is false).
  void setTheme(const WendrickTheme& theme, bool animate = true);
  double textSize() const { return _textSize; }
  void setTextSize(double size);
  // None follows the platform's preferred locales. Qt's own texts follow too, where
  // Qt's translations (qtbase_<language>.qm) are installed.
  void setLanguage(std::optional<AppLanguage> language);
  const AppLocalizations& localizations() const;

  // Follows the theme, language and text-size settings of the scope from now on (the scope
  // outlives the view).
  void follow(ProviderContainer& scope);
  QString localeName() const { return _locale; }

 protected:
  // The application's QEvent::LocaleChange: the platform's locales changed.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void localeChanged(const QString& locale);
  void themeChanged();

 private:
  void applyShown(const WendrickTheme& shown);
  // Publishes the platform's new locales and, while the language follows the platform, the
  // language it now resolves to.
  void platformLocalesChanged();

  std::unique_ptr<MainWindow> _window;
  Router* _router;
  WendrickTheme _theme;
  double _textSize = 18;
  QString _locale = QStringLiteral("en");
  // The language asked for; none follows the platform.
  std::optional<AppLanguage> _language;
  ProviderContainer* _scope = nullptr;
  QPointer<QVariantAnimation> _animation;
  // Qt's own texts (dialog buttons, context menus) in the user-interface language.
  std::unique_ptr<QTranslator> _qtTexts;
};

}  // namespace lw
