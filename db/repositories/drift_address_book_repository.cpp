#include "db/repositories/drift_address_book_repository.h"

#include <deque>

#include "core/async.h"
#include "core/errors.h"
#include "core/text.h"
#include "db/drift_mail_store.h"
#include "db/rows/address_book_row.h"

namespace lw {

namespace {
namespace drift_abook_detail {

const QString kEntries = QStringLiteral("address_book_entries");

SqlParams entryColumns(const AddressBookEntry& e, bool withSecrets) {
  SqlValue address;
  if (const auto& a = e.ftnAddress()) address = a->sourceText().value_or(a->format());
  SqlValue password;
  if (!withSecrets) password = SqlValue(e.sessionPassword());
  return {e.name(),        SqlValue(e.category()),       address,
          SqlValue(e.email()), SqlValue(e.binkpHost()), password,
          enumName(e.routeFlavor()), e.collectedFromTraffic()};
}

bool containsLowered(const SqlValue& value, const QString& needle) {
  return !value.isNull() && lowerCase(value.toText()).contains(needle);
}

// The flag that the secret step of an upsert has finished and must be undone should the
// transaction still fail.
struct SecretProgress {
  bool written = false;
  std::optional<QString> previous;
};

}  // namespace drift_abook_detail
}  // namespace

QString DriftAddressBookRepository::secretKey(qint64 id) { return addressBookSecretKey(id); }

QCoro::Task<> DriftAddressBookRepository::writeEntrySecret(qint64 id,
                                                           std::optional<QString> password) {
  if (!password) {
    auto task = _secrets->remove(secretKey(id));
    co_await task;
  } else {
    auto task = _secrets->write(secretKey(id), *password);
    co_await task;
  }
}

QCoro::Task<> DriftAddressBookRepository::restore(qint64 id, std::optional<QString> previous) {
  try {
    auto task = writeEntrySecret(id, previous);
    co_await task;
    co_return;
  } catch (...) {
  }
  co_await forget(id);
}

QCoro::Task<> DriftAddressBookRepository::forget(qint64 id) {
  try {
    auto task = _secrets->remove(secretKey(id));
    co_await task;
  } catch (...) {
  }
}

QCoro::Task<AddressBookEntry> DriftAddressBookRepository::withSecret(AddressBookEntry entry) {
  if (!_secrets || entry.sessionPassword()) co_return AddressBookEntry(entry);
  auto task = _secrets->read(secretKey(entry.id()));
  const std::optional<QString> value = co_await task;
  if (value) co_return entry.copyWith(*value);
  co_return AddressBookEntry(entry);
}

QCoro::Task<QList<AddressBookEntry>> DriftAddressBookRepository::withSecrets(QList<SqlRow> rows) {
  QList<AddressBookEntry> out;
  for (const SqlRow& r : rows) {
    auto task = withSecret(addressBookFromRow(AddressBookRow::fromRow(r)));
    AddressBookEntry filled = co_await task;
    out.append(filled);
  }
  co_return QList<AddressBookEntry>(out);
}

QCoro::Task<qint64> DriftAddressBookRepository::upsert(AddressBookEntry entry) {
  const bool withStore = bool(_secrets);
  const SqlParams columns = drift_abook_detail::entryColumns(entry, withStore);
  const qint64 id = entry.id();
  const std::optional<QString> password = entry.sessionPassword();
  auto progress = std::make_shared<drift_abook_detail::SecretProgress>();

  if (id != 0) {
    auto tx = _database.worker().transaction(
        [this, columns, id, password, withStore, progress](Transaction& t) -> QCoro::Task<qint64> {
          SqlParams values = columns;
          values.append(id);
          auto update = t.write({{drift_abook_detail::kEntries, UpdateKind::update}},
                                [values, id](SqlConnection& c) {
            if (c.execute(QStringLiteral(
                              "UPDATE address_book_entries SET name = ?, category = ?, "
                              "ftn_address = ?, email = ?, binkp_host = ?, session_password = ?, "
                              "route_flavor = ?, collected_from_traffic = ? WHERE id = ?"),
                          values) == 0)
              throw StateError(
                  QStringLiteral("Cannot update missing address book entry %1").arg(id));
          });
          co_await update;
          if (withStore) {
            auto read = _secrets->read(secretKey(id));
            progress->previous = co_await read;
            std::exception_ptr failure;
            try {
              auto write = writeEntrySecret(id, password);
              co_await write;
            } catch (...) {
              failure = std::current_exception();
            }
            if (failure) {
              auto undo = restore(id, progress->previous);
              co_await undo;
              std::rethrow_exception(failure);
            }
            progress->written = true;
          }
          co_return qint64(id);
        });
    std::exception_ptr failure;
    try {
      co_await tx;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (progress->written) {
        auto undo = restore(id, progress->previous);
        co_await undo;
      }
      std::rethrow_exception(failure);
    }
    co_return qint64(id);
  }

  auto newId = std::make_shared<qint64>(0);
  auto tx = _database.worker().transaction(
      [this, columns, password, withStore, progress, newId](Transaction& t) -> QCoro::Task<qint64> {
        auto insert = t.write({{drift_abook_detail::kEntries, UpdateKind::insert}},
                              [columns](SqlConnection& c) {
          return c.insert(QStringLiteral(
                              "INSERT INTO address_book_entries (name, category, ftn_address, "
                              "email, binkp_host, session_password, route_flavor, "
                              "collected_from_traffic) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                          columns);
        });
        *newId = co_await insert;
        if (withStore) {
          std::exception_ptr failure;
          try {
            auto write = writeEntrySecret(*newId, password);
            co_await write;
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure) {
            auto undo = forget(*newId);
            co_await undo;
            std::rethrow_exception(failure);
          }
          progress->written = true;
        }
        co_return qint64(*newId);
      });
  std::exception_ptr failure;
  try {
    co_await tx;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (progress->written) {
      auto undo = forget(*newId);
      co_await undo;
    }
    std::rethrow_exception(failure);
  }
  co_return qint64(*newId);
}

QCoro::Task<> DriftAddressBookRepository::remove(qint64 id) {
  auto task = _database.worker().write({{drift_abook_detail::kEntries, UpdateKind::remove}},
                                       [id](SqlConnection& c) {
    c.execute(QStringLiteral("DELETE FROM address_book_entries WHERE id = ?"), {id});
  });
  co_await task;
  if (_secrets) {
    auto drop = _secrets->remove(secretKey(id));
    co_await drop;
  }
}

QCoro::Task<QList<AddressBookEntry>> DriftAddressBookRepository::search(QString text) {
  const QString needle = lowerCase(text);
  auto task = _database.worker().run([needle](SqlConnection& c) {
    QList<SqlRow> kept;
    for (const SqlRow& r : c.select(QStringLiteral("SELECT * FROM address_book_entries"))) {
      if (drift_abook_detail::containsLowered(r.at(u"name"), needle) ||
          drift_abook_detail::containsLowered(r.at(u"ftn_address"), needle) ||
          drift_abook_detail::containsLowered(r.at(u"email"), needle))
        kept.append(r);
    }
    return kept;
  });
  QList<SqlRow> rows = co_await task;
  auto filled = withSecrets(std::move(rows));
  co_return co_await filled;
}

EventStream<QList<AddressBookEntry>> DriftAddressBookRepository::watchAll() {
  using Rows = QList<SqlRow>;
  using Entries = QList<AddressBookEntry>;
  EventStream<Rows> rows = _database.worker().watch(
      {drift_abook_detail::kEntries},
      [](SqlConnection& c) { return c.select(QStringLiteral("SELECT * FROM address_book_entries")); });
  DriftAddressBookRepository* self = this;
  return EventStream<Entries>([rows, self](StreamSink<Entries> out) {
    // Each result is filled in completely before the next one starts.
    struct Chain {
      std::deque<Rows> waiting;
      bool busy = false;
      bool sourceDone = false;
    };
    auto chain = std::make_shared<Chain>();
    auto pump = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakPump = pump;
    *pump = [chain, out, self, weakPump]() {
      if (chain->busy) return;
      if (chain->waiting.empty()) {
        if (chain->sourceDone) out.close();
        return;
      }
      chain->busy = true;
      Rows next = std::move(chain->waiting.front());
      chain->waiting.pop_front();
      auto run = [](DriftAddressBookRepository* repo, Rows r, std::shared_ptr<Chain> ch,
                    StreamSink<Entries> sink,
                    std::weak_ptr<std::function<void()>> again) -> QCoro::Task<> {
        try {
          auto task = repo->withSecrets(std::move(r));
          const Entries entries = co_await task;
          if (!sink.isCancelled()) sink.add(entries);
        } catch (...) {
          if (!sink.isCancelled()) sink.addError(std::current_exception());
        }
        ch->busy = false;
        if (auto p = again.lock()) (*p)();
      };
      detach(run(self, std::move(next), chain, out, weakPump), QStringLiteral("address book watch"));
    };
    auto sub = std::make_shared<Subscription<Rows>>();
    *sub = rows.listen(
        [chain, pump](const Rows& r) {
          chain->waiting.push_back(r);
          (*pump)();
        },
        [out](std::exception_ptr e) { out.addError(e); },
        [chain, pump]() {
          chain->sourceDone = true;
          (*pump)();
        });
    out.onCancel([sub, pump]() mutable {
      sub->cancel();
      pump.reset();
    });
  });
}

}  // namespace lw
