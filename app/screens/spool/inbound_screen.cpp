/*
 * Lists the spool entries received from one server and lets the user open, save or remove them, or
 * choose one when an InboundPick is given. Rows arrive from inboundRowsProvider through the pane's
 * follow callback, pass through present() into the model, and are turned into texts and icons by
 * role(). Commands get row numbers, check them against the model and go on with copies of the
 * records, because the list can change during a wait. Saving and removing run as detached
 * coroutines that hold a QPointer to the screen, to learn whether it still exists before
 * reporting.
 */
#include "app/screens/spool/inbound_screen.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/spool/spool_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace inbound_screen_detail {

// One question for the rows: a single row's own, or the count with the pending body when any
// of them is still waiting to be tossed.
RemovalQuestion questionFor(const AppLocalizations& l10n, const QList<InboundRow>& rows) {
  if (rows.size() == 1) return inboundRemovalQuestion(l10n, rows.first().entry);
  // One waiting row decides the body for all: three rows with one still received give the title
  // for 3 and the pending body. Both callers pass at least one row.
  const bool pending = std::any_of(rows.begin(), rows.end(), [](const InboundRow& r) {
    return r.entry.status() == SpoolStatus::received;
  });
  return {l10n.commonRemove(), l10n.outboxRemoveManyTitle(rows.size()),
          pending ? l10n.inboundRemovePendingBody() : l10n.inboundRemoveKeptBody()};
}

}  // namespace inbound_screen_detail

// Only Done is connected here. The caller finds the other two buttons by object name and connects
// them, so those names must stay in step with showDetails().
QDialog* buildInboundDetailsDialog(QWidget* parent, const AppLocalizations& l10n,
                                   const InboundRow& row, const RowDateText& date) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("inboundDetailsDialog"));
  dialog->setWindowTitle(spoolRowTitle(row.entry));
  auto* layout = new QVBoxLayout(dialog);
  const QStringList lines = inboundDetailLines(l10n, row, date);
  auto* text = new QPlainTextEdit(lines.join(u'\n'), dialog);
  text->setObjectName(QStringLiteral("detailsText"));
  text->setReadOnly(true);
  // Set after setReadOnly(), which chooses interaction flags of its own and would replace these.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setAccessibleName(spoolRowTitle(row.entry));
  text->setTabChangesFocus(true);
  const QFontMetrics fm(text->font());
  // Two spare lines, capped at 16: 5 lines ask for the height of 7, while 20 lines ask for 16 and
  // scroll.
  text->setMinimumSize(fm.averageCharWidth() * 48,
                       fm.lineSpacing() * int(std::min<qsizetype>(lines.size() + 2, 16)));
  layout->addWidget(text, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* remove =
      new QPushButton(appIcon(AppIcon::remove), withMnemonic(l10n.commonRemove()), dialog);
  remove->setObjectName(QStringLiteral("detailsRemove"));
  auto* save = new QPushButton(appIcon(AppIcon::save), withMnemonic(l10n.inboundSave()), dialog);
  save->setObjectName(QStringLiteral("detailsSave"));
  save->setEnabled(row.onDisk);
  auto* done = new QPushButton(withMnemonic(l10n.commonDone()), dialog);
  done->setObjectName(QStringLiteral("detailsDone"));
  // Without this a focused Remove or Save would take Enter; now Enter stays with Done.
  for (QPushButton* b : {remove, save}) b->setAutoDefault(false);
  done->setDefault(true);
  for (QPushButton* b : {remove, save, done}) buttons->addWidget(b);
  layout->addLayout(buttons);
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

// Runs from the constructor once the mode's action exists, and again after each language change.
// Only one of _link and _save is set, hence the null checks.
void InboundScreen::relabel() {
  setTitle(_pick ? texts().filesPickTitle() : texts().filesTitle());
  if (_link) {
    _link->setText(withMnemonic(texts().attachmentLink()));
    // addRowAction() named the button while the action still had no text, so the accessible name
    // is filled in here, without a mnemonic mark.
    if (QToolButton* b = buttonOf(_link)) b->setAccessibleName(texts().attachmentLink());
  }
  if (_save) {
    _save->setText(withMnemonic(texts().inboundSave()));
    if (QToolButton* b = buttonOf(_save)) b->setAccessibleName(texts().inboundSave());
  }
  pane()->setEmpty(_pick ? texts().attachmentNoFiles() : texts().inboundEmpty());
}

// The order counts: the action must exist before relabel() can label it, and the model must be in
// place before the rows are followed, since the callback writes into it.
InboundScreen::InboundScreen(ProviderContainer& scope, qint64 serverId,
                             std::optional<InboundPick> pick, QWidget* parent)
    : SpoolListPage(scope, parent), _serverId(serverId), _pick(std::move(pick)) {
  setObjectName(QStringLiteral("inboundScreen"));
  // The entry id is the key by which a row is found again after a reload has given it another
  // number.
  _model = new RecordListModel<InboundRow>(
      [](const InboundRow& r) { return r.entry.id(); },
      [this](const InboundRow& r, int role) { return this->role(r, role); }, this);
  setModel(_model);

  if (_pick) {
    // The picker removes nothing: its one command links the row.
    removeAction()->setVisible(false);
    // A QToolButton does not take over the visibility of its default action, so the button is
    // hidden separately.
    if (QToolButton* b = buttonOf(removeAction())) b->hide();
    _link = new QAction(appIcon(AppIcon::link), QString(), this);
    _link->setObjectName(QStringLiteral("linkAction"));
    connect(_link, &QAction::triggered, this, [this] {
      const QList<int> rows = list()->selectedRows();
      if (!rows.isEmpty()) this->pick(rows.first());
    });
    addRowAction(_link);
  } else {
    _save = new QAction(appIcon(AppIcon::save), QString(), this);
    _save->setObjectName(QStringLiteral("saveAction"));
    _save->setShortcut(QKeySequence::Save);
    connect(_save, &QAction::triggered, this, [this] {
      const QList<int> rows = list()->selectedRows();
      if (!rows.isEmpty()) save(rows.first());
    });
    addRowAction(_save);
  }
  relabel();
  pane()->follow<QList<InboundRow>>(watch(), inboundRowsProvider(_serverId),
                                    [this](const QList<InboundRow>& rows) {
                                      present(rows);
                                      // Counts the model's rows, not the delivered ones: a picker
                                      // may filter out everything that arrived.
                                      return _model->rowCount() > 0;
                                    });
}

QVariant InboundScreen::role(const InboundRow& row, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return spoolRowTitle(row.entry);
    case StripedRow::kSubtitleRole:
    case Qt::ToolTipRole: {
      // Dates are formatted when the view asks, so refreshing the rows is enough after dates()
      // changes.
      const RowDateText date = [this](const QDateTime& t) { return dates().row(t); };
      return joinedSubtitle(_pick ? inboundPickerSubtitle(texts(), row, date)
                                  : inboundBrowseSubtitle(texts(), row, date));
    }
    case Qt::AccessibleTextRole:
      return spoolRowTitle(row.entry) + QStringLiteral(", ") +
             this->role(row, StripedRow::kSubtitleRole).toString();
    case StripedRow::kIconRole:
      return spoolIconRole(inboundIcon(row.entry));
    case StripedRow::kMonospaceRole:
      return true;
    default:
      return {};
  }
}

