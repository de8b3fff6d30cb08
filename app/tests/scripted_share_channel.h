// A share channel with a scripted host: the pieces it holds are handed out one per
// "consumeShare", in order; a test sends "shared" through shared(), and can make the next calls
// fail as a host without the call would, or run something at the moment a piece is taken.
// Beside the app tests that use it: it needs the backend's channel interface, which the testing
// library may not include.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "backend/files/shared_content.h"
#include "core/runtime/errors.h"

namespace lw::testing {

class ScriptedShareChannel : public ShareChannel {
 public:
  // The pieces waiting in the host.
  QList<QVariantMap> waiting;
  // Every "consumeShare" call so far.
  int consumeCalls = 0;
  // The next calls fail with a StateError (a platform error of the host).
  int failNext = 0;
  // Runs at each "consumeShare", before its answer.
  std::function<void(int call)> onConsume;

  bool hasHandler() const { return bool(_handler); }
  // The host's call "shared"; false when no handler is registered.
  bool shared() {
    if (!_handler) return false;
    _handler(QStringLiteral("shared"));
    return true;
  }
  // Another call of the host, which the program ignores.
  void call(const QString& method) {
    if (_handler) _handler(method);
  }

  static QVariantMap piece(std::optional<QString> text, std::optional<QString> imagePath = {},
                           std::optional<QString> subject = {}) {
    QVariantMap m;
    m.insert(QStringLiteral("text"), text ? QVariant(*text) : QVariant());
    m.insert(QStringLiteral("imagePath"), imagePath ? QVariant(*imagePath) : QVariant());
    m.insert(QStringLiteral("subject"), subject ? QVariant(*subject) : QVariant());
    return m;
  }

  void setCallHandler(std::function<void(const QString& method)> handler) override {
    _handler = std::move(handler);
  }

  QCoro::Task<std::optional<QVariantMap>> consumeShare() override {
    ++consumeCalls;
    if (onConsume) onConsume(consumeCalls);
    if (failNext > 0) {
      --failNext;
      throw StateError(QStringLiteral("PlatformException(unavailable)"));
    }
    if (waiting.isEmpty()) co_return std::nullopt;
    co_return waiting.takeFirst();
  }

 private:
  std::function<void(const QString&)> _handler;
};

}  // namespace lw::testing
