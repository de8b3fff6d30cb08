#include "app/screens/spool/inbound_screen.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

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
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  const QFontMetrics fm(text->font());
  text->setMinimumSize(fm.averageCharWidth() * 48,
                       fm.lineSpacing() * int(std::min<qsizetype>(lines.size() + 2, 16)));
  layout->addWidget(text, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* remove = new QPushButton(appIcon(AppIcon::remove), l10n.commonRemove(), dialog);
  remove->setObjectName(QStringLiteral("detailsRemove"));
  auto* save = new QPushButton(appIcon(AppIcon::save), l10n.inboundSave(), dialog);
  save->setObjectName(QStringLiteral("detailsSave"));
  save->setEnabled(row.onDisk);
  auto* done = new QPushButton(l10n.commonDone(), dialog);
  done->setObjectName(QStringLiteral("detailsDone"));
  done->setDefault(true);
  for (QPushButton* b : {remove, save, done}) buttons->addWidget(b);
  layout->addLayout(buttons);
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

InboundScreen::InboundScreen(SpoolScreenInputs inputs, qint64 serverId,
                             std::optional<InboundPick> pick, QWidget* parent)
    : SpoolListPage(std::move(inputs), parent), _serverId(serverId), _pick(std::move(pick)) {
  setObjectName(QStringLiteral("inboundScreen"));
  setTitle(_pick ? l10n().filesPickTitle() : l10n().filesTitle());
  load();
}

void InboundScreen::startLoad(int generation) {
  detach(loadRows(generation), QStringLiteral("inbound screen load"));
}

StripedTwoLineRowData InboundScreen::rowData(const InboundRow& row) const {
  const RowDateText date = [this](const QDateTime& t) { return rowDate(t); };
  StripedTwoLineRowData data;
  data.title = spoolRowTitle(row.entry);
  data.monospaceTitle = true;
  data.leadingIcon = spoolRowIcon(inboundIcon(row.entry));
  if (_pick) {
    data.subtitleParts = inboundPickerSubtitle(l10n(), row, date);
    data.trailingIcon = appIcon(AppIcon::link);
    data.trailingTooltip = l10n().attachmentLink();
  } else {
    data.subtitleParts = inboundBrowseSubtitle(l10n(), row, date);
    data.trailingIcon = appIcon(AppIcon::remove);
    data.trailingTooltip = l10n().commonRemove();
  }
  return data;
}

QCoro::Task<> InboundScreen::loadRows(int generation) {
  QPointer<InboundScreen> self(this);
  std::optional<QList<InboundRow>> loaded;
  std::exception_ptr failure;
  try {
    if (!inputs().spool) throw StateError(QStringLiteral("The spool is not available"));
    loaded = co_await loadInbound(*inputs().spool, _serverId, spoolRoot(), _pick, inputs().files);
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
  for (const InboundRow& row : _rows) data.append(rowData(row));
  setHint(_pick && !_rows.isEmpty() ? std::optional(l10n().filesPickHint(_pick->subject))
                                    : std::nullopt);
  showRows(generation, std::move(data), _pick ? l10n().attachmentNoFiles() : l10n().inboundEmpty());
}

void InboundScreen::rowTapped(int row) {
  if (_pick) {
    pick(row);
  } else {
    showDetails(row);
  }
}

void InboundScreen::rowTrailing(int row) {
  if (_pick) {
    pick(row);
  } else {
    requestRemove(row);
  }
}

void InboundScreen::rowDelete(int row) {
  // The picker removes nothing.
  if (!_pick) requestRemove(row);
}

void InboundScreen::pick(int row) {
  if (row < 0 || row >= _rows.size() || !_onPicked) return;
  // Once: the page goes with the answer.
  auto onPicked = std::exchange(_onPicked, {});
  onPicked(_rows[row].entry);
}

void InboundScreen::showDetails(int row) {
  if (row < 0 || row >= _rows.size()) return;
  const InboundRow picked = _rows[row];
  QDialog* dialog = buildInboundDetailsDialog(this, l10n(), picked,
                                              [this](const QDateTime& t) { return rowDate(t); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _details = dialog;
  QPointer<QDialog> guard(dialog);
  connect(dialog->findChild<QPushButton*>(QStringLiteral("detailsRemove")), &QPushButton::clicked,
          this, [this, picked, guard] {
            detach(removeAfterConfirm(picked, guard), QStringLiteral("inbound removal"));
          });
  connect(dialog->findChild<QPushButton*>(QStringLiteral("detailsSave")), &QPushButton::clicked,
          this, [this, picked, guard] {
            if (guard) guard->accept();
            // The row as loaded: save() finds its file again.
            for (int i = 0; i < _rows.size(); ++i) {
              if (_rows[i].entry.id() == picked.entry.id()) return save(i);
            }
            detach(saveRow(picked), QStringLiteral("inbound save"));
          });
  dialog->open();
}

void InboundScreen::save(int row) {
  if (row < 0 || row >= _rows.size()) return;
  const InboundRow& r = _rows[row];
  if (!r.file || !inputs().files.exists(*r.file)) {
    notify(l10n().inboundFileMissing());
    return;
  }
  detach(saveRow(r), QStringLiteral("inbound save"));
}

QCoro::Task<> InboundScreen::saveRow(InboundRow row) {
  QPointer<InboundScreen> self(this);
  if (!row.file) co_return;
  const QString path = *row.file;
  const AppLocalizations& texts = l10n();
  SaveBytesRequest request;
  request.suggestedName = row.entry.filename();
  request.load = [path]() -> QCoro::Task<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      throw StateError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") +
                       file.errorString());
    }
    co_return file.readAll();
  };
  request.doneText = [&texts](const QString& saved) { return texts.inboundSavedSnack(saved); };
  request.anchor = QRect(mapToGlobal(QPoint(0, 0)), size());
  std::function<void(const QString&)> notice = [self](const QString& text) {
    if (self) self->notify(text);
  };
  co_await saveBytesFlow(this, std::move(request), inputs().chooseSavePath, std::move(notice),
                         texts);
}

void InboundScreen::requestRemove(int row) {
  if (row < 0 || row >= _rows.size()) return;
  detach(removeAfterConfirm(_rows[row], nullptr), QStringLiteral("inbound removal"));
}

QCoro::Task<bool> InboundScreen::confirmDelete(QWidget* over, SpoolEntry entry) {
  const RemovalQuestion q = inboundRemovalQuestion(l10n(), entry);
  co_return co_await confirm(over, q.confirmLabel, q.title, {.body = q.body});
}

QCoro::Task<> InboundScreen::removeAfterConfirm(InboundRow row, QPointer<QDialog> closing) {
  QPointer<InboundScreen> self(this);
  const bool yes =
      co_await confirmDelete(closing ? static_cast<QWidget*>(closing.data()) : this, row.entry);
  if (!self || !yes) co_return;
  if (closing) closing->close();
  co_await remove(std::move(row));
}

QCoro::Task<> InboundScreen::remove(InboundRow row) {
  QPointer<InboundScreen> self(this);
  SpoolRepository* spool = inputs().spool;
  const SpoolFiles files = inputs().files;
  const AppLocalizations& texts = l10n();
  if (!spool) co_return;
  if (inputs().exchangeRunning && inputs().exchangeRunning(_serverId)) {
    // The exchange may be tossing this very file: nothing is removed meanwhile.
    notify(texts.commonError(texts.keepAliveTitle()));
    co_return;
  }
  // Runs to its end even when the screen closes meanwhile.
  const std::optional<QString> error =
      co_await runRemovalPlan(*spool, inboundRemovalPlan(row), files);
  if (!self) co_return;
  reload();
  notify(error ? texts.commonError(*error) : texts.inboundRemovedSnack(row.entry.filename()));
}

}  // namespace lw
