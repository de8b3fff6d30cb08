// What the nodelist browser shows, without a window: the networks it offers and the one shown,
// the key that tells a newly installed nodelist, the visible rows of the tree and of a search,
// and the texts of one row.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/nodelist_network.h"
#include "nodelist/index.h"

namespace lw {

// At most this many hits of a search are listed.
inline constexpr qsizetype kNodelistBrowserHits = 500;

// The enabled networks with an installed file, in the list's order.
QList<NodelistNetwork> nodelistOfferedNetworks(const QList<NodelistNetwork>& networks);
// `chosen` when an offered network has it, else the first offered network's domain.
std::optional<QString> nodelistShownDomain(const QList<NodelistNetwork>& offered,
                                           const std::optional<QString>& chosen);
// The offered network of the domain.
std::optional<NodelistNetwork> nodelistNetworkOf(const QList<NodelistNetwork>& offered,
                                                 const QString& domain);
// Domain, generation, current file, SHA-256 and entry count joined with "/".
QString nodelistLoadKey(const NodelistNetwork& network);

// One visible row: the entry (owned by the index), its depth and whether it has children.
struct NodelistTreeRow {
  const NodelistEntry* entry = nullptr;
  int depth = 0;
  bool hasChildren = false;

  bool operator==(const NodelistTreeRow& other) const = default;
};

// The tree from the index's roots, the children of each entry whose formatted address is in
// `expanded` right after it, one level deeper.
QList<NodelistTreeRow> nodelistTreeRows(const NodelistIndex& index, const QSet<QString>& expanded);
// The first 500 hits of the trimmed query, at depth 0 and without children.
QList<NodelistTreeRow> nodelistSearchRows(const NodelistIndex& index, const QString& query);
// The formatted addresses of the index's roots: what a fresh load unfolds.
QSet<QString> nodelistRootAddresses(const NodelistIndex& index);

// "CM", "binkp" and "Pvt", "Hold" or "Down", those that apply, in this order.
QStringList nodelistRowBadges(const NodelistEntry& entry);
// Sysop and location joined with " · ".
QString nodelistRowSubtitle(const NodelistEntry& entry);
// Zone, region and host entries are shown semibold.
bool nodelistRowEmphasised(const NodelistEntry& entry);

// What the list area shows, first matching case.
enum class NodelistListArea { noNetwork, unreadable, loading, tree, hits, noMatches };
NodelistListArea nodelistListArea(bool anyOffered, bool haveIndexOfShown,
                                  bool lastLoadOfShownFailed, const QString& query, bool anyHit);

}  // namespace lw
