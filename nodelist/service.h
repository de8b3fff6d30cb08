// NodelistService: the one owner of the installed nodelists of every network. It unpacks and
// parses files on worker threads (parses strictly one at a time), decides through fixed gates
// whether a file may replace the installed one, writes it through the store and commits it to the
// network's row only while the row's generation is unchanged. Work on one network is serialised
// by that network's first-come-first-served lock. It also installs the nodelists the application
// carries, repairs the store against the rows and applies configuration changes.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/ftn_address.h"
#include "core/model/nodelist_network.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "nodelist/cdn_client.h"
#include "nodelist/container.h"
#include "nodelist/index.h"
#include "nodelist/nodelist_bytes.h"
#include "nodelist/nodelist_issue.h"
#include "nodelist/parser.h"
#include "nodelist/store.h"

namespace lw {

// One outcome that any number of callers wait for: the first to ask starts the work, the others
// join it. Lives on one thread.
template <typename T>
class SharedOutcome {
 public:
  bool isSettled() const { return _settled; }
  void complete(T value) {
    if (_settled) return;
    _settled = true;
    _value.emplace(std::move(value));
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (Completer<T>& w : waiters) w.complete(*_value);
  }
  void fail(std::exception_ptr error) {
    if (_settled) return;
    _settled = true;
    _error = error;
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (Completer<T>& w : waiters) w.fail(error);
  }
  // Waits for the outcome (at once when it is settled).
  static QCoro::Task<T> wait(std::shared_ptr<SharedOutcome> self) {
    if (self->_settled) {
      if (self->_error) std::rethrow_exception(self->_error);
      // A const reference: the task's promise moves from a non-const lvalue it is given, and
      // every later waiter reads this value too.
      const T& value = *self->_value;
      co_return value;
    }
    Completer<T> waiter;
    auto waiting = waiter.task();
    self->_waiters.push_back(std::move(waiter));
    self.reset();  // only the outcome keeps the completer
    co_return co_await waiting;
  }

 private:
  bool _settled = false;
  std::optional<T> _value;
  std::exception_ptr _error;
  std::vector<Completer<T>> _waiters;
};

// Why an install was refused: the first five are hard, the last four soft (a forced user import
// overrides those).
enum class NodelistGateFailure {
  unreadable,
  nodediff,
  capReached,
  noIssue,
  noEntries,
  notNewer,
  integrity,
  shape,
  noZoneLine,
};

bool isHardRefusal(NodelistGateFailure failure);
QString describeRefusal(NodelistGateFailure failure);

struct NodelistInstallResult {
  bool installed = false;
  bool unchanged = false;
  std::optional<NodelistNetwork> network;
  QList<NodelistGateFailure> refusals;

  bool hardRefusal() const { return std::any_of(refusals.begin(), refusals.end(), isHardRefusal); }
};

enum class NodelistEventKind { checking, updated, unchanged, failed };

struct NodelistEvent {
  QString domain;
  NodelistEventKind kind = NodelistEventKind::checking;
  std::optional<QString> text;

  // "fidonet updated: 2024.123".
  QString toString() const;
  bool operator==(const NodelistEvent& other) const = default;
};

// The answer of NodelistService::lookup.
struct NodelistLookup {
  FtnAddress address;                      // as asked
  std::optional<NodelistEntry> entry;      // the entry found
  std::optional<NodelistNetwork> network;  // where it was found, else the first network tried
  std::optional<NodelistIssue> issue;      // that network's installed issue
  QList<NodelistNetwork> alsoIn;           // further networks listing the address, in try order
  bool zoneAssumed = false;                // no zone was known: the network's zones were tried
  std::optional<QString> unknownDomain;    // the address's domain (lower case) matched nothing

  // A boss node stood in for an unlisted point.
  bool viaBoss() const {
    return entry && address.pointOrZero() != 0 && entry->kind() != NodelistEntryKind::point;
  }
};

// The outcome of one refresh: updated, unchanged or failed (with its text).
struct NodelistRefreshResult {
  NodelistEventKind kind = NodelistEventKind::unchanged;
  std::optional<QString> message;

