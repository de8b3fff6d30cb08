/*
 * Two small widgets that mirror the sync state held by providers. The button only hands a request
 * to the sync engine; it does not switch itself to busy, but waits for the busy servers to be
 * reported and then gives its place to the progress ring. The title rebuilds its name and status
 * line from the current provider values whenever one of them changes.
 */
#include "app/widgets/sync_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/server_sync_status_provider.h"
#include "backend/sync/sync_status_texts.h"
#include "core/runtime/async.h"

namespace lw {

SyncButton::SyncButton(ProviderContainer& scope, std::optional<qint64> serverId, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _serverId(serverId),
      _watch(new WidgetWatch(this, scope)),
      _button(new QToolButton(this)),
      _ring(new QProgressBar(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _button->setObjectName(QStringLiteral("syncButton"));
  _button->setIcon(themeIcon(QStringLiteral("mail-send-receive")));
  _button->setAutoRaise(true);
  _ring->setObjectName(QStringLiteral("syncProgress"));
  // An empty range makes the bar an endless busy indicator, since no progress figure is known
  // here.
  _ring->setRange(0, 0);
  _ring->setTextVisible(false);
  _ring->setFixedSize(18, 18);
  _ring->hide();
  _watch->follow<QString>(uiLocaleProvider, [this](const QString&) {
    const AppLocalizations& t = uiTexts(_scope);
    const QString tip = _serverId ? t.syncThisServerTooltip() : t.syncAllTooltip();
    _button->setToolTip(tip);
    // The button shows only an icon and the ring no text, so the tooltip also serves as the name
    // that assistive clients read.
    _button->setAccessibleName(tip);
    _ring->setAccessibleName(tip);
  });
  layout->addWidget(_button);
  layout->addWidget(_ring);
  connect(_button, &QToolButton::clicked, this, [this] {
    // The engine is read at the time of the click, not kept from construction.
    const std::shared_ptr<SyncEngine> engine = _scope.read(syncEngineProvider);
    if (!engine || _busy) return;
    if (_serverId)
      detach(engine->enqueue(*_serverId), QStringLiteral("sync server"));
    else
      detach(engine->enqueueAll(), QStringLiteral("sync all"));
  });
  // Without an engine there is nothing to start: the whole widget hides and the busy servers are
  // not followed.
  if (!_scope.read(syncEngineProvider)) {
    setVisible(false);
    return;
  }
  _watch->follow<AsyncValue<BusyServers>>(
      busyServersProvider, [this](const AsyncValue<BusyServers>& busy) {
        const BusyServers* now = busy.valueOrNull();
        // While there is no value, the button counts as idle and stays usable.
        if (!now) return setBusy(false);
        // With servers 3 and 7 busy, the button of server 7 shows the ring and that of server 5
        // does not; a button for all servers shows it as soon as one server is busy.
        setBusy(_serverId ? now->contains(*_serverId) : !now->isEmpty());
      });
}

// Exactly one of button and ring is shown, and the click handler checks the same flag.
void SyncButton::setBusy(bool busy) {
  _busy = busy;
  _button->setVisible(!busy);
  _ring->setVisible(busy);
}

ServerStatusTitle::ServerStatusTitle(ProviderContainer& scope, qint64 serverId, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _serverId(serverId),
      _watch(new WidgetWatch(this, scope)),
      _name(new QLabel(this)),
      _status(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QFont bold = _name->font();
  bold.setBold(true);
  _name->setFont(bold);
  _name->setObjectName(QStringLiteral("serverTitle"));
  _status->setObjectName(QStringLiteral("serverStatusLine"));
  _status->setFont(atLeastReadable(QFont(_status->font())));
  layout->addWidget(_name);
  layout->addWidget(_status);
  // The callbacks ignore the value passed to them, because the status line depends on all three
  // sources together; refresh() reads each one again.
  _watch->watch<std::optional<ServerConfig>>(serverConfigProvider(serverId),
                                             [this](const auto&) { refresh(); });
  _watch->watch<ServerSyncStatus>(serverSyncStatusProvider(serverId),
                                  [this](const ServerSyncStatus&) { refresh(); });
  _watch->watch<DateStamps>(dateStampsProvider, [this](const DateStamps&) { refresh(); });
  refresh();
}

void ServerStatusTitle::refresh() {
  // Without a configuration the name is empty and the status line is built without a server kind.
  const std::optional<ServerConfig> config = _watch->read(serverConfigProvider(_serverId));
  _name->setText(config ? config->name() : QString());
  const std::optional<QString> line =
      syncStatusLine(uiTexts(_scope), _watch->read(serverSyncStatusProvider(_serverId)),
                     config ? std::optional<ServerKind>(config->kind()) : std::nullopt,
                     _watch->read(dateStampsProvider));
  _status->setText(line.value_or(QString()));
  // A hidden label takes no room in the layout, so without a status the name stands alone.
  _status->setVisible(line.has_value());
}

}  // namespace lw
