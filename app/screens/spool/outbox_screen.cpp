/*
 * Lists the entries queued for one server and removes those the user chooses. Each time
 * outboxEntriesProvider delivers a list, the files of quarantined entries are read into _posts and
 * then the model takes the records, so role() finds the parsed posts in memory. Removal copies the
 * chosen entries, asks once, and then plans and runs one removal after another in a detached
 * coroutine. After the question that coroutine works from local copies and touches the screen
 * again only if it still exists.
 */
#include "app/screens/spool/outbox_screen.h"

#include <QSet>

#include "app/widgets/confirm_dialog.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/spool/spool_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace outbox_screen_detail {

// One question for the entries: a single entry's own, or the count with the unsent body when
// any of them has not gone out yet.
RemovalQuestion questionFor(const AppLocalizations& l10n, const QList<SpoolEntry>& entries) {
  if (entries.size() == 1) return outboxRemovalQuestion(l10n, entries.first());
  // One entry not counted as delivered decides the body for all: four entries with one unsent give
  // the title for 4 and the unsent body.
  const bool unsent = std::any_of(entries.begin(), entries.end(),
                                  [](const SpoolEntry& e) { return !countsAsDelivered(e); });
  return {l10n.commonRemove(), l10n.outboxRemoveManyTitle(entries.size()),
          unsent ? l10n.outboxRemoveUnsentBody() : l10n.outboxRemoveDeliveredBody()};
}

}  // namespace outbox_screen_detail

void OutboxScreen::relabel() {
  setTitle(texts().outboxTitle());
  pane()->setEmpty(texts().outboxEmpty());
}

OutboxScreen::OutboxScreen(ProviderContainer& scope, qint64 serverId, QWidget* parent)
    : SpoolListPage(scope, parent), _serverId(serverId) {
  setObjectName(QStringLiteral("outboxScreen"));
  _model = new RecordListModel<SpoolEntry>(
      [](const SpoolEntry& e) { return e.id(); },
      [this](const SpoolEntry& e, int role) { return this->role(e, role); }, this);
  setModel(_model);
  relabel();
  pane()->follow<QList<SpoolEntry>>(watch(), outboxEntriesProvider(_serverId),
                                    [this](const QList<SpoolEntry>& entries) {
                                      // Before setRecords(), because the view may ask role() as
                                      // soon as the records change, and role() looks in _posts.
                                      readQuarantinedPosts(entries);
                                      _model->setRecords(entries);
                                      return !entries.isEmpty();
                                    });
}

// Starts from an empty map so that entries which left the list or the quarantine leave no post
// behind. Without a spool root, or when a file yields no post, the entry simply shows its ordinary
// title and subtitle.
void OutboxScreen::readQuarantinedPosts(const QList<SpoolEntry>& entries) {
  _posts.clear();
  const std::optional<QString> root = scope().read(spoolRootProvider);
  if (!root) return;
  for (const SpoolEntry& entry : entries) {
    if (entry.status() != SpoolStatus::quarantined) continue;
    if (const auto file = spoolRowFile(*root, entry.serverId(), entry.filename())) {
      if (std::optional<OutboxPost> post = readOutboxPost(*file))
        _posts.insert(entry.id(), std::move(*post));
    }
  }
}

// Null means that no post was read for the entry. The pointer leads into _posts and holds only
// until readQuarantinedPosts() runs again.
const OutboxPost* OutboxScreen::quarantinedPost(const SpoolEntry& entry) const {
  const auto it = _posts.constFind(entry.id());
  return it == _posts.cend() ? nullptr : &*it;
}

