#include "imap/namespace.h"

#include <QHashFunctions>

#include "core/runtime/errors.h"

namespace lw {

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

ImapNamespace ImapNamespace::fromJson(const Json& json) {
  if (!json.is_object() || !json.contains("prefix") || !json.contains("delim"))
    throw TypeError(QStringLiteral("an IMAP namespace is an object with prefix and delim"));
  const Json& delim = json.at("delim");
  return ImapNamespace(
      jsonToString(json.at("prefix")),
      delim.is_null() ? std::nullopt : std::optional<QString>(jsonToString(delim)));
}

size_t qHash(const ImapNamespace& ns, size_t seed) {
  return qHashMulti(seed, ns.prefix(), ns.delim().has_value(), ns.delim().value_or(QString()));
}

namespace {
namespace namespace_detail {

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

}  // namespace lw
