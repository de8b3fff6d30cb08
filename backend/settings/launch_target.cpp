/*
 * Reads and writes the launch setting as a kind, a colon and an id, and hashes a target by the
 * same two fields.
 */
#include "backend/settings/launch_target.h"

#include <QHashFunctions>

namespace lw {

std::optional<LaunchTarget> LaunchTarget::tryParse(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const qsizetype colon = text->indexOf(u':');
  if (colon < 0) return std::nullopt;
  bool ok = false;
  // Everything after the first colon must be the number: "group:12" gives 12, while "group:",
  // "group:1:2" and "server:0" give nothing.
  const qint64 id = QStringView(*text).mid(colon + 1).toLongLong(&ok);
  if (!ok || id <= 0) return std::nullopt;
  const QStringView kind = QStringView(*text).left(colon);
  if (kind == u"group") return group(id);
  if (kind == u"server") return server(id);
  return std::nullopt;
}

QString LaunchTarget::encode() const {
  return (kind == Kind::group ? QStringLiteral("group:") : QStringLiteral("server:")) +
         QString::number(id);
}

QString LaunchTarget::toString() const {
  return (kind == Kind::group ? QStringLiteral("LaunchTarget.group(")
                              : QStringLiteral("LaunchTarget.server(")) +
         QString::number(id) + u')';
}

size_t qHash(const LaunchTarget& target, size_t seed) {
  return qHashMulti(seed, int(target.kind), target.id);
}

}  // namespace lw
