/*
 * Lets the user tick which areas, folders or newsgroups of one server are subscribed, and applies
 * the difference. start() picks a source by server kind, loadFirst() loads its catalogue and
 * resolve() turns that into _picks, the state that the list, the branch counts and the buttons are
 * drawn from. Ticks go into _picks through onItemChanged(); apply() makes a plan of them, asks
 * where something is to be removed, and hands the changes to the source. _filling marks changes
 * made by the code itself, _busy blocks input during an apply, and coroutines check a QPointer
 * after waiting, as the screen may be gone.
 */
#include "app/screens/groups/subscriptions_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>
#include <qcoro/qcorosignal.h>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/add_area_dialog.h"
#include "app/screens/groups/group_delete_dialogs.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/line_edit_clear_button.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/groups/group_descriptions.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/locale/date_stamps.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

using namespace Qt::StringLiterals;

namespace lw {

namespace {
namespace subscriptions_screen_detail {

QLabel* wrappedLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QToolButton* titleButton(QWidget* parent, const QString& name, const QIcon& icon,
                         const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(icon);
  b->setToolTip(tip);
  // The button may show nothing but an icon, so the tip also serves as its accessible name.
  b->setAccessibleName(tip);
  b->setAutoRaise(true);
  return b;
}

}  // namespace subscriptions_screen_detail
}  // namespace

// With `entries` the screen shows a reply that is already at hand, and the other lines and
// descriptions go with it. Without them start() chooses a source that loads the listing. Whether
// _entries is set, even to an empty list, later also decides if adding by name is offered.
SubscriptionsScreen::SubscriptionsScreen(ProviderContainer& scope, qint64 serverId,
                                         std::optional<QList<AreafixEntry>> entries,
                                         QStringList otherLines,
                                         QMap<QString, QString> descriptions, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _watch(new WidgetWatch(this, scope)),
      _texts(&uiTexts(scope)),
      _serverId(serverId),
      _entries(std::move(entries)),
      _replyLines(std::move(otherLines)),
      _replyDescriptions(std::move(descriptions)) {
  const AppLocalizations& t = *_texts;
  setObjectName(QStringLiteral("subscriptionsScreen"));
  setWindowTitle(t.subscriptionsTitle());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  auto* title = new QLabel(t.subscriptionsTitle(), header);
  QFont heading = title->font();
  heading.setBold(true);
  title->setFont(heading);
  headerLayout->addWidget(title, 1);
  _refresh = subscriptions_screen_detail::titleButton(header, QStringLiteral("refreshButton"),
                                                      appIcon(AppIcon::refresh),
                                                      t.subscriptionsRequestList());
  _add = subscriptions_screen_detail::titleButton(header, QStringLiteral("addButton"),
                                                  themeIcon(QStringLiteral("list-add")),
                                                  t.subscriptionsAddByName());
  _apply = subscriptions_screen_detail::titleButton(header, QStringLiteral("applyButton"),
                                                    themeIcon(QStringLiteral("dialog-ok-apply")),
                                                    t.commonApply());
  _apply->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _apply->setText(withMnemonic(t.commonApply()));
  headerLayout->addWidget(_refresh);
  headerLayout->addWidget(_add);
  _progress = new QProgressBar(header);
  _progress->setObjectName(QStringLiteral("busyIndicator"));
  // An empty range turns the bar into a moving busy indicator without a percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedSize(18, 18);
  _progress->setAccessibleName(t.commonApply());
  _progress->hide();
  headerLayout->addWidget(_progress);
  headerLayout->addWidget(_apply);
  layout->addWidget(header);
  connect(_refresh, &QToolButton::clicked, this, [this] {
    // The source gets a fresh link to the screen and does the asking itself; nothing is awaited
    // here.
    if (_source && !_busy) _source->refresh(link());
  });
  connect(_add, &QToolButton::clicked, this, [this] {
    if (!_busy) addByName();
  });
  connect(_apply, &QToolButton::clicked, this, [this] {
    if (!_busy) apply();
  });

  _body = new QStackedWidget(this);
  layout->addWidget(_body, 1);
  _status = subscriptions_screen_detail::wrappedLabel(_body, QStringLiteral("statusText"));
  _status->setAlignment(Qt::AlignCenter);
  _status->setContentsMargins(24, 24, 24, 24);
  _body->addWidget(_status);

  _emptyPage = new QWidget(_body);
  auto* emptyLayout = new QVBoxLayout(_emptyPage);
  emptyLayout->addStretch();
  _emptyText = subscriptions_screen_detail::wrappedLabel(_emptyPage, QStringLiteral("emptyText"));
  _emptyText->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(_emptyText);
  _emptyRequest = new QPushButton(appIcon(AppIcon::refresh),
                                  withMnemonic(t.subscriptionsRequestList()), _emptyPage);
  _emptyRequest->setObjectName(QStringLiteral("emptyRequestButton"));
  _emptyAdd = new QPushButton(themeIcon(QStringLiteral("list-add")),
                              withMnemonic(t.subscriptionsAddByName()), _emptyPage);
  _emptyAdd->setObjectName(QStringLiteral("emptyAddButton"));
  emptyLayout->addWidget(_emptyRequest, 0, Qt::AlignHCenter);
  emptyLayout->addWidget(_emptyAdd, 0, Qt::AlignHCenter);
  emptyLayout->addStretch();
  // The buttons in the body click the header's buttons instead of repeating their work, so the
  // same checks hold; a disabled header button ignores the click.
  connect(_emptyRequest, &QPushButton::clicked, _refresh, &QToolButton::click);
  connect(_emptyAdd, &QPushButton::clicked, _add, &QToolButton::click);
  _body->addWidget(_emptyPage);

  auto* picker = new QWidget(_body);
  auto* pickerLayout = new QVBoxLayout(picker);
  _otherLines = subscriptions_screen_detail::wrappedLabel(picker, QStringLiteral("otherLines"));
  _otherLines->setFrameShape(QFrame::StyledPanel);
  pickerLayout->addWidget(_otherLines);
  _bannerRow = new QFrame(picker);
  static_cast<QFrame*>(_bannerRow)->setFrameShape(QFrame::StyledPanel);
  auto* bannerLayout = new QHBoxLayout(_bannerRow);
  _banner = subscriptions_screen_detail::wrappedLabel(_bannerRow, QStringLiteral("banner"));
  _bannerRequest = new QPushButton(withMnemonic(t.subscriptionsRequestList()), _bannerRow);
  _bannerRequest->setObjectName(QStringLiteral("bannerRequestButton"));
  _bannerRequest->setFlat(true);
  connect(_bannerRequest, &QPushButton::clicked, _refresh, &QToolButton::click);
  bannerLayout->addWidget(_banner, 1);
  bannerLayout->addWidget(_bannerRequest);
  pickerLayout->addWidget(_bannerRow);
  _hint = subscriptions_screen_detail::wrappedLabel(picker, QStringLiteral("hint"));
  pickerLayout->addWidget(_hint);
  _filter = new QLineEdit(picker);
  _filter->setObjectName(QStringLiteral("filterField"));
  _filter->setPlaceholderText(t.areafixSearchHint());
  _filter->setAccessibleName(t.areafixSearchHint());
  enableClearButton(_filter, t);
  _filter->addAction(themeIcon(QStringLiteral("edit-find")), QLineEdit::LeadingPosition);
  // A change of the filter rebuilds the rows alone; the ticks live in _picks and outlast it.
  connect(_filter, &QLineEdit::textChanged, this, [this] { rebuildList(); });
  pickerLayout->addWidget(_filter);
  _listStack = new QStackedWidget(picker);
  _view = new QTreeView(_listStack);
  _view->setObjectName(QStringLiteral("areaTree"));
  _view->setAccessibleName(t.subscriptionsTitle());
  _view->setUniformRowHeights(true);
  _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _view->setSelectionMode(QAbstractItemView::SingleSelection);
  _model = new QStandardItemModel(this);
  _view->setModel(_model);
  _view->header()->setStretchLastSection(false);
  _listStack->addWidget(_view);
  _noMatch = subscriptions_screen_detail::wrappedLabel(_listStack, QStringLiteral("noMatch"));
  _noMatch->setAlignment(Qt::AlignCenter);
  _listStack->addWidget(_noMatch);
  pickerLayout->addWidget(_listStack, 1);
  // The third page added, which showBody() fetches by index 2. A page put in before it would shift
  // that number.
  _body->addWidget(picker);
  // The model reports every change of an item, also those made in code, so the code that fills or
  // relabels rows sets _filling first.
  connect(_model, &QStandardItemModel::itemChanged, this, &SubscriptionsScreen::onItemChanged);
  connect(_view, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    // Remembers open folders by path, since the items are thrown away at each rebuild. Signals
    // raised while the list is being filled must not alter that memory.
    if (!_filling) _expanded.insert(i.data(kBranchRole).toString());
  });
  connect(_view, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    if (!_filling) _expanded.remove(i.data(kBranchRole).toString());
  });
  setTabOrder(_filter, _view);
  setFocusProxy(_filter);

