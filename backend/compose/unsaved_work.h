// Unsaved work: every screen with edits that are not stored yet registers here, so that leaving
// it, docking another composer or closing the main window first settles those edits (save,
// discard or cancel through the screen's own question).
//
// States of UnsavedChangesGuardState: idle, asking (its leave question is open or the save it
// started runs). busy is the screen's own flag (saving, sending, attaching).
// Invariants:
//   1. The registry holds exactly the guard states that exist, oldest first.
//   2. One guard never shows two questions: asking blocks a second leave request and a settle.
//   3. While busy, leave requests are ignored and a settle answers cancelled.
//   4. At most one settle run at a time; a second one answers false at once.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/enum_names.h"

namespace lw {

// What settling one piece of unsaved work for a close came to.
enum class CloseStep {
  // Nothing unsaved is left, or its owner took care of it.
  settled,
  // The user or the screen's state refuses the close.
  cancelled,
  // The work passed its edits to another screen, which must be asked in turn.
  handedOn,
};

template <>
struct EnumInfo<CloseStep> {
  static constexpr const char* typeName = "CloseStep";
  static constexpr std::array names{"settled", "cancelled", "handedOn"};
};

class UnsavedWork {
 public:
  virtual ~UnsavedWork() = default;
  virtual bool hasUnsavedWork() const = 0;
  virtual QCoro::Task<CloseStep> settleForClose() = 0;
};

// What a guard closes: a routed page or the docked composer.
class UnsavedHost {
 public:
  virtual ~UnsavedHost() = default;
  // The screen is gone.
  virtual bool isClosed() const = 0;
  // The screen is the foremost view; only then does the question offer saving at a close.
  virtual bool isTop() const = 0;
  virtual void close() = 0;
};

void registerUnsavedWork(UnsavedWork* work);
void unregisterUnsavedWork(UnsavedWork* work);

// Whether any registered work has changes (or is busy).
bool hasUnsavedWork();

// Asks every registered work with changes, newest first and each once, to settle. False as soon
// as one is cancelled, and at once while another run is under way; after a work hands on, waits
// for up to two frames before the next scan. True when nothing unsettled is left.
QCoro::Task<bool> settleUnsavedWorkForClose();
// The same for the works `within` picks (the screens that closing one window would take with
// it); the others are neither asked nor waited for.
QCoro::Task<bool> settleUnsavedWorkForClose(std::function<bool(const UnsavedWork*)> within);

// One wait for the end of a frame, at most 500 ms; the default waits for the next turn of the
// event loop, where pending paints and layouts run. Tests put their own in place (none restores
// the default).
using FrameWait = std::function<QCoro::Task<>()>;
void setUnsavedWorkFrameWait(FrameWait wait);

enum class LeaveChoice { discard, save };

// The state of one unsaved-changes guard, without its widgets: the question comes from `choose`
// (none = cancel), the host from `hostOf`.
class UnsavedChangesGuardState : public UnsavedWork {
 public:
  using Choose = std::function<QCoro::Task<std::optional<LeaveChoice>>(bool offerSave)>;
  using HostOf = std::function<std::shared_ptr<UnsavedHost>()>;
  using Save = std::function<QCoro::Task<>()>;

  UnsavedChangesGuardState(Choose choose, HostOf hostOf, Save onSave);
  ~UnsavedChangesGuardState() override;
  UnsavedChangesGuardState(const UnsavedChangesGuardState&) = delete;
  UnsavedChangesGuardState& operator=(const UnsavedChangesGuardState&) = delete;

  bool dirty() const { return _dirty; }
  bool busy() const { return _busy; }
  bool asking() const { return _asking; }
  void setDirty(bool dirty) { _dirty = dirty; }
  void setBusy(bool busy) { _busy = busy; }
  void setOnSave(Save onSave) { _onSave = std::move(onSave); }

  // A pop of the guarded page goes through only while not dirty; a refused one asks.
  bool allowsPop() const { return !_dirty; }
  // Leaving on request: ignored while asking or busy; asks when dirty, else closes the host.
  QCoro::Task<> requestLeave();
  // The leave question (save offered); discard closes the host, save runs onSave.
  QCoro::Task<> ask();

  bool hasUnsavedWork() const override;
  QCoro::Task<CloseStep> settleForClose() override;

 private:
  Choose _choose;
  HostOf _hostOf;
  Save _onSave;
  bool _dirty = false;
  bool _busy = false;
  bool _asking = false;
  // Cleared at destruction; a coroutine holding a copy knows the guard went away.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
