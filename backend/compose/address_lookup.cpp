/*
 * Supplies address suggestions from a nodelist and turns a chosen entry into values for a message.
 * Stored networks are narrowed to the searchable ones, one of them is chosen for the server, and
 * its index, obtained through LookupNodelist, is searched. Each hit can then become an address
 * book entry, so that nodes and saved contacts share the same contact line and the same
 * lookupApplication step. The free functions keep no state; only the provider and its adapter
 * reach the service and the storage.
 */
#include "backend/compose/address_lookup.h"

#include <QStringList>

#include "backend/app_storage.h"
#include "backend/nodelist/nodelist_join.h"
#include "core/runtime/errors.h"
#include "nodelist/index.h"
#include "nodelist/model.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace address_lookup_detail {

// Nodelist fields write spaces as underscores: "Jane_Doe" becomes "Jane Doe". The replacement
// works on a copy, so the entry keeps its raw text.
QString unpack(const QString& text) {
  return QString(text).replace(u'_', u' ');
}

// Adapts the nodelist service and the network repository to the lookup interface. The repository
// may be null, which reads as no networks; the service may not, since index() calls it unchecked.
class ServiceLookupNodelist : public LookupNodelist {
 public:
  ServiceLookupNodelist(std::shared_ptr<NodelistService> service,
                        std::shared_ptr<NodelistNetworkRepository> networks)
      : _service(std::move(service)), _networks(std::move(networks)) {}

  QCoro::Task<QList<NodelistNetwork>> networks() override {
    if (!_networks) co_return QList<NodelistNetwork>();
    co_return co_await _networks->getAll();
  }
  QCoro::Task<std::shared_ptr<const NodelistIndex>> index(QString domain) override {
    return _service->index(std::move(domain));
  }

 private:
  std::shared_ptr<NodelistService> _service;
  std::shared_ptr<NodelistNetworkRepository> _networks;
};

}  // namespace address_lookup_detail
}  // namespace

const Provider<std::shared_ptr<LookupNodelist>> lookupNodelistProvider{
    "lookupNodelist", [](Ref& ref) -> std::shared_ptr<LookupNodelist> {
      std::shared_ptr<NodelistService> service = ref.watch(nodelistServiceProvider);
      // Without a service there is no lookup object at all, so users of this provider must handle
      // null. Missing storage is milder: the object exists but lists no networks.
      if (!service) return nullptr;
      const std::shared_ptr<AppStorage> storage = ref.watch(storageProvider);
      return std::make_shared<address_lookup_detail::ServiceLookupNodelist>(
          std::move(service), storage ? storage->nodelistNetworks : nullptr);
    }};

// Keeps the networks that are enabled and have a current file. Their order is preserved, and it
// matters: chooseLookupNetwork falls back to the first one.
QList<NodelistNetwork> lookupNetworkCandidates(const QList<NodelistNetwork>& networks) {
  QList<NodelistNetwork> out;
  for (const NodelistNetwork& n : networks) {
    if (n.enabled() && n.currentFile()) out.append(n);
  }
  return out;
}

std::optional<NodelistNetwork> chooseLookupNetwork(const std::optional<ServerConfig>& server,
                                                   const QList<NodelistNetwork>& candidates) {
  if (candidates.isEmpty()) return std::nullopt;
  std::optional<QString> wanted;
  if (server) {
    // The uplink's domain counts only when the identity's primary address has none. An identity
    // domain that matches no candidate does not lead to the uplink but to the general fallback
    // below.
    if (server->identity() && server->identity()->primary().domain()) {
      wanted = server->identity()->primary().domain();
    } else if (server->uplink() && server->uplink()->domain()) {
      wanted = server->uplink()->domain();
    }
  }
  if (wanted) {
    // The resolved name can differ from the wanted one, so the candidate is looked up by the
    // resolved name.
    if (const std::optional<QString> resolved =
            NodelistService::resolveDomain(*wanted, candidates)) {
      for (const NodelistNetwork& n : candidates) {
        if (n.domain() == *resolved) return n;
      }
    }
  }
  // Reached without a server, without a domain or without a match. The list is known not to be
  // empty here, so first() is valid.
  for (const NodelistNetwork& n : candidates) {
    if (n.domain() == u"fidonet") return n;
  }
  return candidates.first();
}

QList<const NodelistEntry*> lookupNodelistHits(const NodelistIndex& index, const QString& query) {
  // A blank query ends here without a search. The pointers returned below own nothing, so the
  // caller should keep the index alive while using them.
  if (query.trimmed().isEmpty()) return {};
  NodelistSearch search = index.search(query);
  return search.take(kLookupNodelistHitLimit);
}

// Builds an entry in memory, with id 0 instead of a stored one. No email is set, so
// lookupContactLine shows just the address for it.
AddressBookEntry lookupEntryOf(const NodelistEntry& node) {
  AddressBookEntry::Fields f;
  f.id = 0;
  f.name = address_lookup_detail::unpack(node.sysopName());
  f.ftnAddress = node.address();
  f.routeFlavor = RouteFlavor::normal;
  f.collectedFromTraffic = false;
  return AddressBookEntry(f);
}

QString lookupNodeSubtitle(const NodelistEntry& node) {
  // For a system "Night_Owl" in "Oslo_Norway" the text after the address is " · Night Owl, Oslo
  // Norway".
  return node.address().format() + QStringLiteral(" \u00B7 ") +
         address_lookup_detail::unpack(node.systemName()) + QStringLiteral(", ") +
         address_lookup_detail::unpack(node.location());
}

// Joining a list puts the separator only between two parts: an entry with one of them shows it
// alone, and one with neither gives an empty string.
QString lookupContactLine(const AddressBookEntry& entry) {
  QStringList parts;
  if (entry.ftnAddress()) parts.append(entry.ftnAddress()->format());
  if (entry.email() && !entry.email()->isEmpty()) parts.append(*entry.email());
  return parts.join(QStringLiteral(" \u00B7 "));
}

LookupApplication lookupApplication(const AddressBookEntry& entry,
                                    const std::optional<GroupKind>& groupKind) {
  LookupApplication out;
  out.to = entry.name();
  // An absent group kind compares unequal, so it is treated like any kind other than netmail: just
  // the name is filled in, and address and flavor keep their defaults. For netmail, an entry
  // without an FTN address yields an empty address text.
  if (groupKind == GroupKind::netmail) {
    out.address = entry.ftnAddress() ? entry.ftnAddress()->format() : QString();
    out.flavor = entry.routeFlavor();
  }
  return out;
}

}  // namespace lw