  _messages = new SnackBarHost(this);
  // There is no source and there are no picks yet, so this shows the fetching text until a load
  // ends.
  showBody();
  updateActions();
  // A server list that arrives later starts the screen.
  _watch->follow<AsyncValue<QList<ServerConfig>>>(
      serversProvider, [this](const AsyncValue<QList<ServerConfig>>&) { start(); });
  start();
}

// May be called many times: it returns when a source exists, and also while the server's
// configuration is not known yet. The subscription to the servers calls it again when their list
// changes.
void SubscriptionsScreen::start() {
  if (_source) return;
  const std::optional<ServerConfig> config = _scope.read(serverConfigProvider(_serverId));
  if (!config) return;
  std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
  ProviderContainer* scope = &_scope;
  // Captures the container and not the screen, so the source can call it after the screen has
  // gone. The container has to outlive the source.
  auto capture = [scope] { return captureAreafixServices(*scope); };
  std::shared_ptr<SubscriptionSource> source;
  // A reply at hand comes before the server's kind: the entries go to the areafix source, which
  // then starts from them.
  if (_entries) {
    source = std::make_shared<AreafixSubscriptionSource>(*config, storage, *_texts, capture,
                                                         _entries, _replyLines, _replyDescriptions);
  } else if (config->kind() == ServerKind::imap) {
    source = CatalogueSubscriptionSource::imap(_scope.read(imapFolderCatalogProvider),
                                               storage->groups, *config, storage->syncState);
  } else if (config->kind() == ServerKind::nntp) {
    source = CatalogueSubscriptionSource::nntp(_scope.read(newsgroupCatalogProvider),
                                               storage->groups, *config);
  } else {
    source = std::make_shared<AreafixSubscriptionSource>(*config, storage, *_texts, capture);
  }
  useSource(std::move(source));
}

