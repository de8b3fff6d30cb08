/*
 * Builds the web address of a node's history page in two steps: nodelistHistoryBase picks and
 * checks the site's base address, and nodelistHistoryUri appends the path of one node to it.
 */
#include "backend/nodelist/nodelist_history.h"

#ifndef LARKWING_NODELIST_HISTORY_COMMUNITY
// Used only when the build does not define the macro. An override must be a string literal, as
// QStringLiteral requires.
#define LARKWING_NODELIST_HISTORY_COMMUNITY "https://history.nodelist.larkwing.org"
#endif
#ifndef LARKWING_NODELIST_HISTORY_MIRROR
#define LARKWING_NODELIST_HISTORY_MIRROR "https://history-mirror.nodelist.larkwing.org"
#endif

namespace lw {

QString nodelistHistoryFixedBase(NodelistHistorySite site) {
  switch (site) {
    case NodelistHistorySite::communitySite:
      return QStringLiteral(LARKWING_NODELIST_HISTORY_COMMUNITY);
    case NodelistHistorySite::mirrorSite:
      return QStringLiteral(LARKWING_NODELIST_HISTORY_MIRROR);
    case NodelistHistorySite::custom:
      break;
  }
  return {};
}

std::optional<QUrl> nodelistHistoryBase(NodelistHistorySite site, const QString& customUrl) {
  const QString text =
      site == NodelistHistorySite::custom ? customUrl.trimmed() : nodelistHistoryFixedBase(site);
  // Strict mode rejects malformed input instead of repairing it. The fixed sites pass the same
  // checks, so a plain-http build setting also gives nothing.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
    return std::nullopt;
  return url;
}

QUrl nodelistHistoryUri(const QUrl& base, const FtnAddress& address) {
  QString path = base.path();
  // The base paths "/archive" and "/archive/" both lead to "/archive/node/2/30/4".
  if (!path.endsWith(u'/')) path += u'/';
  path += QStringLiteral("node/") + QString::number(address.zone().value_or(0)) + u'/' +
          QString::number(address.net()) + u'/' + QString::number(address.node());
  QUrl out = base;
  out.setPath(path);
  return out;
}

}  // namespace lw
