/*
 * Shows the groups, folders and tool rows of one server and carries out what the user does with
 * them. Provider values reach rebuild(), which gathers them, has buildGroupListRows() make rows of
 * them and hands these to the model; GroupRowDelegate paints them from the model's roles and the
 * look set by applyLook(). Clicks and menu choices come back as row numbers that are checked
 * against the model at that moment, as rows can shift. The longer actions are detached coroutines
 * that may outlast the widget, so they hold it or the message area weakly.
 */
#include "app/screens/groups/group_list_body.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/desktop/desktop_dialog.h"
#include "app/desktop/shell_density_scope.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/group_delete_dialogs.h"
#include "app/screens/groups/group_list_model.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/item_tap.h"
#include "app/widgets/marked_read_undo.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/areafix_flows.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/providers/catalog_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/lease_guarded_action.h"
#include "backend/theme/theme_providers.h"
#include "core/ports/mail_transport.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_engine.h"
#include "sync/tosser_dialect.h"

namespace lw {

// ---- the row delegate ----------------------------------------------------------------------

GroupRowDelegate::GroupRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  // Gives the delegate fonts and a padding from the start, so it can measure and paint before the
  // body first calls applyLook().
  setLook(WendrickTheme(), kDefaultTextSize, GroupRowStyle::desktop, false, 1.0);
}

// Works out the fonts and the padding once and keeps them, so sizeHint() and paint() use the same
// measures and a row is as high as what is drawn in it.
void GroupRowDelegate::setLook(const WendrickTheme& theme, double textSize, GroupRowStyle style,
                               bool compact, double densityFactor) {
  _theme = theme;
  _style = style;
  _compact = compact;
  const bool desktop = style == GroupRowStyle::desktop;
  // For a text size of 14 the desktop asks for 13 and 11, the phone for 14 and 10, before
  // atLeastReadable is applied.
  _name = atLeastReadable(scaledSystemFont(desktop ? textSize - 1 : textSize));
  _small = atLeastReadable(scaledSystemFont(desktop ? textSize - 3 : textSize - 4));
  // A third of the small line height but at least 4, times the density, rounded, and never below
  // 1. A height of 15 with a factor of 0.5 gives 5 × 0.5 = 2.5, which lround makes 3.
  _pad =
      std::max(1, int(std::lround(std::max(4, QFontMetrics(_small).height() / 3) * densityFactor)));
  // An invalid index, because the change concerns every row and not a single one.
  emit sizeHintChanged(QModelIndex());
}

// A row is one name line between two paddings, and a full phone group row adds a small line:
// padding 5, name 20 and small 15 give 30 or 45. The hints take five name lines to hold a sentence
// and a button. The width is a nominal twelve line heights.
QSize GroupRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const auto kind = GroupListRowKind(index.data(GroupListModel::kindRole).toInt());
  const int nameHeight = QFontMetrics(_name).height();
  const int smallHeight = QFontMetrics(_small).height();
  if (kind == GroupListRowKind::allReadHint || kind == GroupListRowKind::allHiddenHint)
    return QSize(nameHeight * 12, nameHeight * 5);
  const bool twoLines =
      _style == GroupRowStyle::phone && !_compact && kind == GroupListRowKind::group;
  return QSize(nameHeight * 12, _pad * 2 + nameHeight + (twoLines ? smallHeight : 0));
}

