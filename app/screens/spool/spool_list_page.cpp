/*
 * Builds the header, hint and list that the spool screens share, and keeps their commands, texts,
 * look and dates in step with the settings. The constructor makes the widgets, then the actions,
 * then the watches whose callbacks use both. A screen afterwards adds its own actions and calls
 * setModel(), which ties the selection to updateActions(). Triggered commands and activated rows
 * go out through the virtual removeRows() and activateRow(), and reload() asks the pane to fetch
 * again.
 */
#include "app/screens/spool/spool_list_page.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw {

// The switch has no default, so a compiler can warn about an unmapped SpoolRowIcon; the last
// return covers a value outside the enum.
QVariant spoolIconRole(SpoolRowIcon icon) {
  switch (icon) {
    case SpoolRowIcon::none:
      return {};
    case SpoolRowIcon::file:
      return int(AppIcon::file);
    case SpoolRowIcon::document:
      return int(AppIcon::document);
    case SpoolRowIcon::mail:
      return int(AppIcon::mail);
    case SpoolRowIcon::warning:
      return int(AppIcon::warning);
    case SpoolRowIcon::quarantine:
      return int(AppIcon::quarantine);
    case SpoolRowIcon::paperclip:
      return int(AppIcon::paperclip);
    case SpoolRowIcon::download:
      return int(AppIcon::download);
  }
  return {};
}

// Each screen calls relabel() in its own constructor, because a virtual call from here would not
// reach its override.
SpoolListPage::SpoolListPage(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(&scope),
      _watch(new WidgetWatch(this, scope)),
      _texts(&uiTexts(scope)),
      _dates(scope.read(dateStampsProvider)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("spoolHeader"));
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  _title = new QLabel(header);
  _title->setObjectName(QStringLiteral("spoolTitle"));
  QFont heading = _title->font();
  heading.setBold(true);
  _title->setFont(heading);
  headerLayout->addWidget(_title, 1);
  _buttons = new QHBoxLayout;
  _buttons->setSpacing(2);
  headerLayout->addLayout(_buttons);
  layout->addWidget(header);

  auto* content = new QWidget;
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  _hint = new QLabel(content);
  _hint->setObjectName(QStringLiteral("spoolHint"));
  _hint->setWordWrap(true);
  // Half a line of text on each side: a font height of 18 gives a margin of 9.
  _hint->setMargin(QFontMetrics(font()).height() / 2);
  _hint->hide();
  contentLayout->addWidget(_hint);
  _list = new StripedRowList(content);
  _list->setObjectName(QStringLiteral("spoolList"));
  contentLayout->addWidget(_list, 1);
  _pane = new AsyncStatePane(content, texts(), this);
  _pane->setObjectName(QStringLiteral("spoolPane"));
  layout->addWidget(_pane, 1);
  // Focus given to the page lands in the list, so the keys work on rows at once.
  setFocusProxy(_list);

  _refresh = new QAction(appIcon(AppIcon::refresh), withMnemonic(texts().commonRefresh()), this);
  _refresh->setObjectName(QStringLiteral("refreshAction"));
  _refresh->setShortcut(QKeySequence::Refresh);
  _refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(_refresh, &QAction::triggered, this, &SpoolListPage::reload);
  // Added to the page but not to the list, so updateActions() never disables it and an empty list
  // can still be refreshed.
  addAction(_refresh);

  auto* refreshButton = new QToolButton(header);
  refreshButton->setDefaultAction(_refresh);
  refreshButton->setAutoRaise(true);
  refreshButton->setObjectName(QStringLiteral("refreshButton"));
  refreshButton->setAccessibleName(texts().commonRefresh());
  _buttons->addWidget(refreshButton);
  // The first button in the list; addRowAction() counts on it being there and last.
  _toolButtons.append(refreshButton);

  _remove = new QAction(appIcon(AppIcon::remove), withMnemonic(texts().commonRemove()), this);
  _remove->setObjectName(QStringLiteral("removeAction"));
  _remove->setShortcut(QKeySequence::Delete);
  connect(_remove, &QAction::triggered, this, [this] {
    const QList<int> rows = _list->selectedRows();
    if (!rows.isEmpty()) removeRows(rows);
  });
  addRowAction(_remove);

  connect(_list, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { activateRow(index.row()); });
  connect(_pane, &AsyncStatePane::stateChanged, this, [this] { updateActions(); });

  // setLook() needs theme and text size together, so each of these two callbacks passes its new
  // value and reads the other.
  watch().watch<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme& theme) {
    _list->setLook(theme, watch().read(textSizeProvider));
  });
  watch().follow<double>(textSizeProvider, [this](const double& size) {
    _list->setLook(watch().read(wendrickThemeProvider), size);
  });
  watch().watch<QString>(uiLocaleProvider, [this](const QString&) { languageChanged(); });
  watch().watch<DateStamps>(dateStampsProvider, [this](const DateStamps& dates) {
    _dates = dates;
    // The rows show their dates anew.
    if (_model) _model->refreshAll();
  });
}

