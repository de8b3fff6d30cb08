// What every screen reads besides its data: the user-interface locale with its texts, and the
// date formatter of list rows after the date settings.
//
//   uiLocaleProvider     "ru", "en", ...: the language setting, "system" resolved against the
//                        platform's preferred locales
//   dateStampsProvider   the date formatter of the settings in the user-interface locale
//   uiTexts(scope)       the texts of the current user-interface locale
//   noticeProvider       shows a transient notice for a widget (its window's status bar)
//   savePathChooserProvider  asks where to save a file (the toolkit's save dialog)
#pragma once

#include "app/providers/widget_watch.h"
#include "app/widgets/save_bytes_flow.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/settings_enums.h"

namespace lw {

class AppLocalizations;

extern const Provider<QString> uiLocaleProvider;
extern const Provider<DateStamps> dateStampsProvider;

// How long a notice stays.
inline constexpr int kNoticeMs = 4000;
// A QStatusBar with this property true is where the notices of its window go (the desktop
// shell's status bar); without one, a main window's own status bar takes them.
inline constexpr char kNoticeBarProperty[] = "lwNoticeBar";
using NoticeSink = std::function<void(QWidget* from, const QString& text)>;
extern const Provider<NoticeSink> noticeProvider;
extern const Provider<SavePathChooser> savePathChooserProvider;

// The locale of a language choice: the choice itself, or for "system" the platform's preferred
// locales resolved against the five.
QString uiLocaleOf(AppLanguageChoice choice);

const AppLocalizations& uiTexts(ProviderContainer& scope);

}  // namespace lw
