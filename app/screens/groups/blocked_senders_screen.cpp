/*
 * Shows a provider's list of senders and lets the user lift blocks and take that back. The data
 * runs in a circle: the actions call the notifier, the provider delivers a new list, and show()
 * puts it into the model, so no handler edits the rows itself. _lastUnblocked and the enabled
 * state of _undo belong together and last as long as the message that offers Undo. The message's
 * own button and the shortcut both end in blockAgain().
 */
#include "app/screens/groups/blocked_senders_screen.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/text/text.h"

namespace lw {

BlockedSendersScreen::BlockedSendersScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _watch(new WidgetWatch(this, scope)),
      _texts(&uiTexts(scope)),
      _title(new QLabel(this)) {
  setObjectName(QStringLiteral("blockedSendersScreen"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  QFont heading = _title->font();
  heading.setBold(true);
  _title->setFont(heading);
  _title->setText(_texts->blockedSendersTitle());
  setWindowTitle(_texts->blockedSendersTitle());
  headerLayout->addWidget(_title, 1);
  layout->addWidget(header);

  _list = new StripedRowList;
  _list->setObjectName(QStringLiteral("blockedSendersList"));
  _list->setAccessibleName(_texts->blockedSendersTitle());
  _pane = new AsyncStatePane(_list, *_texts, this);
  _pane->setEmpty(_texts->blockedSendersEmpty());
  _pane->messageLabel()->setAlignment(Qt::AlignCenter);
  layout->addWidget(_pane, 1);
  // Focus given to the screen lands on the list, where the selection keys and Delete are of use.
  setFocusProxy(_list);
  _messages = new SnackBarHost(this);

  _model = new RecordListModel<BlockedSender>(
      [this](const BlockedSender& s) { return keyOf(s); },
      [this](const BlockedSender& s, int r) { return role(s, r); }, this);
  _list->setModel(_model);

  const QIcon unblockIcon = themeIcon(QStringLiteral("list-remove-user"), appIcon(AppIcon::remove));
  _unblock = new QAction(unblockIcon, withMnemonic(_texts->blockedSendersUnblock()), this);
  _unblock->setObjectName(QStringLiteral("unblockAction"));
  _unblock->setToolTip(_texts->blockedSendersUnblock());
  _unblock->setShortcut(QKeySequence::Delete);
  // The shortcut works while the focus is on the screen or one of its children, so Delete
  // elsewhere in the window is left alone. It needs the addAction() on the screen below to be
  // active there.
  _unblock->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(_unblock, &QAction::triggered, this, &BlockedSendersScreen::unblockSelected);
  addAction(_unblock);
  _list->addAction(_unblock);
  _unblockButton = new QToolButton(header);
  _unblockButton->setObjectName(QStringLiteral("unblockButton"));
  // The button takes its icon, text and enabled state from the action, so updateActions() need not
  // touch it.
  _unblockButton->setDefaultAction(_unblock);
  _unblockButton->setAutoRaise(true);
  _unblockButton->setAccessibleName(_texts->blockedSendersUnblock());
  headerLayout->addWidget(_unblockButton);
  // The button is made after the list but stands above it, so the tab order is set by hand to
  // match what the eye sees.
  setTabOrder(_unblockButton, _list);

  _undo = new QAction(withMnemonic(_texts->commonUndo()), this);
  _undo->setObjectName(QStringLiteral("undoAction"));
  _undo->setShortcut(QKeySequence::Undo);
  _undo->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  _undo->setEnabled(false);
  connect(_undo, &QAction::triggered, this, &BlockedSendersScreen::undo);
  addAction(_undo);
  // Once the message goes, Ctrl+Z must go too, or it would bring back blocks that nothing on the
  // screen mentions any more.
  connect(_messages, &SnackBarHost::dismissed, this, [this] {
    _lastUnblocked.clear();
    _undo->setEnabled(false);
  });

  // These connections must come after setModel(), because a view gets a new selection model with
  // each model it is given.
  connect(_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateActions(); });
  connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(); });
  // setLook() takes theme and text size together, so each of the two handlers reads the other
  // value afresh.
  _watch->watch<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme& theme) {
    _list->setLook(theme, _watch->read(textSizeProvider));
  });
  _watch->follow<double>(textSizeProvider, [this](const double& size) {
    _list->setLook(_watch->read(wendrickThemeProvider), size);
  });
  _watch->follow<QList<BlockedSender>>(
      blockedSendersProvider, [this](const QList<BlockedSender>& senders) { show(senders); });
}

