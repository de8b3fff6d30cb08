/*
 * Shares one language listing among all callers: the first call starts it, calls made meanwhile
 * wait on completers, and later calls read the stored answer.
 */
#include "backend/spell/spell_services.h"

namespace lw {

SpellServices::SpellServices(std::shared_ptr<SpellCheckService> service, TimerService& timers)
    : _service(std::move(service)), _check(serialSpellCheck(serviceCheckFn(*_service), timers)) {}

// Both pointers are held by value, so the listing can finish after its SpellServices is gone.
QCoro::Task<> SpellServices::ask(std::shared_ptr<SpellCheckService> service,
                                 std::shared_ptr<Available> state) {
  state->value = co_await spellCheckAvailable(*service);
  state->known = true;
  // The list is moved out before completing, so a resumed waiter that calls available() again
  // cannot disturb the loop.
  auto waiters = std::move(state->waiters);
  for (auto& w : waiters) w.complete(state->value);
}

QCoro::Task<std::optional<QSet<QString>>> SpellServices::available() {
  auto state = _available;
  // A copy: co_returning the shared state's lvalue would move the answer out of it.
  if (state->known) co_return std::optional<QSet<QString>>(state->value);
  Completer<std::optional<QSet<QString>>> completer;
  state->waiters.push_back(completer);
  if (!state->asked) {
    state->asked = true;
    detach(ask(_service, state), QStringLiteral("spelling languages"));
  }
  co_return co_await completer.task();
}

}  // namespace lw
