// NodelistService: refreshing a network from its source, and the due-check that spreads the
// automatic refreshes with a per-network jitter and backs off after failures.
#include <QRandomGenerator>
#include <QUrl>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace service_refresh_detail {

using std::chrono::milliseconds;

// The first wait after a failure is 1,800,000 ms, or 30 minutes. Six doublings make it 30 * 64 =
// 1920 minutes, or 32 hours, unless the refresh interval caps it earlier.
constexpr qint64 kBackoffBaseMs = 1800 * 1000;
constexpr int kBackoffMaxDoublings = 6;

NodelistRefreshResult failedWith(QString message) {
  return NodelistRefreshResult{NodelistEventKind::failed, std::move(message)};
}

}  // namespace service_refresh_detail
}  // namespace

// ---- One refresh per network -----------------------------------------------------------------

QCoro::Task<NodelistRefreshResult> NodelistService::refresh(QString domain, bool manual) {
  // A caller that finds a refresh running joins it and gets the same result. Its own `manual` then
  // has no effect: the call that started the refresh has set it.
  std::shared_ptr<SharedOutcome<NodelistRefreshResult>> shared = refreshesInFlight.value(domain);
  if (!shared) {
    shared = std::make_shared<SharedOutcome<NodelistRefreshResult>>();
    // Entered before the refresh is detached, so that _driveRefresh finds the entry to remove even
    // if it ends at once. refreshDue() reads this map too, to pass over networks already being
    // refreshed.
    refreshesInFlight.insert(domain, shared);
    detach(_driveRefresh(domain, manual, shared), QStringLiteral("nodelist refresh"));
  }
  auto waiting = SharedOutcome<NodelistRefreshResult>::wait(std::move(shared));
  co_return co_await waiting;
}

QCoro::Task<> NodelistService::_driveRefresh(
    QString domain, bool manual, std::shared_ptr<SharedOutcome<NodelistRefreshResult>> shared) {
  std::optional<NodelistRefreshResult> result;
  std::exception_ptr error;
  // Most trouble comes back from _refresh as a failed result. What is caught here is an exception
  // from its first steps or from recording the failure, and it has to reach `shared` or the
  // callers would go on waiting.
  try {
    auto running = _refresh(domain, manual);
    result.emplace(co_await running);
  } catch (...) {
    error = std::current_exception();
  }
  // deleteNetwork may have forgotten it already.
  if (refreshesInFlight.value(domain) == shared) refreshesInFlight.remove(domain);
  // Exactly one of the two is set at this point, so the result can be dereferenced when there is
  // no error.
  if (error)
    shared->fail(error);
  else
    shared->complete(std::move(*result));
}

