/*
 * Brings nodelist files into the store and keeps each network's row in step with them, from user
 * imports, carried assets and other callers of install(). An install unpacks and parses off the
 * calling thread, identifies the issue, then takes the domain's lock, reads the row again, runs
 * the remaining gates, writes the file and commits the row. Repairs, settings changes and
 * deletions go through the same per-domain lock. Parses of all domains share one queue and run one
 * after another. The row's generation travels from the first read to the commit, so work based on
 * an outdated row is dropped.
 */
#include "nodelist/service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include "core/runtime/errors.h"
#include "core/runtime/off_thread.h"
#include "nodelist/index_file.h"

namespace lw {

namespace {
namespace service_detail {

// Gives lower-case hex, which is why the manifest's digest is lower-cased before the two are
// compared.
QString digestHex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The test the repairs use for a file already in the store. It is looser than the install gates: a
// CRC mismatch or an assumed zone does not make a stored file unusable. The limit of 3 diff
// command lines is the same as in install().
bool usable(const Nodelist& list) {
  return !list.entries.isEmpty() && !list.header.nodediff && list.diffCommandLines < 3 &&
         !list.capReached;
}

// Has three answers: nothing when the header declares no CRC, false when the declared one differs
// or none was computed, true when both agree. The integrity gate accepts true alone, so a list
// without a declared CRC fails it too.
std::optional<bool> crcOkOf(const Nodelist& list) {
  if (!list.header.declaredCrc) return std::nullopt;
  return list.computedCrc && *list.computedCrc == *list.header.declaredCrc;
}

// The parser lists zones in the order first seen, so a file with zones 3, 1, 2 is recorded as 1,
// 2, 3.
QList<qint64> sortedZones(const Nodelist& list) {
  QList<qint64> zones;
  for (int z : list.zones) zones.append(z);
  std::sort(zones.begin(), zones.end());
  return zones;
}

std::optional<qint64> declaredCrcOf(const Nodelist& list) {
  if (!list.header.declaredCrc) return std::nullopt;
  return qint64(*list.header.declaredCrc);
}

// Keeps the first ten characters, the YYYY-MM-DD part, so a time of day would be cut off.
QString isoDate(const NodelistIssue& issue) {
  return issue.date().toString(Qt::ISODate).left(10);
}

}  // namespace service_detail
}  // namespace

// Depends on the declaration order of NodelistGateFailure: everything up to and including
// noEntries is hard. A new value placed before noEntries becomes hard without any change here.
bool isHardRefusal(NodelistGateFailure failure) {
  return int(failure) <= int(NodelistGateFailure::noEntries);
}

QString describeRefusal(NodelistGateFailure failure) {
  switch (failure) {
    case NodelistGateFailure::unreadable:
      return QStringLiteral("the file could not be unpacked or parsed");
    case NodelistGateFailure::nodediff:
      return QStringLiteral("the file is a NODEDIFF");
    case NodelistGateFailure::capReached:
      return QStringLiteral("too many entries");
    case NodelistGateFailure::noIssue:
      return QStringLiteral("no day number");
    case NodelistGateFailure::noEntries:
      return QStringLiteral("no entries");
    case NodelistGateFailure::notNewer:
      return QStringLiteral("not newer than the installed issue");
    case NodelistGateFailure::integrity:
      return QStringLiteral("header CRC mismatch");
    case NodelistGateFailure::shape:
      return QStringLiteral("far fewer entries than the installed issue");
    case NodelistGateFailure::noZoneLine:
      return QStringLiteral("no Zone line");
  }
  // Reached for a value outside the enum. The switch has no default, so a compiler can still warn
  // when a new failure has no text.
  return {};
}

QString NodelistEvent::toString() const {
  // Indexed by the integer value of the kind, so the order must follow NodelistEventKind.
  static const char* const names[] = {"checking", "updated", "unchanged", "failed"};
  QString out = domain + QLatin1Char(' ') + QLatin1String(names[int(kind)]);
  if (text) out += QStringLiteral(": ") + *text;
  return out;
}

// The digest covers the unpacked text, not the bytes as received, so the same issue packed in
// another way gives the same digest.
std::pair<UnpackedNodelist, QString> unpackNodelistInWorker(const QByteArray& bytes) {
  UnpackedNodelist unpacked = unpackNodelist(bytes);
  // Must come before the return, which moves the unpacked file away.
  QString sha = service_detail::digestHex(unpacked.bytes);
  return {std::move(unpacked), std::move(sha)};
}

// Builds a parser for each call, so calls share no parser state between threads.
Nodelist parseNodelistInWorker(const NodelistBytes& bytes, const QString& domain,
                               const QString& charset, int defaultZone) {
  return NodelistParser(charset, defaultZone, domain).parse(bytes);
}

NodelistService::NodelistService(NodelistAssetLoader loadAsset_,
                                 std::shared_ptr<NodelistNetworkRepository> networks_,
                                 std::shared_ptr<NodelistStore> store_, const Clock* clock_,
                                 TimerService* timers)
    : networks(std::move(networks_)),
      store(std::move(store_)),
      loadAsset(std::move(loadAsset_)),
      clock(clock_ ? clock_ : &SystemClock::instance()),
      _timers(timers) {
  // Limits for downloads: 30 seconds, 16 MiB and three redirects.
  cdn.timeout = std::chrono::milliseconds(30000);
  cdn.maxBytes = 16777216;
  cdn.maxRedirects = 3;
  cdn.userAgent = QStringLiteral("LarkwingZireze nodelist");
  // Without timers from the caller the service makes and owns its own; _timers is a plain pointer
  // in both cases, so timers passed in must outlive the service.
  if (!_timers) {
    _ownTimers = std::make_unique<QtTimerService>();
    _timers = _ownTimers.get();
  }
}

NodelistService::~NodelistService() = default;

// For example, nodediff and noEntries together give "the file is a NODEDIFF; no entries".
QString NodelistService::describeRefusals(const QList<NodelistGateFailure>& refusals) {
  QStringList parts;
  for (NodelistGateFailure f : refusals) parts.append(describeRefusal(f));
  return parts.join(QStringLiteral("; "));
}

// ---- Locks -----------------------------------------------------------------------------------

std::shared_ptr<NodelistService::Lock> NodelistService::_lock(const QString& domain) {
  // Creates the domain's lock at first use. Later callers must get the same object, because holder
  // and waiters meet only through its flag and queue.
  auto it = _locks.find(domain);
  if (it == _locks.end()) it = _locks.insert(domain, std::make_shared<Lock>());
  return *it;
}

// Answers true when the caller now holds the lock and must call _release, false when the timeout
// passed first. Without a timeout it waits until the lock is handed over. Waiters are served in
// the order they came.
QCoro::Task<bool> NodelistService::_acquire(std::shared_ptr<Lock> lock,
                                            std::optional<std::chrono::milliseconds> timeout) {
  if (!lock->held) {
    lock->held = true;
    co_return true;
  }
  auto waiter = std::make_shared<Waiter>();
  lock->waiters.push_back(waiter);
  // The task is taken now because this frame lets go of the waiter before it starts to wait.
  auto handed = waiter->handed.task();
  if (timeout) {
    // Weak pointers, so a pending timeout keeps neither the waiter nor the lock alive and does
    // nothing once the waiter is gone.
    std::weak_ptr<Waiter> weakWaiter = waiter;
    std::weak_ptr<Lock> weakLock = lock;
    waiter->timer = _timers->startSingleShot(*timeout, [weakWaiter, weakLock] {
      auto w = weakWaiter.lock();
      // The settled flag decides between timeout and handover: whichever sets it first completes
      // the waiter, and the other must leave it alone, since a waiter gets one answer.
      if (!w || w->settled) return;
      w->settled = true;
      if (auto l = weakLock.lock()) std::erase(l->waiters, w);
      w->handed.complete(false);
    });
  }
  // Only the lock and the timer keep the completer: this frame waits on its task alone.
  waiter.reset();
  co_return co_await handed;
}

// Hands the lock to the oldest waiter that has not timed out. With A and B waiting, A is popped
// and gets true while B stays queued; `held` remains true throughout, so a newcomer cannot slip in
// between.
void NodelistService::_release(const std::shared_ptr<Lock>& lock) {
  while (!lock->waiters.empty()) {
    std::shared_ptr<Waiter> next = lock->waiters.front();
    lock->waiters.pop_front();
    if (next->settled) continue;
    // Marked before the completion, so a timeout can no longer answer false to a waiter that has
    // just received the lock.
    next->settled = true;
    if (next->timer) _timers->cancel(next->timer);
    next->handed.complete(true);  // the lock stays held: handed straight on
    return;
  }
  // Freed only when no unsettled waiter is left.
  lock->held = false;
}

// ---- Epochs, workers, the parse queue --------------------------------------------------------

void NodelistService::_invalidate(const QString& domain) {
  // The epoch and the cached index change together: an epoch read earlier, say 4, no longer
  // matches the current 5, which marks work begun before the change as outdated.
  _epochs[domain] = epochOf(domain) + 1;
  _indexCache.remove(domain);
}

QCoro::Task<std::pair<UnpackedNodelist, QString>> NodelistService::_unpack(QByteArray bytes) {
  // The closure gets its own copies of the worker and the bytes, so the other thread does not
  // reach back into the service.
  NodelistUnpackWorker worker = unpackWorker;
  std::function<std::pair<UnpackedNodelist, QString>()> work = [worker, bytes] {
    return worker(bytes);
  };
  auto running = offThread(std::move(work));
  co_return co_await running;
}

// Passes `indexed` as false, so _parseQueued fills `list` and leaves `index` empty; the
// dereference at the end relies on that.
QCoro::Task<Nodelist> NodelistService::_parseSerialised(QByteArray bytes, QString domain,
                                                        QString charset, int defaultZone) {
  auto parsing =
      _parseQueued(std::move(bytes), std::move(domain), std::move(charset), defaultZone, false);
  Parsed parsed = co_await parsing;
  co_return std::move(*parsed.list);
}

QCoro::Task<NodelistService::Parsed> NodelistService::_parseQueued(
    NodelistBytes bytes, QString domain, QString charset, int defaultZone, bool indexed,
    std::optional<QString> keptFile) {
  // The queue is a chain of signals. Each call makes its own signal the tail and waits for the one
  // it replaced: with calls A, B and C, B waits for A and C for B, so one parse runs at a time, in
  // call order, across all domains. No wait may come between reading the tail and replacing it, or
  // two calls could follow the same predecessor.
  std::shared_ptr<ParseSignal> previous = _parseTail;
  auto own = std::make_shared<ParseSignal>();
  own->wait = own->done.task();
  _parseTail = own;
  if (previous) {
    // Whatever the wait throws is dropped: the turn of this parse has come either way.
    try {
      co_await previous->wait;
    } catch (...) {}
    previous.reset();
  }
  std::optional<Parsed> result;
  // A failure is held back until the signal below has been given, then rethrown to this caller
  // alone.
  std::exception_ptr error;
  try {
    // Copied into the closure along with the shared store pointer, so the store stays alive for
    // the worker thread even if the service goes first.
    NodelistParseWorker worker = parseWorker;
    // The index, and the entries of the browser's first view, are built beside the parse on
    // the same worker: the window's thread only receives them.
    std::function<Parsed()> work = [worker, bytes, domain, charset, defaultZone, indexed, keptFile,
                                    store = store] {
      Parsed out;
      if (indexed) {
        std::optional<Nodelist> list;
        const NodelistParser parser(charset, defaultZone, domain);
        // A kept index spares the parse. If none is found, or it does not decode against these
        // bytes and parser settings, `list` stays empty and the full parse below runs.
        if (keptFile)
          if (const std::optional<NodelistBytes> kept = store->readIndex(domain, *keptFile))
            list = decodeNodelistIndexFile(*kept, bytes, parser);
        if (!list) {
          list.emplace(worker(bytes, domain, charset, defaultZone));
          // Kept for the next load; a list without entries is never loaded, and an index
          // that cannot be written only costs the next load a parse.
          if (keptFile && !list->entries.isEmpty()) {
            try {
              store->writeIndex(domain, *keptFile,
                                encodeNodelistIndexFile(*list, bytes.view(), parser));
            } catch (const Error&) {}
          }
        }
        auto index = std::make_shared<const NodelistIndex>(std::move(*list));
        index->prepareTree();
        out.index = std::move(index);
      } else {
        out.list.emplace(worker(bytes, domain, charset, defaultZone));
      }
      return out;
    };
    auto running = offThread(std::move(work));
    result.emplace(co_await running);
  } catch (...) {
    error = std::current_exception();
  }
  // Given on success and on failure alike; without it every later parse would wait forever.
  own->done.complete();
  // Cleared only while this call is still the last. If a later call has taken the tail, clearing
  // it would let the next one start beside that call's parse.
  if (_parseTail == own) _parseTail.reset();
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

// ---- Identifying the issue -------------------------------------------------------------------

std::optional<int> NodelistService::dayFromName(const QString& name) {
  // Wants a dot and exactly three digits at the end: "nodelist.045" gives 45, while "nodelist.z45"
  // and "nodelist.1234" do not match, and "nodelist.400" fails the range of 1 to 366.
  static const QRegularExpression pattern(QStringLiteral("\\.(\\d{3})$"));
  const auto m = pattern.match(name);
  if (!m.hasMatch()) return std::nullopt;
  const int day = m.captured(1).toInt();
  if (day < 1 || day > 366) return std::nullopt;
  return day;
}

// Settles which issue a file is. An announced issue wins outright; otherwise the day comes from
// the header or the file name, and the year from the header or, if allowed, from an assumption.
// The flag beside the issue tells whether the year was assumed. An empty result becomes the
// noIssue refusal.
NodelistService::Identified NodelistService::identify(std::optional<int> headerDay,
                                                      std::optional<int> headerYear,
                                                      const std::optional<QString>& fileName,
                                                      const std::optional<QDateTime>& fileModified,
                                                      const std::optional<NodelistIssue>& announced,
                                                      bool mayAssumeYear, bool nameWins,
                                                      const QDateTime& now) {
  if (announced) return {announced, false};
  const std::optional<int> nameDay = fileName ? dayFromName(*fileName) : std::nullopt;
  std::optional<int> day = headerDay;
  // The name fills in for a header without a day, and overrides a differing one only when nameWins
  // is set: header day 45 with "nodelist.052" gives 52 with it and 45 without.
  if (nameDay && (!day || (*day != *nameDay && nameWins))) day = nameDay;
  if (!day) return {};
  if (headerYear) return {NodelistIssue(*headerYear, *day), false};
  // The year is worked out from the file's modification time, or from the current time when that
  // is unknown.
  if (mayAssumeYear) return {NodelistIssue::assumeYear(*day, fileModified.value_or(now)), true};
  return {};
}

// ---- Install ---------------------------------------------------------------------------------

QCoro::Task<NodelistInstallResult> NodelistService::importBytes(
    QString domain, QByteArray bytes, std::optional<QString> fileName,
    std::optional<QDateTime> fileModified, bool force) {
  // Both flags matter: `force` has an effect only together with `userImport`.
  NodelistInstallOptions options;
  options.userImport = true;
  options.force = force;
  options.fileModified = fileModified;
  auto installing = install(std::move(domain), std::move(bytes), std::move(fileName),
                            NodelistInstalledFrom::file, options);
  co_return co_await installing;
}

// The first phase, outside the domain's lock because unpacking and parsing take long. It applies
// the gates that depend on the file alone and returns on any of them, so `force`, which is looked
// at in the second phase, cannot override them.
QCoro::Task<NodelistInstallResult> NodelistService::install(QString domain, QByteArray bytes,
                                                            std::optional<QString> fileName,
                                                            NodelistInstalledFrom installedFrom,
                                                            NodelistInstallOptions options) {
  NodelistInstallResult result;
  auto reading = networks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!row) {
    result.refusals = {NodelistGateFailure::noIssue};
    co_return result;
  }
  result.network = row;
  // Fixed before the slow work, so that a change to the row during unpacking and parsing is
  // noticed in _installLocked.
  const qint64 expected = options.expectedGeneration.value_or(row->generation());

  // Stays empty when the worker throws, which turns any exception into the unreadable refusal.
  std::optional<std::pair<UnpackedNodelist, QString>> unpacked;
  try {
    auto unpacking = _unpack(bytes);
    unpacked.emplace(co_await unpacking);
  } catch (...) {}
  if (!unpacked) {
    result.refusals = {NodelistGateFailure::unreadable};
    co_return result;
  }
  std::optional<Nodelist> list;
  // An unknown charset makes NodelistParser throw an ArgumentError, so it is reported as
  // unreadable too, just like a damaged file.
  try {
    auto parsing = _parseSerialised(unpacked->first.bytes, row->domain(), row->charset(),
                                    int(row->defaultZone()));
    list.emplace(co_await parsing);
  } catch (...) {}
  if (!list) {
    result.refusals = {NodelistGateFailure::unreadable};
    co_return result;
  }

  // A user's file may have its year assumed, and its header day beats the name. For any other
  // source the year must be stated, and the day in the name beats the header.
  const Identified identified =
      identify(list->header.day, list->header.year, fileName, options.fileModified,
               options.manifestIssue, installedFrom == NodelistInstalledFrom::file,
               installedFrom != NodelistInstalledFrom::file, _now());

  // These gates are collected rather than returned one by one, so the caller can report all the
  // reasons at once.
  if (list->header.nodediff || list->diffCommandLines >= 3)
    result.refusals.append(NodelistGateFailure::nodediff);
  if (list->capReached) result.refusals.append(NodelistGateFailure::capReached);
  if (!identified.issue) result.refusals.append(NodelistGateFailure::noIssue);
  if (list->entries.isEmpty()) result.refusals.append(NodelistGateFailure::noEntries);
  if (!result.refusals.isEmpty()) co_return result;

  // The size as received, before unpacking, so it must be taken before the bytes are let go. They
  // are cleared here so that waiting for the lock does not hold on to them.
  const qint64 size = bytes.size();
  bytes.clear();
  // The second phase owns the parsed list and text, since it may run long after this point. The
  // noIssue gate above guarantees that it receives an issue.
  std::function<QCoro::Task<NodelistInstallResult>()> phase2 =
      [this, domain, expected, identified, list = std::move(*list),
       text = std::move(unpacked->first), sha = std::move(unpacked->second), size, fileName,
       installedFrom, options]() {
        return _installLocked(domain, expected, identified.issue, identified.yearAssumed, list,
                              text, sha, size, fileName, installedFrom, options);
      };
  auto locked = withLock(domain, std::move(phase2));
  co_return co_await locked;
}

// The second phase, run under the domain's lock, with the gates that compare the file with what is
// installed. The result is one of four: refusals, unchanged, installed, or none of these when the
// row changed meanwhile or the commit was not accepted.
QCoro::Task<NodelistInstallResult> NodelistService::_installLocked(
    QString domain, qint64 expected, std::optional<NodelistIssue> issueOpt, bool yearAssumed,
    Nodelist list, UnpackedNodelist unpacked, QString textSha, qint64 size,
    std::optional<QString> fileName, NodelistInstalledFrom installedFrom,
    NodelistInstallOptions options) {
  NodelistInstallResult result;
  // Read again because the network may have been edited, replaced or deleted while the file was
  // being parsed.
  auto reading = networks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!row) {
    result.refusals = {NodelistGateFailure::noIssue};
    co_return result;
  }
  result.network = row;
  // With 7 expected and 8 in the row, the work belongs to an older state and ends with no refusal
  // and nothing written.
  if (row->generation() != expected) co_return result;
  const NodelistIssue issue = *issueOpt;

