// NodelistService: the per-network index (one shared load, cached until the network's epoch
// moves) and the lookup of an address across the enabled networks.
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/off_thread.h"
#include "nodelist/service.h"

namespace lw {

// Year and day only make an issue together, so a row that holds just one of them counts as having
// none.
std::optional<NodelistIssue> NodelistService::issueOf(const NodelistNetwork& network) {
  if (!network.issueYear() || !network.issueDay()) return std::nullopt;
  return NodelistIssue(int(*network.issueYear()), int(*network.issueDay()));
}

// ---- The index -------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<const NodelistIndex>> NodelistService::index(QString domain) {
  // A cached index is answered at once. Otherwise callers that ask for a domain while its load
  // runs find the entry in _pendingLoads and wait on that one outcome, so the file is read and
  // parsed once for them.
  if (IndexPtr cached = _indexCache.value(domain)) co_return cached;
  std::shared_ptr<SharedOutcome<IndexPtr>> pending = _pendingLoads.value(domain);
  if (!pending) {
    pending = std::make_shared<SharedOutcome<IndexPtr>>();
    // Entered before the load is detached, since a task may run on at once and _driveLoad removes
    // the entry when it ends. Inserted afterwards, the entry of a finished load would stay, and
    // later callers would keep getting its outcome.
    _pendingLoads.insert(domain, pending);
    detach(_driveLoad(domain, pending), QStringLiteral("nodelist index load"));
  }
  auto waiting = SharedOutcome<IndexPtr>::wait(std::move(pending));
  co_return co_await waiting;
}

// Runs detached, so nobody awaits it for a result: value and exception alike are passed on through
// `pending`. An exception that escaped here would leave the callers of index() waiting.
QCoro::Task<> NodelistService::_driveLoad(QString domain,
                                          std::shared_ptr<SharedOutcome<IndexPtr>> pending) {
  IndexPtr loaded;
  std::exception_ptr error;
  try {
    auto loading = _loadIndex(domain, 0, false);
    loaded = co_await loading;
  } catch (...) {
    error = std::current_exception();
  }
  // The entry goes before the outcome is published, so a caller that resumes and asks again does
  // not meet this finished load. The comparison spares an entry that a different load has put
  // there meanwhile.
  if (_pendingLoads.value(domain) == pending) _pendingLoads.remove(domain);
  if (error)
    pending->fail(error);
  else
    pending->complete(std::move(loaded));
}

// Answers null when there is nothing usable, and null is not cached, so the next index() call
// tries again. `retried` allows one further pass after a read failure, `reloads` two after the
// epoch has moved: four passes at the very most.
QCoro::Task<NodelistService::IndexPtr> NodelistService::_loadIndex(QString domain, int reloads,
                                                                   bool retried) {
  // Taken before the row is read, so a change during any of the waits below shows in the
  // comparison at the end and an outdated index stays out of the cache.
  const qint64 epoch = epochOf(domain);
  auto reading = networks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!row || !row->currentFile() || !row->enabled()) co_return IndexPtr();

  // The handlers only note what went wrong, because co_await is not allowed inside a catch block
  // and the retry and the repair both have to wait.
  enum class ReadFailure { none, argument, fileSystem };
  ReadFailure failure = ReadFailure::none;
  NodelistBytes bytes;
  try {
    // Mapped where it can be: the entries keep the bytes, and the store never changes a file in
    // place.
    std::function<NodelistBytes()> readFile = [store = store, domain, file = *row->currentFile()] {
      return store->readForEntries(domain, file);
    };
    auto readingOff = offThread(std::move(readFile));
    bytes = co_await readingOff;
  } catch (const ArgumentError&) {
    failure = ReadFailure::argument;
  } catch (const StateError&) {
    failure = ReadFailure::fileSystem;
  }
  // The file may have been replaced between reading the row and opening it. If the row now names a
  // different file or is gone, one new pass follows; if it still names the same file, the row
  // points at something unreadable and the repair below is due.
  if (failure == ReadFailure::fileSystem && !retried) {
    auto again = networks->get(domain);
    const std::optional<NodelistNetwork> now = co_await again;
    if (!now || now->currentFile() != row->currentFile()) {
      auto retry = _loadIndex(domain, reloads, true);
      co_return co_await retry;
    }
  }
  // A name the store refuses comes straight here, without the retry. This call still answers null;
  // a later one sees what reconcile() has made of the row.
  if (failure != ReadFailure::none) {
    auto repairing = reconcile(domain);
    co_await repairing;
    co_return IndexPtr();
  }

  IndexPtr built;
  try {
    auto parsing = _parseQueued(std::move(bytes), domain, row->charset(), int(row->defaultZone()),
                                true, keepIndexFiles ? row->currentFile() : std::nullopt);
    built = (co_await parsing).index;
  } catch (...) {}
  // Null here means that parsing threw or gave no index, which is answered without a repair. A
  // list that parsed but holds no entries does go through reconcile().
  if (!built) co_return IndexPtr();
  if (built->entries().isEmpty()) {
    auto repairing = reconcile(domain);
    co_await repairing;
    co_return IndexPtr();
  }

  // Nothing is awaited between this comparison and the insert, so no other coroutine of this
  // thread can move the epoch in between.
  if (epochOf(domain) == epoch) {
    _indexCache.insert(domain, built);
    co_return built;
  }
  // The file changed while it was read: an index cached meanwhile is current, else read again.
  if (IndexPtr cached = _indexCache.value(domain)) co_return cached;
  // Passes run with `reloads` at 0, 1 and 2. If the epoch moved during the third as well, the
  // answer is null instead of an endless chase after a changing file.
  if (reloads >= 2) co_return IndexPtr();
  auto reload = _loadIndex(domain, reloads + 1, retried);
  co_return co_await reload;
}