// Records the attempt, fetches, installs, and ends in one of three ways: updated, unchanged or
// failed. A network without a URL source is turned away first, with nothing recorded and no event.
QCoro::Task<NodelistRefreshResult> NodelistService::_refresh(QString domain, bool manual) {
  auto reading = networks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!row || row->sourceKind() != NodelistSourceKind::url || !row->sourceUrl() ||
      row->sourceUrl()->trimmed().isEmpty())
    co_return service_refresh_detail::failedWith(QStringLiteral("no URL source"));
  // Passed along with the install and each record below, which ties them to the row as it was read
  // here and not to what it may have become during the waits.
  const qint64 generation = row->generation();

  // Written before the fetch starts, because isDue() measures the wait after a failure from the
  // last attempt, not from the last completed check.
  NodelistCheckRecord attempt;
  attempt.attemptAt = _now();
  if (manual) attempt.failureCount = 0;
  auto recording = networks->recordCheck(domain, attempt, generation);
  co_await recording;  // a failure here reaches the caller
  _events.add(NodelistEvent{domain, NodelistEventKind::checking, std::nullopt});

  // Strict parsing reports a malformed address as invalid where the tolerant mode would try to
  // mend it. Text without a scheme, such as "lists/nodelist.zip", parses as relative and is
  // refused as well.
  const QUrl url(row->sourceUrl()->trimmed(), QUrl::StrictMode);
  // An address that parses but has no host is the client's to refuse, as any other it does
  // not allow ("refusing non-https URL: ...").
  if (!url.isValid() || url.isRelative()) {
    auto failing = _fail(domain, *row, QStringLiteral("bad URL"));
    co_return co_await failing;
  }
  std::optional<NodelistIssue> installed;
  // With either flag set the stored issue is withheld, so the fetch gets none to measure the
  // source's issue against.
  if (!row->issueBaselineReset() && !row->issueUnverified()) installed = issueOf(*row);

  // The handlers only fill in `failure`, as co_await is not allowed inside them; _fail runs after
  // the try block. `checked` becomes true only when a list was fetched and then refused on its
  // content.
  std::optional<QString> failure;
  bool checked = false;
  try {
    auto fetching = cdn.fetch(url, row->etag(), installed);
    NodelistFetchOutcome outcome = co_await fetching;
    if (const auto* unchanged = std::get_if<NodelistUnchanged>(&outcome)) {
      auto recordingUnchanged = _recordUnchanged(domain, generation, unchanged->etag);
      co_return co_await recordingUnchanged;
    }
    NodelistFetched& fetched = std::get<NodelistFetched>(outcome);
    NodelistInstallOptions options;
    // Only a manifest states an issue and comes with a digest to install against; without one both
    // options stay unset.
    if (fetched.manifest) {
      options.manifestIssue = fetched.manifest->issue;
      options.sha256Hex = fetched.sha256;
    }
    options.etag = fetched.etag;
    options.expectedGeneration = generation;
    const std::optional<QString> etag = fetched.etag;
    auto installing = install(domain, std::move(fetched.bytes), fetched.fileName,
                              NodelistInstalledFrom::url, options);
    const NodelistInstallResult installedResult = co_await installing;
    if (installedResult.installed) {
      NodelistCheckRecord done;
      done.checkAt = _now();
      // Replacing the error while leaving it unset clears the message of an earlier failure.
      done.replaceError = true;
      done.failureCount = 0;
      auto recordingDone = networks->recordCheck(domain, done, generation);
      co_await recordingDone;
      co_return NodelistRefreshResult{NodelistEventKind::updated, std::nullopt};
    }
    const QList<NodelistGateFailure>& refusals = installedResult.refusals;
    // Being not newer, as the sole refusal, means that the source has nothing new and counts as
    // unchanged. Together with a second refusal it is a failure.
    const bool onlyNotNewer =
        refusals.size() == 1 && refusals.front() == NodelistGateFailure::notNewer;
    if (!refusals.isEmpty() && !onlyNotNewer) {
      failure = describeRefusals(refusals);
      checked = true;
    } else {
      auto recordingUnchanged = _recordUnchanged(domain, generation, etag);
      co_return co_await recordingUnchanged;
    }
  } catch (const NodelistFetchException& e) {
    failure = e.message();
  } catch (const NodelistContainerException& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  // `failure` is set whenever this is reached: the updated and unchanged paths have returned, and
  // each handler assigns it.
  auto failing = _fail(domain, *row, *failure, checked);
  co_return co_await failing;
}

QCoro::Task<NodelistRefreshResult> NodelistService::_recordUnchanged(QString domain,
                                                                     qint64 generation,
                                                                     std::optional<QString> etag) {
  NodelistCheckRecord record;
  record.checkAt = _now();
  // Without an ETag in the answer the stored one is left as it is, so the next fetch can still
  // send it.
  if (etag) {
    record.replaceEtag = true;
    record.etag = etag;
  }
  record.replaceError = true;
  record.failureCount = 0;
  auto recording = networks->recordCheck(domain, record, generation);
  co_await recording;
  _events.add(NodelistEvent{domain, NodelistEventKind::unchanged, std::nullopt});
  co_return NodelistRefreshResult{NodelistEventKind::unchanged, std::nullopt};
}