  // Checked again under the lock, since a user file may have arrived after installBundledIfNewer
  // looked. It returns before `force` is considered.
  if (options.neverOverUserFile && row->installedFrom() == NodelistInstalledFrom::file &&
      row->currentFile() && store->exists(domain, *row->currentFile())) {
    result.refusals = {NodelistGateFailure::notNewer};
    co_return result;
  }

  // The installed file again (same issue, same text): no refusal, the write below finds it and
  // the install answers unchanged.
  const bool sameAsInstalled = row->issueYear() && row->issueDay() &&
                               issue == NodelistIssue(*row->issueYear(), *row->issueDay()) &&
                               row->sha256() == textSha && row->currentFile() &&
                               store->exists(domain, *row->currentFile());
  if (row->issueYear() && row->issueDay() && !sameAsInstalled) {
    const NodelistIssue installed(*row->issueYear(), *row->issueDay());
    // An issue that is not later than the installed one is refused, with three exceptions: the
    // row's baseline was reset; the installed year was assumed and this one's was not; or it is
    // the same issue with different text and the installed file's CRC is not known to be good. So
    // day 93 over day 100 of the same year is refused, while a new copy of day 100 may replace one
    // with a bad CRC.
    const bool notAfter = !issue.isAfter(installed);
    const bool verifiedEnough = !row->issueUnverified() || yearAssumed;
    const bool sameContentOrGood =
        issue != installed || row->sha256() == textSha || row->crcOk() == true;
    if (notAfter && !row->issueBaselineReset() && verifiedEnough && sameContentOrGood)
      result.refusals.append(NodelistGateFailure::notNewer);
  }
  // A declared digest replaces the CRC and shape gates; _installBundled has compared it with the
  // asset before coming here.
  if (!options.sha256Hex && !sameAsInstalled) {
    const std::optional<bool> ok = service_detail::crcOkOf(list);
    if (ok != true && !row->acceptCrcMismatch())
      result.refusals.append(NodelistGateFailure::integrity);
    // Refuses fewer than half of the installed entries: with 1000 installed, 499 is refused and
    // 500 passes. Doubling the new count avoids rounding, so with 21 installed, 10 is refused and
    // 11 passes. Below 20 installed entries the ratio says too little and is not tested.
    if (row->entryCount() >= 20 && 2 * qint64(list.entries.size()) < row->entryCount())
      result.refusals.append(NodelistGateFailure::shape);
  }
  // Entries were placed in the network's default zone, which is acceptable only when that zone was
  // set explicitly.
  if (list.zoneAssumed && !row->defaultZoneExplicit())
    result.refusals.append(NodelistGateFailure::noZoneLine);
  // A forced user import overrides the refusals collected in this method; the early returns above
  // are out of its reach.
  if (!result.refusals.isEmpty() && !(options.userImport && options.force)) co_return result;
  result.refusals.clear();

