/*
 * Stores address book entries in a database table and, when a secret store is given, keeps each
 * entry's session password there instead, under a key made from the row id. Table work goes
 * through the database worker, while reads and writes of the secret are bounded by a timeout. No
 * transaction spans both places, so inserts and updates undo one side by hand when the other
 * fails, and the order of the two steps differs per operation. Searching and watching both fetch
 * raw rows first and then fill in the passwords.
 */
#include "db/repositories/drift_address_book_repository.h"

#include "core/ports/secret_store.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/stream_helpers.h"
#include "core/text/text.h"
#include "db/rows/address_book_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_address_book_repository_detail {

// Every column but the id; with the secret store, the password column holds NULL.
AddressBookEntriesCompanion entryChanges(const AddressBookEntry& e, bool withSecrets) {
  AddressBookEntriesCompanion c;
  c.name = e.name();
  c.category = e.category();
  std::optional<QString> address;
  // The address text as originally given is preferred; the formatted form stands in only when
  // there is no source text. Without an address the column gets NULL.
  if (const auto& a = e.ftnAddress()) address = a->sourceText().value_or(a->format());
  c.ftnAddress = address;
  c.email = e.email();
  c.binkpHost = e.binkpHost();
  c.sessionPassword = withSecrets ? std::optional<QString>() : e.sessionPassword();
  c.routeFlavor = e.routeFlavor();
  c.collectedFromTraffic = e.collectedFromTraffic();
  return c;
}

// The needle must already be lowercased, since only the column value is folded here. NULL never
// matches, while an empty needle matches any value that is not NULL.
bool containsLowered(const SqlValue& value, const QString& needle) {
  return !value.isNull() && lowerCase(value.toText()).contains(needle);
}

}  // namespace drift_address_book_repository_detail
}  // namespace

// A null secret store is allowed and means passwords stay in the table's own column. A timer
// service passed in is not owned and has to outlive this object; with none, the repository creates
// one and keeps it alive itself.
DriftAddressBookRepository::DriftAddressBookRepository(LarkwingDatabase& database,
                                                       std::shared_ptr<SecretStore> secrets,
                                                       std::chrono::milliseconds secretTimeout,
                                                       TimerService* timers)
    : _database(database),
      _secrets(std::move(secrets)),
      _secretTimeout(secretTimeout),
      _timers(timers) {
  if (!_timers) {
    _ownTimers = std::make_shared<QtTimerService>();
    _timers = _ownTimers.get();
  }
}

QString DriftAddressBookRepository::secretKey(qint64 id) {
  return addressBookSecretKey(id);
}

// No password means the key is removed, not written as an empty value. Needs a secret store, so
// callers check for one first.
QCoro::Task<> DriftAddressBookRepository::writeEntrySecret(qint64 id,
                                                           std::optional<QString> password) {
  if (!password) {
    auto task = _secrets->remove(secretKey(id));
    auto bounded = withTimeout(std::move(task), _secretTimeout, *_timers);
    co_await bounded;
  } else {
    auto task = _secrets->write(secretKey(id), *password);
    auto bounded = withTimeout(std::move(task), _secretTimeout, *_timers);
    co_await bounded;
  }
}

QCoro::Task<std::optional<QString>> DriftAddressBookRepository::readEntrySecret(qint64 id) {
  auto task = _secrets->read(secretKey(id));
  auto bounded = withTimeout(std::move(task), _secretTimeout, *_timers);
  const std::optional<QString> value = co_await bounded;
  co_return std::optional<QString>(value);
}

// Puts the earlier password back after a failed change. If even that fails, the key is dropped, so
// that the entry ends up without a password rather than with one from the abandoned change.
// Neither failure is thrown, which leaves the caller free to report the original one.
QCoro::Task<> DriftAddressBookRepository::restore(qint64 id, std::optional<QString> previous) {
  try {
    auto task = writeEntrySecret(id, previous);
    co_await task;
    co_return;
  } catch (...) {}
  co_await forget(id);
}

// Best-effort removal: a failure is swallowed because this runs while another error is already
// being handled.
QCoro::Task<> DriftAddressBookRepository::forget(qint64 id) {
  try {
    auto task = writeEntrySecret(id, std::nullopt);
    co_await task;
  } catch (...) {}
}

QCoro::Task<AddressBookEntry> DriftAddressBookRepository::withSecret(AddressBookEntry entry) {
  // A password found in the row itself wins, and the store is not asked. Such a row keeps its
  // column value until the next update through a store sets it to NULL.
  if (!_secrets || entry.sessionPassword()) co_return AddressBookEntry(entry);
  auto task = readEntrySecret(entry.id());
  const std::optional<QString> value = co_await task;
  if (value) co_return entry.copyWith(*value);
  co_return AddressBookEntry(entry);
}

// Passwords are read one after another, so the result keeps the row order, and the waits add up.
// One failed read fails the whole list.
QCoro::Task<QList<AddressBookEntry>> DriftAddressBookRepository::withSecrets(QList<SqlRow> rows) {
  QList<AddressBookEntry> out;
  for (const SqlRow& r : rows) {
    auto task = withSecret(addressBookFromRow(AddressBookRow::fromRow(r)));
    AddressBookEntry filled = co_await task;
    out.append(filled);
  }
  co_return QList<AddressBookEntry>(out);
}

// Id 0 marks an entry that has no row yet; any other id must belong to an existing row. Returns
// the row's id either way.
QCoro::Task<qint64> DriftAddressBookRepository::upsert(AddressBookEntry entry) {
  if (entry.id() == 0) {
    auto inserting = insertEntry(std::move(entry));
    const qint64 id = co_await inserting;
    co_return qint64(id);
  }
  auto updating = updateEntry(std::move(entry));
  const qint64 id = co_await updating;
  co_return qint64(id);
}