// ---- Lookup ----------------------------------------------------------------------------------

std::optional<QString> NodelistService::resolveDomain(const QString& text,
                                                      const QList<NodelistNetwork>& networks) {
  // Three passes, the stricter first: the domain itself, the text without its last dotted part,
  // then the aliases. "fidonet.org" thus finds the network "fidonet" before one that merely has
  // "fidonet.org" as an alias.
  const QString wanted = text.trimmed().toLower();
  if (wanted.isEmpty()) return std::nullopt;
  for (const NodelistNetwork& n : networks)
    if (n.domain() == wanted) return n.domain();
  const qsizetype dot = wanted.lastIndexOf(u'.');
  // Only the last part is cut: "a.b.c" tries "a.b" but not "a". A dot in first place would leave
  // an empty stem and is passed over.
  if (dot > 0) {
    const QString stem = wanted.left(dot);
    for (const NodelistNetwork& n : networks)
      if (n.domain() == stem) return n.domain();
  }
  for (const NodelistNetwork& n : networks)
    for (const QString& alias : n.aliases())
      if (alias.toLower() == wanted) return n.domain();
  return std::nullopt;
}

// With a zone in the address the index decides alone. Without one the given zone is tried first,
// even if the network does not list it, then the network's own: zone 2 and the list 1, 2, 3 give
// 2, 1, 3.
const NodelistEntry* NodelistService::_resolveIn(const NodelistIndex& index,
                                                 const FtnAddress& address,
                                                 const NodelistNetwork& network,
                                                 std::optional<int> zone) {
  if (address.zone()) return index.resolve(address);
  QList<int> zones;
  if (zone) zones.append(*zone);
  for (qint64 z : network.zones())
    if (!zone || z != *zone) zones.append(int(z));
  for (int z : zones) {
    const FtnAddress inZone(z, address.net(), address.node(), address.point());
    if (const NodelistEntry* found = index.exact(inZone)) return found;
    // A point that is not listed falls back to its boss node within the same zone, so a boss in an
    // earlier zone wins over the exact point in a later one.
    if (address.pointOrZero() != 0)
      if (const NodelistEntry* boss = index.exact(inZone.bossNode())) return boss;
  }
  return nullptr;
}