  // Writing (and, for a file of the same size, hashing what is there) takes a worker: the
  // window's thread only waits.
  std::function<WriteOutcome()> writing = [store = store, domain, issue, bytes = unpacked.bytes] {
    return store->write(domain, issue, bytes);
  };
  auto writingOff = offThread(std::move(writing));
  const WriteOutcome written = co_await writingOff;
  // An unchanged file alone is not enough. If the row names another file or differs in source,
  // year status or declared digest, the commit below must still run to bring it up to date.
  if (written.unchanged && row->currentFile() == written.fileName &&
      row->installedFrom() == installedFrom && row->issueUnverified() == yearAssumed &&
      (!options.sha256Hex || options.sha256Hex == row->sha256())) {
    result.unchanged = true;
    co_return result;
  }

  const QDateTime now = _now();
  NodelistInstallState state;
  state.currentFile = written.fileName;
  // The shown name is the caller's, else the name of the archive member, else one made from the
  // issue.
  state.displayFilename = fileName ? fileName : unpacked.memberName;
  if (!state.displayFilename) state.displayFilename = issue.fileName();
  state.issueYear = issue.year;
  state.issueDay = issue.day;
  state.issueDate = service_detail::isoDate(issue);
  state.issueUnverified = yearAssumed;
  state.declaredCrc = service_detail::declaredCrcOf(list);
  state.crcOk = service_detail::crcOkOf(list);
  state.entryCount = list.entries.size();
  state.problemCount = list.problemCount;
  state.zones = service_detail::sortedZones(list);
  state.etag = options.etag;
  // A download that brought no etag keeps the row's; any other source leaves it empty, since the
  // old one describes a different file.
  if (!state.etag && installedFrom == NodelistInstalledFrom::url) state.etag = row->etag();
  // Stores the declared digest when there is one, the same value the unchanged test above
  // compares.
  state.sha256 = options.sha256Hex ? options.sha256Hex : std::optional<QString>(textSha);
  state.size = size;
  state.installedFrom = installedFrom;
  state.lastSuccessAt = now;
  if (installedFrom == NodelistInstalledFrom::url) state.lastCheckAt = now;