// Paints from back to front: stripe, the style's panel, then the contents. `left` and `right` move
// towards each other as arrow, icon and counters take their places, and the name, drawn after
// them, gets what remains. Each save() needs its restore(), on the early return of the hint rows
// too.
void GroupRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const WendrickTheme::Fields& f = _theme.fields();
  const auto kind = GroupListRowKind(index.data(GroupListModel::kindRole).toInt());
  // The folder pane marks the group shown alone; the keys' current row has the focus frame.
  const bool selected =
      index.data(GroupListModel::selectedRole).toBool() ||
      (_style != GroupRowStyle::desktop && (option.state & QStyle::State_Selected));
  const QRect r = option.rect;
  painter->save();
  // A missing opacity converts to 0, so 0 or less is read as fully opaque and a row cannot vanish
  // that way.
  painter->setOpacity(index.data(GroupListModel::opacityRole).toDouble() > 0
                          ? index.data(GroupListModel::opacityRole).toDouble()
                          : 1.0);
  const int stripe =
      kind == GroupListRowKind::drafts ? 0 : index.data(GroupListModel::stripeRole).toInt();
  painter->fillRect(r, toQColor(_theme.rowStripe(stripe)));
  // A copy without text, so the style draws only the background. Its selected flag is set from
  // `selected`, which on the desktop does not follow the view's own selection.
  QStyleOptionViewItem panel = option;
  panel.text.clear();
  if (selected)
    panel.state |= QStyle::State_Selected;
  else
    panel.state &= ~QStyle::State_Selected;
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

  const QColor foreground =
      selected ? option.palette.color(QPalette::HighlightedText) : toQColor(f.rowForeground);
  QColor dimmed = foreground;
  dimmed.setAlphaF(0.7);
  const QColor negative = toQColor(selected ? f.scoreNegativeSelected : f.scoreNegative);
  const QString name = index.data(Qt::DisplayRole).toString();

  // Moving one edge by a third puts the sentence at one third of the height and the button at two
  // thirds: in a row 90 high the rectangles run from 0 to 60 and from 30 to 90, with centres at 30
  // and 60. The button is only painted; a click anywhere on the row reaches activateRow().
  if (kind == GroupListRowKind::allReadHint || kind == GroupListRowKind::allHiddenHint) {
    painter->setFont(_name);
    painter->setPen(dimmed);
    painter->drawText(r.adjusted(0, 0, 0, -r.height() / 3), Qt::AlignCenter, name);
    painter->setPen(option.palette.color(QPalette::Link));
    const QString button = kind == GroupListRowKind::allReadHint
                               ? index.data(Qt::UserRole + 200).toString()
                               : index.data(Qt::UserRole + 200).toString();
    painter->drawText(r.adjusted(0, r.height() / 3, 0, 0), Qt::AlignCenter, button);
    painter->restore();
    return;
  }

  const int level = index.data(GroupListModel::depthRole).toInt();
  const int nameHeight = QFontMetrics(_name).height();
  int left = r.left() + _pad * 2 + level * kIndent;
  int right = r.right() - _pad * 2;
  const int lineTop = r.top() + _pad;

  // The expand arrow of a folder.
  if (kind == GroupListRowKind::folder) {
    const bool open = index.data(GroupListModel::openRole).toBool();
    QStyleOption arrow;
    arrow.rect = QRect(left, lineTop, nameHeight, nameHeight);
    arrow.palette = option.palette;
    // State_Children asks the style for an expand arrow at all, and State_Open decides which way
    // it points.
    arrow.state = QStyle::State_Enabled | QStyle::State_Children |
                  (open ? QStyle::State_Open : QStyle::State_None);
    style->drawPrimitive(QStyle::PE_IndicatorBranch, &arrow, painter, widget);
    left += nameHeight + _pad;
  }
  const QString iconName = index.data(GroupListModel::iconRole).toString();
  // On the phone only the drafts row has an icon.
  const bool showIcon = _style == GroupRowStyle::desktop || kind == GroupListRowKind::drafts;
  if (showIcon && !iconName.isEmpty()) {
    const QIcon icon = themeIcon(iconName);
    if (!icon.isNull()) {
      painter->save();
      painter->setOpacity(painter->opacity() * 0.7);
      icon.paint(painter, QRect(left, lineTop, nameHeight, nameHeight));
      painter->restore();
    }
    // The space is taken even when the theme has no such icon, so the names of neighbouring rows
    // stay aligned.
    left += nameHeight + _pad;
  }

  const bool bold = index.data(GroupListModel::weightRole).toInt() >= 700;
  QFont nameFont = _name;
  nameFont.setWeight(bold ? QFont::Bold : QFont::Normal);
  QFont smallFont = _small;
  smallFont.setWeight(bold && _style == GroupRowStyle::desktop ? QFont::Bold : QFont::Normal);
  const QString counter = index.data(GroupListModel::counterRole).toString();
  const QString badges = index.data(GroupListModel::badgesRole).toString();

  // The trailing counters (desktop, folders, tools, compact phone rows).
  const bool phoneGroup = _style == GroupRowStyle::phone && kind == GroupListRowKind::group;
  // A full phone group row has its counters on a second line further down, so it skips this part
  // and keeps the whole first line for the name.
  if (!phoneGroup || _compact) {
    QFont countFont = kind == GroupListRowKind::tool || kind == GroupListRowKind::drafts
                          ? [&] {
                              QFont b = smallFont;
                              b.setWeight(QFont::Bold);
                              return b;
                            }()
                          : smallFont;
    const QFontMetrics cm(countFont);
    const QString text = counter + badges;
    // The counters always show whole (a cut number says nothing); the name takes the rest of the
    // row and is elided only when it does not fit there. Only a row narrower than the counters
    // themselves cuts them.
    const int room = std::max(0, right - left - 8);
    // Eight pixels stay free between name and counters. With left 40, right 240 and counters 50
    // wide, the room is 192, the counters start at 190 and the name must end at 182.
    const int w = std::min(cm.horizontalAdvance(text), room);
    if (!text.isEmpty()) {
      painter->setFont(countFont);
      const bool warn = kind == GroupListRowKind::tool || kind == GroupListRowKind::drafts;
      painter->setPen(warn ? negative : (kind == GroupListRowKind::folder ? dimmed : foreground));
      painter->drawText(QRect(right - w, lineTop, w, nameHeight), Qt::AlignRight | Qt::AlignVCenter,
                        cm.elidedText(text, Qt::ElideRight, w));
      right -= w + 8;
    }
  }
  painter->setFont(nameFont);
  painter->setPen(foreground);
  const QFontMetrics nm(nameFont);
  painter->drawText(QRect(left, lineTop, std::max(0, right - left), nameHeight),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(name, Qt::ElideRight, std::max(0, right - left)));

  // The second line of a phone row: counters at the left and the date at the right, both drawn in
  // the same rectangle height below the name.
  if (phoneGroup && !_compact) {
    const int y = lineTop + nameHeight;
    const int h = QFontMetrics(_small).height();
    painter->setFont(_small);
    painter->setPen(foreground);
    painter->drawText(QRect(left, y, r.right() - left, h), Qt::AlignLeft | Qt::AlignVCenter,
                      counter + badges);
    const QDateTime last = index.data(GroupListModel::lastDateRole).toDateTime();
    if (last.isValid()) {
      painter->setPen(dimmed);
      painter->drawText(QRect(left, y, r.right() - _pad * 2 - left, h),
                        Qt::AlignRight | Qt::AlignVCenter,
                        index.data(Qt::UserRole + 201).toString());
    }
  }
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Assigns only the base part of the option, which copies state, palette and direction and
    // leaves the focus option's own fields alone.
    focus.QStyleOption::operator=(option);
    // One pixel inside the row, so the frame does not touch the neighbouring rows.
    focus.rect = r.adjusted(1, 1, -1, -1);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
  }
  painter->restore();
}

// ---- the body ------------------------------------------------------------------------------

