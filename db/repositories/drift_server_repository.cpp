/*
 * Stores server configurations in the servers table and, when a secret store is given, keeps their
 * three passwords there under keys made from the server id. Reads fetch the rows first and then
 * fill in missing passwords through withSecret. The database and the secret store share no
 * transaction, so the writing methods order their steps and undo them by hand: insertServer
 * commits the row before its keys, updateServer saves the old keys before it overwrites them, and
 * remove deletes the keys last. The shared SecretAccess carries the store, the timer service and
 * the time limit to these steps.
 */
#include "db/repositories/drift_server_repository.h"

#include "core/ports/secret_store.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/stream_helpers.h"
#include "db/converters.h"
#include "db/rows/servers_row.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace server_repo_detail {

// What the helpers need to reach the secret store. It is held by shared_ptr, so a running
// coroutine or a watch stream can keep it alive without the repository.
struct SecretAccess {
  std::shared_ptr<SecretStore> store;  // none: passwords stay in the columns
  // The service in use, not owned through this pointer: either the caller's or the one in
  // ownTimers.
  TimerService* timers = nullptr;
  // Set only when the caller supplied no timer service; it keeps the object behind timers alive.
  std::shared_ptr<TimerService> ownTimers;
  // Applies to one store call, not to a whole operation. Reading three keys one after another at
  // 30000 ms each can take up to 90 seconds.
  std::chrono::milliseconds limit{30000};
};

}  // namespace server_repo_detail

