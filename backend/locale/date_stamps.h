// The date formatter of one view after the user's date style, and the providers it follows.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "backend/settings/settings_enums.h"

namespace lw {

class DateStamps {
 public:
  DateStamps(DateStyle style, QString listPattern, QString headerPattern,
             std::optional<QString> uiLocale, QString platformLocale,
             std::optional<bool> alwaysUse24HourFormat);

  // The header of an opened message, with seconds.
  QString header(const QDateTime& time) const;
  // List rows other than messages: groups, drafts, spool entries, the sync status line.
  QString row(const QDateTime& time) const;
  // The rows and date column of the message list.
  QString message(const QDateTime& time) const;

  DateStyle style() const { return _style; }
  // What the texts depend on (style, patterns, locales, 24-hour flag), joined by "|": equal keys
  // give equal texts.
  QString key() const;

 private:
  enum class Use { header, row, message };
  QString format(const QDateTime& time, Use use) const;

  DateStyle _style;
  QString _listPattern;
  QString _headerPattern;
  std::optional<QString> _uiLocale;
  QString _platformLocale;
  bool _alwaysUse24;
};

// The platform's current locale ("de_DE"), published when the platform's list changes.
class PlatformLocaleNotifier : public Notifier<QString> {
 public:
  QString build() override;
  // The first locale of the new list; the platform's current one for an empty list.
  void didChangeLocales(const std::optional<QStringList>& locales);
};

// "platformLocale".
extern const NotifierProvider<PlatformLocaleNotifier> platformLocaleProvider;

// The date formatter of a view from the date settings, the view's own locale (none when it has
// none) and the display's 24-hour flag.
DateStamps dateStampsOf(ProviderContainer& scope, const std::optional<QString>& viewLocale,
                        bool alwaysUse24HourFormat = false);

}  // namespace lw
