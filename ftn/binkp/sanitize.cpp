/*
 * Holds two independent name conversions: one reduces a name to a single plain file name, or none
 * when nothing remains, the other resolves hex escapes. The first works in a fixed order, since
 * each cut can expose what the next one has to remove.
 */
#include "ftn/binkp/sanitize.h"

#include <QRegularExpression>

namespace lw {

std::optional<QString> sanitizeSpoolFilename(const QString& input) {
  QString name = input;
  // Handled apart from the slashes because "C:a.txt" has a drive but no separator.
  if (name.size() >= 2 && name[1] == u':' && name[0].unicode() < 128 && name[0].isLetter())
    name = name.mid(2);
  const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (slash >= 0) name = name.mid(slash + 1);
  QString clean;
  clean.reserve(name.size());
  for (QChar c : name) {
    if (c.unicode() < 32 || c.unicode() == 127) continue;
    clean.append(c);
  }
  // U+FEFF is listed separately because isSpace() does not cover it.
  auto blank = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
  while (!clean.isEmpty() && blank(clean.front())) clean.remove(0, 1);
  while (!clean.isEmpty() && blank(clean.back())) clean.chop(1);
  // Leading dots go, so "..a" becomes "a" and ".." becomes empty and yields none.
  qsizetype dots = 0;
  while (dots < clean.size() && clean[dots] == u'.') ++dots;
  clean = clean.mid(dots);
  // Both endings have five characters, so the length stays the same: "a.PART" becomes "a_part".
  if (clean.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive))
    clean = clean.left(clean.size() - 5) + QStringLiteral("_part");
  if (clean.isEmpty()) return std::nullopt;
  constexpr qsizetype kMax = 120;
  if (clean.size() <= kMax) return clean;
  const qsizetype dot = clean.lastIndexOf(u'.');
  QString extension;
  // An extension of up to 10 characters, dot included, survives the cut: a 200-character name
  // ending in ".zip" keeps its first 116 characters plus those 4.
  if (dot > 0 && clean.size() - dot <= 10) extension = clean.mid(dot);
  return clean.left(kMax - extension.size()) + extension;
}

QString unescapeBinkpName(const QString& wireName) {
  if (!wireName.contains(u'\\')) return wireName;
  auto hex = [](QChar c) -> int {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
  };
  QString out;
  out.reserve(wireName.size());
  for (qsizetype i = 0; i < wireName.size(); ++i) {
    const QChar c = wireName[i];
    // Needs two more characters after the x. "a\x20b" becomes "a b"; an incomplete or non-hex
    // escape is copied as it stands.
    if (c == u'\\' && i + 3 < wireName.size() &&
        (wireName[i + 1] == u'x' || wireName[i + 1] == u'X')) {
      const int hi = hex(wireName[i + 2]);
      const int lo = hex(wireName[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.append(QChar(hi * 16 + lo));
        // Together with the loop's own step this passes all four characters, so a decoded
        // backslash does not start another escape.
        i += 3;
        continue;
      }
    }
    out.append(c);
  }
  return out;
}

}  // namespace lw
