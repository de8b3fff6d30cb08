/*
 * Keeps which server, group and message the shell has selected, and converts the selection to and
 * from JSON text. A change that leaves a group first awaits the leave guard, then publishes unless
 * a newer request or the notifier's destruction has overtaken it. Overlapping changes share one
 * guard run through _pendingLeave, and _generation marks the latest as the one that publishes. A
 * guard that throws fails the waiting changes, so they publish nothing.
 */
#include "backend/desktop/shell_selection.h"

#include <vector>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"

namespace lw {

namespace shell_selection_detail {

QString orNull(const std::optional<qint64>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}

Json jsonOrNull(const std::optional<qint64>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Gives none for a missing key, null, a string or a fraction such as 1.5, so one bad field does
// not discard the others.
std::optional<qint64> integerOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<qint64>();
}

}  // namespace shell_selection_detail

using namespace shell_selection_detail;

QString ReaderTarget::toString() const {
  return QStringLiteral("ReaderTarget(") + QString::number(mid) + QStringLiteral(" #") +
         QString::number(seq) + u')';
}

QString ShellSelection::toString() const {
  return QStringLiteral("ShellSelection(") + orNull(sid) + u'/' + orNull(gid) +
         QStringLiteral(" → ") + (target ? target->toString() : QStringLiteral("null")) + u')';
}

QString ShellSelection::encodeStored(std::optional<qint64> sid, std::optional<qint64> gid,
                                     std::optional<qint64> mid) {
  Json o = Json::object();
  o["sid"] = jsonOrNull(sid);
  o["gid"] = jsonOrNull(gid);
  o["mid"] = jsonOrNull(mid);
  return writeJson(o);
}

ShellSelection ShellSelection::decodeStored(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  Json json;
  try {
    json = parseJson(*text);
  } catch (const FormatError&) {
    return {};
  }
  if (!json.is_object()) return {};
  ShellSelection s;
  s.sid = integerOf(json, "sid");
  s.gid = integerOf(json, "gid");
  // The stored text holds no sequence number; 0 fills the place until seed replaces the target
  // through nextTarget.
  if (auto mid = integerOf(json, "mid")) s.target = ReaderTarget{*mid, 0};
  return s;
}

struct ShellSelectionNotifier::PendingLeave {
  std::vector<Completer<>> waiters;
};

// Suspended coroutines hold their own copy of this flag and read it before touching members again.
ShellSelectionNotifier::~ShellSelectionNotifier() {
  *_alive = false;
}

void ShellSelectionNotifier::publish(ShellSelection selection) {
  setState(std::move(selection));
}

void ShellSelectionNotifier::seed(ShellSelection selection) {
  if (selection.target) selection.target = nextTarget(selection.target->mid);
  publish(std::move(selection));
}

void ShellSelectionNotifier::clear() {
  publish({});
}

QCoro::Task<> ShellSelectionNotifier::selectGroup(qint64 sid, qint64 gid,
                                                  std::optional<qint64> message) {
  const auto alive = _alive;
  const bool changedGroup = state().gid != gid;
  const qint64 generation = ++_generation;
  if (changedGroup) {
    co_await leave();
    // The flag is tested first, since _generation may belong to a destroyed object. If calls 1 and
    // 2 overlap, call 1 finds 2 here and stops, while call 2 publishes.
    if (!*alive || _generation != generation) co_return;
  }
  std::optional<ReaderTarget> target;
  if (message) {
    target = nextTarget(*message);
  } else if (!changedGroup) {
    // Selecting the current group again without a message keeps the open one; a new group starts
    // with none.
    target = state().target;
  }
  publish({sid, gid, target});
}

QCoro::Task<> ShellSelectionNotifier::selectServer(qint64 sid) {
  if (state().sid == sid && !state().gid) co_return;
  const auto alive = _alive;
  const qint64 generation = ++_generation;
  co_await leave();
  if (!*alive || _generation != generation) co_return;
  publish({sid, std::nullopt, std::nullopt});
}

QCoro::Task<> ShellSelectionNotifier::leave() {
  if (!_leaveGuard || !state().gid) co_return;
  Completer<> mine;
  auto done = mine.task();
  const bool start = !_pendingLeave;
  if (start) _pendingLeave = std::make_shared<PendingLeave>();
  // Joined before the guard runs, so a guard that completes at once still settles this waiter.
  _pendingLeave->waiters.push_back(mine);
  if (start) detach(runLeave(_pendingLeave), QStringLiteral("shell selection leave"));
  co_await done;
}

QCoro::Task<> ShellSelectionNotifier::runLeave(std::shared_ptr<PendingLeave> pending) {
  const auto alive = _alive;
  // The local copy keeps the guard alive while it is suspended, even if the member is replaced or
  // destroyed.
  const LeaveGuard guard = _leaveGuard;
  std::exception_ptr error;
  try {
    co_await guard();
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared before the waiters settle, so one that resumes at once and leaves again starts a new
  // guard run instead of joining a finished one.
  if (*alive && _pendingLeave == pending) _pendingLeave.reset();
  for (auto& waiter : pending->waiters) {
    if (error) {
      waiter.fail(error);
    } else {
      waiter.complete();
    }
  }
}

const NotifierProvider<ShellSelectionNotifier> shellSelectionProvider{
    QStringLiteral("shellSelection"), [] { return std::make_unique<ShellSelectionNotifier>(); }};

}  // namespace lw
