// The secret store as the program uses it: every key this program writes is listed in the
// settings (key names only, never values), so that emptying the store removes exactly the
// program's own entries and never another program's, and so that the program knows, when the
// platform store cannot be reached, which servers kept their passwords there.
//
//   IndexedSecretStore       a SecretStore over the platform's that keeps that list
//   clearOwnKeys()           removes every listed key, then the list
//   serversMissingSecrets()  the servers whose listed passwords are not in their configuration
#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <memory>

#include "core/model/records.h"
#include "core/ports/secret_store.h"

namespace lw {

class PrefsBackend;

class IndexedSecretStore final : public SecretStore {
 public:
  // The settings key of the list of written keys, a list of strings.
  static constexpr const char* indexKey = "secret_store_keys";

  // `settings` must outlive the store.
  IndexedSecretStore(std::shared_ptr<SecretStore> inner, PrefsBackend& settings);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // Lists the key (and waits until the list is on disk) before the value is written, so a key
  // is never in the platform store without being listed.
  QCoro::Task<> write(QString key, QString value) override;
  // Removes the key, then its entry of the list.
  QCoro::Task<> remove(QString key) override;

  // Removes every listed key from the platform store; each removed key leaves the list at once,
  // so a failure (which propagates) leaves exactly the keys still to remove listed.
  QCoro::Task<> clearOwnKeys();

  // The keys listed in `settings`, in the order they were first written.
  static QStringList listedKeys(const PrefsBackend& settings);

 private:
  QCoro::Task<> putList(QStringList keys);

  std::shared_ptr<SecretStore> _inner;
  PrefsBackend& _settings;
};

// The ids of the servers, among `servers`, for which a password was written to the platform
// store (a listed "server.<id>.session", ".pkt" or ".areafix" key) while the configuration holds
// none of it: their passwords are out of reach while the platform store is, and they must not
// be used with empty ones.
QSet<qint64> serversMissingSecrets(const QList<ServerConfig>& servers,
                                   const QStringList& listedKeys);

}  // namespace lw
