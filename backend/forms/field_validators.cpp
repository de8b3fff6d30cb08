/*
 * Builds the two FTN address validators from one shared function; they differ only in how they
 * treat empty text.
 */
#include "backend/forms/field_validators.h"

#include "backend/l10n/app_localizations.h"
#include "core/model/ftn_address.h"
#include "core/text/text.h"

namespace lw {

namespace field_validators_detail {

FieldValidator ftnAddress(const AppLocalizations& texts, bool required) {
  const QString requiredText = texts.commonRequired();
  const QString notAnAddress = texts.commonNotAnFtnAddress();
  // Captures the two error texts by value, so the validator may outlive texts; it keeps the
  // language it was made with. Blanks alone count as empty.
  return [=](const QString& text) -> std::optional<QString> {
    const QString t = trimText(text);
    if (t.isEmpty()) return required ? std::optional(requiredText) : std::nullopt;
    if (!FtnAddress::tryParse(t)) return notAnAddress;
    return std::nullopt;
  };
}

}  // namespace field_validators_detail

FieldValidator requiredFtnAddress(const AppLocalizations& texts) {
  return field_validators_detail::ftnAddress(texts, true);
}

FieldValidator optionalFtnAddress(const AppLocalizations& texts) {
  return field_validators_detail::ftnAddress(texts, false);
}

}  // namespace lw