void BlockedSendersScreen::show(const QList<BlockedSender>& senders) {
  _model->setRecords(senders);
  if (senders.isEmpty()) {
    _pane->showEmpty();
  } else {
    _pane->showContent();
  }
  // A new list can leave the selection empty, so the action is checked again here and not just on
  // selection signals.
  updateActions();
}

// Gives each identity a number that stays the same while the screen lives. Entries are never
// removed from _keys, so size plus one is always unused: the first two senders get 1 and 2, and if
// the first is unblocked and blocked again it is still 1, while a new sender gets 3. "Anna" and
// "ANNA" with the same address share a key.
qint64 BlockedSendersScreen::keyOf(const BlockedSender& sender) {
  // The identity of sameAs: the ASCII-folded name and the address as stored.
  const QString identity = asciiLowerCase(sender.name) + u'|' + sender.address;
  auto it = _keys.constFind(identity);
  if (it != _keys.constEnd()) return *it;
  const qint64 key = _keys.size() + 1;
  _keys.insert(identity, key);
  return key;
}

QVariant BlockedSendersScreen::role(const BlockedSender& sender, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return sender.name;
    case StripedRow::kSubtitleRole:
      // An invalid variant, rather than an empty string, tells the row that there is no subtitle.
      return sender.address.isEmpty() ? QVariant() : QVariant(sender.address);
    case Qt::AccessibleTextRole:
      return sender.address.isEmpty() ? sender.name
                                      : sender.name + QStringLiteral(", ") + sender.address;
    default:
      return {};
  }
}

void BlockedSendersScreen::updateActions() {
  _unblock->setEnabled(!_model->records().isEmpty() && !_list->selectedRows().isEmpty());
}

void BlockedSendersScreen::unblockSelected() {
  const QList<int> rows = _list->selectedRows();
  if (rows.isEmpty()) return;
  // The senders are copied out before the first unblock, since a changed list may reach the model
  // and shift the rows. With rows 1 and 3 selected, removing row 1 would move the other sender to
  // row 2.
  QList<BlockedSender> gone;
  for (int row : rows) {
    if (row >= 0 && row < _model->rowCount()) gone << _model->recordAt(row);
  }
  auto& notifier = _watch->notifier<BlockedSendersNotifier>(blockedSendersProvider);
  for (const BlockedSender& sender : gone) notifier.unblock(sender);
  QStringList names;
  for (const BlockedSender& sender : gone) names << sender.name;
  // The callback owns its copy of the senders and does not depend on _lastUnblocked, which other
  // handlers clear.
  _messages->showMessage(_texts->blockedSendersUnblocked(names.join(QStringLiteral(", "))),
                         _texts->commonUndo(), [this, gone] { blockAgain(gone); });
  // After showMessage, whose replacing of an older message clears the older undo.
  _lastUnblocked = gone;
  _undo->setEnabled(true);
}

void BlockedSendersScreen::undo() {
  // Dismissing the message clears _lastUnblocked through the dismissed signal, so the list is
  // copied first.
  const QList<BlockedSender> again = _lastUnblocked;
  _messages->dismiss();
  blockAgain(again);
}

// Both ways of undoing meet here. The stored list is cleared before the loop so that the same undo
// cannot run twice; for that reason the argument must be a copy and not _lastUnblocked itself.
void BlockedSendersScreen::blockAgain(const QList<BlockedSender>& senders) {
  _lastUnblocked.clear();
  _undo->setEnabled(false);
  // block() refuses a sender that was blocked again meanwhile.
  auto& notifier = _watch->notifier<BlockedSendersNotifier>(blockedSendersProvider);
  for (const BlockedSender& sender : senders) notifier.block(sender);
}

}  // namespace lw
