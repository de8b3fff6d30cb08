/*
 * The code keeps a process-wide list of objects with unsaved edits and settles them one by one
 * before a close. Guards enter the list when constructed and leave it when destroyed, and
 * settleUnsavedWorkForClose scans it from the newest end, awaiting each answer. A guard's own
 * leave question and its settling share one asking flag, so they exclude each other. Since a guard
 * may be destroyed while a question is open, its coroutines keep a shared alive flag and test it
 * before touching members again.
 */
#include "backend/compose/unsaved_work.h"

#include <QTimer>
#include <algorithm>
#include <exception>
#include <set>
#include <vector>

#include "core/runtime/async.h"

namespace lw {

namespace unsaved_work_detail {

std::vector<UnsavedWork*>& registry() {
  static std::vector<UnsavedWork*> works;
  return works;
}

bool& settling() {
  static bool running = false;
  return running;
}

// A zero timer fires only once control is back in the event loop, so events already waiting there
// get a chance to run first.
QCoro::Task<> nextEventLoopTurn() {
  Completer<> turn;
  QTimer::singleShot(0, [turn]() mutable { turn.complete(); });
  co_await turn.task();
}

FrameWait& frameWait() {
  static FrameWait wait = nextEventLoopTurn;
  return wait;
}

// Clears a flag when the scope ends, also when an error passes through.
struct ClearOnExit {
  bool* flag;
  std::shared_ptr<bool> alive;
  ~ClearOnExit() {
    // With an alive flag, the target is a member of a guard that may be gone by now, and writing
    // to it would touch freed memory. A null alive means that the flag outlives the scope, as the
    // static settling flag does.
    if (!alive || *alive) *flag = false;
  }
};

}  // namespace unsaved_work_detail

using namespace unsaved_work_detail;

// The list holds plain pointers and owns nothing, so each work must be unregistered before it is
// destroyed.
void registerUnsavedWork(UnsavedWork* work) {
  registry().push_back(work);
}

void unregisterUnsavedWork(UnsavedWork* work) {
  auto& works = registry();
  works.erase(std::remove(works.begin(), works.end(), work), works.end());
}

bool hasUnsavedWork() {
  const auto& works = registry();
  return std::any_of(works.begin(), works.end(),
                     [](const UnsavedWork* w) { return w->hasUnsavedWork(); });
}

void setUnsavedWorkFrameWait(FrameWait wait) {
  frameWait() = wait ? std::move(wait) : FrameWait(nextEventLoopTurn);
}

QCoro::Task<bool> settleUnsavedWorkForClose() {
  return settleUnsavedWorkForClose(nullptr);
}

QCoro::Task<bool> settleUnsavedWorkForClose(std::function<bool(const UnsavedWork*)> within) {
  if (settling()) co_return false;
  settling() = true;
  ClearOnExit clear{&settling(), nullptr};
  // A work that chose discard may still report unsaved edits, and without this set the loop would
  // ask it forever. With A, B and C registered in that order and all dirty, C is asked first, then
  // B, then A; if B hands its edits to a new D, D comes before A.
  std::set<const UnsavedWork*> asked;
  for (;;) {
    // Scanned anew after every answer: answering may close screens and open others.
    UnsavedWork* next = nullptr;
    const auto& works = registry();
    for (auto it = works.rbegin(); it != works.rend(); ++it) {
      if (!asked.contains(*it) && (!within || within(*it)) && (*it)->hasUnsavedWork()) {
        next = *it;
        break;
      }
    }
    if (!next) co_return true;
    asked.insert(next);
    // The work may be destroyed during this wait, so its pointer is not dereferenced afterwards.
    const CloseStep step = co_await next->settleForClose();
    if (step == CloseStep::cancelled) co_return false;
    if (step == CloseStep::handedOn) {
      // Lets the screen that received the edits take them in.
      for (int frame = 0; frame < 2; ++frame) {
        co_await frameWait()();
      }
    }
  }
}

UnsavedChangesGuardState::UnsavedChangesGuardState(Choose choose, HostOf hostOf, Save onSave)
    : _choose(std::move(choose)), _hostOf(std::move(hostOf)), _onSave(std::move(onSave)) {
  registerUnsavedWork(this);
}

UnsavedChangesGuardState::~UnsavedChangesGuardState() {
  *_alive = false;
  unregisterUnsavedWork(this);
}

QCoro::Task<> UnsavedChangesGuardState::requestLeave() {
  if (_asking || _busy) co_return;
  if (_dirty) {
    co_await ask();
    co_return;
  }
  // With nothing dirty there is no question, and a missing host makes the request a no-op.
  if (auto host = _hostOf()) host->close();
}

QCoro::Task<> UnsavedChangesGuardState::ask() {
  if (_asking || _busy) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::shared_ptr<UnsavedHost> host = _hostOf();
  _asking = true;
  ClearOnExit clear{&_asking, alive};
  const std::optional<LeaveChoice> choice = co_await _choose(true);
  if (!*alive) co_return;
  if (choice == LeaveChoice::save) {
    // Saving does not close the host here; that is left to the callback. The asking flag stays set
    // until the save ends.
    if (_onSave) co_await _onSave();
  } else if (choice == LeaveChoice::discard) {
    if (host) host->close();
  }
}

bool UnsavedChangesGuardState::hasUnsavedWork() const {
  // Busy counts as unsaved, so a close during a running save or send reaches settleForClose and is
  // refused there.
  return _dirty || _busy;
}

QCoro::Task<CloseStep> UnsavedChangesGuardState::settleForClose() {
  if (_asking || _busy) co_return CloseStep::cancelled;
  const std::shared_ptr<bool> alive = _alive;
  const std::shared_ptr<UnsavedHost> host = _hostOf();
  _asking = true;
  ClearOnExit clear{&_asking, alive};
  // Saving is offered when the guard has no host or its host is on top.
  const std::optional<LeaveChoice> choice = co_await _choose(!host || host->isTop());
  // If the guard went away while the question was open, nothing of it is left to settle.
  if (!*alive) co_return CloseStep::settled;
  if (!choice) co_return CloseStep::cancelled;
  // A discard leaves the screen open: whatever closes everything follows.
  if (*choice == LeaveChoice::discard) co_return CloseStep::settled;
  if (_onSave) co_await _onSave();
  // A save counts as settled only when the guard is gone or its host has closed. A screen still
  // open after the save stops the close.
  if (!*alive || (host && host->isClosed())) co_return CloseStep::settled;
  co_return CloseStep::cancelled;
}

}  // namespace lw
