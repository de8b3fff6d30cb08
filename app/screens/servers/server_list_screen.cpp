/*
 * Shows the configured servers as a list of painted rows and leads from there to other pages by
 * route. Control starts at the followed server list: showServers() matches the per-server states
 * in _state to it, hands the records to the model and picks the list or the empty page. The
 * subscriptions of a state write into its inputs and report through rowChanged(), so the view asks
 * the model again. The model stores no look: it builds one from the record, the inputs, the texts
 * and the date stamps when asked, and the delegate draws it. Navigation goes through hooks set
 * from outside if there are any, else through the router.
 */
#include "app/screens/servers/server_list_screen.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <iterator>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/item_tap.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/striped_two_line_row.h"
#include "app/widgets/sync_button.h"
#include "backend/app_backend.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/server_sync_status_provider.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"

namespace lw {

namespace server_list_detail {

// The theme lookup runs once, at the first call, and later calls return the same icon. It can be
// null when the theme lacks the icon; paint() then draws a pencil character instead.
QIcon editIcon() {
  static const QIcon icon = themeIcon(QStringLiteral("document-edit"));
  return icon;
}

}  // namespace server_list_detail

using namespace server_list_detail;

// ---- the row -------------------------------------------------------------------------------

ServerRowDelegate::ServerRowDelegate(QObject* parent) : RowButtonDelegate(parent) {
  // Fills the fonts and heights from defaults, so that sizeHint() has usable numbers before the
  // screen passes the real theme and text size.
  setLook(WendrickTheme(), kDefaultTextSize);
}

// Derives every measure of a row from the text size; sizeHint() and paint() both use the results,
// so the two agree. The padding is half a line but at least 4: a line height of 14 gives 7, one of
// 6 gives 4 rather than 3. With a title height of 18 and a padding of 7 the edit button gets the
// size 25.
void ServerRowDelegate::setLook(const WendrickTheme& theme, double textSize) {
  _theme = theme;
  _title = atLeastReadable(scaledSystemFont(textSize - 1));
  _line = atLeastReadable(scaledSystemFont(textSize - 4));
  _titleHeight = QFontMetrics(_title).height();
  _lineHeight = QFontMetrics(_line).height();
  _pad = std::max(4, _lineHeight / 2);
  setButtonSize(_titleHeight + _pad, _pad);
  // The invalid index names no single row, as the new fonts change the height of them all.
  emit sizeHintChanged(QModelIndex());
}

QSize ServerRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const auto look = index.data(kLookRole).value<ServerRowLook>();
  const int lines = std::max(1, int(look.lines.size()));
  return QSize(_titleHeight * 16, _pad * 2 + _titleHeight + lines * _lineHeight);
}