  auto committing = networks->commitInstall(domain, expected, state);
  const bool committed = co_await committing;
  if (committed) {
    // Other files go only after the commit: deleting first would leave the row naming a lost file
    // if the commit did not go through.
    _invalidate(domain);
    store->deleteOthers(domain, written.fileName);
    auto again = networks->get(domain);
    result.network = co_await again;
    _events.add(NodelistEvent{domain, NodelistEventKind::updated, issue.toString()});
    result.installed = true;
    co_return result;
  }
  auto again = networks->get(domain);
  const std::optional<NodelistNetwork> stored = co_await again;
  // The commit was not accepted, so a file newly written here is cleared away and the one the row
  // names now is kept. A file that was already there before is left alone.
  if (!written.unchanged)
    store->deleteOthers(domain, stored ? stored->currentFile() : std::optional<QString>());
  result.network = stored;
  co_return result;
}

// ---- Carried nodelists -----------------------------------------------------------------------

std::optional<QList<NodelistService::BundledEntry>> NodelistService::_bundledManifest() const {
  // Answers nothing when there is no loader, no manifest or no JSON object in it. A malformed
  // entry is skipped without affecting the others.
  if (!loadAsset) return std::nullopt;
  const std::optional<QByteArray> bytes = loadAsset(manifestAsset);
  if (!bytes) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QList<BundledEntry> entries;
  const QJsonObject root = doc.object();
  // By domain: each domain's entry is installed on its own, so the order changes nothing.
  const QStringList order = root.keys();
  for (const QString& domain : order) {
    const QJsonValue value = root.value(domain);
    if (!value.isObject()) continue;
    const QJsonObject o = value.toObject();
    const QJsonValue year = o.value(QStringLiteral("year"));
    const QJsonValue day = o.value(QStringLiteral("day"));
    const QJsonValue asset = o.value(QStringLiteral("asset"));
    // JSON numbers arrive as doubles, so whole values are told by a round trip: 2024 passes,
    // 2024.5 does not.
    const auto isInt = [](const QJsonValue& v) {
      return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
    };
    if (!isInt(year) || !isInt(day) || !asset.isString()) continue;
    if (day.toInt() < 1 || day.toInt() > 366) continue;
    BundledEntry entry;
    entry.domain = domain;
    entry.issue = NodelistIssue(year.toInt(), day.toInt());
    entry.asset = asset.toString();
    if (o.value(QStringLiteral("sha256")).isString())
      entry.sha256 = o.value(QStringLiteral("sha256")).toString().toLower();
    if (o.value(QStringLiteral("filename")).isString())
      entry.filename = o.value(QStringLiteral("filename")).toString();
    entries.append(entry);
  }
  return entries;
}

