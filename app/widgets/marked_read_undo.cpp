/*
 * Shows a message with an Undo action whose callback starts a detached coroutine that sets the
 * same ids back to unread. The callback holds its own copies of the id list and the repository
 * pointer, so a later undo needs neither the context widget nor the scope.
 */
#include "app/widgets/marked_read_undo.h"

#include "app/providers/ui_providers.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace marked_read_undo_detail {

QCoro::Task<> markUnreadAgain(QList<qint64> ids, std::shared_ptr<MessageRepository> messages) {
  try {
    co_await messages->markRead(std::move(ids), false);
  } catch (...) {
    // The task runs detached with no caller to receive an exception, so a failure is recorded
    // here.
    DiagnosticsLog::record(QStringLiteral("undo mark read — ") +
                           exceptionText(std::current_exception()));
  }
}

}  // namespace marked_read_undo_detail
}  // namespace

void showMarkedReadUndo(QWidget* context, ProviderContainer& scope, QList<qint64> ids,
                        std::shared_ptr<MessageRepository> messages) {
  SnackBarHost* host = SnackBarHost::of(context);
  if (!host || !messages) return;
  const AppLocalizations& t = uiTexts(scope);
  host->dismiss();
  host->showMessage(t.messagesMarkedAllRead(ids.size()), t.commonUndo(), [ids, messages] {
    detach(marked_read_undo_detail::markUnreadAgain(ids, messages), QStringLiteral("undo"));
  });
}

}  // namespace lw