namespace {
namespace group_list_body_detail {

// The hint rows' buttons and the phone rows' "Last: …" come from the body, which knows the
// texts and the date settings; the model's own roles stay widget-free.
class BodyModel : public GroupListModel {
 public:
  using GroupListModel::GroupListModel;
  // Set by the body after construction; while it is empty the date role answers with an empty
  // text.
  std::function<QString(const QDateTime&)> lastDate;
  QString showAll, showInvisible;
  // Answers two extra roles and passes everything else to the base class. The offsets 200 (button
  // text) and 201 (date line) are repeated as numbers in GroupRowDelegate::paint(), so both places
  // must change together.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::UserRole + 200) {
      const auto kind = GroupListRowKind(GroupListModel::data(index, kindRole).toInt());
      // Any row but the all-read hint gets the second text, so the role means something only for
      // the two hint kinds.
      return kind == GroupListRowKind::allReadHint ? showAll : showInvisible;
    }
    if (role == Qt::UserRole + 201) {
      const QDateTime at = GroupListModel::data(index, lastDateRole).toDateTime();
      return at.isValid() && lastDate ? lastDate(at) : QString();
    }
    return GroupListModel::data(index, role);
  }
};

}  // namespace group_list_body_detail
}  // namespace

// The model, the view and the status label are set up before the watches are made, since the
// callbacks reach into them. The counters have a watch object of their own, so watchCounts() can
// drop those subscriptions without losing the others. The look and the rows are then set once by
// direct calls.
GroupListBody::GroupListBody(ProviderContainer& scope, qint64 serverId, Options options,
                             QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _serverId(serverId),
      _options(std::move(options)),
      _watch(new WidgetWatch(this, scope)),
      _countsWatch(new WidgetWatch(this, scope)),
      _stack(new QStackedWidget(this)),
      _status(new QLabel(this)),
      _view(new QListView(this)),
      _delegate(new GroupRowDelegate(this)) {
  setObjectName(QStringLiteral("groupListBody"));
  auto* model = new group_list_body_detail::BodyModel(*_texts, this);
  // Reads the date settings on each call, so a change of them needs no more than the refreshAll()
  // below.
  model->lastDate = [this](const QDateTime& at) {
    return _texts->groupListLastDate(_watch->read(dateStampsProvider).row(at));
  };
  _model = model;
  _model->setStyle(_options.style);
  // A callback and not a fixed text, because shownName() depends on the language and on a folder
  // layout that can arrive later.
  _model->setNames([this](const Group& g) { return shownName(g); });
  _model->setSelectedGroup(_options.selectedGroupId);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_stack);
  _status->setAlignment(Qt::AlignCenter);
  _status->setWordWrap(true);
  _status->setObjectName(QStringLiteral("groupListStatus"));
  _view->setObjectName(QStringLiteral("groupList"));
  _view->setModel(_model);
  _view->setItemDelegate(_delegate);
  // Hint rows and two-line phone rows are higher than the others, so the view has to ask for each
  // row's size.
  _view->setUniformItemSizes(false);
  _view->setSelectionMode(QAbstractItemView::SingleSelection);
  _view->setMouseTracking(true);
  _view->setContextMenuPolicy(Qt::CustomContextMenu);
  _view->setFrameShape(QFrame::NoFrame);
  // An embedded list never scrolls by itself; rebuild() gives it the height of all its rows.
  if (_options.embedded) {
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  }
  _stack->addWidget(_status);
  _stack->addWidget(_view);
  // One click opens a group or a tool row and folds or unfolds a folder row (its arrow is part of
  // the row); Enter does the same. Only a click does: the current row also moves when rows come
  // and go or the focus enters the list, and that opens nothing.
  connectTap(_view, this, [this](const QModelIndex& i) { activateRow(i.row()); });
  // Over a row the menu opens at the pointer. Elsewhere the current row is used without a
  // position, and openRowMenu() finds one. The position is relative to the viewport, as usual for
  // scroll areas, hence viewport()->mapToGlobal().
  connect(_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QModelIndex i = _view->indexAt(at);
    std::optional<QPoint> global;
    if (i.isValid())
      global = _view->viewport()->mapToGlobal(at);
    else
      i = _view->currentIndex();
    if (i.isValid()) openRowMenu(i.row(), global);
  });

  _watch->watch<WendrickTheme>(wendrickThemeProvider,
                               [this](const WendrickTheme&) { applyLook(); });
  _watch->watch<double>(textSizeProvider, [this](const double&) { applyLook(); });
  _watch->watch<bool>(groupListCompactProvider, [this](const bool&) { applyLook(); });
  _watch->watch<DateStamps>(dateStampsProvider,
                            [this](const DateStamps&) { _model->refreshAll(); });
  _watch->follow<bool>(groupCountersShowReadProvider,
                       [this](const bool& showRead) { _model->setShowRead(showRead); });
  // Another language: the rows, the hints and the list's name say it at once.
  const auto relabel = [this, model] {
    // Comes first, as shownName() and the date callback read _texts through `this` and must
    // already see the new language.
    _texts = &uiTexts(_scope);
    model->setTexts(*_texts);
    model->showAll = _texts->groupListShowAllGroups();
    model->showInvisible = _texts->groupListMenuShowInvisible();
    _view->setAccessibleName(_texts->groupListTitle());
  };
  relabel();
  _watch->watch<QString>(uiLocaleProvider, [this, relabel](const QString&) {
    relabel();
    rebuild();
    _model->refreshAll();
  });
  // rebuild() reads all its inputs itself, so the value passed in is ignored and one generic
  // lambda serves providers of different types.
  auto again = [this](const auto&) { rebuild(); };
  _watch->watch<AsyncValue<QList<Group>>>(filteredGroupsProvider(serverId), again);
  _watch->watch<AsyncValue<QList<Group>>>(visibleGroupsProvider(serverId), again);
  _watch->watch<AsyncValue<QList<Group>>>(groupsProvider(serverId), again);
  _watch->watch<bool>(unreadGroupsOnlyProvider(serverId), again);
  _watch->watch<std::optional<ServerKind>>(serverKindProvider(serverId), again);
  _watch->watch<QSet<QString>>(sidebarExpandedProvider(serverId), again);
  _watch->watch<AsyncValue<QList<Draft>>>(
      serverDraftsProvider(serverId), [this](const AsyncValue<QList<Draft>>& drafts) {
        // Without a value, as during the first load or after an error, the number shown is 0.
        const auto* list = drafts.valueOrNull();
        _model->setToolNumber(SidebarTool::drafts, list ? list->size() : 0);
        // The draft count is also an input of the row builder, so the rows may have to change with
        // it. The outbox number below is only shown, and setting it is enough.
        rebuild();
      });
  _watch->follow<AsyncValue<qint64>>(
      serverOutboxCountProvider(serverId), [this](const AsyncValue<qint64>& n) {
        _model->setToolNumber(SidebarTool::outbox, n.valueOrNull() ? *n.valueOrNull() : 0);
      });
  // rebuild() passes the draft count to the row builder but does not set the number in the model,
  // so the first number is set here.
  const auto draftsRead = _watch->read(serverDraftsProvider(serverId));
  if (const auto* drafts = draftsRead.valueOrNull())
    _model->setToolNumber(SidebarTool::drafts, drafts->size());
  applyLook();
  rebuild();
}