// Lays the row out from both ends: the edit button and the unsent count take their room at the
// right first, and the title and lines get what is left between `left` and `right`.
void ServerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const auto look = index.data(kLookRole).value<ServerRowLook>();
  const bool selected = option.state & QStyle::State_Selected;
  const QRect r = option.rect;
  const WendrickTheme::Fields& f = _theme.fields();
  const QColor foreground =
      selected ? option.palette.color(QPalette::HighlightedText) : toQColor(f.rowForeground);
  QColor dimmed = foreground;
  dimmed.setAlphaF(0.7);
  // The warning colour has a variant for selected rows, since it is then drawn on the selection's
  // background.
  const QColor warning = toQColor(selected ? f.scoreNegativeSelected : f.scoreNegative);

  painter->save();
  // The stripe goes first and the style's item panel over it, so that the selection is painted on
  // top of the stripe.
  painter->fillRect(r, toQColor(_theme.rowStripe(index.row())));
  QStyleOptionViewItem panel = option;
  panel.text.clear();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

  const QRect edit = buttonRect(r);
  // `right` is the limit for everything drawn left of the button. With the button at 360 and a
  // padding of 7 it is 353; a count 20 wide then fills 333 to 353, and the limit moves on to 326.
  int right = edit.left() - _pad;
  // The unsent count before the edit button.
  if (look.unsent > 0) {
    QFont bold = _title;
    bold.setWeight(QFont::Bold);
    const QString count = QString::number(look.unsent);
    const int w = QFontMetrics(bold).horizontalAdvance(count);
    painter->setFont(bold);
    painter->setPen(warning);
    painter->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter, count);
    right -= w + _pad;
  }
  const QIcon icon = editIcon();
  if (!icon.isNull()) {
    icon.paint(painter, edit.adjusted(_pad / 2, _pad / 2, -_pad / 2, -_pad / 2));
  } else {
    painter->setFont(_title);
    painter->setPen(dimmed);
    painter->drawText(edit, Qt::AlignCenter, QStringLiteral("\u270E"));
  }

  const int left = r.left() + _pad * 2;
  int y = r.top() + _pad;
  QFont title = _title;
  title.setWeight(look.bold ? QFont::Bold : QFont::Normal);
  // Measured with the weight the title is drawn in: bold text is wider, and normal metrics would
  // elide it too late.
  const QFontMetrics tm(title);
  const QString name = tm.elidedText(look.name, Qt::ElideRight, right - left);
  painter->setFont(title);
  painter->setPen(foreground);
  painter->drawText(QRect(left, y, right - left, _titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                    name);
  if (!look.badge.isEmpty()) {
    // The badge starts where the shortened name ends. If the name takes up all the room, the width
    // would come out at or below zero, so it is held at 0.
    const int x = left + tm.horizontalAdvance(name);
    painter->setPen(warning);
    painter->drawText(QRect(x, y, std::max(0, right - x), _titleHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, look.badge);
  }
  y += _titleHeight;
  painter->setFont(_line);
  const QFontMetrics lm(_line);
  for (int i = 0; i < look.lines.size(); ++i) {
    // Of the lines, the last is the one that carries the status: with three lines and statusWarns
    // set, line index 2 gets the warning colour and the first two stay dimmed.
    const bool status = look.statusWarns && i == look.lines.size() - 1;
    painter->setPen(status ? warning : dimmed);
    painter->drawText(QRect(left, y, right - left, _lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      lm.elidedText(look.lines[i], Qt::ElideRight, right - left));
    y += _lineHeight;
  }
  // Drawn last, so that neither the panel nor the text covers the frame.
  paintFocusFrame(painter, option, toQColor(_theme.rowStripe(index.row())));
  painter->restore();
}

// ---- the screen ----------------------------------------------------------------------------

struct ServerListScreen::RowState {
  WidgetWatch* watch = nullptr;
  ServerRowInputs inputs;
  // Deleting the watch ends the subscriptions. This runs before `inputs` is destroyed, so the
  // callbacks, which write there through a raw pointer, never outlive their target.
  ~RowState() { delete watch; }
};

// The order matters: the widgets are built first, then relabel() fills in their texts, then the
// date stamps are read, and the servers are followed last. The model's data function dereferences
// _stamps, so a record arriving earlier would read an empty optional.
ServerListScreen::ServerListScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _watch(new WidgetWatch(this, scope)),
      _texts(&uiTexts(scope)) {
  setObjectName(QStringLiteral("serverListScreen"));
  const AppLocalizations& t = *_texts;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  auto* title = new QLabel(QStringLiteral("Larkwing"), header);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  row->addWidget(title, 1);

  _add = new QToolButton(header);
  _add->setObjectName(QStringLiteral("serverListAdd"));
  _add->setText(QStringLiteral("+"));
  _add->setIcon(themeIcon(QStringLiteral("list-add")));
  // Set after the text, because setText() on a button replaces its shortcut with the mnemonic of
  // the new text, or with none. relabel() leaves this button's text alone for that reason to hold.
  _add->setShortcut(QKeySequence::New);
  connect(_add, &QToolButton::clicked, this, [this] { push(QStringLiteral("/server/new")); });

  // The sync-all button: every server; its progress ring stands in while any exchange runs;
  // none without an engine.
  _sync = new SyncButton(_scope, std::nullopt, header);
  _sync->setObjectName(QStringLiteral("syncAllButton"));

  _menuButton = new QToolButton(header);
  _menuButton->setObjectName(QStringLiteral("serverListMenu"));
  _menuButton->setIcon(themeIcon(QStringLiteral("application-menu")));
  _menuButton->setText(QStringLiteral("\u22EE"));
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  _menu = new QMenu(_menuButton);
  // The entries get no text here: relabel() assigns the titles by position, so a change in this
  // order or number needs the same change there. Each handler copies its location, as the list is
  // gone after the loop.
  for (const QString& location : {QStringLiteral("/log"), QStringLiteral("/addressbook"),
                                  QStringLiteral("/settings"), QStringLiteral("/about")}) {
    QAction* a = _menu->addAction(QString());
    a->setData(location);
    connect(a, &QAction::triggered, this, [this, to = location] { push(to); });
  }
  _menuButton->setMenu(_menu);
  row->addWidget(_sync);
  row->addWidget(_add);
  row->addWidget(_menuButton);
  outer->addWidget(header);

  _model = new RecordListModel<ServerConfig>(
      [](const ServerConfig& s) { return s.id(); },
      [this](const ServerConfig& s, int role) -> QVariant {
        const auto it = _state.find(s.id());
        // A record without a state is shown with default inputs instead of failing.
        const ServerRowInputs inputs = it == _state.end() ? ServerRowInputs{} : it->second->inputs;
        const ServerRowLook look = serverRowLook(s, inputs, *_texts, *_stamps);
        switch (role) {
          case Qt::DisplayRole:
            return look.name;
          case ServerRowDelegate::kLookRole:
            return QVariant::fromValue(look);
          case Qt::AccessibleTextRole:
          case Qt::ToolTipRole:
            // Screen readers and the tooltip get the row as one sentence: name "Home" with badge
            // "!" and the lines "a" and "b" reads "Home!, a, b".
            return QStringList{look.name + look.badge, look.lines.join(u", ")}.join(u", ");
          default:
            return {};
        }
      },
      this);

  _content = new QStackedWidget(this);
  _list = new StripedRowList(_content);
  _list->setObjectName(QStringLiteral("serverList"));
  _list->setAccessibleName(QStringLiteral("Larkwing"));
  _rows = new ServerRowDelegate(_list);
  _list->setItemDelegate(_rows);
  // Row heights differ with the number of lines, so the view must ask for each size.
  _list->setUniformItemSizes(false);
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setModel(_model);
  connect(_rows, &ServerRowDelegate::buttonClicked, this,
          [this](const QModelIndex& index) { editRow(index.row()); });
  // One click or Enter opens the server (the row's edit button takes its own clicks).
  connectTap(
      _list, this,
      [this](const QModelIndex& index) {
        // The server's id is taken, not its row number, as routes name servers by id: id 7 leads
        // to "/server/7" in any position.
        const qint64 id = _model->keyAt(index.row());
        if (_navigation.openServer) {
          _navigation.openServer(id);
        } else {
          go(QStringLiteral("/server/%1").arg(id));
        }
      },
      [this](const QModelIndex& index) { return _rows->takeButtonClick(index); });
  _edit = new QAction(_list);
  _edit->setShortcut(Qt::Key_F2);
  // F2 acts while the list itself has the focus; adding the action to the list below is what makes
  // the shortcut work.
  _edit->setShortcutContext(Qt::WidgetShortcut);
  connect(_edit, &QAction::triggered, this, [this] {
    const QList<int> rows = _list->selectedRows();
    if (!rows.isEmpty()) editRow(rows.first());
  });
  _list->addAction(_edit);

  _empty = new QWidget(_content);
  _empty->setObjectName(QStringLiteral("serverListEmpty"));
  auto* emptyLayout = new QVBoxLayout(_empty);
  emptyLayout->setContentsMargins(24, 24, 24, 24);
  emptyLayout->addStretch(1);
  _emptyTitle = new QLabel(_empty);
  _emptyTitle->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(_emptyTitle);
  emptyLayout->addSpacing(16);
  _welcome = new QPushButton(_empty);
  _welcome->setObjectName(QStringLiteral("serverListWelcome"));
  _welcome->setDefault(true);
  connect(_welcome, &QPushButton::clicked, this, [this] { go(QStringLiteral("/welcome")); });
  emptyLayout->addWidget(_welcome, 0, Qt::AlignHCenter);
  emptyLayout->addSpacing(8);
  _emptyHint = new QLabel(_empty);
  _emptyHint->setAlignment(Qt::AlignCenter);
  _emptyHint->setWordWrap(true);
  emptyLayout->addWidget(_emptyHint);
  emptyLayout->addStretch(2);
  _content->addWidget(_list);
  _content->addWidget(_empty);

  _pane = new AsyncStatePane(_content, t, this);
  outer->addWidget(_pane, 1);
  _messages = new SnackBarHost(this);
  relabel();
  // Another language relabels the header, the menu and the empty page; the rows say it too.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
    _texts = &uiTexts(_scope);
    _pane->setTexts(*_texts);
    relabel();
    _model->refreshAll();
  });

  // The returned value serves the first rows; the callback replaces it later and has the rows
  // rebuilt, as their texts are made with it.
  _stamps = _watch->watch<DateStamps>(dateStampsProvider, [this](const DateStamps& stamps) {
    _stamps = stamps;
    _model->refreshAll();
  });
  // setLook() needs theme and text size together, so each of these two callbacks reads the other
  // value itself. A new theme needs a repaint here, while a new size also changes row heights and
  // needs a new layout.
  _watch->watch<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme& theme) {
    _rows->setLook(theme, _watch->read(textSizeProvider));
    _list->viewport()->update();
  });
  _watch->follow<double>(textSizeProvider, [this](const double& size) {
    _rows->setLook(_watch->read(wendrickThemeProvider), size);
    _list->doItemsLayout();
  });
  // Always "present": the empty list is this screen's own page with the wizard button.
  _pane->follow<QList<ServerConfig>>(*_watch, serversProvider,
                                     [this](const QList<ServerConfig>& servers) {
                                       showServers(servers);
                                       return true;
                                     });
}