// With a zone known, a network that neither lists it nor is a candidate is left out, fidonet
// excepted. If the candidates are a and b, only b lists the zone and the enabled c lists it too,
// the order is b, c, a, then fidonet if enabled.
QStringList NodelistService::tryOrder(const FtnAddress& address,
                                      const std::optional<ServerConfig>& server,
                                      const QList<NodelistNetwork>& enabled, bool& zoneAssumed) {
  QHash<QString, NodelistNetwork> byDomain;
  for (const NodelistNetwork& n : enabled) byDomain.insert(n.domain(), n);
  const std::optional<NodeIdentity> identity = server ? server->identity() : std::nullopt;
  const std::optional<int> primaryZone = identity ? identity->primary().zone() : std::nullopt;
  const std::optional<int> zone = address.zone() ? address.zone() : primaryZone;
  QStringList candidates;
  // Addresses without a domain, or with one that no enabled network answers to, drop out. A
  // repeated domain keeps its first place, so the AKAs rank before the primary address and the
  // uplink.
  const auto addCandidate = [&](const std::optional<FtnAddress>& a) {
    if (!a || !a->domain()) return;
    const std::optional<QString> d = resolveDomain(*a->domain(), enabled);
    if (d && !candidates.contains(*d)) candidates.append(*d);
  };
  if (identity) {
    for (const FtnAddress& aka : identity->akas()) addCandidate(aka);
    addCandidate(identity->primary());
  }
  if (server) addCandidate(server->uplink());

  QStringList order;
  const auto add = [&](const QString& d) {
    if (!order.contains(d)) order.append(d);
  };
  const QString fidonet = QStringLiteral("fidonet");
  zoneAssumed = !zone;
  if (zone) {
    const auto listsZone = [&](const QString& d) {
      const auto it = byDomain.constFind(d);
      return it != byDomain.cend() && it->zones().contains(qint64(*zone));
    };
    for (const QString& c : candidates)
      if (listsZone(c)) add(c);
    for (const NodelistNetwork& n : enabled)
      if (listsZone(n.domain())) add(n.domain());
    for (const QString& c : candidates) add(c);
    if (byDomain.contains(fidonet)) add(fidonet);
  } else {
    for (const QString& c : candidates) add(c);
    if (byDomain.contains(fidonet)) add(fidonet);
    for (const NodelistNetwork& n : enabled) add(n.domain());
  }
  return order;
}

QCoro::Task<NodelistLookup> NodelistService::lookup(FtnAddress address,
                                                    std::optional<ServerConfig> server) {
  auto reading = networks->getAll();
  const QList<NodelistNetwork> all = co_await reading;
  QList<NodelistNetwork> enabled;
  QHash<QString, NodelistNetwork> byDomain;
  for (const NodelistNetwork& n : all) {
    if (!n.enabled()) continue;
    enabled.append(n);
    byDomain.insert(n.domain(), n);
  }

  NodelistLookup result;
  result.address = address;
  const std::optional<NodeIdentity> identity = server ? server->identity() : std::nullopt;
  const std::optional<int> primaryZone = identity ? identity->primary().zone() : std::nullopt;
  const std::optional<int> zone = address.zone() ? address.zone() : primaryZone;

  if (address.domain()) {
    const std::optional<QString> domain = resolveDomain(*address.domain(), enabled);
    if (!domain) {
      result.unknownDomain = address.domain()->trimmed().toLower();
      co_return result;
    }
    // resolveDomain() answers only domains from `enabled`, and byDomain holds the same rows, so
    // this find hits.
    const NodelistNetwork network = *byDomain.constFind(*domain);
    auto loading = index(*domain);
    const IndexPtr idx = co_await loading;
    if (idx)
      if (const NodelistEntry* found = _resolveIn(*idx, address, network, zone))
        result.entry = *found;
    result.network = network;
    result.issue = issueOf(network);
    result.zoneAssumed = !zone;
    co_return result;
  }

  const QStringList order = tryOrder(address, server, enabled, result.zoneAssumed);
  if (order.isEmpty()) co_return result;

  // The walk goes on after the first hit, because further networks that know the address are
  // gathered in alsoIn. A network without an index is skipped and does not end the search.
  for (const QString& d : order) {
    auto loading = index(d);
    const IndexPtr idx = co_await loading;
    if (!idx) continue;
    const auto known = byDomain.constFind(d);
    if (known == byDomain.cend()) continue;
    const NodelistNetwork network = *known;
    const NodelistEntry* found = _resolveIn(*idx, address, network, zone);
    if (!found) continue;
    if (!result.entry) {
      // Copied, since the index is held only for this round of the loop.
      result.entry = *found;
      result.network = network;
    } else {
      result.alsoIn.append(network);
    }
  }
  // Nothing was found: the result names the network that was tried first, so its issue can still
  // be given.
  if (!result.network) result.network = *byDomain.constFind(order.first());
  result.issue = issueOf(*result.network);
  co_return result;
}

}  // namespace lw
