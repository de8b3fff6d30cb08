/*
 * Turns a typed query into rows the list can paint. search() collects matching summaries and a
 * snippet for each body that yields one, then stores both in the screen; showResults() derives the
 * visible rows from them, and applyRowStyle() hands theme, fonts, columns and query to the
 * delegate, which reads the snippets through a pointer to the screen's own hash. A change of
 * blocked senders or date stamps only reruns showResults(), with no new search. Because search()
 * suspends while it loads, it checks after its waits that the screen still exists and that its
 * generation is still the current one.
 */
#include "app/screens/search/search_screen.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/navigation/router.h"
#include "app/navigation/shell_navigator.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/reader_geometry.h"
#include "app/theme/app_look.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/reader/message_column_layout.h"
#include "backend/reader/reader_pane_layout.h"
#include "backend/reader/search_highlight.h"
#include "backend/search/search_rules.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/ports/repositories.h"
#include "core/render/body/hit_paint.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "core/search/search_text.h"
#include "core/text/text.h"

namespace lw {

// The reader's row and, for a message with a snippet, a second part under it: the snippet in
// small text, 16 px in at both sides, at most two lines, its hits painted.
class SearchResultDelegate : public QStyledItemDelegate {
 public:
  explicit SearchResultDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

  MessageRowDelegate& row() { return _row; }
  // Keeps the pointer and copies nothing, so the hash must live as long as the delegate paints.
  // The screen refills that same hash for each published search, which is why one call in its
  // constructor is enough.
  void setSnippets(const QHash<qint64, QString>* snippets) { _snippets = snippets; }
  // Rebuilds the hit colours from the query and theme together, so it has to be called again when
  // either changes. An empty query leaves no painter, and snippets are then drawn without marks.
  void setQuery(const QString& query, const WendrickTheme& theme) {
    _paint.reset();
    if (!query.isEmpty())
      _paint.emplace(HitPaint::themed(query, theme.fields().searchHit, theme.onSearchHit()));
    _foreground = toQColor(theme.fields().messageForeground);
  }
  void setFont(const QFont& font) { _font = font; }

  // The height added here must equal the one paint() takes off again; both come from
  // snippetHeight(), so the reader's row keeps exactly the height its own delegate asked for.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = _row.sizeHint(option, index);
    if (snippetOf(index)) size.rheight() += snippetHeight();
    return size;
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QString* snippet = snippetOf(index);
    QStyleOptionViewItem top(option);
    // With a 78 px item and a 38 px snippet part, the reader's row gets the upper 40 px.
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1 where the
    // snippet area starts.
    if (snippet) top.rect.setHeight(option.rect.height() - snippetHeight());
    _row.paint(p, top, index);
    if (!snippet) return;
    const QRect area(option.rect.left() + 16, top.rect.bottom() + 1,
                     std::max(0, option.rect.width() - 32), snippetHeight());
    p->save();
    // The stripe is filled over the full item width, not just the inset text area, so the 16 px
    // margins show the same background as the row above them.
    p->fillRect(QRect(option.rect.left(), area.top(), option.rect.width(), area.height()),
                toQColor(_row.style().theme.rowStripe(index.row())));
    paintSnippet(p, area, *snippet);
    p->restore();
  }

 private:
  // Returns a pointer into the hash, or null when the message has no snippet. The pointer holds
  // only until the hash is next changed, so use it within the same call.
  const QString* snippetOf(const QModelIndex& index) const {
    if (!_snippets) return nullptr;
    const auto it = _snippets->constFind(index.data(MessageRowsModel::kIdRole).toLongLong());
    return it == _snippets->constEnd() ? nullptr : &*it;
  }
  // Room for two lines is reserved even if the text fills one: a line spacing of 16 gives 16 * 2 +
  // 6 = 38, and the text starts 3 px below the top of that area.
  int snippetHeight() const { return QFontMetrics(_font).lineSpacing() * 2 + 6; }

