/*
 * Joins the widget-free deletion flow to dialogs and message areas: one coroutine puts the
 * question, the other deletes and routes the messages. The second asks nothing, so a caller awaits
 * the first and goes on only when it gives true.
 */
#include "app/screens/groups/group_delete_dialogs.h"

#include <QPointer>
#include <QWidget>

#include "app/desktop/desktop_dialog.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/snack_bar_host.h"

namespace lw {

QCoro::Task<bool> confirmDeleteGroups(QWidget* context, ProviderContainer& scope, QStringList names,
                                      bool canAreafix, bool unsubscribeFirst) {
  const GroupDeleteQuestion q =
      groupDeleteQuestion(uiTexts(scope), names, canAreafix, unsubscribeFirst);
  // The task is named first, so the temporary options are not part of the co_await expression.
  auto asking = confirm(context, q.confirmLabel, q.title, {.body = q.body, .destructive = true});
  co_return co_await asking;
}

QCoro::Task<GroupDeleteReport> deleteGroupsConfirmed(QWidget* context, ProviderContainer& scope,
                                                     QList<Group> groups,
                                                     GroupDeleteOptions options) {
  // Everything the flow needs is read before it first waits.
  const AppLocalizations& texts = uiTexts(scope);
  GroupDeleteServices services = groupDeleteServicesOf(scope, options.unsubscribeFirst);
  QPointer<SnackBarHost> bar = InDesktopDialog::messengerForPop(context);
  QPointer<QWidget> from = context;
  NoticeSink notice = scope.read(noticeProvider);
  // The message area comes first, then the notice sink while the asking widget lives; with
  // neither, the text is dropped.
  auto show = [bar, from, notice](const QString& text) {
    if (bar) {
      bar->showMessage(text);
    } else if (from && notice) {
      notice(from, text);
    }
  };
  auto deleting = runGroupDeletion(std::move(services), texts, std::move(groups), options, show);
  co_return co_await deleting;
}

}  // namespace lw
