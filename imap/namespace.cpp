/*
 * Keeps namespaces and folder layouts as values, converts them to and from JSON, and works out
 * where a folder path belongs. Every layout passes through the checking constructor, and the path
 * functions rely on its rules when they read a delimiter without testing it. Namespaces from a
 * server reply or from storage go through usable() first, so that they meet those rules. A layout
 * is found by learn or detected from server replies, written with toJson, and read back by
 * imapFolderLayout, which falls back to the default.
 */
#include "imap/namespace.h"

#include <QHashFunctions>
#include <QStringView>

#include "core/runtime/errors.h"

namespace lw {

// Completes "Echoes" with delimiter "/" to "Echoes/". Applied to its own result it changes
// nothing, and the layout constructor uses that as its test.
std::optional<ImapNamespace> ImapNamespace::usable() const {
  if (!_delim || _delim->isEmpty() || _prefix.isEmpty()) return std::nullopt;
  if (_prefix.endsWith(*_delim)) return *this;
  return ImapNamespace(_prefix + *_delim, _delim);
}

QString ImapNamespace::toText() const {
  return QStringLiteral("(\"") + _prefix + QStringLiteral("\" ") +
         (_delim ? u'"' + *_delim + u'"' : QStringLiteral("NIL")) + u')';
}

Json ImapNamespace::toJson() const {
  Json json = Json::object();
  json["prefix"] = jsonString(_prefix);
  json["delim"] = _delim ? jsonString(*_delim) : Json(nullptr);
  return json;
}

// Unlike ImapFolderLayout::fromJson, which returns nothing for bad input, this throws. The delim
// key must be present even when its value is null.
ImapNamespace ImapNamespace::fromJson(const Json& json) {
  if (!json.is_object() || !json.contains("prefix") || !json.contains("delim"))
    throw TypeError(QStringLiteral("an IMAP namespace is an object with prefix and delim"));
  const Json& delim = json.at("delim");
  return ImapNamespace(
      jsonToString(json.at("prefix")),
      delim.is_null() ? std::nullopt : std::optional<QString>(jsonToString(delim)));
}

// Whether a delimiter exists is hashed separately, because an absent and an empty one are unequal
// yet give the same string here.
size_t qHash(const ImapNamespace& ns, size_t seed) {
  return qHashMulti(seed, ns.prefix(), ns.delim().has_value(), ns.delim().value_or(QString()));
}

namespace {
namespace namespace_detail {

// Namespaces follow each other with no separator, as in (("Echoes/" "/")("News/" "/")).
QString groupText(const QList<ImapNamespace>& group) {
  if (group.isEmpty()) return QStringLiteral("NIL");
  QString text = QStringLiteral("(");
  for (const ImapNamespace& ns : group) text += ns.toText();
  return text + u')';
}

}  // namespace namespace_detail
}  // namespace

QString ImapNamespaces::toText() const {
  return QStringLiteral("NAMESPACE ") + namespace_detail::groupText(personal) + u' ' +
         namespace_detail::groupText(otherUsers) + u' ' + namespace_detail::groupText(shared);
}

QString toText(ImapDialect dialect) {
  return dialect == ImapDialect::synchronet ? QStringLiteral("ImapDialect.synchronet")
                                            : QStringLiteral("ImapDialect.larkwing");
}

// The two dialects have opposite rules, so a delimiter together with namespaces is refused in
// either one. Code that holds a layout can therefore dereference the delimiter its dialect calls
// for.
ImapFolderLayout::ImapFolderLayout(Fields f) : _f(std::move(f)) {
  if (_f.dialect == ImapDialect::synchronet) {
    if (!_f.delim || _f.delim->isEmpty() || !_f.shared.isEmpty())
      throw ArgumentError(QStringLiteral("a Synchronet layout has a delimiter and no namespaces"));
    return;
  }
  if (_f.delim || _f.shared.isEmpty())
    throw ArgumentError(QStringLiteral("a larkwing layout has namespaces and no delimiter"));
  for (const ImapNamespace& ns : _f.shared) {
    // Differs both when the namespace is unusable and when its prefix lacks the final delimiter:
    // "Echoes" with "/" is refused because usable() gives "Echoes/".
    if (ns.usable() != ns)
      throw ArgumentError(QStringLiteral("unusable namespace in a layout: ") + ns.toText());
  }
}

ImapFolderLayout ImapFolderLayout::defaultLayout() {
  return ImapFolderLayout(Fields{ImapDialect::larkwing,
                                 {ImapNamespace(QStringLiteral("Echoes/"), QStringLiteral("/"))},
                                 std::nullopt});
}

ImapFolderLayout ImapFolderLayout::detectedSynchronet() {
  return ImapFolderLayout(Fields{ImapDialect::synchronet, {}, QStringLiteral("|")});
}

std::optional<ImapFolderLayout> ImapFolderLayout::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto dialect = value.find("dialect");
  // The presence of this key selects the form. The larkwing form is stored without it, so a
  // dialect key with any value but "synchronet" makes the whole value unreadable.
  if (dialect != value.end()) {
    if (!dialect->is_string() || jsonToString(*dialect) != QStringLiteral("synchronet"))
      return std::nullopt;
    const auto delim = value.find("delim");
    if (delim == value.end() || !delim->is_string()) return std::nullopt;
    const QString text = jsonToString(*delim);
    if (text.isEmpty()) return std::nullopt;
    return ImapFolderLayout(Fields{ImapDialect::synchronet, {}, text});
  }
  const auto shared = value.find("shared");
  if (shared == value.end() || !shared->is_array()) return std::nullopt;
  QList<ImapNamespace> kept;
  for (const Json& entry : *shared) {
    if (!entry.is_object()) return std::nullopt;
    const auto prefix = entry.find("prefix");
    if (prefix == entry.end() || !prefix->is_string()) return std::nullopt;
    std::optional<QString> delim;
    if (const auto d = entry.find("delim"); d != entry.end() && !d->is_null()) {
      if (!d->is_string()) return std::nullopt;
      delim = jsonToString(*d);
    }
    const std::optional<ImapNamespace> usable =
        ImapNamespace(jsonToString(*prefix), std::move(delim)).usable();
    // One unusable entry rejects the entire stored value, whereas learn just skips such an entry
    // in a server's reply.
    if (!usable) return std::nullopt;
    kept.append(*usable);
  }
  if (kept.isEmpty()) return std::nullopt;
  return ImapFolderLayout(Fields{ImapDialect::larkwing, std::move(kept), std::nullopt});
}

