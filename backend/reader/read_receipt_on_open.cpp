/*
 * Takes a freshly opened message through a chain of checks that ends at the first one that fails,
 * the cheap local ones before the awaited look-ups. The ledger lets a message through once, then
 * its group, server and pending request decide whether to answer, decline or stay silent.
 */
#include "backend/reader/read_receipt_on_open.h"

#include "backend/l10n/app_localizations.h"

namespace lw {

bool ReadConfirmationLedger::claim(qint64 messageId) {
  if (_handled.contains(messageId)) return false;
  _handled.insert(messageId);
  return true;
}

ReadConfirmationLedger& readConfirmationLedger() {
  static ReadConfirmationLedger ledger;
  return ledger;
}

QCoro::Task<> maybeConfirmRead(ReadConfirmationLedger& ledger, const AppLocalizations& texts,
                               std::optional<ReadConfirmationServices> services,
                               ReadConfirmationScreen screen, MessageSummary message) {
  if (!services) co_return;
  // The id is claimed before the first co_await, so a second opening finds it taken while this run
  // is suspended. No later exit gives it back.
  if (!ledger.claim(message.id())) co_return;
  const std::optional<Group> group = co_await services->group(message.groupId());
  if (!group || group->kind() != GroupKind::netmail) co_return;
  const std::optional<ServerConfig> server = co_await services->server(group->serverId());
  if (!server || server->kind() != ServerKind::ftn) co_return;
  const ReadConfirmationMode mode = server->readConfirmations();
  if (mode == ReadConfirmationMode::never) co_return;
  const qint64 serverId = server->id();
  const bool pending = co_await services->pending(serverId, message.id());
  // The reader may have gone during the awaits; an empty mounted counts as still there.
  if (!pending || (screen.mounted && !screen.mounted())) co_return;
  if (mode == ReadConfirmationMode::ask) {
    if (!screen.ask) co_return;
    const QString title = texts.readConfirmationDialogTitle();
    const QString body = texts.readConfirmationDialogBody(message.from().name());
    auto asking = screen.ask(title, body);
    const std::optional<ReadConfirmationAnswer> choice = co_await asking;
    if (choice == ReadConfirmationAnswer::never) {
      co_await services->decline(serverId, message.id());
      co_return;
    }
    // A closed dialog and notNow both end here, with neither answer nor decline called.
    if (choice != ReadConfirmationAnswer::send) co_return;
  }
  const bool queued = co_await services->answer(serverId, message.id());
  if (queued && screen.snack) screen.snack(texts.readConfirmationQueuedSnack());
}

}  // namespace lw