ServerListScreen::~ServerListScreen() {
  // Ends the subscriptions of the rows while the screen's other members still exist, since their
  // callbacks use the model.
  _state.clear();
}

void ServerListScreen::relabel() {
  const AppLocalizations& t = *_texts;
  _add->setToolTip(t.serverListAddServer());
  _add->setAccessibleName(t.serverListAddServer());
  _menuButton->setToolTip(t.menuButtonTooltip());
  _menuButton->setAccessibleName(t.menuButtonTooltip());
  const QList<QAction*> entries = _menu->actions();
  const QString texts[] = {t.logTitle(), t.addressBookTitle(), t.settingsTitle(), t.aboutTitle()};
  // Stops at the shorter of the two lists, so a mismatch leaves entries untitled rather than
  // reading past the end.
  for (qsizetype i = 0; i < entries.size() && i < qsizetype(std::size(texts)); ++i)
    entries[i]->setText(withMnemonic(texts[i]));
  _edit->setText(withMnemonic(t.serverEditTitleEdit()));
  _emptyTitle->setText(t.serverListEmptyTitle());
  _welcome->setText(withMnemonic(t.welcomeTitle()));
  _emptyHint->setText(t.serverListEmptyHint());
}

// Brings the states in line with the new list before the model gets it, so that the view finds a
// state for each record it asks about.
void ServerListScreen::showServers(const QList<ServerConfig>& servers) {
  QSet<qint64> ids;
  for (const ServerConfig& s : servers) ids.insert(s.id());
  for (auto it = _state.begin(); it != _state.end();) {
    // erase() returns the next entry, which keeps the loop valid while it removes. With states 1,
    // 2, 3 and servers 2, 3, 4, state 1 goes here, 4 is added below, and 2 and 3 keep their
    // subscriptions and counts.
    it = ids.contains(it->first) ? std::next(it) : _state.erase(it);
  }
  for (const ServerConfig& s : servers) {
    if (!_state.count(s.id())) watchServer(s.id());
  }
  _model->setRecords(servers);
  _content->setCurrentWidget(servers.isEmpty() ? _empty : static_cast<QWidget*>(_list));
}