// The buttons are updated first, because whether refreshing is offered depends on the source alone
// and need not wait for the load. The load runs on by itself and reports its failures on the
// screen.
void SubscriptionsScreen::useSource(std::shared_ptr<SubscriptionSource> source) {
  _source = std::move(source);
  updateActions();
  loadFirst();
}

QCoro::Task<> SubscriptionsScreen::loadFirst() {
  QPointer<SubscriptionsScreen> self(this);
  // The local copy keeps the source alive while load() is suspended, even when the screen and its
  // member are destroyed.
  std::shared_ptr<SubscriptionSource> source = _source;
  std::optional<SubscriptionCatalogue> catalogue;
  std::exception_ptr failure;
  try {
    catalogue = co_await source->load();
  } catch (...) {
    // Kept for later, so that the check for a destroyed screen comes before any member is touched,
    // whether the load worked or not.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _loadError = describeFailure(failure);
    showBody();
    co_return;
  }
  // On the first load there are no edits to restore.
  auto resolving = resolve(std::move(*catalogue), {});
  co_await resolving;
}

// Second half of both loadFirst() and reload(): matches the catalogue with the stored groups and
// makes the result the new state. `edits` are the user's ticks from before a reload, by entry key.
// They are put onto the new picks before these replace the old ones.
QCoro::Task<> SubscriptionsScreen::resolve(SubscriptionCatalogue catalogue,
                                           QHash<QString, bool> edits) {
  QPointer<SubscriptionsScreen> self(this);
  std::shared_ptr<GroupRepository> groups = _scope.read(storageProvider)->groups;
  std::optional<SubscriptionPicks> picks;
  std::exception_ptr failure;
  try {
    picks = co_await resolvePicks(groups, _serverId, _source, std::move(catalogue));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // With a list already on view a failure is a passing message and the list stays; without one
    // the error takes the whole body.
    if (_picks) {
      _messages->showMessage(_texts->commonError(exceptionText(failure)));
    } else {
      _loadError = exceptionText(failure);
      showBody();
    }
    co_return;
  }
  picks->restoreEdits(edits);
  // Must come before the three calls below, which all read _picks. The rows hold indices into its
  // catalogue, so replacing it without rebuildList() would leave them pointing at other entries.
  _picks = std::move(picks);
  _loading = false;
  showBody();
  rebuildList();
  updateActions();
}

// Gives the message on view in place of the list, or an empty string when the list itself is
// shown. The outer stack is asked first, because the inner one keeps its current page while
// hidden.
QString SubscriptionsScreen::statusText() const {
  if (_body->currentWidget() == _status) return _status->text();
  if (_body->currentWidget() == _emptyPage) return _emptyText->text();
  if (_listStack->currentWidget() == _noMatch) return _noMatch->text();
  return {};
}

