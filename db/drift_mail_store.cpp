#include "db/drift_mail_store.h"

#include <QFile>
#include <QFileInfo>

#include "core/runtime/async.h"
#include "core/runtime/atomic_file.h"
#include "db/full_text_index.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_nodelist_network_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/repositories/drift_sync_state_store.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_mail_store_detail {

// Runs `write` with freed bytes overwritten, so a cleared password leaves no copy in the page;
// the connection's setting is restored afterwards.
qint64 writeSecurely(SqlConnection& c, const std::function<qint64()>& write) {
  const qint64 previous = c.selectOne(QStringLiteral("PRAGMA secure_delete"))->at(0).toInteger();
  c.executeScript(QStringLiteral("PRAGMA secure_delete = ON"));
  qint64 changed = 0;
  try {
    changed = write();
  } catch (...) {
    c.executeScript(QStringLiteral("PRAGMA secure_delete = %1").arg(previous));
    throw;
  }
  c.executeScript(QStringLiteral("PRAGMA secure_delete = %1").arg(previous));
  return changed;
}

// The store stays alive for as long as the write runs, even past a time-out.
QCoro::Task<> writeKeepingStore(std::shared_ptr<SecretStore> store, QString key, QString value) {
  auto write = store->write(std::move(key), std::move(value));
  co_await write;
}

// Sets `columns` of row `id` to NULL, only while each still holds what was `read`; the rows
// changed.
qint64 compareAndClear(SqlConnection& c, const TableDescriptor& table, const QStringList& columns,
                       qint64 id, const QList<SqlValue>& read) {
  ChangeSet cleared = table.changeSet();
  for (const QString& column : columns) cleared.set(column, SqlValue());
  QString where = QStringLiteral("id = ?");
  SqlParams params{SqlValue(id)};
  for (qsizetype i = 0; i < columns.size(); ++i) {
    if (read[i].isNull()) {
      where += QStringLiteral(" AND %1 IS NULL").arg(columns[i]);
    } else {
      where += QStringLiteral(" AND %1 = ?").arg(columns[i]);
      params << read[i];
    }
  }
  return table.update(c, cleared, where, params);
}

}  // namespace drift_mail_store_detail
}  // namespace

using namespace drift_mail_store_detail;

DriftMailStore::DriftMailStore(std::unique_ptr<LarkwingDatabase> database,
                               std::shared_ptr<SecretStore> secrets, DriftMailStoreOptions options)
    : _database(std::move(database)), _secrets(std::move(secrets)), _options(options) {
  if (!_database) throw ArgumentError(QStringLiteral("The store needs a database"));
  _messages = std::make_unique<DriftMessageRepository>(*_database);
  _flagOps = std::make_unique<DriftFlagOpRepository>(*_database, _options.clock);
  if (!_options.timers) {
    _ownTimers = std::make_unique<QtTimerService>();
    _options.timers = _ownTimers.get();
  }
  _servers = std::make_unique<DriftServerRepository>(
      *_database, _secrets, DriftServerRepositoryOptions{_options.secretTimeout, _options.timers});
  _groups = std::make_unique<DriftGroupRepository>(*_database);
  _savedFilters = std::make_unique<DriftSavedFilterRepository>(*_database);
  _syncStates = std::make_unique<DriftSyncStateStore>(*_database);
  _spool = std::make_unique<DriftSpoolRepository>(*_database);
  _dupeIndex = std::make_unique<DriftDupeIndex>(*_database, _options.clock);
  _receiptMarks = std::make_unique<DriftReceiptMarkRepository>(*_database);
  _composeTemplates = std::make_unique<DriftComposeTemplateRepository>(*_database);
  _addressBook = std::make_unique<DriftAddressBookRepository>(*_database, _secrets);
  _drafts = std::make_unique<DriftDraftRepository>(*_database);
  _attachments = std::make_unique<DriftAttachmentRepository>(*_database);
  _nodelistNetworks = std::make_unique<DriftNodelistNetworkRepository>(*_database);
}

DriftMailStore::~DriftMailStore() = default;

QCoro::Task<> DriftMailStore::close() {
  auto closing = _database->worker().close();
  co_await closing;
}

QCoro::Task<> DriftMailStore::compact() {
  auto job = _database->worker().run([](SqlConnection& c) {
    c.executeScript(QStringLiteral("VACUUM"));
    compactFullTextIndex(c);
  });
  co_await job;
}

