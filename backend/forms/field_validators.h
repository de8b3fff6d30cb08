// Validators of form fields: a function from the field's text to its error text, none when the
// text is acceptable.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace lw {

class AppLocalizations;

using FieldValidator = std::function<std::optional<QString>(const QString& text)>;

// Trimmed text: empty gives "Required"; text that is no FTN address "Not an FTN address".
FieldValidator requiredFtnAddress(const AppLocalizations& texts);
// The same, but empty text is no error.
FieldValidator optionalFtnAddress(const AppLocalizations& texts);

}  // namespace lw
