/*
 * Browses a nodelist as a foldable tree or as a list of search hits. A change of the networks or
 * of the chosen one leads to rebuild(), which settles the shown domain and schedules load() when
 * its key is not the loaded one; load() returns to rebuild() with the index. Loading, folding and
 * typing all end in showRows(), which computes the rows, picks the page and fills the model. The
 * rows refer to entries inside the index, so the model holds the index as their owner. The
 * delegate paints the rows and keeps clicks on the arrow apart from clicks that open a card.
 */
#include "app/screens/nodelist/nodelist_screen.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/nodelist/nodelist_card.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/item_tap.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/async_providers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace nodelist_screen_detail {

// Pixels kept free for the arrow; paint() and editorEvent() share the value, so the drawn arrow
// lies inside the area that reacts to the mouse.
constexpr int kExpanderWidth = 40;

// Left indent in pixels: depth 0 gives 8, depth 2 gives 8 + 32 = 40.
int indentOf(int depth) {
  return 8 + 16 * depth;
}

// The children flag is left out on purpose: setRows() keeps such a row in place and announces the
// change through dataChanged.
bool sameRow(const NodelistTreeRow& a, const NodelistTreeRow& b) {
  return a.entry == b.entry && a.depth == b.depth;
}

// One dense row: the expander (or its empty space), the address in the link colour and the
// system name, the sysop and location below, the badges at the end.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(QColor link, std::function<void(int)> toggle, QObject* parent)
      : QStyledItemDelegate(parent), _link(link), _toggle(std::move(toggle)) {}

  // The height is two text lines plus 10 pixels and does not depend on the index, which the list's
  // uniform item sizes rely on.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const QFontMetrics fm(option.font);
    return QSize(200, fm.height() * 2 + 10);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // With text and icon cleared, the style draws just the background, selection and focus; the
    // contents are painted by hand below.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text =
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // At depth 1 the row's contents start 24 pixels in; 8 pixels stay free at the right edge.
    QRect r =
        option.rect.adjusted(indentOf(index.data(NodelistRowsModel::kDepthRole).toInt()), 0, -8, 0);
    // The view uses the same painter for further rows, so pen, brush, font and render hint are
    // restored at the end.
    painter->save();
    if (index.data(NodelistRowsModel::kHasChildrenRole).toBool()) {
      QStyleOption arrow;
      // The 16 pixel arrow sits in the middle of the 40 pixel expander: 12 + 16 + 12.
      arrow.rect = QRect(r.left() + 12, r.top() + r.height() / 2 - 8, 16, 16);
      arrow.palette = option.palette;
      arrow.state = option.state;
      const bool open = index.data(NodelistRowsModel::kExpandedRole).toBool();
      style->drawPrimitive(open ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight,
                           &arrow, painter, widget);
    }
    // Applied to rows without an arrow too, so that addresses of the same depth line up.
    r.setLeft(r.left() + kExpanderWidth);
    // Badges from the right.
    QFont badgeFont = option.font;
    badgeFont.setPointSizeF(11);
    const QFontMetrics bfm(badgeFont);
    // The last free pixel on the right. With right = 300 and a badge 40 wide, the box covers 261
    // to 300 and the next badge ends at 257, after a gap of 3 pixels.
    int right = r.right();
    const QStringList badges = index.data(NodelistRowsModel::kBadgesRole).toStringList();
    // Walked backwards because placing starts at the right edge; the badges then read in list
    // order from left to right.
    for (auto it = badges.rbegin(); it != badges.rend(); ++it) {
      const int w = bfm.horizontalAdvance(*it) + 10;
      const QRect box(right - w + 1, r.top() + (r.height() - bfm.height() - 4) / 2, w,
                      bfm.height() + 4);
      // The colours hang on the badge's text, so this literal has to match what
      // nodelistRowBadges() returns.
      const bool down = *it == QStringLiteral("Down");
      painter->setPen(Qt::NoPen);
      painter->setBrush(down ? QColor(0xF9, 0xDE, 0xDC)
                             : option.palette.color(QPalette::AlternateBase));
      painter->setRenderHint(QPainter::Antialiasing);
      painter->drawRoundedRect(box, 4, 4);
      painter->setPen(down ? QColor(0x8C, 0x1D, 0x18) : option.palette.color(QPalette::Text));
      painter->setFont(badgeFont);
      painter->drawText(box, Qt::AlignCenter, *it);
      right = box.left() - 4;
    }
    // The text lines get what the badges left over, so a long name is elided before it runs under
    // them.
    r.setRight(right - 4);
    QFont titleFont = option.font;
    if (index.data(NodelistRowsModel::kEmphasisedRole).toBool())
      titleFont.setWeight(QFont::DemiBold);
    // Measured with the title font itself, since the semi-bold weight of an emphasised row can be
    // wider than the normal one.
    const QFontMetrics tfm(titleFont);
    const int lineHeight = r.height() / 2;
    const QRect top(r.left(), r.top() + 3, r.width(), lineHeight);
    const QString address = index.data(NodelistRowsModel::kAddressRole).toString();
    painter->setFont(titleFont);
    // On a selected row the address takes the highlighted text colour, as the link colour may not
    // stand out from the selection.
    painter->setPen(selected ? text : _link);
    painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, address);
    // The two spaces are measured together with the address and form the gap before the system
    // name.
    const int after = tfm.horizontalAdvance(address + QStringLiteral("  "));
    painter->setPen(text);
    // A deep indent, many badges or a long address can leave no room; the lower bound of 0 keeps
    // the width from going negative.
    painter->drawText(top.adjusted(after, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      tfm.elidedText(index.data(NodelistRowsModel::kSystemRole).toString(),
                                     Qt::ElideRight, std::max(0, top.width() - after)));
    QFont small = option.font;
    painter->setFont(small);
    const QRect bottom(r.left(), top.bottom(), r.width(), lineHeight - 3);
    QColor dim = text;
    dim.setAlphaF(0.75);
    painter->setPen(dim);
    painter->drawText(
        bottom, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(small).elidedText(index.data(NodelistRowsModel::kSubtitleRole).toString(),
                                       Qt::ElideRight, bottom.width()));
    painter->restore();
  }

  // Returning true consumes the event for the arrow; false leaves it to the view's normal handling
  // of clicks and selection.
  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
      return false;
    _arrowClicked = -1;  // each event says anew whether the arrow has the click
    if (!index.data(NodelistRowsModel::kHasChildrenRole).toBool()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The same left edge as in paint(): at depth 1 the arrow reacts from 24 up to, but not
    // including, 64 pixels.
    const int left =
        option.rect.left() + indentOf(index.data(NodelistRowsModel::kDepthRole).toInt());
    if (mouse->position().x() < left || mouse->position().x() >= left + kExpanderWidth)
      return false;
    // The arrow is a button of its own: each press folds or unfolds, and the click is the
    // arrow's, so the row's card does not open.
    if (type != QEvent::MouseButtonRelease) _toggle(index.row());
    // Noted on the release as well, because the event's first step cleared the mark and the tap
    // handler asks for it afterwards.
    _arrowClicked = index.row();
    return true;
  }

  // Whether the last click on the row was its arrow's; asking forgets it.
  bool takeArrowClick(int row) { return std::exchange(_arrowClicked, -1) == row; }

 private:
  QColor _link;
  // Row whose arrow had the latest mouse event, or -1 for none. editorEvent() sets it and
  // takeArrowClick() resets it.
  int _arrowClicked = -1;
  std::function<void(int)> _toggle;
};

}  // namespace nodelist_screen_detail
}  // namespace