  bool operator==(const NodelistRefreshResult& other) const = default;
};

// From an asset path to its bytes; nothing when missing or unreadable. Never fails.
using NodelistAssetLoader = std::function<std::optional<QByteArray>(const QString& path)>;

// Unpacks a container; gives the text and its SHA-256 (lower-case hex). Runs on a worker.
using NodelistUnpackWorker =
    std::function<std::pair<UnpackedNodelist, QString>(const QByteArray& bytes)>;
// Parses unpacked text for (domain, charset, default zone); the list keeps the bytes. Runs on a
// worker.
using NodelistParseWorker = std::function<Nodelist(
    const NodelistBytes& bytes, const QString& domain, const QString& charset, int defaultZone)>;

std::pair<UnpackedNodelist, QString> unpackNodelistInWorker(const QByteArray& bytes);
Nodelist parseNodelistInWorker(const NodelistBytes& bytes, const QString& domain,
                               const QString& charset, int defaultZone);

struct NodelistInstallOptions {
  std::optional<QString> etag;
  std::optional<qint64> expectedGeneration;
  std::optional<QDateTime> fileModified;
  bool force = false;
  std::optional<NodelistIssue> manifestIssue;
  bool neverOverUserFile = false;
  std::optional<QString> sha256Hex;
  bool userImport = false;
};

class NodelistService {
 public:
  // How long withAllLocks waits for each network's lock.
  static constexpr std::chrono::milliseconds allLocksWait{10000};

  // `clock` and `timers` (the system's when null) must outlive the service.
  NodelistService(NodelistAssetLoader loadAsset,
                  std::shared_ptr<NodelistNetworkRepository> networks,
                  std::shared_ptr<NodelistStore> store, const Clock* clock = nullptr,
                  TimerService* timers = nullptr);
  ~NodelistService();
  NodelistService(const NodelistService&) = delete;
  NodelistService& operator=(const NodelistService&) = delete;

  std::shared_ptr<NodelistNetworkRepository> networks;
  std::shared_ptr<NodelistStore> store;
  NodelistCdnClient cdn;
  NodelistAssetLoader loadAsset;
  NodelistParseWorker parseWorker = &parseNodelistInWorker;
  NodelistUnpackWorker unpackWorker = &unpackNodelistInWorker;
  // An index load keeps what it parsed in a file beside the nodelist, and the next load (in
  // this process or the next) reads that instead of parsing when it still matches the file.
  bool keepIndexFiles = true;
  const Clock* clock;
  QString manifestAsset = QStringLiteral("assets/nodelist/manifest.json");

  // Events as they happen; nothing is replayed.
  EventStream<NodelistEvent> events() const { return _events.stream(); }

  QCoro::Task<NodelistInstallResult> install(QString domain, QByteArray bytes,
                                             std::optional<QString> fileName,
                                             NodelistInstalledFrom installedFrom,
                                             NodelistInstallOptions options = {});
  // A user's import of a file.
  QCoro::Task<NodelistInstallResult> importBytes(QString domain, QByteArray bytes,
                                                 std::optional<QString> fileName,
                                                 std::optional<QDateTime> fileModified,
                                                 bool force = false);

  // Runs `action` while holding the domain's lock.
  template <typename T>
  QCoro::Task<T> withLock(QString domain, std::function<QCoro::Task<T>()> action);
  // Runs `action(skipped)` while holding every network's lock; `skipped` names the domains whose
  // lock stayed busy for allLocksWait.
  template <typename T>
  QCoro::Task<T> withAllLocks(std::function<QCoro::Task<T>(QSet<QString> skipped)> action);

  static QString describeRefusals(const QList<NodelistGateFailure>& refusals);

  // Installs each carried nodelist that is newer than what its network holds.
  QCoro::Task<> installBundledIfNewer();
  // The domain's carried nodelist again; nothing when the application carries none for it.
  QCoro::Task<std::optional<NodelistInstallResult>> reinstallBundled(QString domain,
                                                                     bool force = false);
  // Repairs every network and the nodelists directory, then installs newer carried nodelists.
  QCoro::Task<> reconcileAll();
  // Repairs one network under its lock.
  QCoro::Task<> reconcile(QString domain);
  QCoro::Task<NodelistNetwork> saveNetwork(NodelistNetwork network, bool createOnly);
  QCoro::Task<> deleteNetwork(QString domain);
  // The installed file's path when its name is valid and it exists.
  std::optional<QString> fileOf(const NodelistNetwork& network) const;

  // Drops the domain's cached index and moves its epoch on, as an install, a repair, a removal
  // or a save of the network does: loads under way read the file again.
  void invalidate(const QString& domain) { _invalidate(domain); }
  // The domain's epoch (0 until its first invalidation).
  qint64 epochOf(const QString& domain) const { return _epochs.value(domain, 0); }
  // Waits for the first reconcileAll run to end (its failure swallowed); at once when none was
  // started.
  QCoro::Task<> waitReconciled();
  // Refreshes in flight, by domain: later callers join these.
  QHash<QString, std::shared_ptr<SharedOutcome<NodelistRefreshResult>>> refreshesInFlight;

