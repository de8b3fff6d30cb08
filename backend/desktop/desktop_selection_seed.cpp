/*
 * The code translates between route locations and the desktop shell's selection. desktopRedirect
 * writes ids into a query, and desktopSeedFromQuery reads them back under the same keys, so the
 * two must agree on "sid", "gid" and "mid". Both rely on parseIntegerText to decide whether an
 * optional id is usable.
 */
#include "backend/desktop/desktop_selection_seed.h"

#include <QUrlQuery>

#include "core/text/regex.h"

namespace lw {

namespace desktop_selection_seed_detail {

std::optional<QString> queryValue(const QUrl& location, const QString& key) {
  const QUrlQuery query(location);
  if (!query.hasQueryItem(key)) return std::nullopt;
  return query.queryItemValue(key, QUrl::FullyDecoded);
}

std::optional<qint64> queryInteger(const QUrl& location, const QString& key) {
  // An absent key becomes an empty text, which does not parse, so absent and malformed values both
  // give none.
  return parseIntegerText(queryValue(location, key).value_or(QString()));
}

}  // namespace desktop_selection_seed_detail

using namespace desktop_selection_seed_detail;

std::optional<qint64> parseIntegerText(const QString& text) {
  qsizetype i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  // This catches the empty text and a lone sign.
  if (i == text.size()) return std::nullopt;
  for (qsizetype j = i; j < text.size(); ++j) {
    // The digits are checked by hand because toLongLong would also accept surrounding spaces. "+5"
    // gives 5, while " 5" gives none.
    if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
  }
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  // Digits alone can still overflow: 9223372036854775808 is one too many and gives none.
  return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> desktopRedirect(const QUrl& location) {
  const QString path = location.path();
  if (path == u"/") return QStringLiteral("/desktop");
  if (path == u"/server/new") {
    // The editor's own query (the kind a new server starts with) goes along.
    const QString query = location.query(QUrl::FullyEncoded);
    return QStringLiteral("/desktop/server/new") + (query.isEmpty() ? QString() : u'?' + query);
  }
  // The anchors make the whole path match, so "/server/3/edit" is not redirected.
  static const EcmaRegex listPath(QStringLiteral("^/server/(\\d+)(?:/group/(\\d+))?$"));
  const EcmaMatch m = listPath.match(path);
  if (!m) return std::nullopt;
  QString out = QStringLiteral("/desktop?sid=") + m.captured(1);
  if (m.hasCaptured(2)) {
    out += QStringLiteral("&gid=") + m.captured(2);
    const auto mid = queryValue(location, QStringLiteral("mid"));
    // "/server/3/group/7?mid=42" becomes "/desktop?sid=3&gid=7&mid=42". Without a group, mid is
    // dropped.
    if (mid && parseIntegerText(*mid)) out += QStringLiteral("&mid=") + *mid;
  }
  return out;
}

std::optional<ShellSelection> desktopSeedFromQuery(const QUrl& location) {
  const auto sid = queryInteger(location, QStringLiteral("sid"));
  if (!sid) return std::nullopt;
  const auto gid = queryInteger(location, QStringLiteral("gid"));
  const auto mid = queryInteger(location, QStringLiteral("mid"));
  ShellSelection s{sid, gid, std::nullopt};
  // A message id without a group is ignored, and the selection then has no target.
  if (gid && mid) s.target = ReaderTarget{*mid, 0};
  return s;
}

}  // namespace lw