Json ImapFolderLayout::toJson() const {
  Json json = Json::object();
  if (_f.dialect == ImapDialect::synchronet) {
    json["dialect"] = "synchronet";
    json["delim"] = jsonString(*_f.delim);
    return json;
  }
  Json shared = Json::array();
  for (const ImapNamespace& ns : _f.shared) shared.push_back(ns.toJson());
  json["shared"] = std::move(shared);
  return json;
}

QString ImapFolderLayout::toText() const {
  if (_f.dialect == ImapDialect::synchronet)
    return QStringLiteral("ImapFolderLayout(synchronet \"") + *_f.delim + QStringLiteral("\")");
  QStringList parts;
  for (const ImapNamespace& ns : _f.shared) parts.append(ns.toText());
  return QStringLiteral("ImapFolderLayout(") + parts.join(u' ') + u')';
}

// The first match in list order wins, not the longest: with "E/" ahead of "E/x/", the path "E/x/y"
// belongs to "E/". As prefixes end in their delimiter, "Echoes/" does not match "EchoesOld/a".
std::optional<ImapNamespace> ImapFolderLayout::namespaceOf(const QString& path) const {
  for (const ImapNamespace& ns : _f.shared) {
    if (path.startsWith(ns.prefix())) return ns;
  }
  return std::nullopt;
}

QString ImapFolderLayout::displayName(const QString& path) const {
  if (const std::optional<ImapNamespace> ns = namespaceOf(path))
    return path.mid(ns->prefix().size());
  return path;
}

QStringList ImapFolderLayout::displaySegments(const QString& path) const {
  if (_f.dialect == ImapDialect::synchronet) {
    const QStringList parts = path.split(*_f.delim);
    for (const QString& part : parts) {
      // An empty part would make a nameless tree node, so "A||C" stays one segment while "A|B|C"
      // becomes three.
      if (part.isEmpty()) return {path};
    }
    return parts;
  }
  const std::optional<ImapNamespace> ns = namespaceOf(path);
  if (!ns) return path.split(u'.');
  // For "Echoes/fidonet/RU.GENERAL" the parts are "fidonet" and "RU.GENERAL", and the result is
  // fidonet, RU, GENERAL. The first part is not split at dots, so a network called "my.net" stays
  // whole. A path equal to the prefix still gives one empty part, so first() has an element to
  // return.
  const QStringList parts = path.mid(ns->prefix().size()).split(*ns->delim());
  QStringList out{parts.first()};
  for (qsizetype i = 1; i < parts.size(); ++i) out.append(parts[i].split(u'.'));
  return out;
}

std::optional<ImapFolderLayout> ImapFolderLayout::learn(
    const std::optional<ImapNamespaces>& namespaces) {
  if (!namespaces) return std::nullopt;
  QList<ImapNamespace> kept;
  for (const ImapNamespace& ns : namespaces->shared) {
    if (std::optional<ImapNamespace> usable = ns.usable()) kept.append(std::move(*usable));
  }
  if (kept.isEmpty()) return std::nullopt;
  return ImapFolderLayout(Fields{ImapDialect::larkwing, std::move(kept), std::nullopt});
}

std::optional<ImapFolderLayout> ImapFolderLayout::detected(
    const std::optional<ImapNamespaces>& namespaces, const std::optional<QString>& okText) {
  // A usable shared namespace outranks the SELECT text, which is examined only when learn finds
  // nothing.
  if (std::optional<ImapFolderLayout> learned = learn(namespaces)) return learned;
  if (okText && synchronetSelectText().match(okText->trimmed()).hasMatch())
    return detectedSynchronet();
  return std::nullopt;
}

const QRegularExpression& ImapFolderLayout::synchronetSelectText() {
  // \z, not $: $ would also match before a final line feed.
  static const QRegularExpression re(QStringLiteral(
      "^\\[READ-(?:WRITE|ONLY)\\] Mailbox ([A-Za-z0-9._-]{1,64}) has been (?:selected|examined)\\z"));
  return re;
}

size_t qHash(const ImapFolderLayout& layout, size_t seed) {
  seed = qHashMulti(seed, static_cast<int>(layout.dialect()), layout.delim().has_value(),
                    layout.delim().value_or(QString()));
  // Each hash is folded into the running seed, so the order of the namespaces counts, as it does
  // in the comparison of the lists.
  for (const ImapNamespace& ns : layout.shared()) seed = qHashMulti(seed, qHash(ns));
  return seed;
}

// Transport data that is not an object, lacks the key or holds an unreadable layout ends in the
// default, so callers have a layout in each case.
ImapFolderLayout imapFolderLayout(const Json& transportData) {
  if (transportData.is_object()) {
    if (const auto stored = transportData.find("imapNamespace"); stored != transportData.end()) {
      if (std::optional<ImapFolderLayout> layout = ImapFolderLayout::fromJson(*stored))
        return *layout;
    }
  }
  return ImapFolderLayout::defaultLayout();
}

}  // namespace lw
