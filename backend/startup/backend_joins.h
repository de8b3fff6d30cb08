// The places where services of other parts of the program join the opening of the backend.
// Each is one function of backend_joins.cpp, called once per open, in this order:
//
//   decorateMessageRepository   the screens' message repository (flag capturing, then mojibake
//                               repair around it); the services keep the store's own
//   buildConsumerChain          the consumer of sync events: the tosser and the steps after it
//                               (with the retention purger and the janitors)
//   registerTransportFactories  one transport factory per server kind (FTN, NNTP, IMAP)
//   joinLaterServices           what is built after the engine: compose service, pipe-policy
//                               overrides, backup service, nodelist service, and the services
//                               over the engine's events (sync log, scheduler, status,
//                               notifications)
//   wireLaterStartupSteps       start-up's wiring steps of later services (background-sync
//                               arming, the notifications default), before the first screen
//
// Each gets BackendParts: everything opened before it. A join that throws fails the open (and
// the store facade is closed again).
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "backend/startup/support_directory.h"
#include "core/runtime/clock.h"
#include "sync/sync_engine.h"

namespace lw {

class AttachmentBinder;
class DriftMailStore;
class MessageRepository;
class PingResponder;
class PrefsStore;
class ReceiptResponder;
class SyncStatusDb;
class TransportRegistry;
struct AppBackend;
struct AppStorage;

// What the joins are built from. References stay valid for the backend's life.
struct BackendParts {
  DriftMailStore& store;
  AppStorage& storage;
  PrefsStore& prefs;
  bool background;
  QString supportDir;
  QString spoolRoot;
  QString attachmentsRoot;
  QString nodelistsRoot;
  SyncStatusDb& syncStatus;
  // The owner text of this process's leases ("app-…" or "bg-…").
  QString leaseOwner;
  const Clock& clock;
  TimerService& timers;
  AttachmentBinder& attachmentBinder;
  ReceiptResponder& receiptResponder;
  PingResponder& pingResponder;
  // For the FTN transport: free bytes on the volume of the spool (and of the database).
  FreeSpaceProbe freeSpace;
  // For the FTN transport: the program's wire identity followed by " binkp/1.1".
  QString ftnVerText;
  // The step runner of the consumer chain: records the step's name, then runs it, so that a
  // failure names the step.
  std::function<QCoro::Task<>(QString name, std::function<QCoro::Task<>()> action)> step;
  // The name of the step that runs now ("" between steps).
  std::function<QString()> currentStep;
  // Keeps a joined object alive for the backend's life.
  std::function<void(std::shared_ptr<void>)> keep;
};

struct BackendJoins {
  std::function<std::shared_ptr<MessageRepository>(std::shared_ptr<MessageRepository> inner,
                                                   BackendParts& parts)>
      decorateMessageRepository;
  std::function<SyncConsumer(AppBackend& backend, BackendParts& parts)> buildConsumerChain;
  std::function<void(TransportRegistry& registry, BackendParts& parts)> registerTransportFactories;
  std::function<void(AppBackend& backend, BackendParts& parts)> joinLaterServices;
};

// The joins of the program, as backend_joins.cpp defines them.
std::shared_ptr<BackendJoins> programBackendJoins();

// The four joins, each on its own (programBackendJoins gathers them).
std::shared_ptr<MessageRepository> decorateMessageRepository(
    std::shared_ptr<MessageRepository> inner, BackendParts& parts);
SyncConsumer buildConsumerChain(AppBackend& backend, BackendParts& parts);
void registerTransportFactories(TransportRegistry& registry, BackendParts& parts);
void joinLaterServices(AppBackend& backend, BackendParts& parts);

// Join of start-up's wiring, after the backend opened and the servers were loaded, before the
// first location is chosen: arming the background sync worker (twice, each within 8 s; nothing to
// do on the desktop) and the one-time migration of the notifications default.
QCoro::Task<> wireLaterStartupSteps(PrefsStore& prefs, AppBackend& backend);

// The part of every consumer chain that ends a session: after the session's SyncCompleted was
// handled, the server's lease goes back (the lease-guarded transport leaves it to the chain).
QCoro::Task<> releaseLeaseAfterCompletion(BackendParts& parts, qint64 serverId, SyncEvent event);

}  // namespace lw
