// An in-memory secret store for tests: records every call, fails or stalls on request.
#pragma once

#include <QHash>
#include <QStringList>
#include <functional>

#include "core/ports/secret_store.h"
#include "core/runtime/async.h"

namespace lw::testing {

class FakeSecretStore : public SecretStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

  // Every write, in order, as "key=value".
  QStringList writes;
  QHash<QString, QString> values;
  // Called before each write with its key and its 1-based number; a throw fails that write.
  std::function<void(const QString& key, int number)> beforeWrite;
  // The write of this number (1-based) never completes; 0 for none.
  int stallWrite = 0;
  // Fails the stalled writes. A test that stalls a write calls it before it ends: whoever waits
  // on the write may keep this store alive, so its destruction cannot end the wait.
  void releaseStalled();
  // Makes every operation fail, as an unusable platform store does.
  bool broken = false;

 private:
  std::vector<Completer<>> _stalled;
};

}  // namespace lw::testing
