/*
 * Shows the toolbar's items as rows of a list widget, which is itself the edited state: nothing is
 * copied beside it, and items() reads the rows back when Done is clicked. Each change of the rows
 * ends in refresh(), which derives the position keys and the "Add" menu from them anew. The row
 * delegate and the key filter turn clicks and keys into removeRow() and moveRow(). The dialog
 * knows nothing of preferences; openToolbarCustomizeDialog() supplies callbacks that write them,
 * and showToolbarCustomizeDialog() adds the waiting and the deletion.
 */
#include "app/desktop/toolbar_customize_dialog.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <qcoro/qcorosignal.h>

#include "app/desktop/deferred_clear.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/dialog_finished.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/toolbar_layout.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"

namespace lw {
namespace {
namespace toolbar_customize_dialog_detail {

constexpr int kClose = 20;

// Painting, clicks and the tooltip share this rectangle, so what is drawn is also what reacts. For
// a row 400 wide starting at 0, right() is 399 and the box covers x 373 to 392.
QRect closeRect(const QRect& row) {
  return QRect(row.right() - kClose - 6, row.center().y() - kClose / 2, kClose, kClose);
}

// Draws each row with a close button at its end; a click on it removes the row.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(QString tip, std::function<void(int)> onRemove, QObject* parent)
      : QStyledItemDelegate(parent), _tip(std::move(tip)), _onRemove(std::move(onRemove)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QRect box = closeRect(option.rect);
    // Inset by 2 on each side, the icon is 16 by 16 inside a click area of 20 by 20.
    appIcon(AppIcon::close).paint(painter, box.adjusted(2, 2, -2, -2));
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least 28 high, so the close box keeps 4 pixels above and below it even with a small font.
    size.setHeight(std::max(size.height(), kClose + 8));
    return size;
  }
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (closeRect(option.rect).contains(mouse->position().toPoint())) {
        // The callback deletes the row behind `index`, so the event ends here and does not go on
        // to the base class with that index.
        _onRemove(index.row());
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() == QEvent::ToolTip && closeRect(option.rect).contains(event->pos())) {
      QToolTip::showText(event->globalPos(), _tip, view);
      return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }

 private:
  QString _tip;
  std::function<void(int)> _onRemove;
};

// Reads back what append() stored under kItemRole; a negative value stands for a separator.
ToolbarItem itemOf(const QListWidgetItem* row) {
  const int value = row->data(ToolbarCustomizeDialog::kItemRole).toInt();
  if (value < 0) return std::nullopt;
  return static_cast<ShellAction>(value);
}

}  // namespace toolbar_customize_dialog_detail
}  // namespace