// Expects an id that _state does not hold yet: emplace() would keep the old entry, and `s` would
// point to a state nobody owns. The callbacks may hold `s` because the map owns the state by
// pointer, so its address stays the same as other servers come and go.
void ServerListScreen::watchServer(qint64 id) {
  auto state = std::make_unique<RowState>();
  RowState* s = state.get();
  s->watch = new WidgetWatch(this, _scope);
  _state.emplace(id, std::move(state));
  s->watch->follow<AsyncValue<QList<Group>>>(
      visibleGroupsProvider(id), [this, s, id](const AsyncValue<QList<Group>>& groups) {
        const QList<Group>* list = groups.valueOrNull();
        // No value yet is kept apart from a loaded, empty list: the first gives none, the second
        // 0.
        s->inputs.visibleGroups =
            list ? std::optional<qint64>(list->size()) : std::optional<qint64>();
        rowChanged(id);
      });
  s->watch->follow<ServerCounts>(serverCountsProvider(id), [this, s, id](const ServerCounts& c) {
    s->inputs.counts = c;
    rowChanged(id);
  });
  s->watch->follow<AsyncValue<qint64>>(
      serverUnsentProvider(id), [this, s, id](const AsyncValue<qint64>& unsent) {
        // An unsent count that is loading or failed without a value counts as 0, and paint() then
        // draws no number.
        s->inputs.unsent = unsent.valueOrNull() ? *unsent.valueOrNull() : 0;
        rowChanged(id);
      });
  s->watch->follow<ServerSyncStatus>(serverSyncStatusProvider(id),
                                     [this, s, id](const ServerSyncStatus& status) {
                                       s->inputs.status = status;
                                       rowChanged(id);
                                     });
}

