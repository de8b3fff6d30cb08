/*
 * Converts area statuses to text and back, with valueName as the one place that spells them and
 * the reverse lookup comparing against name.
 */
#include "ftn/areafix_dialects/areafix_status.h"

namespace lw {

QString valueName(AreafixAreaStatus status) {
  switch (status) {
    case AreafixAreaStatus::subscribed:
      return QStringLiteral("subscribed");
    case AreafixAreaStatus::available:
      return QStringLiteral("available");
    case AreafixAreaStatus::rejected:
      return QStringLiteral("rejected");
    case AreafixAreaStatus::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

QString name(AreafixAreaStatus status) {
  return QStringLiteral("AreafixAreaStatus.") + valueName(status);
}

std::optional<AreafixAreaStatus> areafixAreaStatusFromName(QStringView text) {
  // A new status must be listed here as well, or its name reads back as none. Matching is exact,
  // so "subscribed" without the prefix gives none.
  for (AreafixAreaStatus s : {AreafixAreaStatus::subscribed, AreafixAreaStatus::available,
                              AreafixAreaStatus::rejected, AreafixAreaStatus::unknown}) {
    if (text == name(s)) return s;
  }
  return std::nullopt;
}

}  // namespace lw