  void paintSnippet(QPainter* p, const QRect& area, const QString& text) const {
    QList<QTextLayout::FormatRange> formats;
    if (_paint) {
      // A hit is a start and an end position, while a format range wants a start and a length: a
      // hit from 5 to 9 becomes start 5, length 4.
      for (const HitRange& r : _paint->rangesIn(text, false)) {
        QTextLayout::FormatRange f;
        f.start = int(r.first);
        f.length = int(r.second - r.first);
        f.format.setBackground(toQColor(_paint->background()));
        f.format.setForeground(toQColor(_paint->foreground()));
        formats << f;
      }
    }
    QTextLayout layout(text, _font);
    layout.setFormats(formats);
    layout.beginLayout();
    const QFontMetrics metrics(_font);
    qreal y = area.top() + 3;
    int shown = 0;
    // Lays out two lines at most. `shown` ends up as the text position after the last line laid
    // out, which tells below whether anything was left over.
    for (int n = 0; n < 2; ++n) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(area.width());
      line.setPosition(QPointF(area.left(), y));
      y += line.height();
      shown = line.textStart() + line.textLength();
    }
    layout.endLayout();
    p->setPen(_foreground);
    // The text fits, so the layout can be drawn as it is. Past this point there are two lines and
    // more text after them.
    if (shown >= text.size() || layout.lineCount() < 2) {
      layout.draw(p, QPointF(0, 0));
      return;
    }
    // Cut the second line with an ellipsis: draw the first line, then the rest elided.
    const QTextLine first = layout.lineAt(0);
    first.draw(p, QPointF(0, 0));
    const int restStart = first.textStart() + first.textLength();
    // Elides everything after the first line, not just what the second line held, because the
    // ellipsis must stand for all the text that was cut.
    const QString rest = metrics.elidedText(text.mid(restStart), Qt::ElideRight, area.width());
    QList<QTextLayout::FormatRange> restFormats;
    // Moves the hits from positions in the full text to positions in the elided rest. With
    // restStart 40, a hit from 38 to 45 becomes start 0, length 5, its first two characters having
    // been marked on line one. With 30 characters left after eliding, a hit from 75 to 80 gets
    // start 35 and length 30 - 35 = -5, and is dropped.
    for (QTextLayout::FormatRange f : formats) {
      const int end = f.start + f.length;
      if (end <= restStart) continue;
      f.start = std::max(0, f.start - restStart);
      f.length = std::min(end - restStart, int(rest.size())) - f.start;
      if (f.length > 0) restFormats << f;
    }
    QTextLayout second(rest, _font);
    second.setFormats(restFormats);
    second.beginLayout();
    QTextLine line = second.createLine();
    if (line.isValid()) {
      line.setLineWidth(area.width());
      // The same place the second line had in the first layout: below the 3 px margin and the
      // first line's height.
      line.setPosition(QPointF(area.left(), area.top() + 3 + first.height()));
    }
    second.endLayout();
    second.draw(p, QPointF(0, 0));
  }

  // Not installed on the view itself; this delegate calls its sizeHint() and paint() directly. The
  // screen sets its style and columns through row().
  MessageRowDelegate _row;
  const QHash<qint64, QString>* _snippets = nullptr;
  std::optional<HitPaint> _paint;
  QColor _foreground;
  QFont _font;
};

