/*
 * Answers two questions about groups: whether a scope refreshes an area, and what transport data
 * remains once a group is forgotten. Neither changes its input.
 */
#include "core/ports/mail_transport.h"

namespace lw {

bool SyncScope::refreshesArea(const std::optional<QString>& area) const {
  for (const SyncTarget& target : refresh) {
    if (!area) {
      // A missing area stands for netmail, so the target's name is not compared.
      if (target.kind == GroupKind::netmail) return true;
    } else if (target.kind != GroupKind::netmail && target.name.toUpper() == area->toUpper()) {
      return true;
    }
  }
  return false;
}

Json forgetGroupInMaps(const Json& transportData, const QString& groupName,
                       const QStringList& keys) {
  if (!transportData.is_object()) return transportData;
  // Converted once to UTF-8, the form the JSON keys are compared in.
  const std::string group = groupName.toStdString();
  Json out = Json::object();
  for (auto it = transportData.begin(); it != transportData.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    if (keys.contains(key) && it.value().is_object()) {
      Json kept = Json::object();
      for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
        // Forgetting "A" in {"A":1,"a":2} leaves {"a":2}; a map emptied this way stays as an empty
        // object.
        if (inner.key() != group) kept[inner.key()] = inner.value();
      }
      out[it.key()] = std::move(kept);
    } else {
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace lw