QCoro::Task<NodelistInstallResult> NodelistService::_installBundled(QString domain,
                                                                    BundledEntry entry, bool force,
                                                                    bool userImport) {
  NodelistInstallResult result;
  const std::optional<QByteArray> bytes = loadAsset ? loadAsset(entry.asset) : std::nullopt;
  if (!bytes) {
    result.refusals = {NodelistGateFailure::unreadable};
    co_return result;
  }
  // Taken over the asset as carried, before unpacking, unlike the digest that
  // unpackNodelistInWorker makes.
  if (entry.sha256 && service_detail::digestHex(*bytes) != *entry.sha256) {
    result.refusals = {NodelistGateFailure::integrity};
    co_return result;
  }
  NodelistInstallOptions options;
  // The announced issue makes identify() ignore the day and year in the header and the file name.
  options.manifestIssue = entry.issue;
  options.sha256Hex = entry.sha256;
  options.userImport = userImport;
  options.force = force;
  options.neverOverUserFile = !userImport;
  auto installing =
      install(domain, *bytes, entry.filename, NodelistInstalledFrom::bundled, options);
  co_return co_await installing;
}

// Offers each carried list to its network if that is enabled. The checks here save loading an
// asset that would be turned down; install() still applies its own gates under the lock.
QCoro::Task<> NodelistService::installBundledIfNewer() {
  const std::optional<QList<BundledEntry>> manifest = _bundledManifest();
  if (!manifest) co_return;
  for (const BundledEntry& entry : *manifest) {
    auto reading = networks->get(entry.domain);
    const std::optional<NodelistNetwork> row = co_await reading;
    if (!row || !row->enabled()) continue;
    // A row whose file is gone from the store does not count as installed, so the carried list is
    // tried.
    const bool hasInstalled = row->currentFile() &&
                              store->exists(entry.domain, *row->currentFile()) &&
                              row->issueYear() && row->issueDay();
    if (hasInstalled) {
      const NodelistIssue installed(*row->issueYear(), *row->issueDay());
      if (!entry.issue.isAfter(installed)) continue;
      if (row->installedFrom() == NodelistInstalledFrom::file) continue;
    }
    // An exception becomes a failed event for that domain and the loop goes on, so one bad asset
    // does not hold up the other networks.
    try {
      auto installing = _installBundled(entry.domain, entry, false, false);
      co_await installing;
    } catch (const std::exception& e) {
      const QString message = dynamic_cast<const Error*>(&e)
                                  ? static_cast<const Error&>(e).message()
                                  : QString::fromLocal8Bit(e.what());
      _events.add(NodelistEvent{entry.domain, NodelistEventKind::failed,
                                QStringLiteral("bundled: ") + message});
    }
  }
}

