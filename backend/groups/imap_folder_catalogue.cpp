/*
 * Interprets IMAP folder paths under one of two layouts and converts the layout to and from its
 * stored JSON. The `synchronet` flag decides which fields count: with it only `delim` is used,
 * without it only `namespaces`. storedFolderLayout reads the saved form through fromJson and falls
 * back to the default layout when that rejects it. The provider at the end holds a placeholder
 * fetch that fails when awaited.
 */
#include "backend/groups/imap_folder_catalogue.h"

#include <QRegularExpression>

#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

SubscriptionFolderLayout SubscriptionFolderLayout::synchronetWith(QString delim) {
  SubscriptionFolderLayout l;
  l.synchronet = true;
  // The default member value already holds "Echoes/"; left in place, namespaceOf would match such
  // paths under Synchronet too.
  l.namespaces.clear();
  l.delim = std::move(delim);
  return l;
}

// Writes one of two shapes, which fromJson tells apart by the key "dialect". The default layout
// becomes {"shared":[{"prefix":"Echoes/","delim":"/"}]}.
Json SubscriptionFolderLayout::toJson() const {
  if (synchronet) {
    Json o = Json::object();
    o["dialect"] = "synchronet";
    o["delim"] = jsonString(delim);
    return o;
  }
  Json shared = Json::array();
  for (const SubscriptionFolderNamespace& ns : namespaces) {
    Json n = Json::object();
    n["prefix"] = jsonString(ns.prefix);
    n["delim"] = jsonString(ns.delim);
    shared.push_back(std::move(n));
  }
  Json o = Json::object();
  o["shared"] = std::move(shared);
  return o;
}

std::optional<SubscriptionFolderLayout> SubscriptionFolderLayout::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // The mere presence of "dialect" settles the shape: an unknown dialect rejects the value, even
  // if it also has a usable "shared".
  if (value.contains("dialect")) {
    const Json& d = value["dialect"];
    if (!d.is_string() || d.get<std::string>() != "synchronet") return std::nullopt;
    if (!value.contains("delim") || !value["delim"].is_string()) return std::nullopt;
    const QString delim = QString::fromStdString(value["delim"].get<std::string>());
    // Splitting at an empty string yields empty parts at both ends, so isEchoFolder would refuse
    // every path.
    if (delim.isEmpty()) return std::nullopt;
    return synchronetWith(delim);
  }
  if (!value.contains("shared") || !value["shared"].is_array()) return std::nullopt;
  SubscriptionFolderLayout l;
  // Removes the default namespace so that only stored ones can match.
  l.namespaces.clear();
  for (const Json& entry : value["shared"]) {
    if (!entry.is_object() || !entry.contains("prefix") || !entry["prefix"].is_string()) {
      return std::nullopt;
    }
    QString prefix = QString::fromStdString(entry["prefix"].get<std::string>());
    QString delim;
    if (entry.contains("delim") && !entry["delim"].is_null()) {
      if (!entry["delim"].is_string()) return std::nullopt;
      delim = QString::fromStdString(entry["delim"].get<std::string>());
    }
    // Usable: a non-empty prefix and delimiter, the prefix ending in the delimiter.
    if (prefix.isEmpty() || delim.isEmpty()) return std::nullopt;
    // "Areas" with "/" becomes "Areas/", which keeps namespaceOf from taking "AreasOld/x" as part
    // of it.
    if (!prefix.endsWith(delim)) prefix += delim;
    l.namespaces.append({prefix, delim});
  }
  // An empty array is rejected as well, since no folder could then be an echo folder.
  if (l.namespaces.isEmpty()) return std::nullopt;
  return l;
}

std::optional<SubscriptionFolderNamespace> SubscriptionFolderLayout::namespaceOf(
    const QString& path) const {
  // The first match wins, so order matters for nested prefixes: "A/" listed before "A/B/" hides
  // the second.
  for (const SubscriptionFolderNamespace& ns : namespaces) {
    if (path.startsWith(ns.prefix)) return ns;
  }
  return std::nullopt;
}

QString SubscriptionFolderLayout::displayName(const QString& path) const {
  if (synchronet) return path;
  if (const auto ns = namespaceOf(path)) return path.mid(ns->prefix.size());
  return path;
}

QStringList SubscriptionFolderLayout::displaySegments(const QString& path) const {
  if (synchronet) {
    const QStringList parts = path.split(delim);
    for (const QString& p : parts) {
      if (p.isEmpty()) return {path};
    }
    return parts;
  }
  const auto ns = namespaceOf(path);
  if (!ns) return path.split(u'.');
  const QStringList parts = path.mid(ns->prefix.size()).split(ns->delim);
  // The first part, the network, keeps its dots: "Echoes/my.net/comp.lang" gives "my.net", "comp",
  // "lang". split returns at least one part, so first() has an element even when nothing follows
  // the prefix.
  QStringList out{parts.first()};
  for (qsizetype i = 1; i < parts.size(); ++i) out << parts[i].split(u'.');
  return out;
}

bool SubscriptionFolderLayout::isEchoFolder(const QString& path) const {
  if (synchronet) {
    if (path.trimmed().isEmpty()) return false;
    // Folding the case first refuses "Inbox" and "inbox" too, as IMAP treats that name without
    // regard to case.
    if (upperCase(path) == u"INBOX") return false;
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1F\\x7F]"));
    if (control.match(path).hasMatch()) return false;
    for (const QString& p : path.split(delim)) {
      if (p.isEmpty()) return false;
    }
    return true;
  }
  const auto ns = namespaceOf(path);
  if (!ns) return false;
  const QString rest = path.mid(ns->prefix.size());
  const qsizetype cut = rest.indexOf(ns->delim);
  // For "Echoes/net/tag" the rest is "net/tag" and cut is 3. cut is -1 for "Echoes/net" (no tag)
  // and 0 for "Echoes//tag" (no network); "Echoes/net/" passes here and fails on the empty tag
  // below.
  if (cut <= 0) return false;
  return !rest.mid(cut + ns->delim.size()).isEmpty();
}

SubscriptionFolderLayout storedFolderLayout(const Json& transportData) {
  if (transportData.is_object() && transportData.contains("imapNamespace")) {
    if (auto l = SubscriptionFolderLayout::fromJson(transportData["imapNamespace"])) return *l;
  }
  return SubscriptionFolderLayout{};
}

const Provider<ImapFolderCatalogueFetch> imapFolderCatalogProvider{
    QStringLiteral("imapFolderCatalog"), [](Ref&) {
      return ImapFolderCatalogueFetch(
          [](ServerConfig, SubscriptionFolderLayout) -> QCoro::Task<ImapFolderListing> {
            throw StateError(QStringLiteral("The IMAP folder catalogue is not available"));
            // Never reached, but it makes the lambda a coroutine, so the error surfaces when the
            // task is awaited and not at the call.
            co_return ImapFolderListing{};
          });
    }};

}  // namespace lw
