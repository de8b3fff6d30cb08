// The one object through which the program reaches its database: it owns the database and the
// optional secret store, and offers closing, compaction, snapshots, the external-refresh notice
// and the sweep that moves passwords out of the database into the secret store.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftServerRepository;
class DriftGroupRepository;
class DriftSavedFilterRepository;
class DriftSyncStateStore;
class DriftSpoolRepository;
class DriftDupeIndex;
class DriftReceiptMarkRepository;
class DriftComposeTemplateRepository;
class DriftAddressBookRepository;
class DriftDraftRepository;
class DriftAttachmentRepository;
class DriftMessageRepository;
class DriftFlagOpRepository;
class DriftNodelistNetworkRepository;

struct DriftMailStoreOptions {
  // The longest wait for one secret-store call of the credential sweep.
  std::chrono::milliseconds secretTimeout{30000};
  // Timers for that wait; the facade's own Qt timers when absent (must outlive the facade).
  TimerService* timers = nullptr;
  // The time of the repositories that stamp rows (the dupe index, the flag queue); the system
  // clock when absent (must outlive the facade).
  const Clock* clock = nullptr;
};

class DriftMailStore {
 public:
  // `secrets` absent: passwords stay in the database columns.
  explicit DriftMailStore(std::unique_ptr<LarkwingDatabase> database,
                          std::shared_ptr<SecretStore> secrets = nullptr,
                          DriftMailStoreOptions options = {});
  ~DriftMailStore();
  DriftMailStore(const DriftMailStore&) = delete;
  DriftMailStore& operator=(const DriftMailStore&) = delete;

  LarkwingDatabase& database() { return *_database; }
  const std::shared_ptr<SecretStore>& secrets() const { return _secrets; }
  // The repositories are built here, each over this one database (the server and address-book
  // repositories also over the secret store), as they come.
  DriftServerRepository& servers() { return *_servers; }
  DriftGroupRepository& groups() { return *_groups; }
  DriftSavedFilterRepository& savedFilters() { return *_savedFilters; }
  DriftSyncStateStore& syncStates() { return *_syncStates; }
  DriftSpoolRepository& spool() { return *_spool; }
  DriftDupeIndex& dupeIndex() { return *_dupeIndex; }
  DriftReceiptMarkRepository& receiptMarks() { return *_receiptMarks; }
  DriftComposeTemplateRepository& composeTemplates() { return *_composeTemplates; }
  DriftAddressBookRepository& addressBook() { return *_addressBook; }
  DriftDraftRepository& drafts() { return *_drafts; }
  DriftAttachmentRepository& attachments() { return *_attachments; }
  DriftMessageRepository& messages() { return *_messages; }
  DriftFlagOpRepository& flagOps() { return *_flagOps; }
  DriftNodelistNetworkRepository& nodelistNetworks() { return *_nodelistNetworks; }

  // Ends the watched queries, then closes the connection and its worker.
  QCoro::Task<> close();
  // "VACUUM".
  QCoro::Task<> compact();
  // A consistent, compacted copy of the database in a new file at `path` ("VACUUM INTO ?",
  // the path bound). An existing file or link at `path` is refused; the copy is made 0600.
  QCoro::Task<> snapshotTo(QString path);
  // One batch of change notices naming every table: every watched query runs again.
  void notifyExternalWrites();
  // Moves every password found in the database's columns into the secret store; nothing
  // happens without one.
  QCoro::Task<> migratePlaintextCredentials();

 private:
  std::unique_ptr<LarkwingDatabase> _database;
  std::shared_ptr<SecretStore> _secrets;
  DriftMailStoreOptions _options;
  std::unique_ptr<QtTimerService> _ownTimers;
  std::unique_ptr<DriftServerRepository> _servers;
  std::unique_ptr<DriftGroupRepository> _groups;
  std::unique_ptr<DriftSavedFilterRepository> _savedFilters;
  std::unique_ptr<DriftSyncStateStore> _syncStates;
  std::unique_ptr<DriftSpoolRepository> _spool;
  std::unique_ptr<DriftDupeIndex> _dupeIndex;
  std::unique_ptr<DriftReceiptMarkRepository> _receiptMarks;
  std::unique_ptr<DriftComposeTemplateRepository> _composeTemplates;
  std::unique_ptr<DriftAddressBookRepository> _addressBook;
  std::unique_ptr<DriftDraftRepository> _drafts;
  std::unique_ptr<DriftAttachmentRepository> _attachments;
  std::unique_ptr<DriftMessageRepository> _messages;
  std::unique_ptr<DriftFlagOpRepository> _flagOps;
  std::unique_ptr<DriftNodelistNetworkRepository> _nodelistNetworks;
};

}  // namespace lw