QCoro::Task<> DriftMailStore::snapshotTo(QString path) {
  const QFileInfo info(path);
  if (info.exists() || info.isSymLink())
    throw StateError(QStringLiteral("The snapshot target %1 already exists").arg(path));
  // The copy goes into a private temporary file beside the target (it holds every stored
  // password when the program keeps them in the database) and takes the target's name only
  // when it is whole; an interrupted snapshot leaves no file at `path`.
  std::shared_ptr<AtomicFileWriter> target;
  try {
    target = std::make_shared<AtomicFileWriter>(path, AtomicWriteOptions{.replaceExisting = false});
    target->file().close();
  } catch (const FileWriteError& e) {
    throw StateError(
        QStringLiteral("Cannot create the snapshot file %1: %2").arg(path, e.message()));
  }
  const QString temporary = target->temporaryPath();
  auto job = _database->worker().run([temporary](SqlConnection& c) {
    c.execute(QStringLiteral("VACUUM INTO ?"), {SqlValue(temporary)});
  });
  co_await job;  // a failure drops the writer, which removes the temporary file
  try {
    target->commit();
  } catch (const FileWriteError& e) {
    throw StateError(
        QStringLiteral("Cannot create the snapshot file %1: %2").arg(path, e.message()));
  }
}

void DriftMailStore::notifyExternalWrites() {
  _database->worker().notifyAllWatchers();
}

QCoro::Task<> DriftMailStore::migratePlaintextCredentials() {
  if (!_secrets) co_return;
  DatabaseWorker& db = _database->worker();
  std::shared_ptr<SecretStore> secrets = _secrets;
  TimerService& timers = *_options.timers;
  const auto limit = _options.secretTimeout;
  bool movedAny = false;

  // Each row: its secrets are written first, each within the time limit; then its columns are
  // cleared in one statement, only when they still hold what was read. No transaction stays
  // open across a secret-store call, and a failure leaves the row's columns as they were.
  struct Sweep {
    const TableDescriptor& table;
    QStringList columns;
    QString select;
    std::function<QString(qint64 id, qsizetype column)> key;
  };
  const QList<Sweep> sweeps{
      {serversTable(),
       {QStringLiteral("password"), QStringLiteral("pkt_password"),
        QStringLiteral("areafix_password")},
       QStringLiteral("SELECT id, password, pkt_password, areafix_password FROM servers WHERE "
                      "password IS NOT NULL OR pkt_password IS NOT NULL OR areafix_password IS "
                      "NOT NULL"),
       [](qint64 id, qsizetype column) {
         return column == 0   ? serverSessionSecretKey(id)
                : column == 1 ? serverPktSecretKey(id)
                              : serverAreafixSecretKey(id);
       }},
      {addressBookEntriesTable(),
       {QStringLiteral("session_password")},
       QStringLiteral("SELECT id, session_password FROM address_book_entries WHERE "
                      "session_password IS NOT NULL"),
       [](qint64 id, qsizetype) { return addressBookSecretKey(id); }},
  };

  for (const Sweep& sweep : sweeps) {
    const QString select = sweep.select;
    auto reading = db.run([select](SqlConnection& c) { return c.select(select); });
    const QList<SqlRow> rows = co_await reading;
    for (const SqlRow& row : rows) {
      const qint64 id = row.at(0).toInteger();
      QList<SqlValue> read;
      for (qsizetype i = 0; i < sweep.columns.size(); ++i) read << row.at(i + 1);
      for (qsizetype i = 0; i < read.size(); ++i) {
        if (read[i].isNull()) continue;
        auto write = writeKeepingStore(secrets, sweep.key(id, i), read[i].toText());
        auto bounded = withTimeout(std::move(write), limit, timers);
        co_await bounded;
      }
      const QList<TableUpdate> updates{TableUpdate{sweep.table, UpdateKind::update}};
      auto clearing = db.write(
          updates, [table = sweep.table, columns = sweep.columns, id, read](SqlConnection& c) {
            return writeSecurely(c, [&] { return compareAndClear(c, table, columns, id, read); });
          });
      const qint64 changed = co_await clearing;
      if (changed > 0) movedAny = true;
    }
  }

  if (movedAny) {
    // Earlier versions of the rows may still sit in free space of the file and in the log:
    // rebuild the file and empty the log.
    auto scrub = db.run([](SqlConnection& c) {
      c.executeScript(QStringLiteral("VACUUM"));
      c.select(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
    co_await scrub;
  }
}

}  // namespace lw
