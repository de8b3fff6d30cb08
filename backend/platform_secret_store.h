// The secret store over the platform's secure credential storage (QtKeychain), every key under
// the one service name "Larkwing". There is never a fallback to clear-text storage.
#pragma once

#include <memory>

#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "core/runtime/errors.h"

namespace lw {

// A refusal of the platform store, with its own error text.
class SecretStoreError : public Error {
 public:
  SecretStoreError(QString message, int code) : Error(std::move(message)), _code(code) {}
  int code() const noexcept { return _code; }  // QKeychain::Error

 private:
  int _code;
};

class PlatformSecretStore final : public SecretStore {
 public:
  static constexpr const char* serviceName = "Larkwing";

  // `timers` bound the probe (the store's own Qt timers when absent; must outlive the store).
  explicit PlatformSecretStore(TimerService* timers = nullptr);
  ~PlatformSecretStore() override;

  // Within 5 s in total: writes "larkwing.probe" = "ok", reads it back, deletes it; true when
  // all of that worked and the value came back. A time-out or any failure gives false.
  QCoro::Task<bool> probe();

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

 private:
  QCoro::Task<bool> probeSteps();
  std::unique_ptr<QtTimerService> _ownTimers;
  TimerService* _timers;
};

}  // namespace lw