// Reads every setting afresh, so any of the three watches can call it. The delegate gets the new
// look first and the view then lays out all rows with the new sizes.
void GroupListBody::applyLook() {
  const double factor = ShellDensityScope::rowPadding(this, 1.0);
  _delegate->setLook(_watch->read(wendrickThemeProvider), _watch->read(textSizeProvider),
                     _options.style, _watch->read(groupListCompactProvider), factor);
  _view->doItemsLayout();
}

// Gives a layout only for an IMAP server whose layout has a value. For other kinds it returns
// before touching the layout provider.
static std::optional<ImapFolderLayout> groupListImapLayout(WidgetWatch& watch, qint64 serverId) {
  if (watch.read(serverKindProvider(serverId)) != ServerKind::imap) return std::nullopt;
  const AsyncValue<ImapFolderLayout> layout = watch.read(imapFolderLayoutProvider(serverId));
  if (const auto* value = layout.valueOrNull()) return *value;
  return std::nullopt;
}

// Looks the layout up on each call, so a name is right as soon as the folder layout has arrived.
QString GroupListBody::shownName(const Group& group) const {
  return shownGroupName(group, groupListImapLayout(*_watch, _serverId),
                        displayName(group, *_texts));
}

// Gathers the current provider values and replaces all rows. The filtered groups decide what is
// shown: while they load, or after an error, the status page covers the list and the model keeps
// its old rows. Missing visible, complete or draft lists are no error; their inputs just stay
// empty.
void GroupListBody::rebuild() {
  const AsyncValue<QList<Group>> filtered = _watch->read(filteredGroupsProvider(_serverId));
  if (filtered.isLoading()) {
    _status->setText(QString());
    _stack->setCurrentWidget(_status);
    return;
  }
  if (filtered.hasError()) {
    _status->setText(_texts->commonError(exceptionText(filtered.errorOrNull())));
    _stack->setCurrentWidget(_status);
    return;
  }
  GroupListInputs in;
  in.style = _options.style;
  in.tree = _options.tree;
  // Neither loading nor failed at this point, so the value is taken as present.
  in.filtered = *filtered.valueOrNull();
  // The values read are held: valueOrNull() points into them.
  const auto visibleRead = _watch->read(visibleGroupsProvider(_serverId));
  if (const auto* v = visibleRead.valueOrNull()) in.visible = *v;
  const auto allRead = _watch->read(groupsProvider(_serverId));
  if (const auto* a = allRead.valueOrNull()) in.all = *a;
  in.unreadOnly = _watch->read(unreadGroupsOnlyProvider(_serverId));
  const auto draftsRead = _watch->read(serverDraftsProvider(_serverId));
  const auto* drafts = draftsRead.valueOrNull();
  in.draftCount = drafts ? int(drafts->size()) : 0;
  in.serverKind = _watch->read(serverKindProvider(_serverId));
  // The folder layout is followed only for IMAP servers (others have none to load).
  if (in.serverKind == ServerKind::imap && !_followsLayout) {
    // Set before the watch is made, so a callback that runs rebuild() again cannot add a second
    // one, and later rebuilds add none either.
    _followsLayout = true;
    _watch->watch<AsyncValue<ImapFolderLayout>>(imapFolderLayoutProvider(_serverId),
                                                [this](const auto&) { rebuild(); });
  }
  in.layout = groupListImapLayout(*_watch, _serverId);
  in.expanded = _watch->read(sidebarExpandedProvider(_serverId));
  // The counters live in the model, where watchCounts() puts them. A group whose counters have not
  // arrived adds 0 to its folder's sum.
  in.unreadOf = [this](const Group& g) -> qint64 {
    const auto counts = _model->countsOf(g.id());
    return counts ? counts->unread() : 0;
  };
  _model->setImapIcons(in.layout.has_value());
  _model->setExpanded(in.expanded);
  // Must come before the rows are built: counters already known go into the model here, and
  // unreadOf reads them in the next line.
  watchCounts(in.filtered);
  _model->setRows(buildGroupListRows(in));
  // The selected group may now be in another row, or in none.
  followSelectedGroup();
  _stack->setCurrentWidget(_view);
  if (_options.embedded) {
    // The sum of the row heights plus the frame on both sides: three rows of 30 without a frame
    // give 90.
    int height = 0;
    for (int i = 0; i < _model->rowCount(); ++i) height += _view->sizeHintForRow(i);
    _view->setFixedHeight(height + 2 * _view->frameWidth());
  }
}

// Subscribes to the counters of these groups, but only when the ids differ from the last time,
// their order included: 1, 2 and 2, 1 count as different. In tree mode each counter change calls
// rebuild(), which comes back here; the comparison ends that round before the watches are torn
// down inside their own callback.
void GroupListBody::watchCounts(const QList<Group>& groups) {
  QList<qint64> ids;
  ids.reserve(groups.size());
  for (const Group& g : groups) ids.append(g.id());
  if (ids == _countedIds) return;
  // Stored before the new watches are made, so a rebuild set off by one of them finds the ids
  // equal and returns.
  _countedIds = ids;
  _countsWatch->unwatchAll();
  for (const Group& g : groups) {
    const qint64 id = g.id();
    const AsyncValue<GroupCounts> now = _countsWatch->watch<AsyncValue<GroupCounts>>(
        countsProviderFor(g), [this, id](const AsyncValue<GroupCounts>& counts) {
          if (const GroupCounts* c = counts.valueOrNull()) {
            _model->setCounts(id, *c);
            // Folder sums follow the counters at once.
            if (_options.tree) rebuild();
          }
        });
    // Takes over the value that was there when the watch began, so folder sums built right after
    // this call already include it.
    if (const GroupCounts* c = now.valueOrNull()) _model->setCounts(id, *c);
  }
}

