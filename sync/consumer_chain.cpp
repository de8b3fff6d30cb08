/*
 * Passes each sync event through the tosser and then the named steps, one at a time, and wraps a
 * failure so that the engine learns which step it came from. consumerChainOf stores the steps in a
 * shared constant Chain and returns a closure; each call starts runChain, which awaits runSteps
 * and, for a SyncCompleted, releases the lease before passing a failure on. buildConsumerChain
 * fills such a chain with the program's own handlers.
 */
#include "sync/consumer_chain.h"

#include "core/runtime/uncaught.h"
#include "ftn/outbound_spool.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"
#include "sync/tosser.h"

namespace lw {

namespace {
namespace consumer_chain_detail {

// Each running coroutine holds its own shared pointer to the chain, so the steps outlive the
// consumer object if it is destroyed while a call is suspended.
struct Chain {
  SyncConsumerStep tosser;
  ConsumerSteps steps;
  SessionEndRelease release;
};

// Runs the chain for one event; the name of the running step is this call's own, so calls for
// other servers that interleave never change which step a failure names.
QCoro::Task<> runSteps(std::shared_ptr<const Chain> chain, qint64 serverId, SyncEvent event,
                       SyncEmit emitEvent) {
  std::exception_ptr tosserFailure;
  try {
    // The event is passed on without a move because every later step still needs it.
    QCoro::Task<> task = chain->tosser(serverId, event, emitEvent);
    co_await task;
  } catch (...) {
    tosserFailure = std::current_exception();
  }
  if (tosserFailure)
    throw FatalConsumerFailure(ConsumerStepFailure(QStringLiteral("tosser"), tosserFailure));
  for (const auto& [name, step] : chain->steps) {
    std::exception_ptr failure;
    try {
      QCoro::Task<> task = step(serverId, event, emitEvent);
      co_await task;
    } catch (...) {
      failure = std::current_exception();
    }
    // If "ping" fails, "purger", "janitor" and "attachment-janitor" do not see this event; the
    // next event starts again at the tosser.
    if (failure) throw ConsumerStepFailure(name, failure);
  }
}

QCoro::Task<> runChain(std::shared_ptr<const Chain> chain, qint64 serverId, SyncEvent event,
                       SyncEmit emitEvent) {
  // Must be read before the event is moved into runSteps below.
  const bool completed = std::holds_alternative<SyncCompleted>(event);
  std::exception_ptr failure;
  try {
    QCoro::Task<> task = runSteps(chain, serverId, std::move(event), std::move(emitEvent));
    co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
  // An empty release is allowed and skipped; calling an empty std::function would throw.
  if (completed && chain->release) {
    try {
      chain->release(serverId);
    } catch (...) {
      // Reported and not rethrown, so a failed release neither hides the chain's own failure nor
      // turns a good event into a failed one.
      reportUncaught(QStringLiteral("releasing the lease of server ") + QString::number(serverId),
                     std::current_exception());
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace consumer_chain_detail
}  // namespace

SyncConsumer consumerChainOf(SyncConsumerStep tosser, ConsumerSteps steps,
                             SessionEndRelease release) {
  auto chain = std::make_shared<const consumer_chain_detail::Chain>(
      consumer_chain_detail::Chain{std::move(tosser), std::move(steps), std::move(release)});
  return [chain](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
    return consumer_chain_detail::runChain(chain, serverId, std::move(event), std::move(emitEvent));
  };
}

SyncConsumer buildConsumerChain(ConsumerChainParts parts) {
  // The closures capture pointers to the referenced objects, not to `parts`, which is a by-value
  // parameter and is gone once this function returns. The objects themselves must outlive the
  // consumer.
  Tosser* tosser = &parts.tosser;
  AddressBookCollector* collector = &parts.collector;
  RetentionPurger* purger = &parts.purger;
  SpoolJanitor* janitor = &parts.janitor;
  AttachmentJanitor* attachmentJanitor = &parts.attachmentJanitor;
  SyncStatusDb* statusDb = &parts.statusDb;
  const QString owner = parts.leaseOwner;
  ConsumerSteps steps{
      {QStringLiteral("collector"),
       [collector](qint64, SyncEvent event, SyncEmit) {
         return collector->handle(std::move(event));
       }},
      {QStringLiteral("attachments"), std::move(parts.attachments)},
      {QStringLiteral("ping"), std::move(parts.ping)},
      {QStringLiteral("purger"),
       [purger](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
         return purger->handle(serverId, std::move(event), std::move(emitEvent));
       }},
      {QStringLiteral("janitor"),
       [janitor](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
         return janitor->handle(serverId, std::move(event), std::move(emitEvent));
       }},
      {QStringLiteral("attachment-janitor"),
       [attachmentJanitor](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
         return attachmentJanitor->handle(serverId, std::move(event), std::move(emitEvent));
       }},
  };
  return consumerChainOf(
      [tosser](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
        return tosser->handle(serverId, std::move(event), std::move(emitEvent));
      },
      std::move(steps),
      [statusDb, owner](qint64 serverId) {
        // The lease is named after the server's spool directory, "server_7" for id 7, and is
        // released in the name of the owner copied above.
        statusDb->releaseLease(spoolServerDirName(serverId), owner);
      });
}

}  // namespace lw