// Chooses the page in a fixed order: an error, then the wait for source and picks, then the empty
// page, and last the picker. It fills the texts around the list but not the rows, which are the
// work of rebuildList().
void SubscriptionsScreen::showBody() {
  const AppLocalizations& t = *_texts;
  if (_loadError) {
    _status->setText(t.groupListBrowseFetchError(*_loadError));
    _body->setCurrentWidget(_status);
    return;
  }
  if (!_source || !_picks) {
    _status->setText(t.groupListBrowseFetching());
    _body->setCurrentWidget(_status);
    return;
  }
  const SubscriptionCatalogue& c = _picks->catalogue;
  // A dated reply without a single area is not empty in this sense: it goes on to the picker,
  // where the date is shown and rebuildList() puts the "no areas" text in the list's place.
  if (c.entries.isEmpty() && c.otherLines.isEmpty() && !c.replyDate) {
    const bool canRefresh = _source->canRefresh();
    if (_entries) {
      _emptyText->setText(t.areafixNoAreas());
    } else {
      _emptyText->setText(canRefresh ? t.subscriptionsNoListingYet() : t.subscriptionsEmpty());
    }
    // With a reply at hand neither button is offered; otherwise requesting depends on the source
    // and adding is open.
    _emptyRequest->setVisible(!_entries && canRefresh);
    _emptyAdd->setVisible(!_entries);
    _body->setCurrentWidget(_emptyPage);
    return;
  }
  _otherLines->setText(c.otherLines.join(u'\n'));
  _otherLines->setVisible(!c.otherLines.isEmpty());
  _bannerRow->setVisible(c.localOnly || c.partial);
  // When the catalogue is both local and partial, the local text wins.
  _banner->setText(c.localOnly ? t.subscriptionsLocalOnlyBanner() : t.subscriptionsPartialBanner());
  _bannerRequest->setVisible(_source->canRefresh());
  switch (_source->kind()) {
    case ServerKind::imap:
      _hint->setText(t.subscriptionsImapHint());
      break;
    case ServerKind::nntp:
      _hint->setText(t.subscriptionsCatalogueHint());
      break;
    case ServerKind::ftn:
      if (c.replyDate) {
        const DateStamps stamps = _scope.read(dateStampsProvider);
        _hint->setText(t.subscriptionsListingFrom(stamps.header(*c.replyDate)) + u'\n' +
                       t.areafixInstructions());
      } else {
        _hint->setText(t.areafixInstructions());
      }
      break;
  }
  _body->setCurrentWidget(_body->widget(2));
}

// Makes the three cells of one entry: name with check box, subtitle, count. `index` is the entry's
// place in the current catalogue and is stored on the name cell alone, which is how
// onItemChanged() and itemOf() tell a leaf from other cells.
QList<QStandardItem*> SubscriptionsScreen::leafRow(int index) {
  const SubscriptionEntry& e = _picks->entry(index);
  const bool reserved = _picks->reserved(e);
  auto* name = new QStandardItem(e.name);
  name->setData(index, kEntryRole);
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // A reserved entry gets no user check box, is drawn unticked whatever the picks say, and is
  // disabled further down.
  if (!reserved) flags |= Qt::ItemIsUserCheckable;
  name->setFlags(flags);
  name->setCheckState(!reserved && _picks->isChecked(e.key) ? Qt::Checked : Qt::Unchecked);
  const QString subtitle = _picks->subtitle(*_texts, e);
  name->setToolTip(subtitle.isEmpty() ? e.name : e.name + u'\n' + subtitle);
  name->setData(subtitle.isEmpty() ? e.name : e.name + u", "_qs + subtitle, Qt::AccessibleTextRole);
  auto* detail = new QStandardItem(subtitle);
  detail->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (reserved) {
    name->setEnabled(false);
    detail->setEnabled(false);
  }
  QString count;
  // An estimated count of 1200 reads "~1200", an exact one "1200"; an entry without a count has an
  // empty cell.
  if (e.count) count = (e.countEstimated ? u"~"_qs : QString()) + QString::number(*e.count);
  auto* countItem = new QStandardItem(count);
  countItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  countItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return {name, detail, countItem};
}

// Walks the tree depth first, a leaf becoming an entry row and a folder a branch that holds its
// children. `ticked` gives the number of ticked entries by folder path; a path not in it counts as
// 0.
void SubscriptionsScreen::addTreeRows(QStandardItem* parent,
                                      const QList<std::shared_ptr<const EchoTreeNode<int>>>& nodes,
                                      const QHash<QString, qint64>& ticked) {
  for (const auto& node : nodes) {
    if (const int* index = node->item()) {
      parent->appendRow(leafRow(*index));
      continue;
    }
    const EchoTreeFolder<int>* folder = node->folder();
    auto* branch = new QStandardItem(SubscriptionPicks::branchText(
        *_texts, folder->label, folder->count, ticked.value(folder->path, 0)));
    branch->setData(folder->path, kBranchRole);
    // Label and total are kept on the item so that updateBranchCounts() can write the text again
    // without going back to the tree.
    branch->setData(folder->label, Qt::UserRole + 3);
    branch->setData(folder->count, Qt::UserRole + 4);
    branch->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    auto* blank1 = new QStandardItem;
    auto* blank2 = new QStandardItem;
    blank1->setFlags(Qt::ItemIsEnabled);
    blank2->setFlags(Qt::ItemIsEnabled);
    parent->appendRow({branch, blank1, blank2});
    addTreeRows(branch, folder->children, ticked);
  }
}

