// The namespaces of an IMAP NAMESPACE reply (RFC 2342): one prefix and hierarchy delimiter each,
// in three groups (personal, other users', shared). Their text forms reproduce the wire notation
// and are used in log lines.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/runtime/json.h"

namespace lw {

class ImapNamespace {
 public:
  ImapNamespace(QString prefix, std::optional<QString> delim)
      : _prefix(std::move(prefix)), _delim(std::move(delim)) {}
  const QString& prefix() const { return _prefix; }
  const std::optional<QString>& delim() const { return _delim; }
  // Absent for an absent or empty delimiter or an empty prefix; otherwise this namespace with
  // its prefix ending in the delimiter.
  std::optional<ImapNamespace> usable() const;
  // ("<prefix>" "<delim>") or ("<prefix>" NIL).
  QString toText() const;
  // {"prefix": …, "delim": … or null}.
  Json toJson() const;
  // Fails with a TypeError for anything but such an object.
  static ImapNamespace fromJson(const Json& json);
  bool operator==(const ImapNamespace&) const = default;

 private:
  QString _prefix;
  std::optional<QString> _delim;
};
size_t qHash(const ImapNamespace& ns, size_t seed = 0);

struct ImapNamespaces {
  QList<ImapNamespace> personal;
  QList<ImapNamespace> otherUsers;
  QList<ImapNamespace> shared;
  // "NAMESPACE <personal> <other users> <shared>", an empty group as NIL.
  QString toText() const;
  bool operator==(const ImapNamespaces&) const = default;
};

}  // namespace lw