// Runs as a user import, so `force` counts and a user's own file may be replaced. An empty answer
// means that the manifest has no entry for the domain, which differs from a result with refusals.
QCoro::Task<std::optional<NodelistInstallResult>> NodelistService::reinstallBundled(QString domain,
                                                                                    bool force) {
  const std::optional<QList<BundledEntry>> manifest = _bundledManifest();
  if (!manifest) co_return std::nullopt;
  for (const BundledEntry& entry : *manifest) {
    if (entry.domain != domain) continue;
    auto installing = _installBundled(domain, entry, force, true);
    co_return co_await installing;
  }
  co_return std::nullopt;
}

// ---- Repairs ---------------------------------------------------------------------------------

QCoro::Task<> NodelistService::waitReconciled() {
  // Returns at once both before the first reconcileAll() has started and after it has finished; it
  // waits only while that run is under way.
  if (!_reconcileStarted || _reconcileDone) co_return;
  Completer<> waiter;
  auto waiting = waiter.task();
  _reconcileWaiters.push_back(std::move(waiter));
  co_await waiting;
}

QCoro::Task<> NodelistService::reconcileAll() {
  const bool first = !_reconcileStarted;
  _reconcileStarted = true;
  std::exception_ptr error;
  try {
    auto running = _reconcileAllRun();
    co_await running;
  } catch (...) {
    error = std::current_exception();
  }
  // Only the first run releases the waiters, and it does so even when it failed; the error is
  // rethrown after that, so nobody is left waiting.
  if (first) {
    _reconcileDone = true;
    // Moved out first, so a waiter that resumes cannot disturb the list being walked.
    auto waiters = std::move(_reconcileWaiters);
    _reconcileWaiters.clear();
    for (auto& w : waiters) w.complete();
  }
  if (error) std::rethrow_exception(error);
}

