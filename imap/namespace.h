// The namespaces of an IMAP NAMESPACE reply (RFC 2342): one prefix and hierarchy delimiter each,
// in three groups (personal, other users', shared). Their text forms reproduce the wire notation
// and are used in log lines.
//
// `ImapFolderLayout`: how a server lays out its echo folders. In the gateway's own layout
// (`larkwing`) they lie under one or more shared namespaces as prefix, network, delimiter, area
// tag (Echoes/fidonet/RU.GENERAL); on a Synchronet BBS (`synchronet`) they are the sub-boards,
// their path parts separated by the hierarchy delimiter "|". Stored under "imapNamespace" of a
// server's transport data; `imapFolderLayout` reads it back.
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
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

enum class ImapDialect { larkwing, synchronet };
// "ImapDialect.larkwing", "ImapDialect.synchronet".
QString toText(ImapDialect dialect);

// Compared by value. For `larkwing` a non-empty list of usable shared namespaces and no
// delimiter; for `synchronet` no namespaces and a non-empty delimiter. The constructor fails with
// an ArgumentError for anything else.
class ImapFolderLayout {
 public:
  struct Fields {
    ImapDialect dialect = ImapDialect::larkwing;
    QList<ImapNamespace> shared;
    std::optional<QString> delim;
    bool operator==(const Fields&) const = default;
  };
  explicit ImapFolderLayout(Fields f);

  // larkwing with ("Echoes/" "/").
  static ImapFolderLayout defaultLayout();
  // synchronet with "|".
  static ImapFolderLayout detectedSynchronet();

  ImapDialect dialect() const { return _f.dialect; }
  const QList<ImapNamespace>& shared() const { return _f.shared; }
  const std::optional<QString>& delim() const { return _f.delim; }

  // The stored form: nothing for anything but an object of one of the two forms toJson writes
  // (a namespace written without its trailing delimiter is read with it).
  static std::optional<ImapFolderLayout> fromJson(const Json& value);
  // {"dialect":"synchronet","delim":…} or {"shared":[{"prefix":…,"delim":…},…]}.
  Json toJson() const;
  // ImapFolderLayout(synchronet "|") or ImapFolderLayout(("Echoes/" "/") …).
  QString toText() const;

  // The first shared namespace whose prefix begins the path (with case); never one for
  // synchronet.
  std::optional<ImapNamespace> namespaceOf(const QString& path) const;
  // The path without its namespace's prefix; the path itself when none matches or for synchronet.
  QString displayName(const QString& path) const;
  // Where the folder sits in a tree: synchronet splits at the delimiter (one segment, the whole
  // path, when a part would be empty); larkwing keeps the network name whole and splits the rest
  // at "." (the whole path at "." when no namespace matches).
  QStringList displaySegments(const QString& path) const;

  // The layout of the usable shared namespaces of a NAMESPACE reply; nothing when there are none.
  static std::optional<ImapFolderLayout> learn(const std::optional<ImapNamespaces>& namespaces);
  // learn, else the Synchronet layout when the tagged text of SELECT or EXAMINE is Synchronet's.
  static std::optional<ImapFolderLayout> detected(const std::optional<ImapNamespaces>& namespaces,
                                                  const std::optional<QString>& okText);
  // Synchronet's tagged OK text of SELECT and EXAMINE; group 1 is the sub-board's code.
  static const QRegularExpression& synchronetSelectText();

  bool operator==(const ImapFolderLayout&) const = default;

 private:
  Fields _f;
};
size_t qHash(const ImapFolderLayout& layout, size_t seed = 0);

// The layout stored under "imapNamespace" of a server's transport data, else the default layout.
ImapFolderLayout imapFolderLayout(const Json& transportData);

}  // namespace lw
