/*
 * Wraps QtKeychain's signal-based jobs as coroutines. Each operation makes a job with makeJob,
 * connects a handler that settles a Completer, starts the job and awaits the Completer's task. The
 * probe chains write, read and remove under one time limit.
 */
#include "backend/platform_secret_store.h"

#include <qt6keychain/keychain.h>

#include "core/runtime/async.h"

namespace lw {

namespace {
namespace platform_secret_store_detail {

// Copies text and code out of the job, so the exception stays usable after the job has deleted
// itself.
std::exception_ptr jobError(const QKeychain::Job& job) {
  return std::make_exception_ptr(SecretStoreError(job.errorString(), int(job.error())));
}

template <typename J>
J* makeJob(const QString& key) {
  auto* job = new J(QString::fromLatin1(PlatformSecretStore::serviceName));
  // The job deletes itself once finished, so its result has to be taken inside the finished
  // handler, not after the await.
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

}  // namespace platform_secret_store_detail
}  // namespace

using namespace platform_secret_store_detail;

PlatformSecretStore::PlatformSecretStore(TimerService* timers) : _timers(timers) {
  if (!_timers) {
    _ownTimers = std::make_unique<QtTimerService>();
    _timers = _ownTimers.get();
  }
}

PlatformSecretStore::~PlatformSecretStore() = default;

QCoro::Task<std::optional<QString>> PlatformSecretStore::read(QString key) {
  Completer<std::optional<QString>> done;
  auto task = done.task();
  auto* job = makeJob<QKeychain::ReadPasswordJob>(key);
  // Connected before start() so the signal cannot be missed. A missing entry completes with an
  // empty optional; other errors fail the task.
  QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* j) mutable {
    if (j->error() == QKeychain::NoError)
      done.complete(
          std::optional<QString>(static_cast<QKeychain::ReadPasswordJob*>(j)->textData()));
    else if (j->error() == QKeychain::EntryNotFound)
      done.complete(std::optional<QString>());
    else
      done.fail(jobError(*j));
  });
  job->start();
  co_return co_await task;
}

QCoro::Task<> PlatformSecretStore::write(QString key, QString value) {
  Completer<> done;
  auto task = done.task();
  auto* job = makeJob<QKeychain::WritePasswordJob>(key);
  job->setTextData(value);
  QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* j) mutable {
    if (j->error() == QKeychain::NoError)
      done.complete();
    else
      done.fail(jobError(*j));
  });
  job->start();
  co_await task;
}

QCoro::Task<> PlatformSecretStore::remove(QString key) {
  Completer<> done;
  auto task = done.task();
  auto* job = makeJob<QKeychain::DeletePasswordJob>(key);
  QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* j) mutable {
    // A key that is already absent counts as removed, so removing twice succeeds.
    if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)
      done.complete();
    else
      done.fail(jobError(*j));
  });
  job->start();
  co_await task;
}

QCoro::Task<bool> PlatformSecretStore::probeSteps() {
  const QString key = QStringLiteral("larkwing.probe");
  try {
    auto writing = write(key, QStringLiteral("ok"));
    co_await writing;
    auto reading = read(key);
    const std::optional<QString> back = co_await reading;
    auto removing = remove(key);
    co_await removing;
    // A missing entry reads back as an empty optional, which compares unequal to "ok" and gives
    // false.
    co_return back == QStringLiteral("ok");
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<bool> PlatformSecretStore::probe() {
  auto steps = probeSteps();
  // One limit of 5000 ms spans the three steps together, not each of them.
  auto bounded = withTimeout(std::move(steps), std::chrono::milliseconds(5000), *_timers,
                             std::function<bool()>([] { return false; }));
  co_return co_await bounded;
}

}  // namespace lw
