// The subscription status that an areafix robot's reply gives an area.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace lw {

enum class AreafixAreaStatus { subscribed, available, rejected, unknown };

// "subscribed", "available", ...
QString valueName(AreafixAreaStatus status);
// "AreafixAreaStatus.subscribed", ...
QString name(AreafixAreaStatus status);
// The inverse of name(); none for any other text.
std::optional<AreafixAreaStatus> areafixAreaStatusFromName(QStringView text);

}  // namespace lw