QVariant OutboxScreen::role(const SpoolEntry& entry, int role) const {
  const OutboxPost* post = quarantinedPost(entry);
  const RowDateText date = [this](const QDateTime& t) { return dates().row(t); };
  switch (role) {
    case Qt::DisplayRole:
      // A post with an empty subject falls back to the spool title but keeps its quarantine
      // subtitle.
      return post && !post->subject.isEmpty() ? post->subject : spoolRowTitle(entry);
    case StripedRow::kSubtitleRole:
    case Qt::ToolTipRole:
      return joinedSubtitle(post ? outboxQuarantinedPostSubtitle(texts(), entry, *post, date)
                                 : outboxSubtitle(texts(), entry, date));
    case Qt::AccessibleTextRole:
      return this->role(entry, Qt::DisplayRole).toString() + QStringLiteral(", ") +
             this->role(entry, StripedRow::kSubtitleRole).toString();
    case StripedRow::kIconRole:
      return spoolIconRole(outboxIcon(entry));
    case StripedRow::kMonospaceRole:
      // Follows the title's choice above: a post's subject is not monospaced, the spool title is.
      return !post || post->subject.isEmpty();
    default:
      return {};
  }
}

void OutboxScreen::removeRows(const QList<int>& rows) {
  QList<SpoolEntry> chosen;
  for (int row : rows) {
    // Records are copied here because row numbers may mean other entries by the time the question
    // is answered. Numbers outside the model are dropped.
    if (row >= 0 && row < _model->rowCount()) chosen.append(_model->recordAt(row));
  }
  if (chosen.isEmpty()) return;
  detach(removeAfterConfirm(std::move(chosen)), QStringLiteral("outbox removal"));
}

QCoro::Task<> OutboxScreen::removeAfterConfirm(QList<SpoolEntry> entries) {
  QPointer<OutboxScreen> self(this);
  const AppLocalizations& l10n = texts();
  const RemovalQuestion q = outbox_screen_detail::questionFor(l10n, entries);
  ConfirmOptions options;
  options.body = q.body;
  options.destructive = true;
  QCoro::Task<bool> asking = confirm(this, q.confirmLabel, q.title, options);
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  // The container and the server id are taken now, as members cannot be reached once the screen is
  // gone.
  ProviderContainer* providers = &scope();
  const qint64 serverId = _serverId;
  // Read after the answer, since an exchange may have begun while the question was open.
  if (providers->read(exchangeRunningProvider)(serverId)) {
    // The exchange may be sending these very files: nothing is removed meanwhile.
    notify(l10n.commonError(l10n.keepAliveTitle()));
    co_return;
  }
  // Runs to its end even when the screen closes meanwhile; the scope outlives every screen.
  std::optional<QString> error;
  // The waits lie inside the try, so an exception from planning or running ends as error text,
  // just like a failure that runRemovalPlan() returns.
  try {
    const std::shared_ptr<SpoolRepository> spool = providers->read(storageProvider)->spool;
    if (!spool) throw StateError(QStringLiteral("The spool is not available"));
    const std::optional<QString> root = providers->read(spoolRootProvider);
    const SpoolFiles files = providers->read(spoolFilesProvider);
    // In the listed order, each as a single removal would go; an entry that an earlier one's
    // netmail took along is not removed twice.
    QSet<qint64> removed;
    for (const SpoolEntry& entry : entries) {
      // If the plan for entry 7 also covers 8 and 9, those two are skipped when their turn comes.
      if (removed.contains(entry.id())) continue;
      const SpoolRemovalPlan plan = co_await planOutboxRemoval(*spool, entry, root);
      error = co_await runRemovalPlan(*spool, plan, files);
      if (error) break;
      // Noted only after success; a failed plan has already left the loop.
      for (qint64 id : plan.entryIds) removed.insert(id);
    }
  } catch (...) {
    error = exceptionText(std::current_exception());
  }
  // Counters elsewhere read again, whether or not this screen is still there (a failed removal
  // may have taken some of a netmail's entries).
  providers->invalidate(serverOutboxCountProvider(serverId));
  if (!self) co_return;
  reload();
  // An error outranks the success texts. The number is that of the chosen entries, including those
  // an earlier plan took along.
  notify(error                 ? l10n.commonError(*error)
         : entries.size() == 1 ? l10n.outboxRemovedSnack(entries.first().filename())
                               : l10n.outboxRemovedManySnack(entries.size()));
}

}  // namespace lw