// Draws all rows again from _picks. Without a filter it is the folder tree, with one a flat list
// of the matches. Ticks are read from _picks, so an edit hidden by the filter is back when the
// filter is cleared.
void SubscriptionsScreen::rebuildList() {
  if (!_picks) return;
  // Clearing, filling and expanding all raise signals that would otherwise be taken for the user's
  // own clicks.
  _filling = true;
  _model->clear();
  // clear() also removes the columns, so the count is set again here and the header's modes
  // further down.
  _model->setColumnCount(3);
  const SubscriptionCatalogue& c = _picks->catalogue;
  const QString filter = _filter->text().trimmed();
  bool anyCount = false;
  for (const SubscriptionEntry& e : c.entries) anyCount = anyCount || e.count.has_value();
  if (c.entries.isEmpty()) {
    _noMatch->setText(_texts->areafixNoAreas());
    _listStack->setCurrentWidget(_noMatch);
  } else if (!filter.isEmpty()) {
    // The filter is trimmed, so one of blanks alone counts as none and shows the tree.
    const QList<int> shown = _picks->visible(filter);
    if (shown.isEmpty()) {
      _noMatch->setText(_texts->areafixNoMatches(filter));
      _listStack->setCurrentWidget(_noMatch);
    } else {
      _listStack->setCurrentWidget(_view);
      for (int i : shown) _model->appendRow(leafRow(i));
    }
  } else {
    _listStack->setCurrentWidget(_view);
    addTreeRows(_model->invisibleRootItem(), _picks->tree.roots, _picks->checkedByBranch());
    // Folders open before the rebuild stay open.
    std::function<void(QStandardItem*)> reopen = [&](QStandardItem* item) {
      for (int r = 0; r < item->rowCount(); ++r) {
        QStandardItem* child = item->child(r);
        const QString path = child->data(kBranchRole).toString();
        // Expanding works by model index, so it has to wait until the rows are in the model.
        if (!path.isEmpty() && _expanded.contains(path)) _view->expand(child->index());
        reopen(child);
      }
    };
    if (!_expanded.isEmpty()) reopen(_model->invisibleRootItem());
  }
  // The flat list has nothing to unfold, so it goes without the space for the arrows.
  _view->setRootIsDecorated(filter.isEmpty());
  _view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  _view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // The count column is hidden unless at least one entry of the whole catalogue has a count,
  // whether or not the filter shows that entry.
  _view->setColumnHidden(2, !anyCount);
  _view->setHeaderHidden(true);
  _filling = false;
}

// Writes the ticked numbers of the folders anew without rebuilding, so that scroll position and
// selection stay as they are. Under a filter there are no folders and nothing to do. It leaves
// _filling false, so it must not be called in the middle of a fill.
void SubscriptionsScreen::updateBranchCounts() {
  if (!_picks || !_filter->text().trimmed().isEmpty()) return;
  const QHash<QString, qint64> ticked = _picks->checkedByBranch();
  _filling = true;
  std::function<void(QStandardItem*)> walk = [&](QStandardItem* item) {
    for (int r = 0; r < item->rowCount(); ++r) {
      QStandardItem* child = item->child(r);
      const QString path = child->data(kBranchRole).toString();
      // Leaves have no path and no children, so they are passed over.
      if (path.isEmpty()) continue;
      const QString text = SubscriptionPicks::branchText(
          *_texts, child->data(Qt::UserRole + 3).toString(), child->data(Qt::UserRole + 4).toInt(),
          ticked.value(path, 0));
      if (child->text() != text) child->setText(text);
      walk(child);
    }
  };
  walk(_model->invisibleRootItem());
  _filling = false;
}

// Takes a tick from the list into _picks. The signal comes for any kind of change to any cell, so
// fills, cells without an entry index and changes that leave the tick as it was are sorted out
// first.
void SubscriptionsScreen::onItemChanged(QStandardItem* item) {
  if (_filling || !_picks) return;
  const QVariant index = item->data(kEntryRole);
  if (!index.isValid()) return;
  const SubscriptionEntry& e = _picks->entry(index.toInt());
  const bool now = item->checkState() == Qt::Checked;
  // The tick has already changed in the model, so refusing it means putting the box back to what
  // _picks says. _filling keeps that correction from coming in here again.
  if (_busy || _picks->reserved(e)) {
    _filling = true;
    item->setCheckState(_picks->isChecked(e.key) && !_picks->reserved(e) ? Qt::Checked
                                                                         : Qt::Unchecked);
    _filling = false;
    return;
  }
  if (_picks->isChecked(e.key) == now) return;
  _picks->checked.insert(e.key, now);
  // One tick can change the numbers of the folders above it as well as whether there is anything
  // to apply.
  updateBranchCounts();
  updateActions();
}

