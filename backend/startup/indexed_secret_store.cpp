/*
 * Wraps another secret store and mirrors the names of written keys in the settings. Reads go
 * straight to the inner store, while a write lists its key first and a removal unlists it last, so
 * an interruption between the two steps leaves a listed key without a value rather than a value
 * without a listing. The list is not cached here: it is parsed from the settings again for each
 * change.
 */
#include "backend/startup/indexed_secret_store.h"

#include "backend/settings/prefs_backend.h"
#include "core/runtime/json.h"

namespace lw {

IndexedSecretStore::IndexedSecretStore(std::shared_ptr<SecretStore> inner, PrefsBackend& settings)
    : _inner(std::move(inner)), _settings(settings) {}

QStringList IndexedSecretStore::listedKeys(const PrefsBackend& settings) {
  QStringList keys;
  const Json* value = settings.find(QString::fromLatin1(indexKey));
  // A missing or non-array value counts as an empty list; ["a", 3, "a"] yields just "a".
  if (!value || !value->is_array()) return keys;
  for (const Json& item : *value) {
    if (!item.is_string()) continue;
    const QString key = jsonToString(item);
    if (!keys.contains(key)) keys << key;
  }
  return keys;
}

QCoro::Task<> IndexedSecretStore::putList(QStringList keys) {
  const QString name = QString::fromLatin1(indexKey);
  // An empty list is stored as no settings key at all.
  if (keys.isEmpty()) {
    auto removing = _settings.remove(name);
    co_await removing;
  } else {
    auto storing = _settings.setStringList(name, keys);
    co_await storing;
  }
}

QCoro::Task<std::optional<QString>> IndexedSecretStore::read(QString key) {
  auto reading = _inner->read(key);
  co_return co_await reading;
}

QCoro::Task<> IndexedSecretStore::write(QString key, QString value) {
  QStringList keys = listedKeys(_settings);
  if (!keys.contains(key)) {
    keys << key;
    auto listing = putList(keys);
    co_await listing;
  }
  auto writing = _inner->write(key, value);
  co_await writing;
}

QCoro::Task<> IndexedSecretStore::remove(QString key) {
  auto removing = _inner->remove(key);
  co_await removing;
  QStringList keys = listedKeys(_settings);
  if (keys.removeAll(key) > 0) {
    auto listing = putList(keys);
    co_await listing;
  }
}

QCoro::Task<> IndexedSecretStore::clearOwnKeys() {
  // The loop walks a copy, because remove() rewrites the stored list as it goes.
  const QStringList keys = listedKeys(_settings);
  for (const QString& key : keys) {
    auto removing = remove(key);
    co_await removing;
  }
}

QSet<qint64> serversMissingSecrets(const QList<ServerConfig>& servers,
                                   const QStringList& listedKeys) {
  const QSet<QString> listed(listedKeys.begin(), listedKeys.end());
  auto missing = [&listed](const QString& key, const std::optional<QString>& field) {
    // An empty field whose key is not listed does not count: no password is recorded as written
    // for it.
    return listed.contains(key) && (!field || field->isEmpty());
  };
  QSet<qint64> out;
  for (const ServerConfig& server : servers) {
    const qint64 id = server.id();
    if (missing(serverSessionSecretKey(id), server.password()) ||
        missing(serverPktSecretKey(id), server.pktPassword()) ||
        missing(serverAreafixSecretKey(id), server.areafixPassword()))
      out.insert(id);
  }
  return out;
}

}  // namespace lw
