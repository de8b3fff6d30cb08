// The spelling services every composer shares: the one spell-checking service, its check
// operation made serial (so all checkers of all open composers go through one queue), and the
// set of available languages, asked once.
#pragma once

#include <QSet>
#include <memory>
#include <optional>
#include <vector>

#include "backend/spell/spell_service.h"
#include "core/runtime/async.h"

namespace lw {

class SpellServices {
 public:
  SpellServices(std::shared_ptr<SpellCheckService> service, TimerService& timers);

  SpellCheckService& service() const { return *_service; }
  // The check function of every checker.
  const SpellCheckFn& checkFn() const { return _check; }
  // The base codes of the service's languages, or none when unknown; the service is asked on
  // the first call only, later calls share its answer.
  QCoro::Task<std::optional<QSet<QString>>> available();

 private:
  struct Available {
    bool asked = false;
    bool known = false;
    std::optional<QSet<QString>> value;
    std::vector<Completer<std::optional<QSet<QString>>>> waiters;
  };
  static QCoro::Task<> ask(std::shared_ptr<SpellCheckService> service,
                           std::shared_ptr<Available> state);

  std::shared_ptr<SpellCheckService> _service;
  SpellCheckFn _check;
  std::shared_ptr<Available> _available = std::make_shared<Available>();
};

}  // namespace lw