// `texts` is kept by reference and read again whenever the menu is rebuilt, so it must outlive the
// dialog. Either callback may be empty; the buttons then just close the dialog.
ToolbarCustomizeDialog::ToolbarCustomizeDialog(
    const AppLocalizations& texts, const QList<ToolbarItem>& items,
    std::function<void(const QList<ToolbarItem>&)> onSave, std::function<void()> onReset,
    QWidget* parent)
    : QDialog(parent),
      _texts(texts),
      _onSave(std::move(onSave)),
      _onReset(std::move(onReset)),
      _list(new QListWidget(this)),
      _add(new QPushButton(appIcon(AppIcon::menu), texts.desktopToolbarAddButton(), this)),
      _addMenu(new QMenu(this)),
      _addSeparator(new QPushButton(texts.desktopToolbarAddSeparator(), this)) {
  setObjectName(QStringLiteral("toolbar-customize"));
  setWindowTitle(texts.settingsDesktopCustomizeToolbar());
  resize(420, 420);
  auto* column = new QVBoxLayout(this);
  _list->setObjectName(QStringLiteral("toolbar-customize-list"));
  _list->setAccessibleName(texts.settingsDesktopCustomizeToolbar());
  _list->setDragDropMode(QAbstractItemView::InternalMove);
  _list->setDefaultDropAction(Qt::MoveAction);
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setUniformItemSizes(true);
  _list->setItemDelegate(new toolbar_customize_dialog_detail::RowDelegate(
      commonDelete(texts), [this](int row) { removeRow(row); }, _list));
  _list->installEventFilter(this);
  // A drop moves the row (or, depending on the toolkit, inserts it anew and removes the old one).
  connect(_list->model(), &QAbstractItemModel::rowsMoved, this, [this] { refresh(); });
  // takeItem() raises this signal too, so removeRow() and moveRow() run refresh() once from here
  // and once by themselves. That does no harm: refresh() changes item data and the menu but adds
  // or removes no rows, so it cannot set itself off.
  connect(_list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { refresh(); });
  column->addWidget(_list, 1);

  auto* tools = new QHBoxLayout;
  _add->setIcon(themeIcon(QStringLiteral("list-add")));
  _add->setObjectName(QStringLiteral("toolbar-add-button"));
  _add->setMenu(_addMenu);
  _addMenu->setObjectName(QStringLiteral("toolbar-add-menu"));
  connect(_addMenu, &QMenu::aboutToShow, this, [this] { refresh(); });
  _addSeparator->setObjectName(QStringLiteral("toolbar-add-separator"));
  connect(_addSeparator, &QPushButton::clicked, this, [this] { append(std::nullopt); });
  tools->addWidget(_add);
  tools->addWidget(_addSeparator);
  tools->addStretch(1);
  column->addLayout(tools);

  auto* box = new QDialogButtonBox(this);
  _restore = box->addButton(texts.desktopToolbarRestoreDefaults(), QDialogButtonBox::ResetRole);
  _restore->setObjectName(QStringLiteral("toolbar-restore"));
  _cancel = box->addButton(commonCancel(texts), QDialogButtonBox::RejectRole);
  _cancel->setObjectName(QStringLiteral("toolbar-cancel"));
  _done = box->addButton(texts.commonDone(), QDialogButtonBox::AcceptRole);
  _done->setObjectName(QStringLiteral("toolbar-done"));
  _done->setDefault(true);
  // Restore hands over no list: edits made in the rows so far are dropped and the dialog closes.
  connect(_restore, &QPushButton::clicked, this, [this] {
    if (_onReset) _onReset();
    accept();
  });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_done, &QPushButton::clicked, this, [this] {
    // `this->` is needed because the constructor's parameter `items` hides the method. The rows
    // are read at the click, not when the connection is made.
    if (_onSave) _onSave(this->items());
    accept();
  });
  column->addWidget(box);

  for (const ToolbarItem& item : items) append(item);
  // An empty list runs no append(), and this call is then what fills the "Add" menu.
  refresh();
  _list->setFocus();
}

QList<ToolbarItem> ToolbarCustomizeDialog::items() const {
  QList<ToolbarItem> out;
  for (int i = 0; i < _list->count(); ++i)
    out.append(toolbar_customize_dialog_detail::itemOf(_list->item(i)));
  return out;
}

// Does not look for duplicates; an action stays single because refresh() offers just those not yet
// in a row, while separators may repeat.
void ToolbarCustomizeDialog::append(const ToolbarItem& item) {
  auto* row = new QListWidgetItem;
  if (item) {
    row->setIcon(themeIcon(shellActionIcon(*item)));
    row->setText(shellActionLabel(*item, _texts));
    row->setData(kItemRole, int(*item));
  } else {
    row->setIcon(themeIcon(QStringLiteral("view-more-symbolic")));
    row->setText(QStringLiteral("—"));
    row->setData(kItemRole, -1);
  }
  // Without Qt::ItemIsDropEnabled a dragged row lands between rows and cannot be dropped onto
  // another one, which would overwrite it.
  row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
  _list->addItem(row);
  refresh();
}

void ToolbarCustomizeDialog::removeRow(int row) {
  if (row < 0 || row >= _list->count()) return;
  // takeItem() gives up ownership, so the item has to be deleted here.
  delete _list->takeItem(row);
  refresh();
}

// A target outside the list is ignored, so the first row cannot go up nor the last one down.
void ToolbarCustomizeDialog::moveRow(int row, int step) {
  const int to = row + step;
  if (row < 0 || row >= _list->count() || to < 0 || to >= _list->count()) return;
  QListWidgetItem* item = _list->takeItem(row);
  // `to` counts in the finished list, so it needs no correction after the removal: with A, B, C,
  // moving row 0 by +1 leaves B, C and inserts A at 1, giving B, A, C.
  _list->insertItem(to, item);
  _list->setCurrentRow(to);
  // The refresh raised by takeItem() saw the list without this item and offered its action in the
  // menu. Inserting raises none, so this call puts keys and menu right.
  refresh();
}

