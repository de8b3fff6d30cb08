// What the program opens at launch: one group or one server, stored as "group:<id>" or
// "server:<id>" under "launch_target".
#pragma once

#include <QString>
#include <optional>

namespace lw {

struct LaunchTarget {
  enum class Kind { group, server };
  Kind kind = Kind::group;
  qint64 id = 0;  // above 0

  static LaunchTarget group(qint64 groupId) { return {Kind::group, groupId}; }
  static LaunchTarget server(qint64 serverId) { return {Kind::server, serverId}; }

  // The text before the first ":" must be exactly "group" or "server" and the text after it a
  // whole number above 0; anything else (also nothing) gives nothing.
  static std::optional<LaunchTarget> tryParse(const std::optional<QString>& text);
  // "group:12", "server:3".
  QString encode() const;
  // "LaunchTarget.group(12)".
  QString toString() const;

  bool operator==(const LaunchTarget&) const = default;
};
size_t qHash(const LaunchTarget& target, size_t seed = 0);

}  // namespace lw
