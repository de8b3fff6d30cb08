// The shell selection: which server, group and message the desktop main window shows, its stored
// form under "desktop_shell_selection", and the notifier through which the folder pane and the
// shell's commands change it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/providers/provider_registry.h"

namespace lw {

// A message the reader is to open. Every request gets a new `seq`, so asking again for the
// message already open is a new target and opens it again.
struct ReaderTarget {
  qint64 mid = 0;
  qint64 seq = 0;

  bool operator==(const ReaderTarget&) const = default;
  // "ReaderTarget(42 #5)".
  QString toString() const;
};

struct ShellSelection {
  std::optional<qint64> sid;
  std::optional<qint64> gid;
  std::optional<ReaderTarget> target;

  bool operator==(const ShellSelection&) const = default;
  ShellSelection copyWith(std::optional<ReaderTarget> newTarget) const {
    return {sid, gid, newTarget};
  }
  // "ShellSelection(3/17 → ReaderTarget(42 #5))", absent values as null.
  QString toString() const;

  // {"sid":…,"gid":…,"mid":…}, each an integer or null.
  static QString encodeStored(std::optional<qint64> sid, std::optional<qint64> gid,
                              std::optional<qint64> mid);
  // Forgiving: a missing, malformed or non-object text gives the empty selection, a field of the
  // wrong kind is dropped; a stored "mid" becomes a target with seq 0.
  static ShellSelection decodeStored(const std::optional<QString>& text);
};

// Holds the published selection.
//
// States: idle, or leaving (a leave of the current group is in progress: `_pendingLeave` set).
// - selectGroup to another group and selectServer start a leave (or join the one in progress),
//   then publish unless a newer select request started meanwhile.
// - seed and clear publish at once in either state and start no leave.
// Invariants:
//  1. `_generation` and `_nextSeq` only grow.
//  2. At most one call of the leave guard runs at a time; concurrent requests share it.
//  3. A select request publishes only while its generation is the newest.
class ShellSelectionNotifier : public Notifier<ShellSelection> {
 public:
  // Lets the reader finish with the group it shows before another is published.
  using LeaveGuard = std::function<QCoro::Task<>()>;

  ShellSelectionNotifier() = default;
  ~ShellSelectionNotifier() override;

  // The empty selection.
  ShellSelection build() override { return {}; }
  const ShellSelection& value() const { return state(); }

  const LeaveGuard& leaveGuard() const { return _leaveGuard; }
  void setLeaveGuard(LeaveGuard guard) { _leaveGuard = std::move(guard); }

  // Publishes at once; a target gets a fresh seq.
  void seed(ShellSelection selection);
  // Selects a group (and, with `message`, a message to open). Leaving another group waits for the
  // leave guard; a failed leave fails the call and publishes nothing.
  QCoro::Task<> selectGroup(qint64 sid, qint64 gid, std::optional<qint64> message = std::nullopt);
  // Selects a server without a group.
  QCoro::Task<> selectServer(qint64 sid);
  // Publishes the empty selection at once.
  void clear();

 private:
  struct PendingLeave;

  QCoro::Task<> leave();
  QCoro::Task<> runLeave(std::shared_ptr<PendingLeave> pending);
  void publish(ShellSelection selection);
  ReaderTarget nextTarget(qint64 mid) { return {mid, ++_nextSeq}; }

  LeaveGuard _leaveGuard;
  qint64 _nextSeq = 0;
  qint64 _generation = 0;
  std::shared_ptr<PendingLeave> _pendingLeave;
  // Cleared when the notifier goes, so a leave finishing later touches nothing of it.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// "shellSelection".
extern const NotifierProvider<ShellSelectionNotifier> shellSelectionProvider;

}  // namespace lw
