// The composer docked inside the desktop shell: which one is docked, whether the shell is in
// front, the docking that replaces the docked composer once its unsaved work is settled, and the
// host through which a docked composer closes itself.
//
// Process-wide state: the dock serial (the last dock id handed out) and the busy flag of a
// docking under way.
// Invariants:
//   1. At most one composer is docked; each docking gets a dock id one above the last.
//   2. While a docking runs (it may wait for the user's answers), another one is dropped.
//   3. The busy flag is cleared however the docking ends.
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/compose/unsaved_work.h"
#include "backend/providers/provider_registry.h"
#include "core/model/records.h"

namespace lw {

// A file to attach as soon as the composer opens.
struct ComposeAttachment {
  QString path;
  QString name;
  bool operator==(const ComposeAttachment&) const = default;
};

// What the composer route and a docked composer are given.
struct ComposeArgs {
  Draft draft;
  std::optional<ComposeAttachment> attach;
};

struct DockedCompose {
  ComposeArgs args;
  // Compared only for equality.
  int dockId = 0;
};

class DockedComposeNotifier : public Notifier<std::optional<DockedCompose>> {
 public:
  std::optional<DockedCompose> build() override { return std::nullopt; }
  void set(std::optional<DockedCompose> docked) { setState(std::move(docked)); }
};

class ShellForegroundNotifier : public Notifier<bool> {
 public:
  bool build() override { return false; }
  void set(bool foreground) { setState(foreground); }
};

// "dockedCompose": the docked composer, none at first.
extern const NotifierProvider<DockedComposeNotifier> dockedComposeProvider;
// "shellForeground": the shell is shown and no other route covers it.
extern const NotifierProvider<ShellForegroundNotifier> shellForegroundProvider;

// Docks a composer for `args`, settling the unsaved work first when one is docked already; a
// cancelled settle keeps the docked one. Dropped while another docking runs.
QCoro::Task<> dockComposer(ProviderContainer& container, ComposeArgs args);
// The last dock id handed out, and whether a docking runs now.
int dockSerial();
bool dockBusy();

// The unsaved-work host of one docked composer: closed once another composer (or none) is
// docked; always on top.
class DockUnsavedHost final : public UnsavedHost {
 public:
  DockUnsavedHost(ProviderContainer& container, int dockId)
      : _container(container), _dockId(dockId) {}
  int dockId() const { return _dockId; }
  bool isClosed() const override;
  bool isTop() const override { return true; }
  void close() override;

 private:
  ProviderContainer& _container;
  int _dockId;
};

}  // namespace lw
