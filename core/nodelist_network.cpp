/*
 * Trims and lower-cases text before testing it, so " FidoNet " gives "fidonet" and "NUL.txt" is
 * refused as a device name.
 */
#include "core/nodelist_network.h"

#include "core/regex.h"
#include "core/text.h"

namespace lw {

std::optional<QString> NodelistNetwork::normalizeDomain(const QString& text) {
  // The second alternative admits one-character domains.
  static const EcmaRegex shape(
      QStringLiteral("^[a-z0-9][a-z0-9._-]{0,30}[a-z0-9]$|^[a-z0-9]$"));
  static const EcmaRegex deviceName(
      QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"));
  const QString domain = lowerCase(trimText(text));
  if (!shape.test(domain) || deviceName.test(domain)) return std::nullopt;
  return domain;
}

}  // namespace lw
