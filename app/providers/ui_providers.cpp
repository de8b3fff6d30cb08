#include "app/providers/ui_providers.h"

#include <QMainWindow>
#include <QStatusBar>

#include "app/widgets/snack_bar_host.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

QString uiLocaleOf(AppLanguageChoice choice) {
  return appLocaleOfChoice(choice);
}

const Provider<QString> uiLocaleProvider{"uiLocale", [](Ref& ref) {
                                           const AppLanguageChoice choice =
                                               ref.watch(appLanguageProvider);
                                           // "System default" follows a change of the platform's locales too.
                                           if (choice == AppLanguageChoice::system)
                                             ref.watch(platformLocaleProvider);
                                           return uiLocaleOf(choice);
                                         }};

const Provider<DateStamps> dateStampsProvider{
    "dateStamps", [](Ref& ref) {
      return DateStamps(ref.watch(dateStyleProvider), ref.watch(listDatePatternProvider),
                        ref.watch(headerDatePatternProvider), ref.watch(uiLocaleProvider),
                        ref.watch(platformLocaleProvider), false);
    }};

const Provider<NoticeSink> noticeProvider{
    "notice", [](Ref&) -> NoticeSink {
      return [](QWidget* from, const QString& text) {
        if (!from) return;
        // A window of its own (a wide route) has its own status bar.
        if (auto* own = from->window()->findChild<QStatusBar*>(QStringLiteral("pageStatusBar"))) {
          queueStatusNotice(own, text, kNoticeMs);
          return;
        }
        // The desktop shell's status bar is the window's one: no second strip under it. While
        // the user has it hidden, the window's own bar shows the notice, so none is lost.
        for (QStatusBar* bar : from->window()->findChildren<QStatusBar*>()) {
          if (bar->property(kNoticeBarProperty).toBool() && bar->isVisibleTo(from->window())) {
            queueStatusNotice(bar, text, kNoticeMs);
            return;
          }
        }
        for (QWidget* w = from; w; w = w->parentWidget()) {
          if (auto* main = qobject_cast<QMainWindow*>(w)) {
            queueStatusNotice(main->statusBar(), text, kNoticeMs);
            return;
          }
        }
      };
    }};

const Provider<SavePathChooser> savePathChooserProvider{
    "savePathChooser", [](Ref&) -> SavePathChooser { return &chooseSavePathWithDialog; }};

const AppLocalizations& uiTexts(ProviderContainer& scope) {
  return lookupAppLocalizations(scope.read(uiLocaleProvider));
}

}  // namespace lw