void ServerListScreen::rowChanged(qint64 id) {
  const int row = _model->rowOf(id);
  // A callback can report before setRecords() has put its server in the model. Nothing is lost by
  // leaving here, as the inputs are already stored and are read when the row is first shown.
  if (row < 0) return;
  const QModelIndex index = _model->index(row, 0);
  emit _model->dataChanged(index, index);
}

// Asks the model by the same role as paint(), so the look is built afresh from the current inputs.
ServerRowLook ServerListScreen::lookOf(int row) const {
  return _model->index(row, 0).data(ServerRowDelegate::kLookRole).value<ServerRowLook>();
}

// Serves both the row's edit button and F2. The range check covers a row that is no longer, or
// never was, in the model.
void ServerListScreen::editRow(int row) {
  if (row < 0 || row >= _model->rowCount()) return;
  push(QStringLiteral("/server/%1/edit").arg(_model->keyAt(row)));
}

// Without a hook and without a router around this widget the call does nothing.
void ServerListScreen::go(const QString& location) {
  if (_navigation.go) {
    _navigation.go(location);
  } else if (Router* router = Router::of(this)) {
    router->go(location);
  }
}

void ServerListScreen::push(const QString& location) {
  if (_navigation.push) {
    _navigation.push(location);
  } else if (Router* router = Router::of(this)) {
    // The router's push() returns a task that nobody here waits for; detach() lets it run on its
    // own.
    detach(router->push(location), QStringLiteral("push"));
  }
}

}  // namespace lw