// Gives null for an action without a header button, so callers test the result.
QToolButton* SpoolListPage::buttonOf(QAction* action) const {
  for (QToolButton* button : _toolButtons) {
    if (button->defaultAction() == action) return button;
  }
  return nullptr;
}

// The new texts are put in place first, because the pane, the page's actions and relabel() all
// read them through texts(). The rows come last, once the screen has its new language.
void SpoolListPage::languageChanged() {
  _texts = &uiTexts(*_scope);
  _pane->setTexts(texts());
  _refresh->setText(withMnemonic(texts().commonRefresh()));
  _remove->setText(withMnemonic(texts().commonRemove()));
  if (QToolButton* button = buttonOf(_refresh)) button->setAccessibleName(texts().commonRefresh());
  if (QToolButton* button = buttonOf(_remove)) button->setAccessibleName(texts().commonRemove());
  relabel();
  // The rows say their texts anew.
  if (_model) _model->refreshAll();
}

void SpoolListPage::setTitle(const QString& title) {
  _title->setText(title);
  setWindowTitle(title);
  _list->setAccessibleName(title);
}

// Adding the action to the list puts it under updateActions(), which enables it only with a
// selection. Adding it to the page as well lets its shortcut work while a header button has the
// focus.
void SpoolListPage::addRowAction(QAction* action) {
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(action);
  _list->addAction(action);
  auto* button = new QToolButton(this);
  button->setDefaultAction(action);
  button->setAutoRaise(true);
  button->setObjectName(action->objectName() + QStringLiteral("Button"));
  // Drops the mnemonic mark: "&Remove" is read out as "Remove". An action without text yet gets an
  // empty name, which relabel() must fill.
  button->setAccessibleName(QString(action->text()).remove(u'&'));
  // Before the refresh button, which stays last.
  const int at = int(_toolButtons.size()) - 1;
  _buttons->insertWidget(at, button);
  _toolButtons.insert(at, button);
  // Header buttons first, then the list.
  QWidget* previous = nullptr;
  for (QToolButton* b : _toolButtons) {
    if (previous) setTabOrder(previous, b);
    previous = b;
  }
  setTabOrder(previous, _list);
}

// Left out of the list's actions, so the selection does not affect it. Each new button goes to the
// front: adding A and then B shows B before A.
void SpoolListPage::addHeaderAction(QAction* action) {
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(action);
  auto* button = new QToolButton(this);
  button->setDefaultAction(action);
  button->setAutoRaise(true);
  button->setObjectName(action->objectName() + QStringLiteral("Button"));
  button->setAccessibleName(QString(action->text()).remove(u'&'));
  _buttons->insertWidget(0, button);
  _toolButtons.prepend(button);
  QWidget* previous = nullptr;
  for (QToolButton* b : _toolButtons) {
    if (previous) setTabOrder(previous, b);
    previous = b;
  }
  setTabOrder(previous, _list);
}

void SpoolListPage::setModel(KeyedListModel* model) {
  _model = model;
  _list->setModel(model);
  // Connected after setModel(), because the view gets a new selection model there and connections
  // to an earlier one would not carry over.
  connect(_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { updateActions(); });
  connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { updateActions(); });
  updateActions();
}

// A hint that is present but empty still shows the label; only nullopt hides it.
void SpoolListPage::setHint(const std::optional<QString>& hint) {
  _hint->setText(hint.value_or(QString()));
  _hint->setVisible(hint.has_value());
}

void SpoolListPage::updateActions() {
  // The pane's state counts too: the list may still hold a selection while the pane shows
  // something other than content.
  const bool rows =
      _pane->state() == AsyncStatePane::State::content && !_list->selectedRows().isEmpty();
  for (QAction* action : _list->actions()) action->setEnabled(rows);
}

void SpoolListPage::reload() {
  // Counts requests, not arrivals, so a reload after a failed removal counts as well.
  ++_reloadCount;
  _pane->retry();
}

void SpoolListPage::notify(const QString& text) {
  scope().read(noticeProvider)(this, text);
}

}  // namespace lw
