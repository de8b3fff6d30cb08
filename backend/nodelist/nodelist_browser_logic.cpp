/*
 * Works out what the nodelist browser shows from the networks, the loaded index, the unfolded
 * addresses and the query. The networks on offer are filtered first and one domain is chosen among
 * them; its index then yields either tree rows or a flat list of hits, and nodelistListArea says
 * which of these, or which notice, fills the list. The functions keep no state, so the caller
 * holds the expanded set and the chosen domain.
 */
#include "backend/nodelist/nodelist_browser_logic.h"

namespace lw {

namespace {
namespace nodelist_browser_logic_detail {

void walk(const NodelistIndex& index, const NodelistEntry& entry, int depth,
          const QSet<QString>& expanded, QList<NodelistTreeRow>& out) {
  // Only an unfolded entry's children are built: a folded one is asked whether it has any.
  const bool hasChildren = index.hasChildren(entry);
  // The row stores a pointer to the entry and not a copy, so rows may be used only as long as the
  // entries they point to exist.
  out.append({&entry, depth, hasChildren});
  // The expanded set is keyed by the formatted address, the same text nodelistRootAddresses
  // produces. An unfolded entry under a folded parent gives no row, but its address stays in the
  // set, so it is open again once the parent is unfolded.
  if (!hasChildren || !expanded.contains(entry.address().format())) return;
  for (const NodelistEntry* child : index.children(entry))
    walk(index, *child, depth + 1, expanded, out);
}

}  // namespace nodelist_browser_logic_detail
}  // namespace

QList<NodelistNetwork> nodelistOfferedNetworks(const QList<NodelistNetwork>& networks) {
  QList<NodelistNetwork> out;
  for (const NodelistNetwork& network : networks)
    if (network.enabled() && network.currentFile()) out.append(network);
  return out;
}

// A chosen domain holds only while it is still offered; otherwise the first offered network takes
// its place, and with nothing offered there is no domain.
std::optional<QString> nodelistShownDomain(const QList<NodelistNetwork>& offered,
                                           const std::optional<QString>& chosen) {
  if (chosen && nodelistNetworkOf(offered, *chosen)) return chosen;
  if (offered.isEmpty()) return std::nullopt;
  return offered.first().domain();
}

std::optional<NodelistNetwork> nodelistNetworkOf(const QList<NodelistNetwork>& offered,
                                                 const QString& domain) {
  for (const NodelistNetwork& network : offered)
    if (network.domain() == domain) return network;
  return std::nullopt;
}

// Networks that agree in all five values share a key, while a new generation or entry count
// changes it. A missing file or checksum leaves its field empty, so the other fields keep their
// places.
QString nodelistLoadKey(const NodelistNetwork& network) {
  return QStringList{network.domain(), QString::number(network.generation()),
                     network.currentFile().value_or(QString()),
                     network.sha256().value_or(QString()), QString::number(network.entryCount())}
      .join(u'/');
}

QList<NodelistTreeRow> nodelistTreeRows(const NodelistIndex& index, const QSet<QString>& expanded) {
  QList<NodelistTreeRow> out;
  for (const NodelistEntry* root : index.roots())
    nodelist_browser_logic_detail::walk(index, *root, 0, expanded, out);
  return out;
}

QList<NodelistTreeRow> nodelistSearchRows(const NodelistIndex& index, const QString& query) {
  QList<NodelistTreeRow> out;
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) return out;
  // Hits are a flat list: each has depth 0 and is marked as having no children, even if the entry
  // has some in the tree. At most kNodelistBrowserHits rows are made.
  for (const NodelistEntry* hit : index.search(trimmed).take(kNodelistBrowserHits))
    out.append({hit, 0, false});
  return out;
}

QSet<QString> nodelistRootAddresses(const NodelistIndex& index) {
  QSet<QString> out;
  for (const NodelistEntry* root : index.roots()) out.insert(root->address().format());
  return out;
}

QStringList nodelistRowBadges(const NodelistEntry& entry) {
  QStringList out;
  if (entry.caps().cm) out.append(QStringLiteral("CM"));
  if (entry.binkp()) out.append(QStringLiteral("binkp"));
  switch (entry.kind()) {
    case NodelistEntryKind::pvt:
      out.append(QStringLiteral("Pvt"));
      break;
    case NodelistEntryKind::hold:
      out.append(QStringLiteral("Hold"));
      break;
    case NodelistEntryKind::down:
      out.append(QStringLiteral("Down"));
      break;
    default:
      break;
  }
  return out;
}

QString nodelistRowSubtitle(const NodelistEntry& entry) {
  return entry.displaySysopName() + QStringLiteral(" · ") + entry.displayLocation();
}

bool nodelistRowEmphasised(const NodelistEntry& entry) {
  return entry.kind() == NodelistEntryKind::zone || entry.kind() == NodelistEntryKind::region ||
         entry.kind() == NodelistEntryKind::host;
}

NodelistListArea nodelistListArea(bool anyOffered, bool haveIndexOfShown,
                                  bool lastLoadOfShownFailed, const QString& query, bool anyHit) {
  if (!anyOffered) return NodelistListArea::noNetwork;
  // A failed load matters only without an index: when one is already there, the tree or the hits
  // stay on show. A query of blanks counts as none, matching the trimming in nodelistSearchRows.
  if (!haveIndexOfShown && lastLoadOfShownFailed) return NodelistListArea::unreadable;
  if (!haveIndexOfShown) return NodelistListArea::loading;
  if (query.trimmed().isEmpty()) return NodelistListArea::tree;
  return anyHit ? NodelistListArea::hits : NodelistListArea::noMatches;
}

}  // namespace lw