QCoro::Task<qint64> DriftAddressBookRepository::insertEntry(AddressBookEntry entry) {
  const bool withStore = bool(_secrets);
  const ChangeSet row =
      drift_address_book_repository_detail::entryChanges(entry, withStore).toChangeSet();
  const std::optional<QString> password = entry.sessionPassword();
  auto insert = _database.worker().write(
      {{addressBookEntriesTable(), UpdateKind::insert}},
      [row](SqlConnection& c) { return addressBookEntriesTable().insert(c, row); });
  const qint64 id = co_await insert;
  if (!withStore) co_return qint64(id);

  // The key needs the new id, so the row is committed first; should the key fail, the row goes
  // again.
  std::exception_ptr failure;
  // The exception is kept and handled after the block because C++ does not allow co_await inside a
  // catch handler.
  try {
    auto write = writeEntrySecret(id, password);
    co_await write;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Watchers that ran between the row and its key run again and see the password.
    _database.worker().notifyUpdates({{addressBookEntriesTable(), UpdateKind::update}});
    co_return qint64(id);
  }
  // The failed write may still have left a key behind, so it is cleared before the row is deleted.
  auto cleanup = forget(id);
  co_await cleanup;
  try {
    auto removal = _database.worker().write(
        {{addressBookEntriesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
          c.execute(QStringLiteral("DELETE FROM address_book_entries WHERE id = ?"), {id});
        });
    co_await removal;
  } catch (...) {
    // The secret failure is the one to report.
  }
  std::rethrow_exception(failure);
}

QCoro::Task<qint64> DriftAddressBookRepository::updateEntry(AddressBookEntry entry) {
  const bool withStore = bool(_secrets);
  const qint64 id = entry.id();
  const std::optional<QString> password = entry.sessionPassword();
  const auto missing = [id]() {
    return StateError(QStringLiteral("Cannot update missing address book entry %1").arg(id));
  };

  // A missing row fails before the key is touched.
  auto probe = _database.worker().run([id](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT id FROM address_book_entries WHERE id = ?"), {id})
        .has_value();
  });
  const bool exists = co_await probe;
  if (!exists) throw missing();

  std::optional<QString> previous;
  if (withStore) {
    auto read = readEntrySecret(id);
    // Read before the overwrite, as it is the only copy to go back to. If this read throws,
    // neither the key nor the row has changed.
    previous = co_await read;
    std::exception_ptr failure;
    try {
      auto write = writeEntrySecret(id, password);
      co_await write;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      auto undo = restore(id, previous);
      co_await undo;
      std::rethrow_exception(failure);
    }
  }

  // The row is written after the key, so watchers woken by this commit already read the new
  // password and no extra notification is needed, unlike on insert.
  const ChangeSet row =
      drift_address_book_repository_detail::entryChanges(entry, withStore).toChangeSet();
  std::exception_ptr failure;
  try {
    auto tx = _database.worker().transaction([row, id, missing](Transaction& t) -> QCoro::Task<> {
      auto update =
          t.write({{addressBookEntriesTable(), UpdateKind::update}}, [row, id](SqlConnection& c) {
            return addressBookEntriesTable().update(c, row, QStringLiteral("id = ?"), {id});
          });
      const qint64 changed = co_await update;
      // The row may have been deleted since the probe. Zero changed rows therefore throws here
      // too, which fails the transaction and leads to the key being restored below.
      if (changed == 0) throw missing();
    });
    co_await tx;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (withStore) {
      auto undo = restore(id, previous);
      co_await undo;
    }
    std::rethrow_exception(failure);
  }
  co_return qint64(id);
}

QCoro::Task<> DriftAddressBookRepository::remove(qint64 id) {
  auto task = _database.worker().write(
      {{addressBookEntriesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM address_book_entries WHERE id = ?"), {id});
      });
  co_await task;
  // The key goes only once the row's deletion is committed.
  if (_secrets) {
    auto drop = writeEntrySecret(id, std::nullopt);
    co_await drop;
  }
}

// Filters in code so that both sides go through the same lowercasing: "IVAN" becomes "ivan" and
// finds the name "Ivanov". Only name, address and email are compared, and passwords are read just
// for the rows kept.
QCoro::Task<QList<AddressBookEntry>> DriftAddressBookRepository::search(QString text) {
  const QString needle = lowerCase(text);
  auto task = _database.worker().run([needle](SqlConnection& c) {
    QList<SqlRow> kept;
    for (const SqlRow& r : c.select(QStringLiteral("SELECT * FROM address_book_entries"))) {
      if (drift_address_book_repository_detail::containsLowered(r.at(u"name"), needle) ||
          drift_address_book_repository_detail::containsLowered(r.at(u"ftn_address"), needle) ||
          drift_address_book_repository_detail::containsLowered(r.at(u"email"), needle))
        kept.append(r);
    }
    return kept;
  });
  QList<SqlRow> rows = co_await task;
  auto filled = withSecrets(std::move(rows));
  co_return co_await filled;
}

EventStream<QList<AddressBookEntry>> DriftAddressBookRepository::watchAll() {
  EventStream<QList<SqlRow>> rows =
      _database.worker().watch({addressBookEntriesTable()}, [](SqlConnection& c) {
        return c.select(QStringLiteral("SELECT * FROM address_book_entries"));
      });
  // The mapping holds a plain pointer, so the repository must outlive the returned stream.
  DriftAddressBookRepository* self = this;
  // Each result is filled in completely before the next one starts, and they come in order.
  return asyncMap(rows, [self](QList<SqlRow> r) { return self->withSecrets(std::move(r)); });
}

}  // namespace lw
