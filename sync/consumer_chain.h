// The consumer the sync engine hands every event of every session to: the tosser, then the
// steps "collector", "attachments", "ping", "purger", "janitor" and "attachment-janitor", each
// awaited in turn. A tosser failure becomes a FatalConsumerFailure (the engine aborts the
// session); a failing later step skips only the steps after it for that event and becomes a
// ConsumerStepFailure named after it (the engine reports it and goes on). After a SyncCompleted
// has been through the chain, failed or not, the server's lease is released.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

#include "sync/consumer_failure.h"
#include "sync/sync_engine.h"

namespace lw {

class Tosser;
class AddressBookCollector;
class RetentionPurger;
class SpoolJanitor;
class AttachmentJanitor;
class SyncStatusDb;

// The named steps after the tosser, in the order they run.
using ConsumerSteps = QList<QPair<QString, SyncConsumerStep>>;

// Called with the server id after its SyncCompleted went through the chain (not awaited).
using SessionEndRelease = std::function<void(qint64 serverId)>;

// The chain of `tosser` and `steps`; `release` runs after every SyncCompleted, also when the
// tosser or a step failed.
SyncConsumer consumerChainOf(SyncConsumerStep tosser, ConsumerSteps steps,
                             SessionEndRelease release);

// What the program's chain is made of; everything must outlive the consumer. `attachments` is
// AttachmentBinder::handle and `ping` PingResponder::handle (adapted to the step shape).
struct ConsumerChainParts {
  Tosser& tosser;
  AddressBookCollector& collector;
  SyncConsumerStep attachments;
  SyncConsumerStep ping;
  RetentionPurger& purger;
  SpoolJanitor& janitor;
  AttachmentJanitor& attachmentJanitor;
  // The status database whose "server_<id>" lease the chain releases for `leaseOwner`.
  SyncStatusDb& statusDb;
  QString leaseOwner;
};

// The consumer for DefaultSyncEngine: the tosser and the six steps above, releasing the
// server's lease after each SyncCompleted. Start-up builds the parts once, over the store's
// repositories (all must outlive the engine):
//   DatabaseTossBatchWriter batches(store.database());
//   Tosser tosser({store.servers(), store.groups(), store.messages(), store.savedFilters(),
//                  store.dupeIndex(), store.spool()},
//                 {{"attachments", <AttachmentBinder::onStored>},
//                  {"receipts", <ReceiptResponder::onStored>}},
//                 SystemClock::instance(), TosserOptions{&batches});
//   AddressBookCollector collector(store.addressBook());
//   RetentionPurger purger(store.servers(), store.groups(), store.messages(), store.drafts(),
//                          store.dupeIndex(), <purge period setting>);
//   SpoolJanitor janitor(store.spool(), <spool root>);
//   AttachmentJanitor attachmentJanitor(store.attachments(), store.drafts(), <attachments root>);
//   SyncConsumer consume = buildConsumerChain({tosser, collector,
//       <AttachmentBinder::handle as a step>, <PingResponder::handle>, purger, janitor,
//       attachmentJanitor, statusDb, leaseOwner});
// The FTN transport tosses its spool through RepositorySpoolTossStore, and the bad-mail re-toss
// runs over RepositoryBadMailRetossPorts (sync/ftn_store_adapters.h).
SyncConsumer buildConsumerChain(ConsumerChainParts parts);

}  // namespace lw