// The order matters: directories without a network go first, then each row is repaired, and the
// carried lists come last so that they are compared with repaired rows.
QCoro::Task<> NodelistService::_reconcileAllRun() {
  auto reading = networks->getAll();
  const QList<NodelistNetwork> rows = co_await reading;
  QSet<QString> known;
  for (const NodelistNetwork& row : rows) known.insert(row.domain());
  for (const QString& dir : store->listDomains()) {
    if (known.contains(dir)) continue;
    // A directory that cannot be deleted must not stop the repairs of the networks.
    try {
      store->deleteDomain(dir);
    } catch (...) {}
  }
  for (const NodelistNetwork& row : rows) {
    auto repairing = reconcile(row.domain());
    co_await repairing;
  }
  auto bundled = installBundledIfNewer();
  co_await bundled;
}

QCoro::Task<> NodelistService::reconcile(QString domain) {
  std::function<QCoro::Task<>()> action = [this, domain] { return _reconcileLocked(domain); };
  auto locked = withLock(domain, std::move(action));
  co_await locked;
}

// Keeps the row's file if it is usable, otherwise adopts the first usable file in the store,
// otherwise empties the row. A file that parses but is unusable is quarantined, while one that
// cannot be read or parsed is left where it is.
QCoro::Task<> NodelistService::_reconcileLocked(QString domain) {
  auto reading = networks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!row) co_return;
  try {
    store->deleteParts(domain);
  } catch (const ArgumentError&) {
    co_return;  // not a nodelist domain
  }
  const QString charset = row->charset();
  const int zone = int(row->defaultZone());

  if (row->currentFile() && NodelistStore::isOurName(*row->currentFile()) &&
      store->exists(domain, *row->currentFile())) {
    std::optional<Nodelist> list;
    try {
      const QByteArray bytes = store->read(domain, *row->currentFile());
      auto parsing = _parseSerialised(bytes, domain, charset, zone);
      list.emplace(co_await parsing);
    } catch (...) {}
    // A failed read or an unknown charset says nothing about the file's content, so nothing is
    // moved, deleted or cleared.
    if (!list) co_return;
    if (service_detail::usable(*list)) {
      store->deleteOthers(domain, row->currentFile());
      co_return;
    }
    store->quarantine(domain, *row->currentFile());
  }
  // From here on the row's file is missing or quarantined, so an index built from it must not be
  // served.
  _invalidate(domain);

  // Remembers that some file could not be judged, which blocks the clearing at the end.
  bool someFailed = false;
  for (const QString& name : store->listFiles(domain)) {
    std::optional<Nodelist> list;
    try {
      const QByteArray bytes = store->read(domain, name);
      auto parsing = _parseSerialised(bytes, domain, charset, zone);
      list.emplace(co_await parsing);
    } catch (...) {}
    if (!list) {
      someFailed = true;
      continue;
    }
    if (!service_detail::usable(*list)) {
      store->quarantine(domain, name);
      continue;
    }
    // The issue is taken from the stored name, not from the header, so each listed name must be
    // one that issueOf() can read.
    const NodelistIssue issue = *NodelistStore::issueOf(name);
    NodelistInstallState state;
    state.currentFile = name;
    state.displayFilename = issue.fileName();
    state.issueYear = issue.year;
    state.issueDay = issue.day;
    state.issueDate = service_detail::isoDate(issue);
    state.issueUnverified = false;
    state.declaredCrc = service_detail::declaredCrcOf(*list);
    state.crcOk = service_detail::crcOkOf(*list);
    state.entryCount = list->entries.size();
    state.problemCount = list->problemCount;
    state.zones = service_detail::sortedZones(*list);
    // The source and the time of the last success carry over from the row. Its sha256, size and
    // etag describe the file that was lost and are not copied.
    state.installedFrom = row->installedFrom();
    state.lastSuccessAt = row->lastSuccessAt();
    state.keepBaselineReset = true;
    state.keepFailures = true;
    state.bumpGeneration = true;
    auto committing = networks->commitInstall(domain, row->generation(), state);
    // The other files are deleted only once the row names this one. Either way the search ends
    // here, so at most one file is adopted.
    if (co_await committing) {
      _invalidate(domain);
      store->deleteOthers(domain, name);
    }
    co_return;
  }
  // With an unjudged file still in the store, the row and the files stay as they are for a later
  // run.
  if (someFailed) co_return;
  // A row that already holds no file, issue or etag is not committed again, which spares it a
  // needless new generation.
  if (row->currentFile() || (row->issueYear() && row->issueDay()) || row->etag()) {
    NodelistInstallState empty;
    empty.keepFailures = true;
    empty.bumpGeneration = true;
    auto committing = networks->commitInstall(domain, row->generation(), empty);
    co_await committing;
  }
  store->deleteOthers(domain, std::nullopt);
}