void ToolbarCustomizeDialog::refresh() {
  // Keys follow the positions.
  for (int i = 0; i < _list->count(); ++i) {
    QListWidgetItem* row = _list->item(i);
    const ToolbarItem item = toolbar_customize_dialog_detail::itemOf(row);
    const QString name = item ? shellActionName(*item) : QStringLiteral("|");
    row->setData(kKeyRole, QStringLiteral("slot-%1-%2").arg(QString::number(i), name));
  }
  const QList<ToolbarItem> now = items();
  // refresh() can run from inside a menu entry's own triggered signal (entry, append(),
  // refresh()), so the entries being replaced may still be in use at this point.
  clearMenuLater(_addMenu);
  for (ShellAction action : allShellActions()) {
    // Separators are empty optionals and match no action, so they hide nothing from the menu.
    if (now.contains(ToolbarItem(action))) continue;
    QAction* entry =
        _addMenu->addAction(themeIcon(shellActionIcon(action)), shellActionLabel(action, _texts));
    entry->setObjectName(QStringLiteral("toolbar-add-") + shellActionName(action));
    connect(entry, &QAction::triggered, this, [this, action] { append(action); });
  }
  // Once each action has its row, there is nothing left to add.
  _add->setEnabled(!_addMenu->isEmpty());
}

bool ToolbarCustomizeDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _list && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // currentRow() is -1 when no row is current; removeRow() and moveRow() both ignore that value.
    const int row = _list->currentRow();
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      removeRow(row);
      // Keeps the selection in place for repeated deletes. Of four rows, deleting row 3 gives
      // min(3, 2) = 2; deleting the sole row gives min(0, -1) = -1, no current row.
      _list->setCurrentRow(std::min(row, _list->count() - 1));
      return true;
    }
    if (key->modifiers() == Qt::AltModifier &&
        (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
      moveRow(row, key->key() == Qt::Key_Up ? -1 : 1);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

ToolbarCustomizeDialog* openToolbarCustomizeDialog(QWidget* parent, ProviderContainer& scope) {
  const QList<ToolbarItem> items =
      parseToolbarItems(scope.read(desktopShellPrefsProvider).toolbarItems());
  // Both callbacks hold this pointer, so the container must live as long as the dialog can still
  // be answered.
  ProviderContainer* container = &scope;
  auto* dialog = new ToolbarCustomizeDialog(
      uiTexts(scope), items,
      [container](const QList<ToolbarItem>& edited) {
        const QStringList names = toolbarItemNames(edited);
        container->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
            .update([names](const DesktopShellPrefs& p) {
              DesktopShellPrefs::Changes c;
              // The field is an optional within an optional: the outer one says that the field
              // changes, the inner one whether a list is stored. An edited list without rows is
              // thus stored as an empty list, unlike the reset below.
              c.toolbarItems = std::optional<QStringList>(names);
              return p.copyWith(c);
            });
      },
      [container] {
        container->notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider)
            .update([](const DesktopShellPrefs& p) {
              DesktopShellPrefs::Changes c;
              // emplace() fills the outer optional with an empty inner one; assigning std::nullopt
              // would clear the outer one instead.
              c.toolbarItems.emplace(std::nullopt);  // no stored list: the default buttons
              return p.copyWith(c);
            });
      },
      parent);
  // The dialog outlives its closing, so a caller can still inspect it; it goes with `parent`
  // unless deleted earlier.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  return dialog;
}

QCoro::Task<> showToolbarCustomizeDialog(QWidget* parent, ProviderContainer& scope) {
  // `parent` may be destroyed during the wait and take the dialog with it; the QPointer is then
  // null and the deletion is skipped.
  QPointer<ToolbarCustomizeDialog> dialog = openToolbarCustomizeDialog(parent, scope);
  co_await dialogFinished(dialog.data());
  if (dialog) dialog->deleteLater();
}

}  // namespace lw
