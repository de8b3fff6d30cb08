/*
 * Screens a relative path character by character and part by part, joins it under the root, then
 * checks the cleaned result by its prefix. trySafeJoin does the work; safeJoin turns its refusal
 * into an ArgumentError.
 */
#include "core/runtime/safe_join.h"

#include <QDir>

#include "core/runtime/errors.h"

namespace lw {

std::optional<QString> trySafeJoin(const QString& root, const QString& rel, QString* why) {
  const auto refuse = [&](const char* reason) -> std::optional<QString> {
    if (why) *why = QString::fromLatin1(reason);
    return std::nullopt;
  };
  if (rel.isEmpty()) return refuse("the path is empty");
  for (QChar c : rel) {
    const char16_t u = c.unicode();
    if (u == 0) return refuse("the path contains NUL");
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
      return refuse("the path contains a control character");
    if (u == u'\\') return refuse("the path contains a backslash");
  }
  if (rel.startsWith(u'/')) return refuse("the path is absolute");
  if (rel.size() >= 2 && rel[1] == u':' && rel[0].unicode() < 0x80 && rel[0].isLetter())
    return refuse("the path starts with a drive letter");
  const QStringList parts = rel.split(u'/');
  for (const QString& part : parts) {
    // Both "a//b" and "a/" give an empty part.
    if (part.isEmpty()) return refuse("the path has an empty part");
    // Only a whole part counts, so "a..b" passes.
    if (part == QLatin1String("..")) return refuse("the path climbs out with ..");
  }
  const QString cleanRoot = QDir::cleanPath(root);
  const QString joined = QDir::cleanPath(cleanRoot + u'/' + rel);
  // The closing slash keeps "/data-old" from matching the root "/data"; a root of "/" already has
  // it.
  const QString prefix = cleanRoot.endsWith(u'/') ? cleanRoot : cleanRoot + u'/';
  if (!joined.startsWith(prefix) || joined.size() == prefix.size())
    return refuse("the path leaves its folder");
  return joined;
}

QString safeJoin(const QString& root, const QString& rel) {
  QString why;
  if (auto joined = trySafeJoin(root, rel, &why)) return *joined;
  throw ArgumentError(QStringLiteral("unsafe path \"%1\": %2").arg(rel, why));
}

}  // namespace lw
