/*
 * Ends every open guarded call when the connection is lost, by turning the first cause into a
 * failure handed to each registered waiter.
 */
#include "imap/session_guard.h"

#include <cassert>
#include <vector>

namespace lw {

// The base is built before _cause, so the cause is described before it is moved.
ImapSessionLostError::ImapSessionLostError(std::exception_ptr cause)
    : Error(QStringLiteral("IMAP connection lost: ") + describeFailure(cause)),
      _cause(std::move(cause)) {}

void ConnectionLossGuard::assertInvariants() const {
  assert(!_state->lostCause || _state->waiters.empty());  // I2
}

quint64 ConnectionLossGuard::addWaiter(Waiter waiter) {
  const quint64 id = _state->nextId++;
  _state->waiters.emplace(id, std::move(waiter));
  assertInvariants();
  return id;
}

void ConnectionLossGuard::markLost(std::exception_ptr cause) {
  if (_state->lostCause) return;  // I2: the first cause stays
  // A null cause is replaced, since a null lostCause means connected.
  _state->lostCause = cause ? cause : std::make_exception_ptr(StateError(QStringLiteral("lost")));
  std::vector<Waiter> copy;
  // Waiters leave the map before the first one runs, because resumed code may erase entries.
  for (auto& [id, waiter] : _state->waiters) copy.push_back(std::move(waiter));
  _state->waiters.clear();
  const std::shared_ptr<State> keep = _state;  // a waiter may drop the guard
  assertInvariants();
  for (Waiter& waiter : copy) waiter(keep->lostCause);
}

}  // namespace lw