  // ---- Index, lookup and search ----

  // The domain's index, loaded on first use and kept until an install, a repair, a removal or
  // a save of the network drops it; concurrent callers share one load. Null when the network
  // has no usable installed nodelist (not cached: the next call tries again).
  QCoro::Task<std::shared_ptr<const NodelistIndex>> index(QString domain);
  // Finds the address in the enabled networks. `server` is the server the address was seen on.
  QCoro::Task<NodelistLookup> lookup(FtnAddress address, std::optional<ServerConfig> server);
  // The domain of the network that `text` names (a domain, a domain with a suffix after its last
  // ".", or an alias), among `networks` (the enabled ones, by domain).
  static std::optional<QString> resolveDomain(const QString& text,
                                              const QList<NodelistNetwork>& networks);
  // The domains a lookup of an address without a domain tries, in order, among `enabled` (by
  // domain); `zoneAssumed` tells whether neither the address nor the server gave a zone.
  static QStringList tryOrder(const FtnAddress& address, const std::optional<ServerConfig>& server,
                              const QList<NodelistNetwork>& enabled, bool& zoneAssumed);

  // ---- Refresh scheduling ----

  // The largest jitter added to a network's check interval.
  static constexpr qint64 maxJitterMs = 900000;
  // Draws a whole number from 0 to `maxInclusive`, uniformly (the system's generator by
  // default).
  std::function<qint64(qint64 maxInclusive)> random;

  // Checks the network's source and installs what is new; a refresh in flight is joined. Network
  // and content failures come back as a `failed` result, never as a failure.
  QCoro::Task<NodelistRefreshResult> refresh(QString domain, bool manual = false);
  // Starts the refresh of every enabled, automatically updated URL network whose check is due
  // (nothing without an interval); ends once they are started.
  QCoro::Task<> refreshDue(std::optional<std::chrono::milliseconds> interval);
  // Whether the network's next check has come at `now`.
  bool isDue(const NodelistNetwork& network, const QDateTime& now,
             std::chrono::milliseconds interval);
  // The domain's jitter, drawn on first use and then fixed for the life of the service.
  std::chrono::milliseconds jitterFor(const QString& domain);
  // The installed issue of a network (both year and day set), else nothing.
  static std::optional<NodelistIssue> issueOf(const NodelistNetwork& network);

  // The issue of a file: see install.
  struct Identified {
    std::optional<NodelistIssue> issue;
    bool yearAssumed = false;
  };
  static Identified identify(std::optional<int> headerDay, std::optional<int> headerYear,
                             const std::optional<QString>& fileName,
                             const std::optional<QDateTime>& fileModified,
                             const std::optional<NodelistIssue>& announced, bool mayAssumeYear,
                             bool nameWins, const QDateTime& now);
  static std::optional<int> dayFromName(const QString& name);

 private:
  struct Waiter {
    Completer<bool> handed;
    bool settled = false;
    TimerId timer = 0;
  };
  struct Lock {
    std::deque<std::shared_ptr<Waiter>> waiters;
    bool held = false;
  };
  struct BundledEntry {
    QString domain;
    NodelistIssue issue;
    QString asset;
    std::optional<QString> sha256;
    std::optional<QString> filename;
  };
  struct ParseSignal {
    Completer<> done;
    QCoro::Task<> wait;
  };