namespace {
namespace drift_server_repository_detail {

using server_repo_detail::SecretAccess;
using SavedSecrets = QList<std::pair<QString, std::optional<QString>>>;

// The order is password, pktPassword, areafixPassword. writeSecrets pairs these keys with its
// values by index, so both lists must change together.
QStringList secretKeys(qint64 id) {
  return {DriftServerRepository::secretKey(id), DriftServerRepository::pktSecretKey(id),
          DriftServerRepository::areafixSecretKey(id)};
}

// The store must be set; callers test that first. SecretAccess comes by reference, so the caller
// has to keep it alive until this has finished.
QCoro::Task<std::optional<QString>> readKey(const SecretAccess& a, QString key) {
  auto read = a.store->read(key);
  auto bounded = withTimeout(std::move(read), a.limit, *a.timers);
  auto value = co_await bounded;
  co_return value;
}

QCoro::Task<> writeKey(const SecretAccess& a, QString key, std::optional<QString> value) {
  // No value means the key is removed, so a password the user cleared does not remain in the
  // store. An empty string does count as a value and is written.
  if (!value) {
    auto removal = a.store->remove(key);
    auto bounded = withTimeout(std::move(removal), a.limit, *a.timers);
    co_await bounded;
    co_return;
  }
  auto write = a.store->write(key, *value);
  auto bounded = withTimeout(std::move(write), a.limit, *a.timers);
  co_await bounded;
}

QCoro::Task<> removeKey(const SecretAccess& a, QString key) {
  auto removal = a.store->remove(key);
  auto bounded = withTimeout(std::move(removal), a.limit, *a.timers);
  co_await bounded;
}

// The configuration's three passwords under the id's keys, in key order; stops at the first
// failure.
QCoro::Task<> writeSecrets(const SecretAccess& a, qint64 id, ServerConfig config) {
  const QStringList keys = secretKeys(id);
  // Same order as secretKeys. A failure at index 1 leaves key 0 already changed and key 2
  // untouched, which is why callers must undo all three.
  const std::optional<QString> values[3] = {config.password(), config.pktPassword(),
                                            config.areafixPassword()};
  for (int i = 0; i < 3; ++i) {
    auto write = writeKey(a, keys[i], values[i]);
    co_await write;
  }
}

// Puts the saved values back; a key that cannot be restored is deleted when possible. Never fails.
QCoro::Task<> restoreSecrets(const SecretAccess& a, SavedSecrets saved) {
  for (const auto& [key, value] : saved) {
    // A flag carries the failure out of the handler, because co_await is not allowed inside a
    // catch block.
    bool restored = true;
    try {
      // A saved value of nullopt removes the key, so a key that did not exist before the update is
      // gone again.
      auto write = writeKey(a, key, value);
      co_await write;
    } catch (...) {
      restored = false;
    }
    if (restored) continue;
    // Without this attempt the key could keep the password of the update that failed.
    try {
      auto removal = removeKey(a, key);
      co_await removal;
    } catch (...) {
      // Nothing more can be done for this key.
    }
  }
}

// Deletes the three keys, every one attempted; with `raise`, the first failure is thrown after.
QCoro::Task<> deleteSecrets(const SecretAccess& a, qint64 id, bool raise) {
  std::exception_ptr first;
  // The loop goes on after a failure, so one key that cannot be removed does not keep the others
  // in the store.
  for (const QString& key : secretKeys(id)) {
    try {
      auto removal = removeKey(a, key);
      co_await removal;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (raise && first) std::rethrow_exception(first);
}

// Fills each password the row left empty from its key; a column value wins.
QCoro::Task<ServerConfig> withSecret(std::shared_ptr<const SecretAccess> a, ServerConfig config) {
  // Without a store the columns are the only place for passwords, so the row is already complete.
  if (!a->store) co_return config;
  const qint64 id = config.id();
  // Each password is looked up on its own, so a row may hold one in its column and have the others
  // in the store. A key without a value leaves the password empty.
  if (!config.password()) {
    auto read = readKey(*a, DriftServerRepository::secretKey(id));
    const auto value = co_await read;
    if (value) config = config.copyWith(*value);
  }
  if (!config.pktPassword()) {
    auto read = readKey(*a, DriftServerRepository::pktSecretKey(id));
    const auto value = co_await read;
    // The arguments of copyWith are positional: password, pktPassword, areafixPassword. nullopt
    // leaves a field as it is, so the password filled in above is kept.
    if (value) config = config.copyWith(std::nullopt, *value);
  }
  if (!config.areafixPassword()) {
    auto read = readKey(*a, DriftServerRepository::areafixSecretKey(id));
    const auto value = co_await read;
    if (value) config = config.copyWith(std::nullopt, std::nullopt, *value);
  }
  co_return ServerConfig(config);
}

QCoro::Task<QList<ServerConfig>> withSecrets(std::shared_ptr<const SecretAccess> a,
                                             QList<ServerRow> rows) {
  QList<ServerConfig> out;
  // Servers are filled one at a time, in row order. Four servers with no passwords in their
  // columns take twelve store reads, and the first read that fails ends the whole list with its
  // error.
  for (const ServerRow& row : rows) {
    auto filled = withSecret(a, serverFromRow(row));
    out.append(co_await filled);
  }
  co_return QList<ServerConfig>(out);
}

// Returns plain rows, since filling in passwords means waiting for the store, which is left until
// the query is done.
QList<ServerRow> selectServers(SqlConnection& c) {
  QList<ServerRow> rows;
  for (const SqlRow& row : c.select(QStringLiteral("SELECT * FROM servers")))
    rows.append(ServerRow::fromRow(row));
  return rows;
}

// The source text is preferred over the formatted one. updateServer compares this same text with
// the stored column to detect a changed uplink, so storing and comparing must both go through this
// function.
std::optional<QString> uplinkText(const ServerConfig& config) {
  if (!config.uplink()) return std::nullopt;
  return config.uplink()->sourceText().value_or(config.uplink()->format());
}

// Every column upsert writes: all but the id and the uplink product code, which is learned from
// the uplink. With the secret store, the password columns hold NULL.
ServersCompanion serverChanges(const ServerConfig& s, bool secretsInStore) {
  // With the store in use this yields an explicit NULL, not an untouched column. Updating a row
  // that still has a password in its column therefore clears it, and from then on the key is read.
  const auto secret = [secretsInStore](const std::optional<QString>& v) {
    return secretsInStore ? std::optional<QString>() : v;
  };
  ServersCompanion c;
  c.name = s.name();
  c.kind = s.kind();
  c.description = s.description();
  c.active = s.active();
  c.host = s.host();
  c.port = widenedOrNull(s.port());
  c.tlsMode = s.tlsMode();
  c.tlsCertSha256 = s.tlsCertSha256();
  c.addressFamily = s.addressFamily();
  c.username = s.username();
  c.password = secret(s.password());
  c.pktPassword = secret(s.pktPassword());
  c.areafixPassword = secret(s.areafixPassword());
  c.areafixRobot = s.areafixRobot();
  c.identityJson = identityToJson(s.identity());
  c.uplink = uplinkText(s);
  c.areasUrl = s.areasUrl();
  c.defaultCharset = s.defaultCharset();
  c.userName = s.userName();
  c.location = s.location();
  c.templateId = s.templateId();
  c.pushJson = pushConfigToJson(s.push());
  c.keepDays = widenedOrNull(s.keepDays());
  c.keepCount = widenedOrNull(s.keepCount());
  c.scheduleMode = s.scheduleMode();
  c.scheduleMinutes = widenedOrNull(s.scheduleMinutes());
  c.tosserDialect = s.tosserDialect();
  c.packBundles = s.packBundles();
  c.answerPing = s.answerPing();
  c.returnReceipts = s.returnReceipts();
  c.readConfirmations = enumName(s.readConfirmations());
  return c;
}

QList<TableUpdate> serverUpdate(UpdateKind kind) {
  return {TableUpdate{serversTable(), kind}};
}

}  // namespace drift_server_repository_detail
}  // namespace

namespace servrepo = drift_server_repository_detail;

DriftServerRepository::DriftServerRepository(LarkwingDatabase& database,
                                             std::shared_ptr<SecretStore> secrets,
                                             DriftServerRepositoryOptions options)
    : _db(database) {
  auto access = std::make_shared<server_repo_detail::SecretAccess>();
  access->store = std::move(secrets);
  access->limit = options.secretTimeout;
  // A service passed in is not owned here, so it must outlive the repository and its pending
  // calls.
  if (options.timers) {
    access->timers = options.timers;
  } else {
    access->ownTimers = std::make_shared<QtTimerService>();
    access->timers = access->ownTimers.get();
  }
  _access = std::move(access);
}

DriftServerRepository::~DriftServerRepository() = default;

// Stored passwords are found by these names alone; after a change to them, existing passwords
// would no longer be found.
QString DriftServerRepository::secretKey(qint64 id) {
  return serverSessionSecretKey(id);
}
QString DriftServerRepository::pktSecretKey(qint64 id) {
  return serverPktSecretKey(id);
}
QString DriftServerRepository::areafixSecretKey(qint64 id) {
  return serverAreafixSecretKey(id);
}

QCoro::Task<QList<ServerConfig>> DriftServerRepository::getAll() {
  auto read = _db.worker().run([](SqlConnection& c) { return servrepo::selectServers(c); });
  const QList<ServerRow> rows = co_await read;
  // The store is read after the database work has ended, so a slow store does not hold up the
  // query.
  auto filled = servrepo::withSecrets(_access, rows);
  auto out = co_await filled;
  co_return out;
}

QCoro::Task<std::optional<ServerConfig>> DriftServerRepository::getById(qint64 id) {
  auto read = _db.worker().run([id](SqlConnection& c) -> std::optional<ServerRow> {
    const auto row = c.selectOne(QStringLiteral("SELECT * FROM servers WHERE id = ?"), {id});
    if (!row) return std::nullopt;
    return ServerRow::fromRow(*row);
  });
  const std::optional<ServerRow> row = co_await read;
  // Returning here avoids store reads for a server that does not exist.
  if (!row) co_return std::nullopt;
  auto filled = servrepo::withSecret(_access, serverFromRow(*row));
  auto config = co_await filled;
  co_return std::optional<ServerConfig>(config);
}

EventStream<QList<ServerConfig>> DriftServerRepository::watchAll() {
  auto rows = _db.worker().watch({serversTable()},
                                 [](SqlConnection& c) { return servrepo::selectServers(c); });
  // The stream holds its own reference to the access data and not the repository's this pointer.
  // It reacts to the servers table, so a change to a key alone brings no new list.
  auto access = _access;
  // Each list is filled with its secrets before the next one starts, and they come in order.
  return asyncMap(rows, [access](QList<ServerRow> list) {
    return servrepo::withSecrets(access, std::move(list));
  });
}

// An id of 0 means a new server; another id must already have a row, or updateServer throws a
// StateError.
QCoro::Task<qint64> DriftServerRepository::upsert(ServerConfig config) {
  if (config.id() == 0) {
    auto inserting = insertServer(std::move(config));
    const qint64 id = co_await inserting;
    co_return qint64(id);
  }
  auto updating = updateServer(std::move(config));
  const qint64 id = co_await updating;
  co_return qint64(id);
}

QCoro::Task<qint64> DriftServerRepository::insertServer(ServerConfig config) {
  // A local reference keeps the access data alive while this coroutine is suspended, as the
  // helpers below receive it by plain reference.
  const auto access = _access;
  const bool inStore = bool(access->store);
  const ChangeSet row = servrepo::serverChanges(config, inStore).toChangeSet();
  auto insert =
      _db.worker().write(servrepo::serverUpdate(UpdateKind::insert),
                         [row](SqlConnection& c) { return serversTable().insert(c, row); });
  const qint64 id = co_await insert;
  if (!inStore) co_return qint64(id);

  // The keys need the new id, so the row is committed first; should the keys fail, the new
  // keys and the row go again.
  std::exception_ptr failure;
  // If row 12 is inserted and its second key fails, the first key is already in the store. The
  // code below then removes the three keys of 12 and row 12, and the caller gets the error of the
  // failed key.
  try {
    auto writing = servrepo::writeSecrets(*access, id, config);
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Watchers that ran between the row and its keys run again and see the passwords.
    _db.worker().notifyUpdates(servrepo::serverUpdate(UpdateKind::update));
    co_return qint64(id);
  }
  // Failures of the clean-up are not raised, so they cannot replace the error that caused it.
  auto cleanup = servrepo::deleteSecrets(*access, id, false);
  co_await cleanup;
  try {
    auto removal =
        _db.worker().write(servrepo::serverUpdate(UpdateKind::remove), [id](SqlConnection& c) {
          c.execute(QStringLiteral("DELETE FROM servers WHERE id = ?"), {id});
        });
    co_await removal;
  } catch (...) {
    // The secret failure is the one to report.
  }
  std::rethrow_exception(failure);
}

QCoro::Task<qint64> DriftServerRepository::updateServer(ServerConfig config) {
  const auto access = _access;
  // The steps are: check the row, save the old keys, write the new keys, update the row. The keys
  // come before the row so that watchers woken by the row change already read the new passwords.
  const qint64 id = config.id();
  const bool inStore = bool(access->store);
  const auto missing = [id]() {
    return StateError(QStringLiteral("Cannot update missing server %1").arg(id));
  };

  // A missing row fails before any key is touched.
  auto probe = _db.worker().run([id](SqlConnection& c) {
    return c.selectOne(QStringLiteral("SELECT id FROM servers WHERE id = ?"), {id}).has_value();
  });
  const bool exists = co_await probe;
  if (!exists) throw missing();

  // Declared outside the block below because the database step also needs it to undo the keys. It
  // stays empty without a store.
  servrepo::SavedSecrets saved;
  if (inStore) {
    // The old values are read before one is overwritten. A read that fails ends the update here,
    // with keys and row unchanged.
    for (const QString& key : servrepo::secretKeys(id)) {
      auto read = servrepo::readKey(*access, key);
      const std::optional<QString> value = co_await read;
      saved.append({key, value});
    }
    std::exception_ptr failure;
    try {
      auto writing = servrepo::writeSecrets(*access, id, config);
      co_await writing;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Some keys may be new and others old at this point, so the whole saved set is put back.
      auto restoring = servrepo::restoreSecrets(*access, saved);
      co_await restoring;
      std::rethrow_exception(failure);
    }
  }

  const ServersCompanion changes = servrepo::serverChanges(config, inStore);
  const std::optional<QString> newUplink = servrepo::uplinkText(config);
  std::exception_ptr failure;
  try {
    auto tx = _db.worker().transaction([changes, newUplink, id,
                                        missing](Transaction& t) -> QCoro::Task<> {
      auto write = t.write(
          servrepo::serverUpdate(UpdateKind::update), [changes, newUplink, id](SqlConnection& c) {
            // A copy, because the captured changes are const here and the product code may have to
            // be added.
            ServersCompanion row = changes;
            const auto old =
                c.selectOne(QStringLiteral("SELECT uplink FROM servers WHERE id = ?"), {id});
            std::optional<QString> oldUplink;
            // A NULL column stays nullopt, so no uplink before and none now counts as unchanged.
            if (old && !old->at(0).isNull()) oldUplink = old->at(0).toText();
            // A product code learned from another uplink text must not stick to this one.
            if (old && oldUplink != newUplink) row.uplinkProductCode = std::optional<qint64>();
            return serversTable().update(c, row.toChangeSet(), QStringLiteral("id = ?"), {id});
          });
      const qint64 changed = co_await write;
      // The first check ran outside this transaction, so the row may have been deleted since.
      // Throwing turns that into an error instead of an update that quietly changed nothing.
      if (changed == 0) throw missing();
    });
    co_await tx;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failed transaction leaves the row as it was, so the keys have to return to their old
  // values to match it.
  if (failure) {
    if (inStore) {
      auto restoring = servrepo::restoreSecrets(*access, saved);
      co_await restoring;
    }
    std::rethrow_exception(failure);
  }
  co_return qint64(id);
}

// Writes this single column, so a code learned while a server is being edited does not overwrite
// other settings. An id without a row changes nothing and raises no error.
QCoro::Task<> DriftServerRepository::setUplinkProductCode(qint64 id, qint64 code) {
  auto write =
      _db.worker().write(servrepo::serverUpdate(UpdateKind::update), [id, code](SqlConnection& c) {
        ServersCompanion changes;
        changes.uplinkProductCode = code;
        serversTable().update(c, changes.toChangeSet(), QStringLiteral("id = ?"), {id});
      });
  co_await write;
}

QCoro::Task<> DriftServerRepository::remove(qint64 id) {
  const auto access = _access;
  auto tx = _db.worker().transaction([id](Transaction& t) -> QCoro::Task<> {
    // Names the tables the statements below delete from, so watchers of messages, groups or drafts
    // are told as well. A table added to the deletes must be added here too.
    QList<TableUpdate> updates;
    for (const TableDescriptor* table :
         {&messageBodiesTable(), &messageFilesTable(), &messagesTable(), &savedFiltersTable(),
          &groupsTable(), &draftFilesTable(), &draftsTable(), &syncStatesTable(), &dupeKeysTable(),
          &spoolEntriesTable(), &serversTable()})
      updates << TableUpdate{*table, UpdateKind::remove};
    auto write = t.write(updates, [id](SqlConnection& c) {
      // Both texts contain a single placeholder, also when nested, so each statement built from
      // them binds the server id once.
      static const QString groups = QStringLiteral("SELECT id FROM groups WHERE server_id = ?");
      static const QString messages =
          QStringLiteral("SELECT id FROM messages WHERE group_id IN (%1)").arg(groups);
      // Rows are deleted from the inside out. The subqueries find bodies and files through
      // messages, and messages through groups, so deleting a parent first would leave its children
      // unmatched.
      c.execute(QStringLiteral("DELETE FROM message_bodies WHERE message_id IN (%1)").arg(messages),
                {id});
      c.execute(QStringLiteral("DELETE FROM message_files WHERE message_id IN (%1)").arg(messages),
                {id});
      c.execute(QStringLiteral("DELETE FROM messages WHERE group_id IN (%1)").arg(groups), {id});
      // A filter goes only if no group of another server uses it. If this server's groups use
      // filters 5 and 8 and another server's group uses 8, only 5 is deleted. The NULL test in the
      // second subquery matters: one NULL in its list would keep NOT IN from being true. This must
      // run before the groups are deleted.
      c.execute(QStringLiteral(
                    "DELETE FROM saved_filters WHERE id IN (SELECT filter_id FROM groups WHERE "
                    "server_id = ? AND filter_id IS NOT NULL) AND NOT (id IN (SELECT filter_id "
                    "FROM groups WHERE NOT (server_id = ?) AND filter_id IS NOT NULL))"),
                {id, id});
      c.execute(QStringLiteral("DELETE FROM groups WHERE server_id = ?"), {id});
      // Draft files are found through their drafts, so they go before them.
      c.execute(QStringLiteral("DELETE FROM draft_files WHERE draft_id IN (SELECT id FROM drafts "
                               "WHERE server_id = ?)"),
                {id});
      c.execute(QStringLiteral("DELETE FROM drafts WHERE server_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM sync_states WHERE server_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM dupe_keys WHERE server_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM spool_entries WHERE server_id = ?"), {id});
      c.execute(QStringLiteral("DELETE FROM servers WHERE id = ?"), {id});
    });
    co_await write;
  });
  co_await tx;
  // The keys go after the commit, so a failed transaction leaves the server with its passwords. If
  // a key cannot be deleted the caller gets the error, although the server's rows are already
  // gone.
  if (access->store) {
    auto keys = servrepo::deleteSecrets(*access, id, true);
    co_await keys;
  }
}

}  // namespace lw
