#include "testing/fake_secret_store.h"

#include <utility>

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
    // Only the store holds the completer: a copy in this frame would keep it alive for as long
    // as the frame waits, so the write would never fail when the store goes away.
    _stalled.emplace_back();
    auto task = _stalled.back().task();
    co_await task;
  }
  values.insert(key, value);
}

void FakeSecretStore::releaseStalled() {
  std::vector<Completer<>> stalled = std::exchange(_stalled, {});
  for (Completer<>& c : stalled) {
    c.fail(std::make_exception_ptr(StateError(QStringLiteral("secret store gave up"))));
  }
}

QCoro::Task<> FakeSecretStore::remove(QString key) {
  if (broken) throw StateError(QStringLiteral("secret store unavailable"));
  values.remove(key);
  co_return;
}

}  // namespace lw::testing