// Updates the options, so later rebuilds keep the choice, then the model, which marks the row, and
// last the view's current row.
void GroupListBody::setSelectedGroup(std::optional<qint64> groupId) {
  _options.selectedGroupId = groupId;
  _model->setSelectedGroup(groupId);
  followSelectedGroup();
}

// Only the desktop pane ties its selection to the chosen group. When none is chosen, or its row is
// not in the list, the selection is cleared.
void GroupListBody::followSelectedGroup() {
  if (_options.style != GroupRowStyle::desktop) return;
  const int row = _options.selectedGroupId ? _model->rowOfGroup(*_options.selectedGroupId) : -1;
  QItemSelectionModel* selection = _view->selectionModel();
  if (row < 0) {
    selection->clearSelection();
  } else {
    selection->setCurrentIndex(_model->index(row, 0), QItemSelectionModel::ClearAndSelect);
  }
}

// A function in _push takes the location if there is one; otherwise the router around this widget
// does. With neither, the call does nothing.
void GroupListBody::push(const QString& location) {
  if (_push) return _push(location);
  if (Router* router = Router::of(this)) detach(router->push(location), QStringLiteral("push"));
}

// Without a message area around the widget the text is dropped.
void GroupListBody::showMessage(const QString& text) {
  if (SnackBarHost* host = SnackBarHost::of(this)) host->showMessage(text);
}

// `what` names the failed step in the log only; the user sees the error text in their own
// language's frame.
void GroupListBody::showError(std::exception_ptr error, const char* what) {
  const QString text = exceptionText(error);
  DiagnosticsLog::record(QStringLiteral("group list: ") + QString::fromLatin1(what) +
                         QStringLiteral(" — ") + text);
  showMessage(_texts->commonError(text));
}

void GroupListBody::activateRow(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  // A copy and not a reference, because the calls below can lead to rebuild(), which replaces the
  // model's rows while `r` is still in use.
  const GroupListRow r = _model->rowAt(row);
  const QString server = QStringLiteral("/server/") + QString::number(_serverId);
  switch (r.kind) {
    case GroupListRowKind::group:
      // A callback from the options takes the place of the navigation, here and for the drafts.
      if (_options.onGroupTap)
        _options.onGroupTap(*r.group);
      else
        push(server + QStringLiteral("/group/") + QString::number(r.group->id()));
      return;
    case GroupListRowKind::folder:
      // Only the stored set of open folders changes here. The watch on it calls rebuild(), which
      // then shows or hides the rows below the folder.
      _watch->notifier<ExpandedFoldersNotifier>(sidebarExpandedProvider(_serverId)).toggle(r.path);
      return;
    case GroupListRowKind::drafts:
      if (_options.onOpenDrafts)
        _options.onOpenDrafts();
      else
        push(server + QStringLiteral("/drafts"));
      return;
    case GroupListRowKind::tool:
      switch (*r.tool) {
        case SidebarTool::drafts:
          if (_options.onOpenDrafts)
            _options.onOpenDrafts();
          else
            push(server + QStringLiteral("/drafts"));
          return;
        case SidebarTool::outbox:
          push(server + QStringLiteral("/outbox"));
          return;
        case SidebarTool::inbound:
          push(server + QStringLiteral("/inbound"));
          return;
      }
      return;
    case GroupListRowKind::allReadHint:
      // Turning the filter off is enough, as its watch rebuilds the list.
      _watch->notifier<ServerPrefNotifier<bool>>(unreadGroupsOnlyProvider(_serverId)).set(false);
      return;
    case GroupListRowKind::allHiddenHint:
      _watch->notifier<ServerPrefNotifier<bool>>(showInvisibleGroupsProvider(_serverId)).set(true);
      return;
  }
}

bool GroupListBody::canAreafix() const {
  return canAreafixOn(_scope.read(composeServiceProvider) != nullptr,
                      _watch->read(serverKindProvider(_serverId)));
}

// A group whose counters have not arrived yet counts as having nothing unread.
bool GroupListBody::hasUnread(const Group& group) const {
  const auto counts = _model->countsOf(group.id());
  return counts && counts->unread() > 0;
}

// Only rows with a group have entries; folders, tools, hints and rows outside the list give an
// empty list. Whether the sync engine and the purger exist is passed on as two flags, so
// groupRowMenuEntries() needs no services itself.
QList<GroupRowMenuEntry> GroupListBody::rowMenuEntries(int row) {
  if (row < 0 || row >= _model->rowCount()) return {};
  const GroupListRow& r = _model->rowAt(row);
  if (!r.group) return {};
  GroupRowMenuInputs in{*r.group,
                        canAreafix(),
                        hasUnread(*r.group),
                        shownName(*r.group),
                        _watch->read(serverKindProvider(_serverId)),
                        _scope.read(syncEngineProvider) != nullptr,
                        _scope.read(retentionProvider) != nullptr};
  return groupRowMenuEntries(*_texts, in);
}

