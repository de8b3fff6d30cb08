// The user-interface locale chosen from the platform's preferred locales.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "backend/settings/settings_enums.h"

namespace lw {

// The first supported locale whose language code equals that of a preferred locale, trying the
// preferred locales in order (deprecated codes such as "iw" mapped to their current form;
// countries and scripts ignored); English when none matches.
QString resolveAppLocale(const std::optional<QStringList>& preferred, const QStringList& supported);

// The platform's preferred user-interface locales, most preferred first.
QStringList platformPreferredLocales();

// The user-interface locale of the "language" setting: the choice itself ("ru"), or for "system"
// the platform's preferred locales resolved against the five.
QString appLocaleOfChoice(AppLanguageChoice choice);

}  // namespace lw
