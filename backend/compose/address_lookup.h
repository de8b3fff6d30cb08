// The composer's address lookup without widgets: which installed nodelist a server's lookup
// reads, the nodelist hits of a query (at most 200, in nodelist order), the rows' texts, a node
// turned into an address-book entry, and what a picked entry changes in the draft.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/providers/provider_registry.h"
#include "core/model/nodelist_network.h"
#include "core/model/records.h"

namespace lw {

class NodelistEntry;
class NodelistIndex;

inline constexpr qsizetype kLookupNodelistHitLimit = 200;

// The nodelist half of the lookup: the stored networks (by domain) and a domain's index (none
// when it cannot be built).
class LookupNodelist {
 public:
  virtual ~LookupNodelist() = default;
  virtual QCoro::Task<QList<NodelistNetwork>> networks() = 0;
  virtual QCoro::Task<std::shared_ptr<const NodelistIndex>> index(QString domain) = 0;
};
// The open backend's nodelist service and the storage's networks; none without a nodelist
// service (the lookup then offers the address book alone).
extern const Provider<std::shared_ptr<LookupNodelist>> lookupNodelistProvider;

// The networks a lookup may read: enabled and with an installed nodelist file, in the given
// order (the repository's, by domain).
QList<NodelistNetwork> lookupNetworkCandidates(const QList<NodelistNetwork>& networks);
// The network for the server: the one whose domain the server's primary address names (else its
// uplink's), resolved against the candidates; else "fidonet"; else the first; none without
// candidates.
std::optional<NodelistNetwork> chooseLookupNetwork(const std::optional<ServerConfig>& server,
                                                   const QList<NodelistNetwork>& candidates);
// The first 200 entries the query finds; none for a blank query.
QList<const NodelistEntry*> lookupNodelistHits(const NodelistIndex& index, const QString& query);

// A node as the dialog returns it: id 0, the sysop's name ("_" as blanks), the node's address,
// route flavour normal, not collected from traffic.
AddressBookEntry lookupEntryOf(const NodelistEntry& node);
// "2:5020/1 · System name, Location" ("_" as blanks).
QString lookupNodeSubtitle(const NodelistEntry& node);
// The formatted FTN address and the e-mail, joined by " · "; empty without either.
QString lookupContactLine(const AddressBookEntry& entry);

// What a picked entry changes: the To name always; for a netmail the address text (empty when the
// entry has none) and the route flavour.
struct LookupApplication {
  QString to;
  std::optional<QString> address;
  std::optional<RouteFlavor> flavor;
  friend bool operator==(const LookupApplication&, const LookupApplication&) = default;
};
LookupApplication lookupApplication(const AddressBookEntry& entry,
                                    const std::optional<GroupKind>& groupKind);

}  // namespace lw
