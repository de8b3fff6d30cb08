#include "app/screens/spool/outbox_screen.h"

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

OutboxScreen::OutboxScreen(SpoolScreenInputs inputs, qint64 serverId, QWidget* parent)
    : SpoolListPage(std::move(inputs), parent), _serverId(serverId) {
  setObjectName(QStringLiteral("outboxScreen"));
  setTitle(l10n().outboxTitle());
  load();
}

void OutboxScreen::startLoad(int generation) {
  detach(loadRows(generation), QStringLiteral("outbox screen load"));
}

StripedTwoLineRowData OutboxScreen::rowData(const SpoolEntry& entry) const {
  StripedTwoLineRowData data;
  data.title = spoolRowTitle(entry);
  data.monospaceTitle = true;
  data.subtitleParts =
      outboxSubtitle(l10n(), entry, [this](const QDateTime& t) { return rowDate(t); });
  data.leadingIcon = spoolRowIcon(outboxIcon(entry));
  data.trailingIcon = appIcon(AppIcon::remove);
  data.trailingTooltip = l10n().commonRemove();
  return data;
}

QCoro::Task<> OutboxScreen::loadRows(int generation) {
  QPointer<OutboxScreen> self(this);
  std::optional<QList<SpoolEntry>> loaded;
  std::exception_ptr failure;
  try {
    if (!inputs().spool) throw StateError(QStringLiteral("The spool is not available"));
    loaded = co_await loadOutbox(*inputs().spool, _serverId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !current(generation)) co_return;
  if (failure) {
    _rows.clear();
    showError(generation, exceptionText(failure));
    co_return;
  }
  _rows = std::move(*loaded);
  QList<StripedTwoLineRowData> data;
  for (const SpoolEntry& entry : _rows) data.append(rowData(entry));
  showRows(generation, std::move(data), l10n().outboxEmpty());
}

void OutboxScreen::requestRemove(int row) {
  if (row < 0 || row >= _rows.size()) return;
  detach(removeAfterConfirm(_rows[row]), QStringLiteral("outbox removal"));
}

QCoro::Task<> OutboxScreen::removeAfterConfirm(SpoolEntry entry) {
  QPointer<OutboxScreen> self(this);
  const RemovalQuestion q = outboxRemovalQuestion(l10n(), entry);
  const bool yes = co_await confirm(this, q.confirmLabel, q.title, {.body = q.body});
  if (!self || !yes) co_return;
  co_await remove(std::move(entry));
}

QCoro::Task<> OutboxScreen::remove(SpoolEntry entry) {
  QPointer<OutboxScreen> self(this);
  SpoolRepository* spool = inputs().spool;
  const SpoolFiles files = inputs().files;
  const auto outboxChanged = inputs().outboxChanged;
  const std::optional<QString> root = spoolRoot();
  const AppLocalizations& texts = l10n();
  const qint64 serverId = _serverId;
  if (!spool) co_return;
  if (inputs().exchangeRunning && inputs().exchangeRunning(serverId)) {
    // The exchange may be sending these very files: nothing is removed meanwhile.
    notify(texts.commonError(texts.keepAliveTitle()));
    co_return;
  }
  // Runs to its end even when the screen closes meanwhile.
  std::optional<QString> error;
  std::exception_ptr failure;
  try {
    const SpoolRemovalPlan plan = co_await planOutboxRemoval(*spool, entry, root);
    error = co_await runRemovalPlan(*spool, plan, files);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) error = exceptionText(failure);
  // Counters elsewhere read again, whether or not this screen is still there (a failed removal
  // may have taken some of a netmail's entries).
  if (outboxChanged) outboxChanged(serverId);
  if (!self) co_return;
  reload();
  notify(error ? texts.commonError(*error) : texts.outboxRemovedSnack(entry.filename()));
}

}  // namespace lw