// ---- Network changes -------------------------------------------------------------------------

QCoro::Task<NodelistNetwork> NodelistService::saveNetwork(NodelistNetwork network,
                                                          bool createOnly) {
  const QString domain = network.domain();
  std::function<QCoro::Task<NodelistNetwork>()> action = [this, network, createOnly] {
    return _saveLocked(network, createOnly);
  };
  auto locked = withLock(domain, std::move(action));
  co_return co_await locked;
}

// A new charset or default zone changes how the same bytes are read, so the stored file is parsed
// again and its counts, zones and CRC result are renewed, while its name, issue and source stay.
QCoro::Task<NodelistNetwork> NodelistService::_saveLocked(NodelistNetwork network,
                                                          bool createOnly) {
  const QString domain = network.domain();
  auto readingBefore = networks->get(domain);
  const std::optional<NodelistNetwork> before = co_await readingBefore;
  auto upserting = networks->upsert(network, createOnly);
  const NodelistNetwork stored = co_await upserting;
  // False for a network that did not exist before, as there is no earlier reading to replace.
  const bool reparse = before && (before->charset() != stored.charset() ||
                                  before->defaultZone() != stored.defaultZone());
  if (!before || !stored.enabled() || reparse) _invalidate(domain);
  if (reparse && stored.currentFile() && store->exists(domain, *stored.currentFile())) {
    // The settings are already stored at this point, so a failed parse or an empty list does not
    // undo the save; the earlier figures remain.
    try {
      const QByteArray bytes = store->read(domain, *stored.currentFile());
      auto parsing = _parseSerialised(bytes, domain, stored.charset(), int(stored.defaultZone()));
      const Nodelist list = co_await parsing;
      if (!list.entries.isEmpty()) {
        NodelistInstallState state;
        state.currentFile = stored.currentFile();
        state.displayFilename = stored.displayFilename();
        state.issueYear = stored.issueYear();
        state.issueDay = stored.issueDay();
        state.issueDate = stored.issueDate();
        state.issueUnverified = stored.issueUnverified();
        state.etag = stored.etag();
        state.sha256 = stored.sha256();
        state.size = stored.size();
        state.installedFrom = stored.installedFrom();
        state.lastSuccessAt = stored.lastSuccessAt();
        state.declaredCrc = service_detail::declaredCrcOf(list);
        state.crcOk = service_detail::crcOkOf(list);
        state.entryCount = list.entries.size();
        state.problemCount = list.problemCount;
        state.zones = service_detail::sortedZones(list);
        state.keepBaselineReset = true;
        state.keepFailures = true;
        auto committing = networks->commitInstall(domain, stored.generation(), state);
        co_await committing;
      }
    } catch (...) {}
  }
  // Read once more because the commit may have changed the row; if that fails, the row as upsert
  // returned it is the answer.
  std::optional<NodelistNetwork> again;
  try {
    auto reading = networks->get(domain);
    again = co_await reading;
  } catch (...) {}
  co_return again ? *again : stored;
}

QCoro::Task<> NodelistService::deleteNetwork(QString domain) {
  std::function<QCoro::Task<>()> action = [this, domain] { return _deleteLocked(domain); };
  auto locked = withLock(domain, std::move(action));
  co_await locked;
}

// The row goes first: if removing it throws, the files are still there. An install waiting for the
// lock then finds no row and stops before it writes anything.
QCoro::Task<> NodelistService::_deleteLocked(QString domain) {
  auto removing = networks->remove(domain);
  co_await removing;
  _invalidate(domain);
  refreshesInFlight.remove(domain);
  // A domain the store does not accept as a directory name has nothing to delete, so its
  // ArgumentError is ignored.
  try {
    store->deleteDomain(domain);
  } catch (const ArgumentError&) {}
}

// Gives a path only for a file that exists now; a row without a file, a name the store rejects and
// a file that is gone all give nothing.
std::optional<QString> NodelistService::fileOf(const NodelistNetwork& network) const {
  if (!network.currentFile()) return std::nullopt;
  try {
    const QString path = store->fileFor(network.domain(), *network.currentFile());
    if (QFile::exists(path)) return path;
  } catch (const ArgumentError&) {}
  return std::nullopt;
}

}  // namespace lw