// Without a group the screen is fixed to server scope: the chips are not created and their
// pointers stay null, which showResults() checks before using them.
SearchScreen::SearchScreen(ProviderContainer& scope, qint64 serverId, std::optional<qint64> groupId,
                           QString initialQuery, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _serverId(serverId),
      _groupId(groupId),
      _serverScope(!groupId),
      _resultsServerScope(!groupId) {
  const AppLocalizations& t = *_texts;
  setObjectName(QStringLiteral("searchScreen"));
  setWindowTitle(t.commonSearch());
  setAccessibleName(t.commonSearch());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  _field = new QLineEdit(this);
  _field->setObjectName(QStringLiteral("searchQuery"));
  _field->setPlaceholderText(t.searchHint());
  _field->setAccessibleName(t.searchHint());
  _field->setFrame(false);
  enableClearButton(_field, t);
  _field->setContentsMargins(8, 6, 8, 6);
  column->addWidget(_field);

  // The slot keeps its 3 px whether the bar is shown or hidden, so the rows below don't jump when
  // a search starts or ends.
  _barSlot = new QWidget(this);
  _barSlot->setFixedHeight(3);
  auto* slotLayout = new QVBoxLayout(_barSlot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  _bar = new QProgressBar(_barSlot);
  _bar->setObjectName(QStringLiteral("searchBusy"));
  // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
  _bar->setRange(0, 0);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(3);
  _bar->hide();
  slotLayout->addWidget(_bar);
  column->addWidget(_barSlot);

  if (_groupId) {
    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(8, 6, 8, 6);
    _thisGroup = new QPushButton(t.searchScopeThisGroup(), this);
    _thisGroup->setObjectName(QStringLiteral("searchThisGroup"));
    _allGroups = new QPushButton(t.searchScopeAllGroups(), this);
    _allGroups->setObjectName(QStringLiteral("searchAllGroups"));
    for (QPushButton* chip : {_thisGroup, _allGroups}) {
      chip->setCheckable(true);
      chip->setAutoDefault(false);
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    connect(_thisGroup, &QPushButton::clicked, this, [this] { chooseServerScope(false); });
    connect(_allGroups, &QPushButton::clicked, this, [this] { chooseServerScope(true); });
  }

  _area = new QStackedWidget(this);
  _prompt = new QLabel(t.searchTypeQueryPrompt(), _area);
  _prompt->setObjectName(QStringLiteral("searchPrompt"));
  _prompt->setAlignment(Qt::AlignCenter);
  _empty = new QLabel(t.commonNoMatches(), _area);
  _empty->setObjectName(QStringLiteral("searchNoMatches"));
  _empty->setAlignment(Qt::AlignCenter);
  _list = new QListView(_area);
  _list->setObjectName(QStringLiteral("searchResults"));
  _list->setAccessibleName(t.commonSearch());
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _model = new MessageRowsModel(_list);
  _delegate = new SearchResultDelegate(_list);
  _delegate->setSnippets(&_snippets);
  _list->setModel(_model);
  _list->setItemDelegate(_delegate);
  _list->viewport()->installEventFilter(this);
  _area->addWidget(_prompt);
  _area->addWidget(_empty);
  _area->addWidget(_list);
  column->addWidget(_area, 1);

  connect(_field, &QLineEdit::returnPressed, this,
          [this] { detach(search(_field->text()), QStringLiteral("search")); });
  // A row number is used directly as an index into _shown, so the model's rows must stay in the
  // order of that list.
  connect(_list, &QListView::activated, this, [this](const QModelIndex& index) {
    if (index.row() >= 0 && index.row() < _shown.size()) open(_shown[index.row()]);
  });
  _watch->watch<QList<BlockedSender>>(blockedSendersProvider,
                                      [this](const QList<BlockedSender>&) { showResults(); });
  _watch->watch<DateStamps>(dateStampsProvider, [this](const DateStamps&) { showResults(); });

  QPointer<SearchScreen> self(this);
  // The callback holds a guarded pointer and does nothing once the screen is gone, or when no
  // navigator is found for it. setOpener() replaces it.
  _opener = [self](qint64 sid, qint64 gid, qint64 mid) {
    if (!self) return;
    if (std::optional<ShellNavigator> navigator = ShellNavigator::of(self, self->_scope))
      detach(navigator->openMessage(sid, gid, mid), QStringLiteral("search open"));
  };
  showResults();
  _field->setFocus();
  // A blank initial query leaves the prompt in place. Otherwise the text goes into the field at
  // once, but the search itself waits for showEvent().
  if (!trimText(initialQuery).isEmpty()) {
    _field->setText(initialQuery);
    _initialQuery = initialQuery;
  }
}

void SearchScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_initialQuery) return;
  // The initial query runs once, after the first frame, while the screen is still shown.
  const QString query = *std::exchange(_initialQuery, std::nullopt);
  // Giving `this` as the timer's context drops the call if the screen is destroyed before it
  // fires.
  QTimer::singleShot(0, this, [this, query] {
    if (isVisible()) detach(search(query), QStringLiteral("search"));
  });
}

SearchScreen::~SearchScreen() = default;

void SearchScreen::setBusy(bool on) {
  _busy = on;
  _bar->setVisible(on);
}

// Only the scope of the next search changes here; _resultsServerScope keeps describing the rows on
// screen until new ones arrive. The search takes the field's current text, which may differ from
// the last query.
void SearchScreen::chooseServerScope(bool serverScope) {
  _serverScope = serverScope;
  showResults();
  detach(search(_field->text()), QStringLiteral("search"));
}

void SearchScreen::showResults() {
  // A click toggles a checkable button by itself, so clicking the active chip would uncheck it.
  // Setting both from _serverScope restores the pair with exactly one checked.
  if (_thisGroup) {
    _thisGroup->setChecked(!_serverScope);
    _allGroups->setChecked(_serverScope);
  }
  if (!_results) {
    _shown.clear();
    _area->setCurrentWidget(_prompt);
    return;
  }
  // Filters the full results afresh each time and leaves _results whole, so the messages of a
  // sender who is unblocked reappear without another search.
  _shown = visibleSearchResults(*_results, _watch->read(blockedSendersProvider));
  if (_shown.isEmpty()) {
    _model->setRows({});
    _area->setCurrentWidget(_empty);
    return;
  }
  applyRowStyle();
  QList<ReaderRow> rows;
  rows.reserve(_shown.size());
  for (const MessageSummary& m : _shown) rows << ReaderRow{m, 0, false};
  _model->setRows(std::move(rows));
  _area->setCurrentWidget(_list);
  // Row heights depend on the delegate's fonts and snippets, which the view does not track, so the
  // layout is forced after they change.
  _list->doItemsLayout();
  _list->viewport()->update();
}

void SearchScreen::applyRowStyle() {
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  const bool desktop = _watch->read(desktopShellActiveProvider);
  const DesktopShellPrefs shell = _watch->read(desktopShellPrefsProvider);
  MessageRowStyle style = _delegate->row().style();
  style.theme = theme;
  // On the desktop the rows are the reader's: its look, and its columns where the list is wide
  // enough for them (the marks in a column of their own, the UI font throughout).
  style.look = desktop ? shell.listLook() : ListLook::classic;
  style.textSize = _watch->read(textSizeProvider);
  style.scoringEnabled = _watch->read(scoringPrefsProvider).enabled;
  const DateStamps stamps = _watch->read(dateStampsProvider);
  style.dateText = messageDateText(stamps);
  _delegate->row().setStyle(style);
  // Keeps the width at 1 or more, even if the viewport has no size yet.
  const double width = std::max(1, _list->viewport()->width());
  std::optional<ColumnLayout> layout;
  if (desktop && listUsesColumns(ReaderChrome::desktop, shell.listStyle(), width))
    layout = columnLayout(
        withDefaultDateWidth(shell.columns(), stamps, style.look, width, style.textSize), width);
  _delegate->row().setColumnLayout(std::move(layout));
  // Takes the query that produced the shown rows, not the field's text, so typing a new query
  // doesn't alter the marks before its results arrive.
  _delegate->setQuery(_lastQuery, theme);
  _delegate->setFont(atLeastReadable(QApplication::font()));
  // Below the last row the list shows the rows' own background, not the window's.
  QPalette palette = _list->palette();
  palette.setColor(QPalette::Base, toQColor(theme.rowStripe(0)));
  _list->setPalette(palette);
}

bool SearchScreen::eventFilter(QObject* watched, QEvent* event) {
  // A resize while another page is showing is ignored, since showResults() applies the style
  // itself before it brings up the list.
  if (watched == _list->viewport() && event->type() == QEvent::Resize &&
      _area->currentWidget() == _list) {
    // The columns are fitted to the list's width.
    const std::optional<ColumnLayout> before = _delegate->row().columnLayout();
    applyRowStyle();
    // Most of the cost is in laying out the items, so that is done only if the new width really
    // gave other columns.
    if (_delegate->row().columnLayout() != before) {
      _list->doItemsLayout();
      _list->viewport()->update();
    }
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> SearchScreen::search(QString text) {
  // The screen can be destroyed while this coroutine is suspended. What is needed later is
  // therefore copied into locals first, and after a wait members are reached only through `self`.
  QPointer<SearchScreen> self(this);
  ProviderContainer* scope = &_scope;
  const AppLocalizations* texts = _texts;
  const QString q = trimText(text);
  // Counted up before the blank check, so submitting an empty field also ends a running search.
  // That search will no longer touch the bar, which is why it is switched off here. Earlier
  // results stay on screen.
  const int g = ++_generation;
  if (q.isEmpty()) {
    if (_busy) setBusy(false);
    co_return;
  }
  // Scope and ids are fixed for this run; a chip clicked during a wait starts a run of its own.
  const bool s = _serverScope;
  const qint64 serverId = _serverId;
  const std::optional<qint64> groupId = _groupId;
  setBusy(true);
  const SearchMatcher matcher(q);
  // Tests the pointer first, because the generation can't be read from a destroyed screen.
  auto stale = [&] { return !self || self->_generation != g; };
  try {
    const std::shared_ptr<AppStorage> storage = scope->read(storageProvider);
    if (!storage || !storage->messages)
      throw StateError(QStringLiteral("The messages are not available"));
    const std::shared_ptr<MessageRepository> messages = storage->messages;
    QList<MessageSummary> found;
    if (s || !groupId) {
      QCoro::Task<QList<MessageSummary>> run =
          messages->searchText(q, std::nullopt, serverId, std::nullopt, 200);
      found = co_await std::move(run);
    } else {
      QCoro::Task<std::optional<Group>> load =
          readFuture<std::optional<Group>>(*scope, groupProvider(*groupId));
      const std::optional<Group> group = co_await std::move(load);
      if (stale()) co_return;
      // A virtual search group is searched in two steps: its rows are worked out first, then the
      // text search is limited to their ids. A group that could not be found is searched by its id
      // like an ordinary one.
      if (!group || !isVirtualSearchGroup(*group)) {
        QCoro::Task<QList<MessageSummary>> run =
            messages->searchText(q, *groupId, std::nullopt, std::nullopt, 200);
        found = co_await std::move(run);
      } else {
        const QString userName = scope->read(serverUserNameProvider(serverId));
        auto serverGroups = [scope, serverId]() {
          return readFuture<QList<Group>>(*scope, groupsProvider(serverId));
        };
        QCoro::Task<QList<MessageSummary>> rowsTask =
            searchVirtualRows(messages, storage->savedFilters, *group, userName, serverGroups);
        const QList<MessageSummary> rows = co_await std::move(rowsTask);
        if (stale()) co_return;
        QList<qint64> ids;
        ids.reserve(rows.size());
        for (const MessageSummary& m : rows) ids << m.id();
        QCoro::Task<QList<MessageSummary>> run =
            messages->searchText(q, std::nullopt, std::nullopt, ids, 200);
        found = co_await std::move(run);
      }
    }
    if (stale()) co_return;
    QHash<qint64, QString> snippets;
    for (const MessageSummary& m : found) {
      // Bodies are loaded one at a time with a check after each, so an outdated search stops after
      // the body it is waiting for. A message with no body or no snippet stays in the results as a
      // plain row.
      QCoro::Task<std::optional<MessageBody>> bodyTask = messages->getBody(m.id());
      const std::optional<MessageBody> body = co_await std::move(bodyTask);
      if (stale()) co_return;
      if (!body) continue;
      if (std::optional<QString> snippet = searchSnippet(body->body().text(), matcher, q))
        snippets.insert(m.id(), *snippet);
    }
    if (stale() || !self->isVisible()) co_return;
    // Results, snippets, scope and query are replaced together with no wait in between, so the
    // list can't paint new rows with the snippets or marks of an older search.
    self->_results = std::move(found);
    self->_snippets = std::move(snippets);
    self->_resultsServerScope = s;
    self->_lastQuery = q;
    self->setBusy(false);
    self->showResults();
  } catch (...) {
    // A failure in an outdated search is dropped silently. For the current one the earlier results
    // stay and only a message appears.
    const QString failure = exceptionText(std::current_exception());
    if (stale()) co_return;
    self->setBusy(false);
    showScreenMessage(*scope, self, texts->commonError(failure));
  }
}

void SearchScreen::open(const MessageSummary& summary) {
  // Uses the scope the shown rows were found with, since a chip may have been clicked after they
  // arrived.
  const qint64 groupId = searchOpenGroupId(summary, _resultsServerScope, _groupId);
  // A fresh stamp per open, even within one microsecond.
  const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
  // If the clock gives 5000 twice, the second open gets 5001. The stamps also keep rising when the
  // system clock is set back.
  _lastStamp = std::max(now, _lastStamp + 1);
  // The request is set before navigating, so it is already there when the reader opens the
  // message.
  _scope.notifier<SettableNotifier<std::optional<SearchHighlightRequest>>>(searchHighlightProvider)
      .set(SearchHighlightRequest{summary.id(), _lastQuery, _lastStamp});
  if (_opener) _opener(_serverId, groupId, summary.id());
}

void registerSearchScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  // Builds the screen for both routes and throws if a required id is missing. The server route
  // leaves the group empty, which gives a screen without chips; a missing "q" becomes an empty
  // query, so the prompt is shown.
  auto build = [s](const RouteState& state, bool withGroup) -> QWidget* {
    const std::optional<qint64> sid = state.match.integer(QStringLiteral("sid"));
    if (!sid) throw RouteArgumentError(QStringLiteral("No server id in the location"));
    std::optional<qint64> gid;
    if (withGroup) {
      gid = state.match.integer(QStringLiteral("gid"));
      if (!gid) throw RouteArgumentError(QStringLiteral("No group id in the location"));
    }
    return new SearchScreen(*s, *sid, gid,
                            state.match.query(QStringLiteral("q")).value_or(QString()));
  };
  router.registerScreen(RouteId::serverSearch,
                        [build](const RouteState& state) { return build(state, false); });
  router.registerScreen(RouteId::groupSearch,
                        [build](const RouteState& state) { return build(state, true); });
}

}  // namespace lw