// Searches depth first for the row of an entry key. Finds nothing when the filter hides the entry,
// though _picks still knows it.
QStandardItem* SubscriptionsScreen::itemOf(const QString& key) const {
  if (!_picks) return nullptr;
  std::function<QStandardItem*(QStandardItem*)> find = [&](QStandardItem* item) -> QStandardItem* {
    for (int r = 0; r < item->rowCount(); ++r) {
      QStandardItem* child = item->child(r);
      const QVariant index = child->data(kEntryRole);
      if (index.isValid() && _picks->entry(index.toInt()).key == key) return child;
      if (QStandardItem* below = find(child)) return below;
    }
    return nullptr;
  };
  return find(_model->invisibleRootItem());
}

// Ticks an entry by key, whether or not it has a row. With a row the box is set and
// onItemChanged() does the rest; without one, as under a filter, _picks is changed directly under
// the same limits: not while busy, not for a reserved entry. A key that the picks do not know is
// ignored.
void SubscriptionsScreen::setChecked(const QString& key, bool checked) {
  if (QStandardItem* item = itemOf(key)) {
    if (item->isCheckable()) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return;
  }
  if (!_picks || _busy || !_picks->checked.contains(key)) return;
  for (const SubscriptionEntry& e : _picks->catalogue.entries) {
    if (e.key == key && _picks->reserved(e)) return;
  }
  _picks->checked.insert(key, checked);
  updateBranchCounts();
  updateActions();
}

// Locks the list, the filter and the buttons in the body; the header's buttons follow through
// updateActions(), which reads _busy and so must come after it is set.
void SubscriptionsScreen::setBusy(bool busy) {
  _busy = busy;
  _progress->setVisible(busy);
  _view->setEnabled(!busy);
  _filter->setEnabled(!busy);
  _emptyRequest->setEnabled(!busy);
  _emptyAdd->setEnabled(!busy);
  _bannerRequest->setEnabled(!busy);
  updateActions();
}

void SubscriptionsScreen::updateActions() {
  _refresh->setVisible(_source && _source->canRefresh());
  _refresh->setEnabled(!_busy);
  _add->setVisible(!_entries);
  _add->setEnabled(!_busy);
  // Apply needs a source, a finished load, no apply under way and at least some work in the picks.
  // This has to be called after each change to one of these.
  _apply->setEnabled(_source && !_loading && !_busy && _picks && _picks->hasWork());
}

// Gives a source its way back to the screen. The functions hold guarded pointers, so a source that
// finishes late finds the screen or the message bar gone instead of using a deleted object.
SubscriptionScreenLink SubscriptionsScreen::link() {
  QPointer<SubscriptionsScreen> self(this);
  QPointer<SnackBarHost> bar = _messages;
  ProviderContainer* scope = &_scope;
  SubscriptionScreenLink l;
  l.shown = [self] { return !self.isNull(); };
  l.show = [bar](const QString& text) {
    if (bar) bar->showMessage(text);
  };
  l.deleteGroups = [self, scope](QList<Group> groups) -> QCoro::Task<GroupDeleteReport> {
    // Without a screen there is nobody to confirm the deletion, so an empty report is returned and
    // nothing is deleted.
    if (!self) co_return GroupDeleteReport{};
    GroupDeleteOptions options;
    // The deletion's own result message is off; apply() tells the outcome in one message at the
    // end.
    options.showResult = false;
    co_return co_await deleteGroupsConfirmed(self, *scope, std::move(groups), options);
  };
  return l;
}