using namespace nodelist_screen_detail;

// ---- Model ----

int NodelistRowsModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat list; the tree shows through each row's depth, so no row has child
  // indexes.
  return parent.isValid() ? 0 : int(_rows.size());
}

QVariant NodelistRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _rows.size()) return {};
  const NodelistTreeRow& r = _rows[index.row()];
  const NodelistEntry& e = *r.entry;
  switch (role) {
    case Qt::DisplayRole:
      return e.address().format() + QStringLiteral("  ") + e.displaySystemName();
    // Screen readers get the subtitle too, separated by commas, since the painted second line is
    // not available to them otherwise.
    case Qt::AccessibleTextRole:
      return e.address().format() + QStringLiteral(", ") + e.displaySystemName() +
             QStringLiteral(", ") + nodelistRowSubtitle(e);
    case kSubtitleRole:
      return nodelistRowSubtitle(e);
    case kDepthRole:
      return r.depth;
    case kHasChildrenRole:
      return r.hasChildren;
    case kExpandedRole:
      // Fold state is looked up by formatted address, not by row number, so it survives rows
      // moving. A row without children reports false even if its address is in the set.
      return r.hasChildren && _expanded.contains(e.address().format());
    case kBadgesRole:
      return nodelistRowBadges(e);
    case kEmphasisedRole:
      return nodelistRowEmphasised(e);
    case kAddressRole:
      return e.address().format();
    case kSystemRole:
      return e.displaySystemName();
    default:
      return {};
  }
}

