/*
 * Publishes the docked composer through a provider, and lets each host compare its own dock id
 * with the published one to learn whether its composer is still there.
 */
#include "backend/desktop/docked_compose.h"

#include "backend/providers/provider_registry_impl.h"

namespace lw {

const NotifierProvider<DockedComposeNotifier> dockedComposeProvider{
    QStringLiteral("dockedCompose"), [] { return std::make_unique<DockedComposeNotifier>(); }};

const NotifierProvider<ShellForegroundNotifier> shellForegroundProvider{
    QStringLiteral("shellForeground"), [] { return std::make_unique<ShellForegroundNotifier>(); }};

namespace docked_compose_detail {

int serial = 0;
bool busy = false;

struct ClearBusy {
  ~ClearBusy() { busy = false; }
};

}  // namespace docked_compose_detail

using namespace docked_compose_detail;

int dockSerial() {
  return serial;
}

bool dockBusy() {
  return busy;
}

QCoro::Task<> dockComposer(ProviderContainer& container, ComposeArgs args) {
  if (busy) co_return;
  busy = true;
  // Declared after the busy check, so a dropped call leaves the running docking's flag alone. From
  // here on, a refused settle or an exception clears it too.
  ClearBusy clear;
  if (container.read(dockedComposeProvider)) {
    const bool settled = co_await settleUnsavedWorkForClose();
    if (!settled) co_return;
  }
  ++serial;
  container.notifier<DockedComposeNotifier>(dockedComposeProvider)
      .set(DockedCompose{std::move(args), serial});
}

bool DockUnsavedHost::isClosed() const {
  const auto docked = _container.read(dockedComposeProvider);
  return !docked || docked->dockId != _dockId;
}

void DockUnsavedHost::close() {
  // Keeps an outdated host from removing its successor: host 1 does nothing once id 2 is docked.
  if (isClosed()) return;
  _container.notifier<DockedComposeNotifier>(dockedComposeProvider).set(std::nullopt);
}

}  // namespace lw