// Plan, question, work, report, in that order. Cancelling the question or a failure leaves the
// screen open with its ticks; success asks the owner to close it.
QCoro::Task<> SubscriptionsScreen::apply() {
  if (!_source || !_picks || _busy) co_return;
  QPointer<SubscriptionsScreen> self(this);
  const AppLocalizations& t = *_texts;
  const SubscriptionPlan plan = _picks->plan();
  QPointer<SnackBarHost> mine = _messages;
  // Looked up now, while the screen still sits in its dialog or under its router. The success
  // message goes there, because the screen's own bar would vanish with it.
  QPointer<SnackBarHost> outliving = InDesktopDialog::messengerForPop(this);
  if (!InDesktopDialog::of(this)) {
    if (Router* router = Router::of(this)) outliving = router->messages();
  }
  if (plan.isEmpty()) {
    _messages->showMessage(t.areafixNoChanges());
    co_return;
  }
  std::shared_ptr<SubscriptionSource> source = _source;
  const bool ftn = source->kind() == ServerKind::ftn;
  // For an FTN server the question is about unsubscribing, and about the source wanting it
  // confirmed; for the other kinds it is about local groups to be deleted. New subscriptions alone
  // raise no question.
  const bool ask =
      ftn ? !plan.unsubscribe.isEmpty() && source->confirmsRemoval() : !plan.deletable.isEmpty();
  // For IMAP and NNTP the plan's deletions go ahead unless the question is cancelled. For FTN they
  // need the ticked box: with three areas to unsubscribe and the box left empty, all three are
  // unsubscribed and no local group is removed.
  bool deleteAgreed = !ftn;
  if (ask) {
    QStringList names;
    for (const Group& g : plan.deletable) names << g.name();
    const std::optional<bool> answer = co_await askConfirmChanges(
        this, t, int(plan.subscribe.size()), plan.unsubscribe, names, ftn);
    // No answer means cancelled, and that ends the whole apply, new subscriptions included.
    if (!self || !answer) co_return;
    deleteAgreed = ftn ? *answer : true;
  }
  SubscriptionChanges changes;
  changes.subscribe = plan.subscribe;
  if (ftn) changes.unsubscribe = plan.unsubscribe;
  changes.create = plan.create;
  if (deleteAgreed) changes.remove = plan.deletable;
  changes.descriptions = _picks->catalogue.descriptions;
  setBusy(true);
  SubscriptionApplyReport report;
  try {
    auto applying = source->apply(link(), std::move(changes));
    report = co_await applying;
  } catch (const Error& e) {
    // A thrown error is put into the report, so that it takes the same way out as one the source
    // reports itself.
    report.error = e.message();
  } catch (const std::exception& e) {
    report.error = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  // Comes before the look at the error, so that the screen can be used again after a failed apply.
  setBusy(false);
  if (report.error) {
    if (mine) {
      mine->showMessage(ftn ? t.areafixFailed(*report.error) : t.commonError(*report.error));
    }
    co_return;
  }
  const QString outcome = subscriptionOutcome(t, source->kind(), report);
  if (outliving) {
    outliving->showMessage(outcome);
  } else if (mine) {
    mine->showMessage(outcome);
  }
  emit closeRequested();
}

// Runs the dialog for adding an area, then brings the list up to date. The flow's result is not
// looked at: what was added is found by asking the store, so a cancelled dialog takes the same
// path.
QCoro::Task<> SubscriptionsScreen::addByName() {
  QPointer<SubscriptionsScreen> self(this);
  std::shared_ptr<GroupRepository> groups = _scope.read(storageProvider)->groups;
  const qint64 sid = _serverId;
  co_await addAreaFlow(this, _scope, sid, false);
  if (!self || !_picks || !_source) co_return;
  const SubscriptionCatalogue& c = _picks->catalogue;
  // A list made of local groups, or one with no entries and no reply behind it, may gain rows, so
  // it is loaded again. Otherwise the rows stay and it is enough to find the groups that have come
  // into being.
  if (c.localOnly || (!c.replyDate && c.entries.isEmpty())) {
    co_await reload();
    co_return;
  }
  // A copy, because `c` refers into _picks, which may be replaced during the waits below.
  const SubscriptionCatalogue catalogue = c;
  std::shared_ptr<SubscriptionSource> source = _source;
  co_await learnGroupDescriptions(*groups, sid, catalogue.descriptions,
                                  catalogue.replaceDescriptions);
  for (const SubscriptionEntry& e : catalogue.entries) {
    if (!self || !_picks) co_return;
    if (_picks->groups.contains(e.key)) continue;
    const std::optional<Group> found = co_await groups->getByName(sid, e.key);
    // Checked again after each wait, since the screen or its picks may have gone meanwhile.
    if (!self || !_picks) co_return;
    if (!found) continue;
    _picks->groups.insert(e.key, *found);
    if (found->kind() == GroupKind::echo) {
      const bool first = source->initiallyChecked(e, true);
      // Both maps get the same value, so the new group starts with no difference between them and
      // does not look like an edit by the user.
      _picks->initial.insert(e.key, first);
      _picks->checked.insert(e.key, first);
    }
  }
  rebuildList();
  updateActions();
}

// Loads the catalogue again from the same source. The edits are taken from the old picks before
// the wait and handed to resolve(), which puts them on the new ones. A failure shows a message and
// leaves the present list alone.
QCoro::Task<> SubscriptionsScreen::reload() {
  if (!_source) co_return;
  QPointer<SubscriptionsScreen> self(this);
  const QHash<QString, bool> edits = _picks ? _picks->edits() : QHash<QString, bool>();
  std::shared_ptr<SubscriptionSource> source = _source;
  std::optional<SubscriptionCatalogue> catalogue;
  std::exception_ptr failure;
  try {
    catalogue = co_await source->load();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _messages->showMessage(_texts->commonError(describeFailure(failure)));
    co_return;
  }
  co_await resolve(std::move(*catalogue), edits);
}

// Builds the question without showing it. For FTN it names the areas to unsubscribe and, if there
// are local groups, offers a box for deleting them too; otherwise it just names the groups to be
// deleted. The texts sit in a scroll area, so long lists of names do not push the buttons off the
// screen.
QDialog* buildConfirmChangesDialog(QWidget* parent, const AppLocalizations& texts, int adds,
                                   const QStringList& removes, const QStringList& deleteNames,
                                   bool ftn) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("confirmChangesDialog"));
  dialog->setWindowTitle(texts.subscriptionsConfirmTitle());
  auto* outer = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  if (adds > 0) {
    auto* addsLabel =
        subscriptions_screen_detail::wrappedLabel(content, QStringLiteral("addsText"));
    addsLabel->setText(texts.subscriptionsConfirmAdds(adds));
    layout->addWidget(addsLabel);
    layout->addSpacing(12);
  }
  // One name has its own wording; two, say A and B, give the other text with the number 2 and "A,
  // B".
  const QString deletion =
      deleteNames.size() == 1
          ? texts.groupListDeleteDialogBody(deleteNames.first())
          : texts.groupListDeleteDialogBodyMany(deleteNames.size(), deleteNames.join(u", "));
  auto* deletionLabel =
      subscriptions_screen_detail::wrappedLabel(content, QStringLiteral("deletionText"));
  deletionLabel->setText(deletion);
  QCheckBox* box = nullptr;
  if (ftn) {
    auto* note = subscriptions_screen_detail::wrappedLabel(content, QStringLiteral("removeNote"));
    note->setText(texts.subscriptionsFtnRemoveNote(removes.size(), removes.join(u", ")));
    layout->addWidget(note);
    if (!deleteNames.isEmpty()) {
      box = new QCheckBox(withMnemonic(texts.subscriptionsAlsoDeleteLocal()), content);
      box->setObjectName(QStringLiteral("alsoDeleteBox"));
      layout->addWidget(box);
      layout->addSpacing(8);
      layout->addWidget(deletionLabel);
      // The deletion text appears once the box is ticked, so the warning is on view when it
      // applies.
      deletionLabel->setVisible(false);
      QObject::connect(box, &QCheckBox::toggled, deletionLabel, &QWidget::setVisible);
    } else {
      // Here the label is in no layout, but as a child of the content it would still appear with
      // it, so it has to be hidden.
      deletionLabel->setVisible(false);
    }
  } else {
    layout->addWidget(deletionLabel);
  }
  layout->addStretch();
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* cancel = buttons->addButton(commonCancel(texts), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  QPushButton* apply =
      buttons->addButton(withMnemonic(texts.commonApply()), QDialogButtonBox::AcceptRole);
  orderQuestionButtons(buttons);
  apply->setObjectName(QStringLiteral("applyButton"));
  // Removing is asked about: Cancel is the default, so Enter never applies it.
  cancel->setDefault(true);
  cancel->setFocus();
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
  outer->addWidget(buttons);
  return dialog;
}

// Shows the question and waits. An empty answer means cancelled or closed; otherwise it is true
// for IMAP and NNTP, and for FTN the state of the box, false when there was none. The lists come
// by value, as the caller may go on while this is suspended.
QCoro::Task<std::optional<bool>> askConfirmChanges(QWidget* parent, const AppLocalizations& texts,
                                                   int adds, QStringList removes,
                                                   QStringList deleteNames, bool ftn) {
  QPointer<QDialog> dialog =
      buildConfirmChangesDialog(parent, texts, adds, removes, deleteNames, ftn);
  // The box is read after the dialog has closed, so closing must not delete it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  QDialog* shown = dialog.data();
  std::function<std::optional<bool>(int)> read = [shown, ftn](int result) -> std::optional<bool> {
    if (result != QDialog::Accepted) return std::nullopt;
    auto* box = shown->findChild<QCheckBox*>(QStringLiteral("alsoDeleteBox"));
    return ftn ? box && box->isChecked() : true;
  };
  const std::optional<bool> answer =
      co_await dialogAnswer<std::optional<bool>>(shown, std::move(read));
  // The parent may have deleted the dialog during the wait; the guarded pointer is null then.
  if (dialog) dialog->deleteLater();
  co_return answer;
}

}  // namespace lw