// Replaces the rows by removing and inserting just the part between the common start and the
// common end, so selection and current row survive outside it. Old A B C and new A X Y C give head
// 1 and tail 1: row 1 is removed, then rows 1 and 2 are inserted.
void NodelistRowsModel::setRows(QList<NodelistTreeRow> rows, const QSet<QString>& expanded,
                                std::shared_ptr<const void> owner) {
  // Set before the row signals, because a view may ask for the fold state while it handles them.
  _expanded = expanded;
  qsizetype head = 0;
  const qsizetype shorter = std::min(rows.size(), _rows.size());
  while (head < shorter && sameRow(rows[head], _rows[head])) ++head;
  // The bound shorter - head keeps the tail from counting rows the head already has. Old A A and
  // new A give head 1 and tail 0, so one row is removed.
  qsizetype tail = 0;
  while (tail < shorter - head &&
         sameRow(rows[rows.size() - 1 - tail], _rows[_rows.size() - 1 - tail]))
    ++tail;
  const qsizetype oldMiddle = _rows.size() - head - tail;
  const qsizetype newMiddle = rows.size() - head - tail;
  // An empty range must not be announced: its last row would lie before its first.
  if (oldMiddle > 0) {
    beginRemoveRows({}, int(head), int(head + oldMiddle - 1));
    _rows.remove(head, oldMiddle);
    endRemoveRows();
  }
  if (newMiddle > 0) {
    beginInsertRows({}, int(head), int(head + newMiddle - 1));
    for (qsizetype i = 0; i < newMiddle; ++i) _rows.insert(head + i, rows[head + i]);
    endInsertRows();
  }
  // The rows that stayed may have changed their fold mark or children.
  _rows = std::move(rows);
  // Released last: until here the old rows may still be read, and the old entries' addresses
  // cannot be reused by new ones and mistaken for the same row.
  _owner = std::move(owner);
  // An empty model has no first or last index to report.
  if (!_rows.isEmpty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

// ---- Screen ----

NodelistScreen::NodelistScreen(ProviderContainer& scope, std::optional<QString> domain,
                               std::optional<QString> query, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _selected(std::move(domain)) {
  setObjectName(QStringLiteral("nodelistScreen"));
  setWindowTitle(_texts.nodelistBrowserTitle());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 8);
  layout->setSpacing(8);
  auto* title = new QLabel(_texts.nodelistBrowserTitle(), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);

  _chooser = new QWidget(this);
  _chooser->setObjectName(QStringLiteral("nodelistChooser"));
  _chooserRow = new QHBoxLayout(_chooser);
  _chooserRow->setContentsMargins(0, 0, 0, 0);
  _chooserRow->setSpacing(0);
  _chooserGroup = new QButtonGroup(this);
  _chooserGroup->setExclusive(true);
  // The id is the position in _chooserDomains. idClicked comes from user clicks, so the
  // setChecked() in rebuildChooser() does not lead back here.
  connect(_chooserGroup, &QButtonGroup::idClicked, this, [this](int id) {
    if (id < 0 || id >= _chooserDomains.size()) return;
    _selected = _chooserDomains[id];
    rebuild();
  });
  _chooser->hide();
  layout->addWidget(_chooser);

  _search = new QLineEdit(this);
  _search->setObjectName(QStringLiteral("nodelistSearch"));
  _search->setPlaceholderText(_texts.nodelistSearchHint());
  _search->setAccessibleName(_texts.nodelistSearchHint());
  enableClearButton(_search, _texts);
  _search->addAction(appIcon(AppIcon::search), QLineEdit::LeadingPosition);
  // The text goes in before the signal is connected: showRows() needs the pages and the model,
  // which are created further down.
  _search->setText(query.value_or(QString()));
  connect(_search, &QLineEdit::textChanged, this, [this] { showRows(); });
  layout->addWidget(_search);

  _issue = new QLabel(this);
  _issue->setObjectName(QStringLiteral("nodelistIssue"));
  QFont small = _issue->font();
  // 90 percent of the normal size, but not below the system's smallest readable font: 10 points
  // become 9 unless that font is larger.
  small.setPointSizeF(
      std::max(small.pointSizeF() * 0.9,
               QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF()));
  _issue->setFont(small);
  _issue->hide();
  layout->addWidget(_issue);

  _pages = new QStackedWidget(this);
  _message = new QLabel(_pages);
  _message->setObjectName(QStringLiteral("nodelistMessage"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  auto* busy = new QWidget(_pages);
  auto* busyLayout = new QVBoxLayout(busy);
  _progress = new QProgressBar(busy);
  // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
  _progress->setRange(0, 0);
  _progress->setMaximumWidth(200);
  _progress->setTextVisible(false);
  busyLayout->addWidget(_progress, 0, Qt::AlignCenter);
  _list = new QListView(_pages);
  _list->setObjectName(QStringLiteral("nodelistList"));
  _list->setAccessibleName(_texts.nodelistBrowserTitle());
  _list->setUniformItemSizes(true);
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _model = new NodelistRowsModel(this);
  _list->setModel(_model);
  const QColor link = toQColor(_watch->read(wendrickThemeProvider).fields().link);
  // The list is given as parent because setItemDelegate() does not take ownership.
  auto* rows = new RowDelegate(
      link, [this](int row) { toggle(row); }, _list);
  _list->setItemDelegate(rows);
  // Lets eventFilter() see the fold keys before the list handles them.
  _list->installEventFilter(this);
  // One click or Enter opens the entry's card; a click on a row's arrow only folds it.
  connectTap(
      _list, this, [this](const QModelIndex& index) { activate(index); },
      [rows](const QModelIndex& index) { return rows->takeArrowClick(index.row()); });
  // The order matters: showRows() selects the busy page by its index, 1.
  _pages->addWidget(_message);
  _pages->addWidget(busy);
  _pages->addWidget(_list);
  layout->addWidget(_pages, 1);

  setTabOrder(_search, _list);
  // Followed once the widgets exist, since networksChanged() goes on to the chooser, the issue
  // line, the pages and the model. A list without a value, while loading or after an error, counts
  // as empty.
  _watch->follow<AsyncValue<QList<NodelistNetwork>>>(
      nodelistNetworksProvider, [this](const AsyncValue<QList<NodelistNetwork>>& v) {
        networksChanged(v.valueOrNull() ? *v.valueOrNull() : QList<NodelistNetwork>{});
      });
  // A query in the location puts the cursor in the search field. The request is repeated from the
  // event loop, after the caller has received the finished screen.
  if (query)
    QTimer::singleShot(0, _search, [s = QPointer<QLineEdit>(_search)] {
      if (s) s->setFocus();
    });
  if (query) _search->setFocus();
}

void NodelistScreen::networksChanged(const QList<NodelistNetwork>& networks) {
  _offered = nodelistOfferedNetworks(networks);
  rebuild();
}

// Builds new buttons just when the domains or their order differ, so a mere change of issue keeps
// the buttons and their keyboard focus. Visibility and the checked button are brought up to date
// on each call.
void NodelistScreen::rebuildChooser() {
  QStringList domains;
  for (const NodelistNetwork& n : _offered) domains.append(n.domain());
  if (domains != _chooserDomains) {
    // buttons() returns a copy of the list, so removing from the group inside the loop is allowed.
    for (QAbstractButton* b : _chooserGroup->buttons()) {
      _chooserGroup->removeButton(b);
      delete b;
    }
    _chooserDomains = domains;
    for (int i = 0; i < _offered.size(); ++i) {
      auto* button = new QPushButton(_offered[i].displayName(), _chooser);
      button->setObjectName(QStringLiteral("nodelistNetwork-") + _offered[i].domain());
      button->setCheckable(true);
      // The id equals the index in _offered and _chooserDomains; the click handler and the lookup
      // below depend on that.
      _chooserGroup->addButton(button, i);
      _chooserRow->addWidget(button);
    }
  }
  _chooser->setVisible(_offered.size() >= 2);
  // -1 when no network is shown; no button has that id, so none gets checked.
  const int shownAt = _shown ? int(domains.indexOf(*_shown)) : -1;
  if (QAbstractButton* b = _chooserGroup->button(shownAt)) b->setChecked(true);
}

void NodelistScreen::rebuild() {
  // Settled first, because rebuildChooser() and showRows() both read _shown.
  _shown = nodelistShownDomain(_offered, _selected);
  rebuildChooser();
  const std::optional<NodelistNetwork> network =
      _shown ? nodelistNetworkOf(_offered, *_shown) : std::nullopt;
  // The issue line needs both year and day; a missing date is shown as empty text.
  if (network && network->issueYear() && network->issueDay()) {
    _issue->setText(_texts.nodelistNetworkIssue(
        *network->issueDay(), network->issueDate().value_or(QString()), network->entryCount()));
    _issue->show();
  } else {
    _issue->hide();
  }
  if (network) {
    // The key stands for what has to be loaded: if it equals the last loaded one, the index in
    // memory is kept.
    const QString key = nodelistLoadKey(*network);
    if (!_loadedKey || key != *_loadedKey) {
      QPointer<NodelistScreen> self(this);
      const QString domain = network->domain();
      // Started from the event loop, so this call first finishes with showRows(), and load(),
      // which itself ends in rebuild(), does not nest inside it. Domain and key are copied for
      // that later moment.
      QTimer::singleShot(0, this, [self, domain, key] {
        if (self) detach(self->load(domain, key), QStringLiteral("nodelist browser load"));
      });
    }
  }
  showRows();
}

// Fetches the index and records the outcome together with its key. Members that describe the
// result change after the wait, in one go, so the previous index and its domain stay consistent
// while loading.
QCoro::Task<> NodelistScreen::load(QString domain, QString key) {
  // Several rebuilds can queue a load for the same key before the first one runs; the later ones
  // end here.
  if ((_loadedKey && key == *_loadedKey) || _loading) co_return;  // I1
  QPointer<NodelistScreen> self(this);
  _loading = true;
  ++_loads;
  std::shared_ptr<const NodelistIndex> index;
  // The local shared pointer keeps the service alive while the coroutine is suspended.
  if (const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider)) {
    try {
      auto loadingIndex = service->index(domain);
      index = co_await loadingIndex;
    } catch (...) {
      // A failed read ends like a missing service, with no index, and showRows() then reports it
      // as unreadable.
      index.reset();
    }
  }
  // The screen may have been deleted during the wait, so no member is touched before this test.
  if (!self) co_return;
  _index = index;
  _loadFailed = !index;
  _loadedDomain = domain;
  // Recorded after a failure as well; otherwise the rebuild() below would schedule the same
  // failing load without end.
  _loadedKey = key;
  _loading = false;
  // A new index starts with the folds that nodelistRootAddresses() gives; those of the previous
  // index are dropped.
  _expanded = index ? nodelistRootAddresses(*index) : QSet<QString>{};
  // A key that moved on while loading is loaded next (I1).
  rebuild();
}

void NodelistScreen::showRows() {
  // The index counts only if it belongs to the shown domain. After switching from one network to
  // another, the old index is still in memory but its rows must not appear under the new choice.
  const bool haveIndex = _index && _shown && _loadedDomain == _shown;
  // A failure recorded for another domain does not count; the shown one is still to be loaded.
  const bool failed = !_index && _shown && _loadedDomain == _shown && _loadFailed;
  QList<NodelistTreeRow> rows;
  const QString query = _search->text();
  if (haveIndex) {
    // A query of blanks alone is no search and shows the tree.
    rows = query.trimmed().isEmpty() ? nodelistTreeRows(*_index, _expanded)
                                     : nodelistSearchRows(*_index, query);
  }
  _area = nodelistListArea(!_offered.isEmpty(), haveIndex, failed, query, !rows.isEmpty());
  switch (_area) {
    case NodelistListArea::noNetwork:
      _message->setText(_texts.nodelistBrowserEmpty());
      _pages->setCurrentWidget(_message);
      break;
    case NodelistListArea::unreadable:
      _message->setText(_texts.nodelistBrowserNoIndex());
      _pages->setCurrentWidget(_message);
      break;
    case NodelistListArea::loading:
      _pages->setCurrentIndex(1);
      break;
    case NodelistListArea::noMatches:
      _message->setText(_texts.commonNoMatches());
      _pages->setCurrentWidget(_message);
      break;
    case NodelistListArea::tree:
    case NodelistListArea::hits:
      _pages->setCurrentWidget(_list);
      break;
  }
  // I2
  _model->setRows(haveIndex ? rows : QList<NodelistTreeRow>{}, _expanded,
                  haveIndex ? std::shared_ptr<const void>(_index) : nullptr);
}

// Folds or unfolds a row, for the arrow and for the keys. Rows outside the model and rows without
// children are ignored.
void NodelistScreen::toggle(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  const NodelistTreeRow& r = _model->row(row);
  if (!r.hasChildren) return;
  // Copied out before showRows(), which replaces the rows that r refers to.
  const QString address = r.entry->address().format();
  // remove() tells whether the address was unfolded; if it was not there, the row is unfolded now.
  if (!_expanded.remove(address)) _expanded.insert(address);
  showRows();
}

// Right and plus unfold the current row, left and minus fold it. The key is consumed even when the
// row has no children or is already in the wanted state, so the list does not take it for
// scrolling or type-ahead search.
bool NodelistScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _list && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = _list->currentIndex();
    if (current.isValid() && (key->key() == Qt::Key_Right || key->key() == Qt::Key_Left ||
                              key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus)) {
      const bool open = current.data(NodelistRowsModel::kExpandedRole).toBool();
      const bool wantOpen = key->key() == Qt::Key_Right || key->key() == Qt::Key_Plus;
      // toggle() flips the state, so it is called just when the state differs: Right on an open
      // row changes nothing.
      if (current.data(NodelistRowsModel::kHasChildrenRole).toBool() && open != wantOpen)
        toggle(current.row());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The card gets the loaded domain rather than the selected one, because the rows come from the
// loaded index.
void NodelistScreen::activate(const QModelIndex& index) {
  if (!index.isValid() || !_loadedDomain) return;
  detach(showNodelistCardFor(this, _scope, *_model->row(index.row()).entry, *_loadedDomain),
         QStringLiteral("nodelist card"));
}

}  // namespace lw
