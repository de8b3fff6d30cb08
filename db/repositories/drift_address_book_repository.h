// The address book over address_book_entries. With a secret store the session passwords live
// there under "abook.<id>.session" and the column stays NULL; without one they live in the
// column.
#pragma once

#include <memory>

#include "core/repositories.h"
#include "core/secret_store.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftAddressBookRepository : public AddressBookRepository {
 public:
  DriftAddressBookRepository(LarkwingDatabase& database, std::shared_ptr<SecretStore> secrets)
      : _database(database), _secrets(std::move(secrets)) {}

  // "abook.<id>.session".
  static QString secretKey(qint64 id);

  QCoro::Task<qint64> upsert(AddressBookEntry entry) override;
  QCoro::Task<> remove(qint64 id) override;
  QCoro::Task<QList<AddressBookEntry>> search(QString text) override;
  EventStream<QList<AddressBookEntry>> watchAll() override;

 private:
  QCoro::Task<AddressBookEntry> withSecret(AddressBookEntry entry);
  QCoro::Task<QList<AddressBookEntry>> withSecrets(QList<SqlRow> rows);
  QCoro::Task<> writeEntrySecret(qint64 id, std::optional<QString> password);
  // Puts the earlier value back; never fails.
  QCoro::Task<> restore(qint64 id, std::optional<QString> previous);
  // Deletes the key, ignoring a failure.
  QCoro::Task<> forget(qint64 id);

  LarkwingDatabase& _database;
  std::shared_ptr<SecretStore> _secrets;
};

}  // namespace lw