// Returns the menu only in the desktop shell. The sheet used elsewhere also gives null, just like
// a row without a menu, so null does not mean that nothing was opened.
QMenu* GroupListBody::openRowMenu(int row, std::optional<QPoint> globalPos) {
  if (row < 0 || row >= _model->rowCount()) return nullptr;
  const GroupListRow r = _model->rowAt(row);
  if (!r.group) return nullptr;
  // For some groups, depending also on whether anything is unread, the settings page opens at once
  // in place of a menu.
  if (opensSettingsInsteadOfMenu(*r.group, hasUnread(*r.group))) {
    push(QStringLiteral("/server/%1/group/%2/settings")
             .arg(QString::number(_serverId), QString::number(r.group->id())));
    return nullptr;
  }
  const QList<GroupRowMenuEntry> entries = rowMenuEntries(row);
  if (entries.isEmpty()) return nullptr;
  // The id is kept and not the row number, since rows can move while the sheet is open. If the
  // group went from row 3 to row 5, the action runs on row 5; if it is gone, nothing runs.
  const qint64 chosenGroup = r.group->id();
  if (!_scope.read(desktopShellActiveProvider)) {
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("groupRowSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(shownName(*r.group));
    auto* layout = new QVBoxLayout(sheet);
    auto* list = new QListWidget(sheet);
    list->setAccessibleName(shownName(*r.group));
    for (const GroupRowMenuEntry& e : entries) {
      auto* item = new QListWidgetItem(themeIcon(e.icon),
                                       e.subtitle ? e.title + u'\n' + *e.subtitle : e.title, list);
      item->setData(Qt::UserRole, int(e.action));
      item->setData(Qt::UserRole + 1, QStringLiteral("group-menu-") + groupRowActionName(e.action));
    }
    list->setCurrentRow(0);
    layout->addWidget(list);
    connect(list, &QListWidget::itemActivated, this,
            [this, sheet, chosenGroup](QListWidgetItem* item) {
              // Read before accept(), because closing starts the deletion of the sheet and its
              // items.
              const auto action = GroupRowAction(item->data(Qt::UserRole).toInt());
              sheet->accept();
              const int now = _model->rowOfGroup(chosenGroup);
              if (now >= 0) runRowAction(now, action);
            });
    _rowSheet = sheet;
    sheet->open();
    return nullptr;
  }
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("groupRowMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setToolTipsVisible(true);
  menu->setMinimumWidth(200);
  menu->setMaximumWidth(520);
  const qint64 groupId = r.group->id();
  for (const GroupRowMenuEntry& e : entries) {
    QString title = e.title;  // a name may hold "&"
    // A single "&" would be taken as the mark of a shortcut letter, so "R&D" is passed as "R&&D"
    // and shown as "R&D".
    QAction* a = menu->addAction(themeIcon(e.icon), title.replace(u'&', QStringLiteral("&&")));
    a->setObjectName(QStringLiteral("group-menu-") + groupRowActionName(e.action));
    a->setToolTip(e.subtitle.value_or(QString()));
    const GroupRowAction action = e.action;
    connect(a, &QAction::triggered, this, [this, groupId, action] {
      const int now = _model->rowOfGroup(groupId);
      if (now >= 0) runRowAction(now, action);
    });
  }
  QPoint at;
  if (globalPos) {
    at = *globalPos;
  } else {
    const QRect rect = _view->visualRect(_model->index(row, 0));
    // Used when no pointer position came with the request: the middle of the row, or the screen's
    // origin if the row has no valid rectangle.
    at = rect.isValid() ? _view->viewport()->mapToGlobal(rect.center()) : QPoint(0, 0);
  }
  // popup() returns at once, unlike exec(), so the caller gets the menu while it is open. It
  // deletes itself when closed and must not be kept.
  menu->popup(at);
  return menu;
}

// Carries out one menu choice. The row is checked again and the group copied, and the coroutines
// take it by value, so rows that change while they wait do no harm to them.
void GroupListBody::runRowAction(int row, GroupRowAction action) {
  if (row < 0 || row >= _model->rowCount()) return;
  const GroupListRow r = _model->rowAt(row);
  if (!r.group) return;
  const Group group = *r.group;
  const QString server = QStringLiteral("/server/") + QString::number(_serverId);
  switch (action) {
    case GroupRowAction::settings:
      push(server + QStringLiteral("/group/") + QString::number(group.id()) +
           QStringLiteral("/settings"));
      return;
    case GroupRowAction::editFilter:
      push(server + QStringLiteral("/filter/") + QString::number(group.id()) +
           QStringLiteral("/edit"));
      return;
    case GroupRowAction::markRead:
      detach(markGroupRead(group), QStringLiteral("mark group read"));
      return;
    case GroupRowAction::refresh: {
      const std::shared_ptr<SyncEngine> engine = _scope.read(syncEngineProvider);
      if (!engine) return;
      detach(engine->enqueue(_serverId, SyncScope::refreshOnly(
                                            SyncTarget{group.id(), group.name(), GroupKind::echo})),
             QStringLiteral("refresh group"));
      // Shown without waiting for the enqueue, so it tells of a queued refresh and not of a
      // finished one.
      showMessage(_texts->groupSettingsRefreshQueued(displayName(group, *_texts)));
      return;
    }
    case GroupRowAction::rescan:
      detach(rescanGroup(group), QStringLiteral("rescan"));
      return;
    case GroupRowAction::unsubscribe: {
      // Looked up before the flow starts and held weakly, as the messages can come when this
      // widget has gone.
      QPointer<SnackBarHost> host = InDesktopDialog::messengerForPop(this);
      detach(queueAreafixFlow(_scope,
                              [host](const QString& text) {
                                if (host) host->showMessage(text);
                              },
                              *_texts, _serverId, _texts->groupListUnsubscribeQueued(group.name()),
                              {}, {group.name()}),
             QStringLiteral("unsubscribe"));
      return;
    }
    case GroupRowAction::unsubscribeDelete:
      detach(deleteGroup(group, true), QStringLiteral("unsubscribe and delete"));
      return;
    case GroupRowAction::deleteGroup:
      detach(deleteGroup(group, false), QStringLiteral("delete group"));
      return;
    case GroupRowAction::empty:
      detach(emptyGroup(group), QStringLiteral("empty group"));
      return;
    case GroupRowAction::toggleHidden:
      detach(toggleHidden(group), QStringLiteral("hide group"));
      return;
  }
}

// The unread ids are read before the change because the undo needs them: once all are marked,
// nothing tells these messages from those read earlier.
QCoro::Task<> GroupListBody::markGroupRead(Group group) {
  QPointer<GroupListBody> self(this);
  const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
  try {
    if (!storage || !storage->messages) co_return;
    const std::shared_ptr<MessageRepository> messages = storage->messages;
    const QList<qint64> ids = co_await messages->queryUnreadIds(group.id());
    // With nothing unread there is neither a write nor an offer to undo.
    if (ids.isEmpty()) co_return;
    co_await messages->markRead(ids, true);
    if (self) showMarkedReadUndo(self, self->_scope, ids, messages);
  } catch (...) {
    if (self) self->showError(std::current_exception(), "mark read");
  }
}

// Finds out which dialect the server's tosser speaks, explains a refusal or asks for a count, and
// then queues the request. The services and the message area are captured before the first wait,
// so queueing does not have to look them up through the widget later.
QCoro::Task<> GroupListBody::rescanGroup(Group group) {
  QPointer<GroupListBody> self(this);
  const AreafixServices services = captureAreafixServices(_scope);
  const AppLocalizations& t = *_texts;
  QPointer<SnackBarHost> host = InDesktopDialog::messengerForPop(this);
  const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
  if (!storage || !storage->servers) co_return;
  const std::optional<ServerConfig> config = co_await storage->servers->getById(_serverId);
  // The server may have been deleted meanwhile, or the widget closed; the dialogs below need both.
  if (!config || !self) co_return;
  const std::optional<TosserDialect> dialect =
      resolveTosserDialect(config->tosserDialect(), config->uplinkProductCode());
  const QString title = t.groupListRescanAction(group.name());
  if (!dialect) {
    // Without a dialect no rescan can be requested. One refusal has its own text and all others
    // get the second one; then the flow ends without queueing.
    const std::optional<RescanRefusal> refusal =
        rescanRefusal(config->tosserDialect(), config->uplinkProductCode());
    auto* box = new QDialog(this);
    box->setObjectName(QStringLiteral("rescanRefusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    auto* layout = new QVBoxLayout(box);
    auto* text = new QLabel(
        refusal == RescanRefusal::bbbs ? t.rescanNoCommandBbbs() : t.rescanNoCommandGecho(), box);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("rescanRefusalText"));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(box);
    QPushButton* done =
        buttons->addButton(withMnemonic(t.commonDone()), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);
    _rescanDialog = box;
    box->open();
    co_return;
  }
  // The count field appears only when the dialect takes a number, and the extra warning only for
  // fastecho.
  QDialog* dialog = RescanCountDialog::build(this, t, group.name(), supportsRescanCount(*dialect),
                                             *dialect == TosserDialect::fastecho);
  _rescanDialog = dialog;
  QPointer<QDialog> guard(dialog);
  // open() does not block; the coroutine waits for the answer below while the event loop goes on.
  dialog->open();
  // The count is read as the dialog finishes, while it surely exists.
  std::function<std::optional<std::optional<int>>(int)> read =
      [dialog](int result) -> std::optional<std::optional<int>> {
    if (result != QDialog::Accepted) return std::nullopt;
    return rescanDialogCount(dialog);
  };
  // The outer optional says whether the user agreed, the inner one whether there is a number.
  // Cancel gives an empty outer value, a request for 100 gives 100, and a request without a count
  // field gives a filled outer value holding nullopt.
  const std::optional<std::optional<int>> answer =
      co_await dialogAnswer<std::optional<std::optional<int>>>(dialog, std::move(read));
  // This dialog does not delete itself on closing, so it is done here. A null guard means that it
  // has already gone, for instance with its parent.
  if (guard) dialog->deleteLater();
  if (!answer || !self) co_return;
  const std::optional<int> count = *answer;
  // Named values only across the wait (GCC 12 and temporaries in a co_await).
  AreafixShow show = [host](const QString& text) {
    if (host) host->showMessage(text);
  };
  const QStringList areas{group.name()};
  const QString snack = t.groupListRescanQueued(group.name());
  const qint64 serverId = _serverId;
  auto queueing = queueAreafixFlowWith(services, show, t, serverId, areas, count, dialect, snack);
  co_await queueing;
}

// Asks and then deletes. The test of `self` between the two matters, as `this` and _scope are used
// again after the question.
QCoro::Task<> GroupListBody::deleteGroup(Group group, bool unsubscribeFirst) {
  QPointer<GroupListBody> self(this);
  const bool areafix = canAreafix();
  const QStringList names{group.name()};
  const bool yes = co_await confirmDeleteGroups(this, _scope, names, areafix, unsubscribeFirst);
  if (!yes || !self) co_return;
  const QList<Group> groups{group};
  GroupDeleteOptions options;
  options.unsubscribeFirst = unsubscribeFirst;
  // The returned report is not used, since deleteGroupsConfirmed() shows the messages itself.
  co_await deleteGroupsConfirmed(this, _scope, groups, options);
}

// Asks first, then lets the purger empty the group under a lease for the server. From the second
// wait on, the closures use their own copies and not the widget, so the result is reported even if
// the list has been closed.
QCoro::Task<> GroupListBody::emptyGroup(Group group) {
  QPointer<GroupListBody> self(this);
  const AppLocalizations& t = *_texts;
  const QString name = displayName(group, t);
  ConfirmOptions ask;
  ask.body = t.groupListEmptyDialogBody(name);
  ask.destructive = true;
  const QString label = t.commonDelete();
  const QString title = t.groupListEmptyDialogTitle();
  const bool yes = co_await confirm(this, label, title, ask);
  if (!yes || !self) co_return;
  const std::shared_ptr<RetentionPurger> purger = _scope.read(retentionProvider);
  if (!purger) co_return;
  QPointer<SnackBarHost> host = SnackBarHost::of(this);
  auto show = [host](const QString& text) {
    if (host) host->showMessage(text);
  };
  const AppLocalizations* texts = &t;
  // A coroutine lambda reads its captures from the closure object and not from its own frame, so
  // the object has to live until the run is over. Keeping it in a named variable across the wait
  // sees to that.
  std::function<QCoro::Task<>()> action = [purger, group, show, texts]() -> QCoro::Task<> {
    const PurgeStats stats = co_await purger->emptyNow(group);
    show(stats.purged() > 0 ? texts->groupSettingsPurgeDone(stats.purged(), stats.unread())
                            : texts->groupSettingsPurgeNothing());
  };
  std::function<void()> busy = [show, texts] { show(texts->groupSettingsPurgeBusy()); };
  const QString owner = QStringLiteral("ui-empty-special");
  const qint64 serverId = _serverId;
  // The task is detached, so an exception is turned into a log entry and a message here instead of
  // leaving the coroutine.
  try {
    auto guarded = leaseGuardedAction(_scope, action, busy, owner, serverId);
    co_await guarded;
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    DiagnosticsLog::record(QStringLiteral("group list: empty — ") + text);
    show(t.commonError(text));
  }
}

// Flips the visible flag in storage; this method does not touch the rows itself.
QCoro::Task<> GroupListBody::toggleHidden(Group group) {
  QPointer<GroupListBody> self(this);
  const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
  const AppLocalizations& t = *_texts;
  QPointer<SnackBarHost> host = SnackBarHost::of(this);
  try {
    if (!storage || !storage->groups) co_return;
    // Read again because the row's copy may be old: the flip starts from the stored flag, and the
    // other stored fields are written back as they are now. A group deleted meanwhile is left
    // alone.
    const std::optional<Group> now = co_await storage->groups->getById(group.id());
    if (!now) co_return;
    const bool wasVisible = now->visible();
    Group::Changes changes;
    changes.visible = !wasVisible;
    const Group stored = now->copyWith(changes);
    co_await storage->groups->upsert(stored);
    // Only hiding is announced, with the name of the group; making it visible again says nothing.
    if (wasVisible && host) host->showMessage(t.groupListHidden(displayName(*now, t)));
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    DiagnosticsLog::record(QStringLiteral("group list: hide — ") + text);
    if (host) host->showMessage(t.commonError(text));
  }
}

// ---- the rescan count dialog ---------------------------------------------------------------

QDialog* RescanCountDialog::build(QWidget* parent, const AppLocalizations& t,
                                  const QString& areaName, bool supportsCount,
                                  bool subscribesWarning) {
  // The dialog is only built here; the caller opens it, awaits the result and deletes it.
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("rescanCountDialog"));
  dialog->setWindowTitle(t.groupListRescanAction(areaName));
  auto* outer = new QVBoxLayout(dialog);
  // The notes go into a scroll area and the buttons stay below it, so the buttons remain in reach
  // when the window is too low for all the texts.
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* request =
      buttons->addButton(withMnemonic(t.rescanCountConfirm()), QDialogButtonBox::AcceptRole);
  request->setObjectName(QStringLiteral("rescanRequest"));
  // As the default button it answers Enter in the field, but only while evaluate() leaves it
  // enabled.
  request->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Captures by reference, which works because it is called only while build() runs. evaluate()
  // below is kept by a connection and therefore copies its pointers.
  auto note = [&](const QString& text, const char* name) {
    auto* label = new QLabel(text, content);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(name));
    layout->addWidget(label);
    return label;
  };
  if (supportsCount) {
    auto* label = new QLabel(withMnemonic(t.rescanCountFieldLabel()), content);
    auto* field = new QLineEdit(QStringLiteral("100"), content);
    // rescanDialogCount() finds the field by this name, so the two must stay the same.
    field->setObjectName(QStringLiteral("rescanCount"));
    field->setAccessibleName(t.rescanCountFieldLabel());
    // Digits and blanks only, so "1 000" can be typed but a minus sign cannot. Whether the number
    // is acceptable is judged by evaluate().
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), field));
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    QLabel* error = note(t.rescanCountInvalid(QString::number(maxRescanCount)), "rescanCountError");
    // The error colour of the theme: the palette's bright text.
    error->setForegroundRole(QPalette::BrightText);
    note(t.rescanCountWarning(), "rescanCountWarning");
    QLabel* large = note(t.rescanCountLargeWarning(), "rescanCountLargeWarning");
    QFont bold = large->font();
    bold.setBold(true);
    large->setFont(bold);
    large->setForegroundRole(QPalette::BrightText);
    // An invalid count shows the error and disables the request button. A valid but large one
    // shows the bold warning and can still be sent. `valid` stands before *count so that a
    // rejected count is not read.
    auto evaluate = [field, error, large, request] {
      const std::optional<int> count = parseRescanCount(field->text());
      const bool valid = rescanCountValid(count);
      error->setVisible(!valid);
      large->setVisible(valid && *count > largeRescanCount);
      request->setEnabled(valid);
    };
    QObject::connect(field, &QLineEdit::textChanged, dialog, evaluate);
    // The preset text was there before the connection, so no signal has reported it; this first
    // call sets the labels and the button.
    evaluate();
    field->setFocus();
    // Selected as a whole, so typing a number replaces the preset 100.
    field->selectAll();
  } else {
    // Takes the place of the field, and the dialog then asks only for agreement.
    note(t.rescanNoCountDBridge(), "rescanNoCount");
  }
  if (subscribesWarning) note(t.rescanSubscribesFastEcho(), "rescanSubscribesWarning");
  layout->addStretch(1);
  outer->addWidget(buttons);
  return dialog;
}

// A missing field means that the dialect takes no number and gives nullopt. Otherwise the text is
// parsed again, as evaluate() keeps no result. The caller must make sure that the dialog still
// exists.
std::optional<int> rescanDialogCount(const QDialog* dialog) {
  const auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("rescanCount"));
  if (!field) return std::nullopt;
  return parseRescanCount(field->text());
}

}  // namespace lw
