#include "testing/fake_secret_store.h"

#include "core/runtime/errors.h"

namespace lw::testing {

QCoro::Task<std::optional<QString>> FakeSecretStore::read(QString key) {
  if (broken) throw StateError(QStringLiteral("secret store unavailable"));
  if (!values.contains(key)) co_return std::nullopt;
  co_return QString(values.value(key));
}

QCoro::Task<> FakeSecretStore::write(QString key, QString value) {
  if (broken) throw StateError(QStringLiteral("secret store unavailable"));
  const int number = int(writes.size()) + 1;
  writes << key + u'=' + value;
  if (beforeWrite) beforeWrite(key, number);
  if (number == stallWrite) {
    Completer<> never;
    auto task = never.task();
    _stalled.push_back(never);
    co_await task;
  }
  values.insert(key, value);
}

QCoro::Task<> FakeSecretStore::remove(QString key) {
  if (broken) throw StateError(QStringLiteral("secret store unavailable"));
  values.remove(key);
  co_return;
}

}  // namespace lw::testing
