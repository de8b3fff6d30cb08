// English descriptions of nodelist flags: the fixed table of known flags, and the online-time
// (Txy), mail-period (#nn, !nn) and gateway (G<domain>) flags described from their shape.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

#include "nodelist/model.h"

namespace lw {

// Compared by value.
struct NodelistFlagInfo {
  NodelistFlagCategory category = NodelistFlagCategory::operational;
  QString text;
  bool takesValue = false;  // the flag carries a value after a colon (INA:host)

  // The description of a flag (its name before any ":" read in any letter case), or nothing.
  static std::optional<NodelistFlagInfo> describe(const QString& flag);
  // The description of a Txy flag, or nothing.
  static std::optional<NodelistFlagInfo> describeOnlineWindow(const QString& flag);
  // The (start, end) minutes of a Txy flag: "T" and two letters A-X (on the hour) or a-x (half
  // past); nothing for any other text.
  static std::optional<std::pair<int, int>> parseOnlineWindow(QStringView flag);
  // The row of the fixed table for an upper-case flag name (no shapes, no TEL rule), or null.
  static const NodelistFlagInfo* tableRow(QStringView upperName);
  // Minutes modulo 1440 as "HH:MM".
  static QString hm(int minutes);

  bool operator==(const NodelistFlagInfo& other) const = default;
};

}  // namespace lw
