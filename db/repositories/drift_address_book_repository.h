// The address book over address_book_entries. With a secret store the session passwords live
// there under "abook.<id>.session" and the column stays NULL; without one they live in the
// column. No secret-store call is made while a database transaction is open; each call has a
// time limit, and a failed step undoes the ones before it.
#pragma once

#include <chrono>
#include <memory>

#include "core/ports/repositories.h"
#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftAddressBookRepository : public AddressBookRepository {
 public:
  DriftAddressBookRepository(LarkwingDatabase& database, std::shared_ptr<SecretStore> secrets,
                             std::chrono::milliseconds secretTimeout = std::chrono::seconds(30),
                             TimerService* timers = nullptr);

  // "abook.<id>.session".
  static QString secretKey(qint64 id);

  QCoro::Task<qint64> upsert(AddressBookEntry entry) override;
  QCoro::Task<> remove(qint64 id) override;
  QCoro::Task<QList<AddressBookEntry>> search(QString text) override;
  EventStream<QList<AddressBookEntry>> watchAll() override;

 private:
  QCoro::Task<qint64> insertEntry(AddressBookEntry entry);
  QCoro::Task<qint64> updateEntry(AddressBookEntry entry);
  QCoro::Task<std::optional<QString>> readEntrySecret(qint64 id);
  QCoro::Task<AddressBookEntry> withSecret(AddressBookEntry entry);
  QCoro::Task<QList<AddressBookEntry>> withSecrets(QList<SqlRow> rows);
  QCoro::Task<> writeEntrySecret(qint64 id, std::optional<QString> password);
  // Puts the earlier value back; never fails.
  QCoro::Task<> restore(qint64 id, std::optional<QString> previous);
  // Deletes the key, ignoring a failure.
  QCoro::Task<> forget(qint64 id);

  LarkwingDatabase& _database;
  std::shared_ptr<SecretStore> _secrets;
  std::chrono::milliseconds _secretTimeout;
  std::shared_ptr<TimerService> _ownTimers;
  TimerService* _timers;
};

}  // namespace lw