// The picker filters before the model is filled, so row numbers elsewhere count the filtered rows.
void InboundScreen::present(const QList<InboundRow>& browse) {
  const QList<InboundRow> rows = _pick ? pickerRowsOf(browse, *_pick) : browse;
  _model->setRecords(rows);
  setHint(_pick && !rows.isEmpty() ? std::optional(texts().filesPickHint(_pick->subject))
                                   : std::nullopt);
}

void InboundScreen::activateRow(int row) {
  if (_pick) {
    pick(row);
  } else {
    showDetails(row);
  }
}

// Does nothing until setOnPicked() has supplied a callback. _onPicked is emptied before the call,
// so a second activation during the handler finds none, and the local function object lives on
// even if the handler destroys the screen.
void InboundScreen::pick(int row) {
  if (row < 0 || row >= _model->rowCount() || !_onPicked) return;
  // Once: the page goes with the answer.
  auto onPicked = std::exchange(_onPicked, {});
  onPicked(_model->recordAt(row).entry);
}

void InboundScreen::showDetails(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  // A copy, because the list may reload while the window is open.
  const InboundRow picked = _model->recordAt(row);
  if (_details) _details->close();
  QDialog* dialog = buildInboundDetailsDialog(
      this, texts(), picked, [this](const QDateTime& t) { return dates().row(t); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _details = dialog;
  // The buttons keep their own guard: _details may point to a later window by the time a handler
  // runs.
  QPointer<QDialog> guard(dialog);
  connect(dialog->findChild<QPushButton*>(QStringLiteral("detailsRemove")), &QPushButton::clicked,
          this, [this, picked, guard] {
            detach(removeAfterConfirm({picked}, guard), QStringLiteral("inbound removal"));
          });
  connect(dialog->findChild<QPushButton*>(QStringLiteral("detailsSave")), &QPushButton::clicked,
          this, [this, picked, guard] {
            if (guard) guard->accept();
            // Looked up by id because the number may have moved: an entry opened at row 2 is at
            // row 3 once another arrives above it. If it has left the list, the copy goes straight
            // to saveRow().
            const int at = _model->rowOf(picked.entry.id());
            if (at >= 0) return save(at);
            detach(saveRow(picked), QStringLiteral("inbound save"));
          });
  // Not modal: the list stays usable beside it.
  dialog->show();
}

void InboundScreen::save(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  const InboundRow& r = _model->recordAt(row);
  // Asks the disk again instead of using r.onDisk, which dates from when the rows were read.
  if (!r.file || !scope().read(spoolFilesProvider).exists(*r.file)) {
    notify(texts().inboundFileMissing());
    return;
  }
  detach(saveRow(r), QStringLiteral("inbound save"));
}

QCoro::Task<> InboundScreen::saveRow(InboundRow row) {
  QPointer<InboundScreen> self(this);
  if (!row.file) co_return;
  const QString path = *row.file;
  const AppLocalizations& l10n = texts();
  SaveBytesRequest request;
  request.suggestedName = row.entry.filename();
  // The captured path lives in the function object, not in the coroutine's frame, so request.load
  // must outlive the task it returns.
  request.load = [path]() -> QCoro::Task<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      // Thrown, so that an unreadable file is not taken for an empty one.
      throw StateError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    co_return file.readAll();
  };
  request.doneText = [&l10n](const QString& saved) { return l10n.inboundSavedSnack(saved); };
  request.anchor = QRect(mapToGlobal(QPoint(0, 0)), size());
  std::function<void(const QString&)> notice = [self](const QString& text) {
    if (self) self->notify(text);
  };
  auto chooser = scope().read(savePathChooserProvider);
  auto saving =
      saveBytesFlow(this, std::move(request), std::move(chooser), std::move(notice), l10n);
  co_await saving;
}

void InboundScreen::removeRows(const QList<int>& rows) {
  if (_pick) return;
  QList<InboundRow> chosen;
  for (int row : rows) {
    if (row >= 0 && row < _model->rowCount()) chosen.append(_model->recordAt(row));
  }
  if (chosen.isEmpty()) return;
  detach(removeAfterConfirm(std::move(chosen), nullptr), QStringLiteral("inbound removal"));
}

// Serves both the list, which passes no window, and the details window, passed as closing. The
// parameters are taken by value because the coroutine outlives its caller's statement.
QCoro::Task<> InboundScreen::removeAfterConfirm(QList<InboundRow> rows, QPointer<QDialog> closing) {
  QPointer<InboundScreen> self(this);
  const AppLocalizations& l10n = texts();
  const RemovalQuestion q = inbound_screen_detail::questionFor(l10n, rows);
  ConfirmOptions options;
  options.body = q.body;
  options.destructive = true;
  QWidget* parent = closing ? static_cast<QWidget*>(closing.data()) : this;
  QCoro::Task<bool> asking = confirm(parent, q.confirmLabel, q.title, options);
  const bool yes = co_await std::move(asking);
  // Either wait can outlast the screen, so self is tested before members are used. On a no, the
  // details window stays open.
  if (!self || !yes) co_return;
  if (closing) closing->close();
  ProviderContainer& providers = scope();
  // Asked after the answer, since an exchange may have started while the question was open.
  if (providers.read(exchangeRunningProvider)(_serverId)) {
    // The exchange may be tossing these very files: nothing is removed meanwhile.
    notify(l10n.commonError(l10n.keepAliveTitle()));
    co_return;
  }
  std::shared_ptr<SpoolRepository> spool;
  std::optional<QString> error;
  try {
    spool = providers.read(storageProvider)->spool;
    if (!spool) throw StateError(QStringLiteral("The spool is not available"));
  } catch (...) {
    // The failure is kept as text: the loop below then stops before its first removal, and the
    // message appears at the end.
    error = exceptionText(std::current_exception());
  }
  const SpoolFiles files = providers.read(spoolFilesProvider);
  // In the listed order, each as a single removal would go; runs to its end even when the
  // screen closes meanwhile, and stops at the first failure.
  for (const InboundRow& row : rows) {
    if (error) break;
    SpoolRemovalPlan plan = inboundRemovalPlan(row);
    auto removing = runRemovalPlan(*spool, std::move(plan), files);
    // Empty on success. If the second of three rows fails, the first is gone, the third is
    // untouched and the second's error is shown.
    error = co_await removing;
  }
  if (!self) co_return;
  // Needed after a failure too, because earlier rows may already be gone.
  reload();
  notify(error              ? l10n.commonError(*error)
         : rows.size() == 1 ? l10n.inboundRemovedSnack(rows.first().entry.filename())
                            : l10n.outboxRemovedManySnack(rows.size()));
}

}  // namespace lw