// Only a refused list counts as a completed check; a fetch that broke off leaves the check time
// alone. If the record cannot be written, the exception goes to the caller and no event is added
// here.
QCoro::Task<NodelistRefreshResult> NodelistService::_fail(QString domain, NodelistNetwork network,
                                                          QString message, bool checked) {
  NodelistCheckRecord record;
  if (checked) record.checkAt = _now();
  record.replaceError = true;
  record.error = message;
  record.failureCount = network.failureCount() + 1;
  auto recording = networks->recordCheck(domain, record, network.generation());
  co_await recording;
  _events.add(NodelistEvent{domain, NodelistEventKind::failed, message});
  co_return service_refresh_detail::failedWith(message);
}

// ---- The due-check ---------------------------------------------------------------------------

std::chrono::milliseconds NodelistService::jitterFor(const QString& domain) {
  // Drawn once per domain and then kept. A fresh draw at each due-check would move the due time
  // about, and frequent checks would soon hit a small one.
  const auto it = _jitters.constFind(domain);
  if (it != _jitters.cend()) return *it;
  // bounded() excludes its upper limit, hence the + 1: both 0 and maxJitterMs can come up. The
  // clamp holds an injected `random` to the same range.
  const qint64 drawn = random ? random(maxJitterMs)
                              : qint64(QRandomGenerator::global()->bounded(int(maxJitterMs) + 1));
  const std::chrono::milliseconds jitter(std::clamp<qint64>(drawn, 0, maxJitterMs));
  _jitters.insert(domain, jitter);
  return jitter;
}

// After failures the wait runs from the last attempt and has no jitter. Three failures mean two
// doublings, 30 minutes << 2 = 2 hours; with a 24-hour interval, seven failures would give 32
// hours and are capped at 24. Without failures the interval plus jitter runs from the last check,
// and a network never checked is due at once.
bool NodelistService::isDue(const NodelistNetwork& network, const QDateTime& now,
                            std::chrono::milliseconds interval) {
  const qint64 failures = network.failureCount();
  if (failures > 0 && network.lastAttemptAt()) {
    const int doublings =
        int(std::min<qint64>(failures - 1, service_refresh_detail::kBackoffMaxDoublings));
    const qint64 backoff =
        std::min<qint64>(service_refresh_detail::kBackoffBaseMs << doublings, interval.count());
    return network.lastAttemptAt()->msecsTo(now) >= backoff;
  }
  if (!network.lastCheckAt()) return true;
  return network.lastCheckAt()->msecsTo(now) >=
         interval.count() + jitterFor(network.domain()).count();
}

QCoro::Task<> NodelistService::refreshDue(std::optional<std::chrono::milliseconds> interval) {
  if (!interval) co_return;
  auto waiting = waitReconciled();
  co_await waiting;
  // Taken after the wait, so its length counts, and used for all rows alike.
  const QDateTime now = _now();
  auto reading = networks->getAll();
  const QList<NodelistNetwork> rows = co_await reading;
  for (const NodelistNetwork& row : rows) {
    if (!row.enabled() || !row.autoUpdate() || row.sourceKind() != NodelistSourceKind::url)
      continue;
    const QString domain = row.domain();
    if (refreshesInFlight.contains(domain)) continue;
    if (!isDue(row, now, *interval)) continue;
    // The service and the domain are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, while captures live in the closure, which is gone at the end of this loop
    // round with the task perhaps still suspended.
    auto reported = [](NodelistService* self, QString d) -> QCoro::Task<> {
      std::exception_ptr error;
      try {
        auto running = self->refresh(d);
        co_await running;
      } catch (...) {
        error = std::current_exception();
      }
      // A failed result has had its event from _fail; only an exception still needs one.
      if (error)
        self->_events.add(NodelistEvent{d, NodelistEventKind::failed, exceptionText(error)});
    };
    detach(reported(this, domain), QStringLiteral("nodelist refresh"));
  }
}

}  // namespace lw