  std::shared_ptr<Lock> _lock(const QString& domain);
  QCoro::Task<bool> _acquire(std::shared_ptr<Lock> lock,
                             std::optional<std::chrono::milliseconds> timeout);
  void _release(const std::shared_ptr<Lock>& lock);
  void _invalidate(const QString& domain);
  // A parse's outcome: the list, or with `indexed` the index built over it.
  struct Parsed {
    std::optional<Nodelist> list;
    std::shared_ptr<const NodelistIndex> index;
  };
  // Queues a parse behind the ones asked for before it; it runs on a worker. With `indexed`,
  // and `keptFile` naming the file the bytes were read from, the index kept beside that file
  // is read instead when it matches, and written when it does not.
  QCoro::Task<Parsed> _parseQueued(NodelistBytes bytes, QString domain, QString charset,
                                   int defaultZone, bool indexed,
                                   std::optional<QString> keptFile = std::nullopt);
  QCoro::Task<Nodelist> _parseSerialised(QByteArray bytes, QString domain, QString charset,
                                         int defaultZone);
  QCoro::Task<std::pair<UnpackedNodelist, QString>> _unpack(QByteArray bytes);
  QCoro::Task<NodelistInstallResult> _installLocked(QString domain, qint64 expected,
                                                    std::optional<NodelistIssue> issue,
                                                    bool yearAssumed, Nodelist list,
                                                    UnpackedNodelist unpacked, QString textSha,
                                                    qint64 size, std::optional<QString> fileName,
                                                    NodelistInstalledFrom installedFrom,
                                                    NodelistInstallOptions options);
  QCoro::Task<> _reconcileLocked(QString domain);
  QCoro::Task<NodelistNetwork> _saveLocked(NodelistNetwork network, bool createOnly);
  QCoro::Task<> _deleteLocked(QString domain);
  QCoro::Task<> _reconcileAllRun();
  using IndexPtr = std::shared_ptr<const NodelistIndex>;
  QCoro::Task<> _driveLoad(QString domain, std::shared_ptr<SharedOutcome<IndexPtr>> pending);
  QCoro::Task<IndexPtr> _loadIndex(QString domain, int reloads, bool retried);
  static const NodelistEntry* _resolveIn(const NodelistIndex& index, const FtnAddress& address,
                                         const NodelistNetwork& network, std::optional<int> zone);
  QCoro::Task<> _driveRefresh(QString domain, bool manual,
                              std::shared_ptr<SharedOutcome<NodelistRefreshResult>> shared);
  QCoro::Task<NodelistRefreshResult> _refresh(QString domain, bool manual);
  QCoro::Task<NodelistRefreshResult> _recordUnchanged(QString domain, qint64 generation,
                                                      std::optional<QString> etag);
  QCoro::Task<NodelistRefreshResult> _fail(QString domain, NodelistNetwork network, QString message,
                                           bool checked = false);
  std::optional<QList<BundledEntry>> _bundledManifest() const;
  QCoro::Task<NodelistInstallResult> _installBundled(QString domain, BundledEntry entry, bool force,
                                                     bool userImport);
  QDateTime _now() const { return clock->now(); }

  std::unique_ptr<TimerService> _ownTimers;
  TimerService* _timers;
  StreamController<NodelistEvent> _events;
  QHash<QString, std::shared_ptr<Lock>> _locks;
  QHash<QString, IndexPtr> _indexCache;
  QHash<QString, std::shared_ptr<SharedOutcome<IndexPtr>>> _pendingLoads;
  QHash<QString, std::chrono::milliseconds> _jitters;
  QHash<QString, qint64> _epochs;
  std::shared_ptr<ParseSignal> _parseTail;
  bool _reconcileStarted = false;
  bool _reconcileDone = false;
  std::vector<Completer<>> _reconcileWaiters;
};

template <typename T>
QCoro::Task<T> NodelistService::withLock(QString domain, std::function<QCoro::Task<T>()> action) {
  std::shared_ptr<Lock> lock = _lock(domain);
  const std::optional<std::chrono::milliseconds> noTimeout;
  auto acquiring = _acquire(lock, noTimeout);
  co_await acquiring;
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      auto running = action();
      co_await running;
    } catch (...) {
      error = std::current_exception();
    }
    _release(lock);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    try {
      auto running = action();
      value.emplace(co_await running);
    } catch (...) {
      error = std::current_exception();
    }
    _release(lock);
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

template <typename T>
QCoro::Task<T> NodelistService::withAllLocks(
    std::function<QCoro::Task<T>(QSet<QString> skipped)> action) {
  auto reading = networks->getAll();
  const QList<NodelistNetwork> rows = co_await reading;
  QStringList domains;
  for (const NodelistNetwork& row : rows) domains.append(row.domain());
  std::sort(domains.begin(), domains.end());
  QList<std::shared_ptr<Lock>> held;
  QSet<QString> skipped;
  for (const QString& domain : domains) {
    std::shared_ptr<Lock> lock = _lock(domain);
    const std::optional<std::chrono::milliseconds> wait = allLocksWait;
    auto acquiring = _acquire(lock, wait);
    if (co_await acquiring)
      held.append(lock);
    else
      skipped.insert(domain);
  }
  std::exception_ptr error;
  auto releaseAll = [&] {
    for (auto it = held.rbegin(); it != held.rend(); ++it) _release(*it);
  };
  if constexpr (std::is_void_v<T>) {
    try {
      auto running = action(skipped);
      co_await running;
    } catch (...) {
      error = std::current_exception();
    }
    releaseAll();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    try {
      auto running = action(skipped);
      value.emplace(co_await running);
    } catch (...) {
      error = std::current_exception();
    }
    releaseAll();
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

}  // namespace lw
