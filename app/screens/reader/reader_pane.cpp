/*
 * Shows one group's messages as a list with the selected message's content, and on a phone the
 * bars around them. Provider changes, widget signals and new inputs lead to scheduleRebuild(),
 * which folds a burst of them into one rebuild(). That resolves rows and selection in `_state`,
 * fills the widgets and queues afterFrame() for what must follow the layout, such as the published
 * status. The list has two forms, whole summaries or key rows with summaries read around the
 * screen, and followList() switches between them. Coroutines that use the pane after a wait check
 * a weak `_alive` first.
 */
#include "app/screens/reader/reader_pane.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QModelIndex>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/reader/message_counter_views.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/message_list_header.h"
#include "app/screens/reader/reader_action_flows.h"
#include "app/screens/reader/reader_geometry.h"
#include "app/screens/reader/reader_pane_commands.h"
#include "app/screens/reader/reader_phone_chrome.h"
#include "app/screens/reader/reader_split_view.h"
#include "app/screens/reader/split_drag_handle.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/async_state_pane.h"
#include "backend/groups/blocked_senders.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_column_layout.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/read_outcome.h"
#include "backend/reader/reader_list_reads.h"
#include "backend/reader/reader_pane_layout.h"
#include "backend/reader/search_highlight.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "core/search/filters.h"
#include "core/search/threading.h"

namespace lw {

namespace {
namespace reader_pane_detail {

constexpr int kHeaderHeight = 26;

// The pane's replaceable parts (the program's own unless a test sets one), one slot per kind.
template <typename Hook>
Hook& hook() {
  // One static exists per callback type, so the type alone picks the slot and two kinds of the
  // same type would share it. The slots belong to the program, not to one pane.
  static Hook slot;
  return slot;
}

ReaderPane::ContentPresenter& contentPresenter() {
  return hook<ReaderPane::ContentPresenter>();
}
ReaderPane::FilterReader& filterReader() {
  return hook<ReaderPane::FilterReader>();
}
ReaderPane::EntryReader& entryReader() {
  return hook<ReaderPane::EntryReader>();
}

// An empty std::function tests false, so without an installed reader the summaries come from the
// store's own read. The hook is looked up at every call, which lets a reader set later reach panes
// that already exist.
QCoro::Task<QList<MessageSummary>> readRowSummaries(ProviderContainer& scope, QList<qint64> ids) {
  if (const auto& read = hook<ReaderPane::SummaryReader>()) return read(scope, std::move(ids));
  return readSummaries(scope, std::move(ids));
}

// (A slot of its own: its type is the summary reader's.)
ReaderPane::SummaryReader& filterTextsReader() {
  static ReaderPane::SummaryReader slot;
  return slot;
}

QCoro::Task<QList<MessageSummary>> readFilterTexts(ProviderContainer& scope, QList<qint64> ids) {
  if (const auto& read = filterTextsReader()) return read(scope, std::move(ids));
  return readQuickFilterTexts(scope, std::move(ids));
}

}  // namespace reader_pane_detail
}  // namespace

// showContent() asks for the presenter each time it runs, so a change takes effect at the next
// build. An empty one brings back the built-in subject and text widgets.
void ReaderPane::setContentPresenter(ContentPresenter presenter) {
  reader_pane_detail::contentPresenter() = std::move(presenter);
}

void ReaderPane::setSummaryReader(SummaryReader reader) {
  reader_pane_detail::hook<SummaryReader>() = std::move(reader);
}

void ReaderPane::setFilterTextsReader(SummaryReader reader) {
  reader_pane_detail::filterTextsReader() = std::move(reader);
}

void ReaderPane::setFilterReader(FilterReader reader) {
  reader_pane_detail::filterReader() = std::move(reader);
}

void ReaderPane::setEntryReader(EntryReader reader) {
  reader_pane_detail::entryReader() = std::move(reader);
}

// The order of construction matters. `_reads` and `_state` come before the widgets whose signals
// use them, and the widgets before the watches; followList() runs after these, so that a list
// delivered at once finds everything it is drawn into. The controller is attached last of the
// working parts, followed by the commands.
ReaderPane::ReaderPane(ProviderContainer& scope, MessagesScreenInputs inputs,
                       ReaderPaneController* controller, QWidget* parent)
    : QWidget(parent), _scope(scope), _watch(new WidgetWatch(this, scope)), _in(std::move(inputs)) {
  setObjectName(QStringLiteral("reader-pane"));
  const AppLocalizations& texts = uiTexts(scope);
  _filterCache = std::make_unique<QuickFilterCache>();
  _hitTracker = std::make_unique<SearchHitTracker>();
  ReaderListReads::Readers readers;
  readers.summaries = [this](QList<qint64> ids) {
    return reader_pane_detail::readRowSummaries(_scope, std::move(ids));
  };
  readers.filterTexts = [this](QList<qint64> ids) {
    return reader_pane_detail::readFilterTexts(_scope, std::move(ids));
  };
  readers.filterIds = [this](QString text) {
    if (const auto& read = reader_pane_detail::filterReader())
      return read(_scope, _in.groupId, std::move(text));
    return readQuickFilterIds(_scope, _in.groupId, std::move(text));
  };
  readers.entryCandidates = [this](StoredReadingPosition stored) {
    if (const auto& read = reader_pane_detail::entryReader())
      return read(_scope, _in.groupId, stored);
    return readEntryCandidates(_scope, _in.groupId, stored);
  };
  ReaderListReads::Pane reading;
  reading.rebuild = [this] { scheduleRebuild(); };
  // The generation travels with the error so that readFailed() can tell, a moment later, whether
  // the failed reads are still the current ones.
  reading.failed = [this](std::exception_ptr error, quint64 generation) {
    readFailed(std::move(error), generation);
  };
  // The kept ids live in a provider of the group, outside the pane. They would outlast it, which
  // is why the destructor empties them when some are still kept.
  reading.keepListed = [this](QList<qint64> ids) {
    _watch->notifier<SettableNotifier<QList<qint64>>>(readerKeptIdsProvider(_in.groupId))
        .set(std::move(ids));
  };
  reading.judgesShown = [this] { return isViewGroup() || _watch->read(repairMojibakeProvider); };
  reading.toggledIds = [this] {
    const auto repairing = _watch->read(mojibakeRepositoryProvider);
    return repairing ? repairing->overrides().keys() : QList<qint64>();
  };
  // `_state` is made only after `_reads`, so this callback must not run while ReaderListReads is
  // being constructed.
  reading.selectedId = [this] { return _state->selection.selectedId; };
  _reads = std::make_unique<ReaderListReads>(_in.groupId, std::move(readers), std::move(reading));
  // LARKWING_KEYED_READER=0 holds every list whole (the tests of that path).
  _keysAllowed = qgetenv("LARKWING_KEYED_READER") != "0";
  _state = std::make_unique<ReaderPaneState>(_in.chrome, _in.layout, _in.openMessageId, hooks());
  // The quick filter belongs to the desktop. A phone passes an empty text here and in setInputs(),
  // and the builds ignore `_in.quickFilter` there as well.
  _state->setQuickFilter(_in.chrome == ReaderChrome::desktop ? _in.quickFilter : QString());

  // The list with its header.
  _listBox = new QWidget;
  _listBox->setObjectName(QStringLiteral("reader-list-band"));
  auto* listColumn = new QVBoxLayout(_listBox);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  _header = new MessageListHeader(texts);
  _header->setVisible(_in.chrome == ReaderChrome::desktop);
  _header->setFixedHeight(reader_pane_detail::kHeaderHeight);
  _list = new MessageList;
  _list->setObjectName(QStringLiteral("message-list"));
  _list->setFoldable(_in.chrome == ReaderChrome::desktop);
  _markAllProgress = new QProgressBar;
  _markAllProgress->setObjectName(QStringLiteral("reader-mark-all-progress"));
  _markAllProgress->setAccessibleName(texts.messagesMarkAllRead());
  _markAllProgress->setMaximumHeight(8);
  _markAllProgress->setTextVisible(false);
  _markAllProgress->hide();
  listColumn->addWidget(_header);
  listColumn->addWidget(_markAllProgress);
  listColumn->addWidget(_list, 1);

  // The content host, or the multi-selection summary in its place.
  _contentStack = new QStackedWidget;
  _host = new QWidget;
  _host->setObjectName(QStringLiteral("message-content"));
  auto* hostColumn = new QVBoxLayout(_host);
  hostColumn->setContentsMargins(8, 8, 8, 8);
  _subject = new QLabel;
  _subject->setObjectName(QStringLiteral("content-subject"));
  _subject->setWordWrap(true);
  _subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = _subject->font();
  bold.setBold(true);
  _subject->setFont(bold);
  _body = new QPlainTextEdit;
  _body->setObjectName(QStringLiteral("content-body"));
  _body->setAccessibleName(texts.messagesTextAccessible());
  _body->setReadOnly(true);
  _body->setFrameShape(QFrame::NoFrame);
  hostColumn->addWidget(_subject);
  hostColumn->addWidget(_body, 1);
  _summary = new MultiSelectionSummary(texts);
  _contentStack->addWidget(_host);
  _contentStack->addWidget(_summary);

  _split = new ReaderSplitView;
  _split->setHandleName(texts.messagesSplitHandleAccessible());
  _split->setParts(_listBox, _contentStack);
  _split->setLayoutMode(_in.layout);
  _split->setFractions(_in.horizontalFraction, _in.verticalFraction);
  _pane = new AsyncStatePane(_split, texts, this);
  _pane->setEmpty(texts.messagesEmpty());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The app bar, the counter bar and the compose button exist only with the phone chrome.
  // updatePhoneChrome() tests `_appBar` alone and then uses the other two unchecked, so the three
  // must be made together.
  if (_in.chrome == ReaderChrome::phone) {
    _appBar = new ReaderAppBar(texts);
    connect(_appBar, &ReaderAppBar::actionChosen, this, &ReaderPane::perform);
    column->addWidget(_appBar);
  }
  column->addWidget(_pane, 1);
  if (_in.chrome == ReaderChrome::phone) {
    _counterBar = new MessageCounterBar(texts);
    _counterBar->setObjectName(QStringLiteral("reader-counter-bar"));
    _counterBar->hide();
    column->addWidget(_counterBar);
    // The compose button floats over the content's lower right corner.
    _composeButton = new QToolButton(this);
    // The button is a child of the pane but in no layout, so nothing moves it except
    // placeComposeButton(), which has to run whenever the pane's size changes.
    _composeButton->setObjectName(QStringLiteral("reader-compose"));
    _composeButton->setToolTip(texts.composeNewMessage());
    _composeButton->setAccessibleName(texts.composeNewMessage());
    _composeButton->setText(texts.composeNewMessage());
    _composeButton->setIcon(themeIcon(QStringLiteral("document-edit")));
    _composeButton->setIconSize(QSize(24, 24));
    _composeButton->setFixedSize(56, 56);
    _composeButton->hide();
    connect(_composeButton, &QToolButton::clicked, this,
            [this] { perform(ArticleAction::composeNew); });
  }

  connect(_split, &ReaderSplitView::fractionChanged, this, &ReaderPane::fractionChanged);
  connect(_split, &ReaderSplitView::shownLayoutChanged, this, [this] {
    // Another layout gives the list another size, so a row revealed before may now be out of view;
    // forgetting the reveal has it brought into view again.
    _state->forgetReveal();
    scheduleRebuild();
  });
  connect(_header, &MessageListHeader::previewRequested, this,
          [this](std::optional<MessageColumnsSpec>) { scheduleRebuild(); });
  connect(_header, &MessageListHeader::specChanged, this, [this](MessageColumnsSpec spec) {
    // The new columns are kept here at once, so that the next build uses them without waiting for
    // the owner to hand them back through setInputs().
    _in.columns = spec;
    emit columnsChanged(spec);
    scheduleRebuild();
  });
  // The choice is written to the group's override provider, not into the pane. The rebuild comes
  // from the watch on the sort provider, as it does for a sort chosen in the view sheet.
  connect(_header, &MessageListHeader::sortRequested, this, [this](MessageSortChoice sort) {
    _watch
        ->notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
            messageSortOverrideProvider(_in.groupId))
        .set(sort);
  });
  connect(_list, &MessageList::rowTapped, this, [this](int row) {
    // The modifiers of the pointer-down come first.
    const Qt::KeyboardModifiers m = QApplication::keyboardModifiers();
    _state->rowPointerDown(m & Qt::ShiftModifier, m & (Qt::ControlModifier | Qt::MetaModifier));
    // With the list alone on a desktop, a single click has to be told apart from the double click,
    // which has its own handler below and goes to tapRow(). In the other layouts and on a phone
    // the click passes true.
    const bool desktopListOnly =
        _in.chrome == ReaderChrome::desktop && _in.layout == MessagesLayout::listOnly;
    _state->clickRow(row, !desktopListOnly);
    scheduleRebuild();
  });
  connect(_list, &MessageList::rowDoubleTapped, this, [this](int row) {
    if (_in.chrome == ReaderChrome::desktop && _in.layout == MessagesLayout::listOnly) {
      _state->tapRow(row, true);
      scheduleRebuild();
    }
  });
  connect(_list, &MessageList::rowMenuRequested, this, &ReaderPane::rowMenuRequested);
  // The columns fit the rows' width, which the scroll bar narrows when it shows.
  connect(_list, &MessageList::rowWidthChanged, this, &ReaderPane::scheduleRebuild);
  connect(_list, &MessageList::foldToggled, this, [this](int row) {
    // The id is taken from the state's shown rows, so the row number from the list is checked
    // against their count first.
    if (row >= 0 && row < _state->shownCount()) _state->toggleFold(_state->shownIdAt(row));
  });
  connect(_summary, &MultiSelectionSummary::clearRequested, this, &ReaderPane::clearMultiSelection);
  connect(_summary, &MultiSelectionSummary::markReadRequested, this,
          [this] { emit actionRequested(ArticleAction::markRead); });
  connect(_summary, &MultiSelectionSummary::markUnreadRequested, this,
          [this] { emit actionRequested(ArticleAction::markUnread); });
  connect(_summary, &MultiSelectionSummary::deleteRequested, this,
          [this] { emit actionRequested(ArticleAction::remove); });
  connect(_summary, &MultiSelectionSummary::toggleStarRequested, this, &ReaderPane::toggleStar);

  // These callbacks read the state when they are called, not now, so a key pressed after a rebuild
  // moves through the newest rows.
  ReaderVolumeNav::Callbacks nav;
  nav.rows = [this] { return _state->selection.visibleRows; };
  nav.unreadRows = [this] { return _state->selection.matchedRows; };
  nav.currentId = [this] { return _state->selection.selectedId; };
  nav.contentVisible = [this] { return _state->contentVisible(); };
  nav.mounted = [alive = std::weak_ptr<bool>(_alive)] { return !alive.expired(); };
  nav.goTo = [this](int index, const QList<ReaderRow>& rows) {
    if (index >= 0 && index < rows.size()) _state->navigateToRow(rows[index]);
  };
  // No value tells the navigation that the list is held whole and that the plain rows above count;
  // with key rows the position and the target id come from the callbacks below.
  nav.keyRows = [this]() -> std::optional<KeyRows> {
    if (!_state->keyed()) return std::nullopt;
    return _state->shownKeys();
  };
  nav.unreadKeyRows = [this]() -> std::optional<KeyRows> {
    if (!_state->keyed()) return std::nullopt;
    return _state->matchedKeys();
  };
  nav.currentKeyIndex = [this] { return _lastKeyed.index; };
  nav.goToId = [this](qint64 id) { _state->navigateToId(id); };
  nav.onNoPositiveScore = [this] { showNotice(uiTexts(_scope).messagesNoPositiveScore()); };
  nav.scoring = [this] { return _watch->read(scoringPrefsProvider); };
  // The shown message counts as loading while the built-in text widget is still empty. With a
  // content presenter installed that widget is not filled, so the answer is then false.
  nav.bodyLoading = [this](qint64 id) {
    return _shownId == id && !reader_pane_detail::contentPresenter() &&
           _body->toPlainText().isEmpty();
  };
  nav.setHostNavEnabled = [](bool) {};
  _volume = std::make_unique<ReaderVolumeNav>(_scrollers, std::move(nav));
  _volume->init();

  // Every value the list is built of; a change rebuilds.
  const auto again = [this](const auto&) { scheduleRebuild(); };
  _watch->watch<MessageSortChoice>(messageSortProvider(_in.groupId), again);
  _watch->watch<bool>(showReadProvider(_in.groupId), again);
  _watch->watch<ScoringPrefs>(scoringPrefsProvider, again);
  _watch->watch<DateStamps>(dateStampsProvider, again);
  _watch->watch<QList<BlockedSender>>(blockedSendersProvider, again);
  _watch->watch<std::optional<SearchHighlightRequest>>(searchHighlightProvider, again);
  _watch->watch<WendrickTheme>(wendrickThemeProvider, again);
  // The column titles and the empty list's text follow a change of language at once.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
    const AppLocalizations& texts = uiTexts(_scope);
    _header->setTexts(texts);
    _pane->setEmpty(texts.messagesEmpty());
    _pane->setTexts(texts);
    _markAllProgress->setAccessibleName(texts.messagesMarkAllRead());
    _body->setAccessibleName(texts.messagesTextAccessible());
    _split->setHandleName(texts.messagesSplitHandleAccessible());
    _summary->setTexts(texts);
    if (_counterBar) _counterBar->setTexts(texts);
    if (_composeButton) {
      _composeButton->setToolTip(texts.composeNewMessage());
      _composeButton->setAccessibleName(texts.composeNewMessage());
      _composeButton->setText(texts.composeNewMessage());
    }
    if (_appBar) {
      // The view sheet is built at every opening, in the language then.
      _appBar->setTexts(texts);
      // The group's name in the title and the overflow items are built from the texts at each
      // update, so they have to be built again in the new language.
      updatePhoneChrome();
    }
  });
  _watch->watch<double>(textSizeProvider, [this](const double&) {
    // Rows change their height with the text size, so the scroll position that showed the selected
    // row no longer does.
    _state->forgetReveal();
    scheduleRebuild();
  });
  _watch->follow<AsyncValue<std::optional<Group>>>(
      groupProvider(_in.groupId), [this](const AsyncValue<std::optional<Group>>& g) {
        // There are two levels of absence: a null pointer while there is no value to read, and an
        // empty optional for a value that says there is no group. Both end as no group.
        const auto* v = g.valueOrNull();
        _group = v ? *v : std::nullopt;
        scheduleRebuild();
      });
  // The list as key rows: the model reads the summaries of the rows around the screen.
  MessageRowsModel* model = _list->rowsModel();
  model->setSummaryReader([this](QList<qint64> ids) {
    return reader_pane_detail::readRowSummaries(_scope, std::move(ids));
  });
  // The ids of the rows the model keeps around the screen. They limit what is read again when
  // repaired texts or read flags change, so that a long list does not read all its rows.
  model->setRangeListener([this](const QList<qint64>& ids) { _rangeIds = ids; });
  _watch->watch<MojibakeEpoch>(mojibakeEpochProvider, [this](const MojibakeEpoch&) {
    if (!_keyed) return;
    detach(refreshHeld(_rangeIds), QStringLiteral("reader rows"));
    // Texts repaired otherwise may match the quick filter otherwise: its ids are read again,
    // the rows of the last ones shown meanwhile.
    if (_reads->textsRepairedOtherwise()) scheduleRebuild();
  });
  // The cursor row read (or read again): the content, the read mark and the status may have
  // waited for its summary.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) {
            // Only a change that touches the cursor row matters here. With the cursor at row 52,
            // summaries for rows 40 to 60 queue a frame and those for rows 60 to 80 do not. True
            // is passed because the selection itself has not moved.
            if (!_keyed || _lastKeyed.rows.isEmpty() || _lastKeyed.pending) return;
            const int cursor = _lastKeyed.index;
            if (cursor >= from.row() && cursor <= to.row()) queueFrame(true);
          });
  followList();

  attachController(controller);
  ReaderPaneCommands::install(this, scope);
  updatePhoneChrome();
  if (_in.openMessageId) {
    // The route's message is the reading position once its summary is known.
    const qint64 id = *_in.openMessageId;
    // The coroutine below captures nothing and takes what it needs as parameters. Parameters live
    // in the coroutine's frame, while captures would die with the lambda object at the end of the
    // statement, before the read returns.
    std::weak_ptr<bool> alive = _alive;
    auto repo = _watch->read(mojibakeRepositoryProvider);
    if (repo)
      detach(
          [](ReaderPane* self, std::weak_ptr<bool> alive,
             std::shared_ptr<MojibakeRepairingMessageRepository> repo, qint64 id) -> QCoro::Task<> {
            QCoro::Task<ReadOutcome<std::optional<MessageSummary>>> reading =
                settled(repo->getSummary(id));
            const ReadOutcome<std::optional<MessageSummary>> read = co_await std::move(reading);
            // A failed read or a message that no longer exists leaves the stored position as it
            // was.
            if (alive.expired() || read.failed() || !*read.value) co_return;
            const std::optional<MessageSummary>& s = *read.value;
            // A message of another group must not become this group's reading position, except in
            // a view group, whose list takes messages from other groups.
            if (self->_group && !self->isViewGroup() && s->groupId() != self->_in.groupId)
              co_return;
            // The user may have gone on to another message during the read; the position then
            // belongs to that one.
            if (self->_state->selection.selectedId != id && self->_state->selection.pinnedId != id)
              co_return;
            auto prefs = self->_watch->read(prefsProvider);
            std::optional<qint64> top;
            // The stored top does not fall below the message itself: opening message 120 with 150
            // as the newest seen stores 150, and with 100 as the newest seen it stores 120.
            if (self->_state->newestIdSeen()) top = std::max(id, *self->_state->newestIdSeen());
            co_await prefs->setLastReadMessage(self->_in.groupId, id, chronoMillis(*s), top);
          }(this, alive, repo, id),
          QStringLiteral("reader route position"));
  }
}

// Registers the pane as what MessagesScreen creates for its content, so the screen needs no
// knowledge of this class. Panes made this way have no controller. Both connections end with the
// pane, and the inputs are fetched from the screen at each change rather than carried by the
// signal.
void ReaderPane::installInMessagesScreen() {
  MessagesScreen::setPaneFactory([](ProviderContainer& scope, const MessagesScreenInputs& inputs,
                                    std::function<void(SplitAxis, std::optional<double>)> report,
                                    MessagesScreen* screen) -> QWidget* {
    auto* pane = new ReaderPane(scope, inputs, nullptr, screen);
    connect(pane, &ReaderPane::fractionChanged, pane, report);
    connect(screen, &MessagesScreen::inputsChanged, pane,
            [pane, screen] { pane->setInputs(screen->inputs(), nullptr); });
    return pane;
  });
}

ReaderPane::~ReaderPane() {
  // The message view leaves the scroller registry before the registry goes.
  if (reader_pane_detail::contentPresenter())
    reader_pane_detail::contentPresenter()(_host, std::nullopt, *this);
  // The controller lets go before the members are torn down, so it cannot reach a half-destroyed
  // pane.
  if (_controller) _controller->detach(this);
  if (_volume) _volume->dispose();
  // Marks still held back for a pinned message have no later occasion to be written, so they go
  // out now; the write does not need the pane.
  writeWaitingMarks();
  // A message kept listed for a pin is let go with the pane (the list no longer followed).
  if (_reads->keptListed()) {
    // The list's watch ends first, because emptying the provider may produce a new list, which
    // must not be delivered to a pane under destruction.
    _listWatch.reset();
    _scope.notifier<SettableNotifier<QList<qint64>>>(readerKeptIdsProvider(_in.groupId)).set({});
  }
}

void ReaderPane::attachController(ReaderPaneController* controller) {
  // setInputs() passes a controller every time, and without this check the same one would be
  // detached and attached again at every change of the inputs.
  if (controller == _controller) return;
  if (_controller) _controller->detach(this);
  _controller = controller;
  if (_controller) _controller->attach(this);
}

// Takes a new set of inputs while the pane lives on. The old set is kept just long enough to
// compare, because a new layout and a message to open are acted on only when they differ; the rest
// is simply set again and shown by the next build.
void ReaderPane::setInputs(MessagesScreenInputs inputs, ReaderPaneController* controller) {
  attachController(controller);
  const MessagesScreenInputs old = std::exchange(_in, std::move(inputs));
  if (old.layout != _in.layout) {
    _state->setLayout(_in.layout);
    _split->setLayoutMode(_in.layout);
  }
  _state->setQuickFilter(_in.chrome == ReaderChrome::desktop ? _in.quickFilter : QString());
  _split->setFractions(_in.horizontalFraction, _in.verticalFraction);
  // The serial allows the same message to be opened twice: message 5 with serial 1 followed by
  // message 5 with serial 2 opens it again, while an unrelated change that carries the same pair
  // leaves the selection alone.
  if (_in.openMessageId &&
      (_in.openMessageId != old.openMessageId || _in.openSerial != old.openSerial)) {
    _state->reopen(*_in.openMessageId);
  }
  scheduleRebuild();
}

// The pane counts as covered whenever the router's location is not exactly `own`, so the string
// passed in must match what the router reports, parameters included.
void ReaderPane::followRouter(Router* router, QString own) {
  connect(router, &Router::locationChanged, this,
          [this, own](const QString& location) { setCovered(location != own); });
}

// The volume navigation is told about the route alone, while the state gets the combined answer,
// which also takes a modal dialog into account.
void ReaderPane::setCovered(bool covered) {
  _routeCovered = covered;
  if (covered)
    _volume->routeCovered();
  else
    _volume->routeUncovered();
  _state->setCovered(effectivelyCovered());
}

bool ReaderPane::effectivelyCovered() const {
  if (_routeCovered) return true;
  // A modal dialog over the pane's window covers it.
  QWidget* modal = QApplication::activeModalWidget();
  // A modal window that contains the pane does not cover it, which is the case when the pane
  // itself sits inside a dialog.
  return modal && modal != window() && !modal->isAncestorOf(this);
}

void ReaderPane::setReadConfirmation(std::function<void(const MessageSummary&)> confirm) {
  _confirm = std::move(confirm);
}

// Without a flow set here leave() returns at once and asks nothing.
void ReaderPane::setLeaveFlow(
    std::function<QCoro::Task<>(QList<qint64>, std::function<void()>)> flow) {
  _leaveFlow = std::move(flow);
}

// What the state asks of its surroundings: it decides about selection, reading and revealing, and
// the store, the settings and the widgets are reached through these callbacks. They are handed to
// its constructor, so they look up `_state` when called and must not be used before it is
// assigned.
ReaderPaneHooks ReaderPane::hooks() {
  ReaderPaneHooks h;
  h.markReadInStore = [this](qint64 id) {
    auto repo = _watch->read(mojibakeRepositoryProvider);
    if (!repo) return;
    // Selected past a pinned message: its list is watched anew first (letGoOfPin).
    if (_reads->letGoOfPin(id)) {
      // The mark waits for the list that is watched anew. The key row handler in followList()
      // writes it once no letting go is pending; readFailed() and the destructor write it too, so
      // that it is not lost when that list does not come.
      _waitingMarks.append({std::move(repo), {id}, true});
      return;
    }
    writeReadMarks(std::move(repo), {id}, true);
  };
  h.confirmRead = [this](const MessageSummary& m) {
    if (_confirm) _confirm(m);
  };
  h.rememberPosition = [this](qint64 id, std::optional<qint64> p, std::optional<qint64> t) {
    auto prefs = _watch->read(prefsProvider);
    if (!prefs) return;
    // `p` is the message's time. When the state could supply it, the position is written without a
    // read.
    if (p) {
      detach(prefs->setLastReadMessage(_in.groupId, id, p, t), QStringLiteral("reader position"));
      return;
    }
    // A row of key rows whose summary the pane does not hold: its time is read first.
    std::weak_ptr<bool> alive = _alive;
    detach(
        [](ReaderPane* self, std::weak_ptr<bool> alive, std::shared_ptr<PrefsStore> prefs,
           qint64 id) -> QCoro::Task<> {
          QList<qint64> ids;
          ids.append(id);
          QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading =
              settled(reader_pane_detail::readRowSummaries(self->_scope, std::move(ids)));
          const ReadOutcome<QList<MessageSummary>> read = co_await std::move(reading);
          // A message deleted in the meantime gives an empty list, and the earlier stored position
          // then stays.
          if (alive.expired() || read.failed() || read.value->isEmpty()) co_return;
          std::optional<qint64> top;
          if (self->_state->newestIdSeen()) top = std::max(id, *self->_state->newestIdSeen());
          QCoro::Task<> write = prefs->setLastReadMessage(self->_in.groupId, id,
                                                          chronoMillis(read.value->first()), top);
          co_await std::move(write);
        }(this, alive, prefs, id),
        QStringLiteral("reader position"));
  };
  h.summaryOf = [this](qint64 id) { return heldSummary(id); };
  // This pane has no pager: a single content host shows the selected message. Both pager requests
  // therefore just refresh it, and the page reported below is the row of the message that is
  // shown.
  h.jumpPager = [this](int) { showContent(); };
  h.recreatePager = [this](int) { showContent(); };
  h.rebuild = [this] { scheduleRebuild(); };
  h.scrollListTo = [this](int index, int count, ListReveal reveal) {
    return scrollListTo(index, count, reveal);
  };
  h.pagerPage = [this]() -> std::optional<int> {
    if (!_shownId) return std::nullopt;
    const int at = _state->shownIndexOf(*_shownId);
    return at >= 0 ? std::optional<int>(at) : std::nullopt;
  };
  h.showNoPositiveScore = [this] { showNotice(uiTexts(_scope).messagesNoPositiveScore()); };
  h.scoring = [this] { return _watch->read(scoringPrefsProvider); };
  return h;
}

// Brings a row into view and answers whether that worked. False means the reveal is still owed:
// the list is hidden or empty, has no height yet, or the row ended up outside the viewport. A row
// without a valid rectangle cannot be checked and counts as done.
bool ReaderPane::scrollListTo(int index, int count, ListReveal reveal) {
  if (!_split->listShown() || count <= 0) return false;
  // The extents are those of the rows as shown now: a header shown or hidden in this frame, or
  // rows of another height, are laid out first (else the scroll lands on a stale row height).
  if (_listBox->layout()) _listBox->layout()->activate();
  _list->settleLayout();
  QScrollBar* bar = _list->verticalScrollBar();
  const double viewport = _list->viewport()->height();
  if (viewport <= 0) return false;
  const std::optional<ListScroll> scroll =
      listRevealScroll(index, count, reveal, bar->value(), bar->maximum(), viewport);
  // No value means that no scrolling is called for; the check below still runs, because the
  // extents this was computed from may have been out of date.
  if (scroll) bar->setValue(int(std::lround(scroll->offset)));
  const QRect row = _list->visualRect(_list->model()->index(index, 0));
  if (!row.isValid() || _list->viewport()->rect().intersects(row)) return true;
  // The list's extents had not settled yet (the scroll range was still that of other rows): the
  // reveal is tried again once they have.
  if (!_revealRetry) {
    // The flag keeps a single retry waiting, however often this is reached in the meantime. The
    // retry goes through a build rather than scrolling directly, because the selected row may have
    // changed by then.
    _revealRetry = true;
    QTimer::singleShot(20, this, [this] {
      _revealRetry = false;
      scheduleRebuild();
    });
  }
  return false;
}

// The kinds whose list can hold messages of other groups. An unknown group answers false, so
// callers for which that makes a difference test `_group` as well, as jumpToNewest() does.
bool ReaderPane::isViewGroup() const {
  if (!_group) return false;
  const GroupKind k = _group->kind();
  return k == GroupKind::starred || k == GroupKind::filter || k == GroupKind::personal;
}

void ReaderPane::writeReadMarks(std::shared_ptr<MessageRepository> repo, QList<qint64> ids,
                                bool read) {
  if (!repo) return;
  // While marks are waiting, a new one queues behind them. If message 7 waits to be marked read
  // and is then marked unread, writing the second at once would let the first land after it and
  // leave the message read.
  if (!_waitingMarks.isEmpty()) {
    _waitingMarks.append({std::move(repo), std::move(ids), read});
    return;
  }
  detach(repo->markRead(std::move(ids), read),
         read ? QStringLiteral("reader mark read") : QStringLiteral("reader mark unread"));
}

void ReaderPane::writeWaitingMarks() {
  if (_waitingMarks.isEmpty()) return;
  // One after the other, so that a mark asked later lands later.
  const auto writing = [](QList<WaitingMark> marks) -> QCoro::Task<> {
    // Each write is awaited before the next begins. The coroutine owns its marks and touches no
    // member, so it can outlive the pane, which it does when the destructor starts it.
    for (const WaitingMark& mark : marks) {
      auto marking = mark.repo->markRead(mark.ids, mark.read);
      co_await marking;
    }
  };
  detach(writing(std::exchange(_waitingMarks, {})), QStringLiteral("reader mark"));
}

// Asks for a build once control is back in the event loop. Calls made before then fall together:
// new inputs followed by three provider changes give one build. Until the first list has arrived
// the build is skipped, since that arrival builds by itself. The timer is tied to the pane and is
// dropped with it.
void ReaderPane::scheduleRebuild() {
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the build, so that a request made during rebuild() queues another one instead
    // of being swallowed.
    _rebuildQueued = false;
    if (_loaded) rebuild();
  });
}

void ReaderPane::rebuild() {
  // The facts behind the choice of form, such as blocked senders or the show-read setting, may
  // have changed since the list was followed. followList() then starts over, and its first list
  // does the build, so nothing more is done here.
  if (wantsKeys() != _keyed) {
    followList();
    return;
  }
  _state->setPaneVisible(PaneVisibility::of(this));
  if (_keyed) {
    rebuildKeyed();
    return;
  }
  const bool desktop = _in.chrome == ReaderChrome::desktop;
  const MessageSortChoice sort = _watch->read(messageSortProvider(_in.groupId));
  const ScoringPrefs scoring = _watch->read(scoringPrefsProvider);
  const QList<BlockedSender> blocked = _watch->read(blockedSendersProvider);
  auto prefs = _watch->read(prefsProvider);

  ReaderListInput in;
  // Given as a callback, so the stored position and the setting are read when the resolution calls
  // for an entry row.
  in.anchor = [this, prefs](const QList<MessageSummary>& messages, const QList<ReaderRow>& rows) {
    const auto [stored, anchor] = entrySettings(prefs);
    return entryAnchorId(messages, rows, stored, anchor);
  };
  if (desktop) {
    if (std::optional<MessageMatcher> m = _filterCache->matcherFor(_in.quickFilter, _messages))
      in.matcher = *m;
  }
  in.folded = _state->folded;
  in.messages = _messages;
  in.group = _group;
  if (!blocked.isEmpty()) {
    in.isBlocked = [blocked](const MessageSummary& m) {
      return isBlockedSender(m.from(), blocked);
    };
    // The same senders as last time let the selection take its rows again.
    if (blocked != _blockedSeen) {
      _blockedSeen = blocked;
      ++_blockedRevision;
    }
    // Two callables cannot be compared, so this count stands for the blocked list: an unchanged
    // list keeps its number, and one more blocked sender raises it from 1 to 2.
    in.blockedRevision = _blockedRevision;
  }
  // Answers from the list at hand first and goes to the provider only for a message that is not in
  // it, such as one opened by its id.
  in.lookup = [this](qint64 id) {
    for (const MessageSummary& m : _messages)
      if (m.id() == id) return SummaryLookup{false, m};
    return lookupSummary(id);
  };
  in.scoringOn = scoring.enabled;
  in.showRead = _watch->read(showReadProvider(_in.groupId));
  in.sort = sort;
  // The pane lets go of the last rows first: a list read again with other flags then changes
  // them in place rather than as a copy (the frame's rows are set again below).
  _last.rows = {};
  _last.projection.reset();
  _frame.rows = {};
  _frame.projection.reset();
  _last = _state->resolve(in);
  // The flag says whether the filter has judged the whole list. That is so at once here, while
  // rebuildKeyed() may list the first matches before the rest are judged.
  _listedFilter = {desktop ? _in.quickFilter.trimmed() : QString(), true};
  trackSearchHit(_last.pending);

  updatePhoneChrome();
  if (_last.rows.isEmpty()) {
    _pane->showEmpty();
    // afterFrame() stops when there are no rows, so the status of an empty list has to be
    // published here.
    publish();
    return;
  }
  _pane->showContent();
  const bool columns = styleList(sort, scoring);
  // With changed rows named, the list is otherwise the one already shown and just these rows are
  // put in place; without them the model takes the whole list anew.
  if (_last.changedRows)
    _list->rowsModel()->replaceRows(_last.rows, *_last.changedRows);
  else
    _list->setRows(_last.rows);
  // While the selected message is still being looked up its row is not known, and no cursor is
  // shown rather than one on the wrong row.
  _list->setCursorIndex(_last.pending ? -1 : _last.index);
  const QList<qint64>& marked = _state->multi.ids();
  _list->setMarkedIds(QSet<qint64>(marked.begin(), marked.end()));
  _list->setFolds(_last.projection ? _last.projection->folds : QHash<qint64, FoldInfo>());
  placeBand(int(_last.rows.size()), columns);
  _split->setContentOpen(_state->contentOpen());
  showContent();

  // This build placed the selection itself, so another one resolves the list against the new
  // selection. A pending look-up is left out, as its arrival asks for a build anyway.
  if (!_last.selectionKept && !_last.pending) scheduleRebuild();
  _frame = _last;
  queueFrame(_last.selectionKept);
}

// Queues one afterFrame() for however many builds happen before it. If the first build places the
// selection (false) and a second keeps it (true) before the step has run, `_frameKept` stays
// false, so the step still learns of the placement. After the step has run, a build that keeps the
// selection sets it to true again.
void ReaderPane::queueFrame(bool selectionKept) {
  // The step after the frame sees the newest list, and whether any build since the last step
  // placed the selection itself.
  const bool placed = !selectionKept || (_afterFrameQueued && !_frameKept);
  _frameKept = !placed;
  if (!_afterFrameQueued) {
    _afterFrameQueued = true;
    QTimer::singleShot(0, this, [this] {
      _afterFrameQueued = false;
      afterFrame();
    });
  }
}

void ReaderPane::trackSearchHit(bool pending) {
  // The search hit: once the user has moved on from its message, the request is cleared after
  // the frame.
  if (const std::optional<qint64> stale =
          _hitTracker->track(_watch->read(searchHighlightProvider),
                             pending ? std::nullopt : _state->selection.selectedId)) {
    // The request is cleared outside the build, since clearing it changes a provider this pane
    // watches. The stamp says which request is meant, in case another has been made by then.
    const qint64 stamp = *stale;
    QTimer::singleShot(0, this, [this, stamp] { clearSearchHighlight(_scope, stamp); });
  }
}

// Tells "not known yet" from "not there". While the summary is loading, the answer is pending and
// a watch is set whose value asks for a build; a finished read without a message, or a failed one,
// answers false with no summary.
SummaryLookup ReaderPane::lookupSummary(qint64 id) {
  const AsyncValue<std::optional<MessageSummary>> v = _watch->read(messageSummaryProvider(id));
  if (v.isLoading()) {
    _watch->watch<AsyncValue<std::optional<MessageSummary>>>(
        messageSummaryProvider(id), [this](const auto&) { scheduleRebuild(); });
    return SummaryLookup{true, std::nullopt};
  }
  const auto* s = v.valueOrNull();
  return SummaryLookup{false, s ? *s : std::nullopt};
}

// Without a settings store there is no stored position, and the entry goes by the first new
// message.
std::pair<StoredReadingPosition, GroupEntryAnchor> ReaderPane::entrySettings(
    const std::shared_ptr<PrefsStore>& prefs) const {
  StoredReadingPosition stored;
  GroupEntryAnchor anchor = GroupEntryAnchor::firstNew;
  if (prefs) {
    stored = {prefs->lastReadMessage(_in.groupId), prefs->lastReadPosition(_in.groupId),
              prefs->lastReadTop(_in.groupId)};
    anchor = prefs->entryAnchor();
  }
  return {stored, anchor};
}

// rebuild() compares this answer with `_keyed` and follows the list anew when they differ. The
// switch from the environment comes first and overrides all the rest.
bool ReaderPane::wantsKeys() const {
  if (!_keysAllowed) return false;
  return !_reads->holdsWhole(!_watch->read(blockedSendersProvider).isEmpty(),
                             _watch->read(showReadProvider(_in.groupId)),
                             _state->selection.selectedId);
}

// Starts the list over in the form that fits now. Everything derived from the earlier list is
// dropped, and `_loaded` stays false until the new one arrives, so that queued builds do not draw
// an empty state. Replacing `_listWatch` ends the earlier subscription, after which the old form
// can deliver nothing more.
void ReaderPane::followList() {
  _keyed = wantsKeys();
  _loaded = false;
  _messages = {};
  _last = {};
  _frame = {};
  _lastKeyed = {};
  _reads->restart();
  _listWatch = std::make_unique<WidgetWatch>(this, _scope);
  const auto sortSeen = [this] {
    // The first list in another sort moves the selected row: it is brought into view again.
    const MessageSortChoice sort = _watch->read(messageSortProvider(_in.groupId));
    // The very first list has no earlier sort to differ from, so it leaves the reveal alone.
    if (_listSort && *_listSort != sort) _state->forgetReveal();
    _listSort = sort;
  };
  if (_keyed) {
    _pane->follow<GroupRowKeys>(*_listWatch, groupRowKeysProvider(_in.groupId),
                                [this, sortSeen](const GroupRowKeys& keys) {
                                  _reads->takeKeys(keys);
                                  // The keys are taken first, because it is their arrival that can
                                  // complete the letting go of a pinned message. Once nothing is
                                  // pending, the marks held back for it may be written.
                                  if (!_reads->letGoPending()) writeWaitingMarks();
                                  _loaded = true;
                                  sortSeen();
                                  rebuild();
                                  // While the entry position is still being read there are no rows
                                  // yet, but the list is not empty either; counting it as filled
                                  // avoids showing the empty text for a moment.
                                  return _state->shownCount() > 0 || _reads->entryReading();
                                });
    return;
  }
  _pane->follow<QList<MessageSummary>>(*_listWatch, groupMessagesProvider(_in.groupId),
                                       [this, sortSeen](const QList<MessageSummary>& messages) {
                                         _messages = messages;
                                         _loaded = true;
                                         sortSeen();
                                         rebuild();
                                         return !_last.rows.isEmpty();
                                       });
}

void ReaderPane::readFailed(std::exception_ptr error, quint64 generation) {
  // The list these marks were waiting for may not come after a failure, so they stop waiting.
  writeWaitingMarks();
  // As a failed read of the list: the error in the list's place, where Retry reads the list
  // again (and so these reads, for the new key rows). After the build that waited for it, which
  // may have shown its state meanwhile.
  QTimer::singleShot(0, this, [this, text = exceptionText(error), generation] {
    // If newer reads have replaced the failed ones by now, their list must not be hidden behind
    // the old error.
    if (_reads->failedStill(generation)) _pane->showError(text);
  });
}

// The build for key rows, a counterpart to the second half of rebuild(). It first collects the
// facts and lets `_reads` plan; false is returned when that ended without a build.
bool ReaderPane::rebuildKeyed() {
  const MessageSortChoice sort = _watch->read(messageSortProvider(_in.groupId));
  const ScoringPrefs scoring = _watch->read(scoringPrefsProvider);
  auto prefs = _watch->read(prefsProvider);
  const ReaderSelection& selection = _state->selection;
  const QString filterText =
      _in.chrome == ReaderChrome::desktop ? _in.quickFilter.trimmed() : QString();
  ReaderListReads::BuildFacts facts;
  facts.selectedId = selection.selectedId;
  facts.pinnedId = selection.pinnedId;
  facts.retargeted = selection.retargeted;
  facts.groupKnown = _group.has_value();
  facts.viewGroup = isViewGroup();
  facts.scoringOn = scoring.enabled;
  facts.showRead = _watch->read(showReadProvider(_in.groupId));
  facts.blockedSenders = !_watch->read(blockedSendersProvider).isEmpty();
  facts.filterText = filterText;
  facts.stored = entrySettings(prefs).first;
  facts.lookup = [this](qint64 id) { return lookupSummary(id); };
  // Waiting returns without touching what is on screen, and the reads ask for a build through
  // their rebuild callback. When the list has to be held whole, followList() changes the form and
  // its first list does the build.
  switch (_reads->plan(facts)) {
    case ReaderListReads::Step::wait:
      return false;
    case ReaderListReads::Step::holdWhole:
      followList();
      return false;
    case ReaderListReads::Step::build:
      break;
  }
  KeyedListInput in =
      _reads->keyedInput(filterText, [this, prefs] { return entrySettings(prefs); });
  in.showRead = facts.showRead;
  in.folded = _state->folded;
  in.group = _group;
  in.lookup = [this](qint64 id) { return lookupSummary(id); };
  in.scoringOn = scoring.enabled;
  in.sort = sort;
  // Emptied before resolving, as in rebuild(): a second holder of the rows would force a copy
  // where flags could be changed in place.
  _lastKeyed = {};
  _lastKeyed = _state->resolveKeys(in);
  _listedFilter = {filterText, filterText.isEmpty() || !_reads->filterPartial()};
  // The next build sees the rows of this one, unless other values come.
  _reads->built();
  trackSearchHit(_lastKeyed.pending);

  updatePhoneChrome();
  if (_lastKeyed.rows.isEmpty()) {
    _pane->showEmpty();
    publish();
    return true;
  }
  _pane->showContent();
  const bool columns = styleList(sort, scoring);
  MessageRowsModel* model = _list->rowsModel();
  if (_lastKeyed.changedRows) {
    // Only flags changed: the rows in view among them are read again.
    if (!_lastKeyed.changedRows->isEmpty() && !_rangeIds.isEmpty()) {
      // Rows out of range are read when they are scrolled to, so they are skipped here. If rows 3,
      // 90 and 400 changed and the model keeps rows 80 to 120, only row 90 is read again.
      const QSet<qint64> inView(_rangeIds.cbegin(), _rangeIds.cend());
      QList<qint64> ids;
      QList<std::pair<qint64, bool>> readStates;
      for (const int row : *_lastKeyed.changedRows) {
        const qint64 id = _lastKeyed.rows.idAt(row);
        if (!inView.contains(id)) continue;
        ids.append(id);
        readStates.append({id, !_lastKeyed.rows.unreadAt(row)});
      }
      if (!ids.isEmpty()) {
        // The read state the key rows hold shows at once; the summaries bring the rest.
        model->takeReadStates(readStates, model->readBegun());
        // refreshHeld() begins a read number of its own after the one used for the flags, so its
        // summaries count as the newer information.
        detach(refreshHeld(std::move(ids)), QStringLiteral("reader rows"));
      }
    }
  } else {
    _list->setKeys(_lastKeyed.rows.rows);
  }
  _list->setCursorIndex(_lastKeyed.pending ? -1 : _lastKeyed.index);
  const QList<qint64>& marked = _state->multi.ids();
  _list->setMarkedIds(QSet<qint64>(marked.begin(), marked.end()));
  model->setFoldedOfKeys(_lastKeyed.projection ? _lastKeyed.projection->folds
                                               : QHash<qint64, FoldInfo>());
  placeBand(int(_lastKeyed.rows.size()), columns);
  _split->setContentOpen(_state->contentOpen());
  showContent();
  if (!_lastKeyed.selectionKept && !_lastKeyed.pending) scheduleRebuild();
  queueFrame(_lastKeyed.selectionKept);
  return true;
}

// Reads summaries again for rows the model already keeps, without replacing the rows. A failed
// read changes nothing on screen.
QCoro::Task<> ReaderPane::refreshHeld(QList<qint64> ids) {
  if (ids.isEmpty()) co_return;
  std::weak_ptr<bool> alive = _alive;
  // The number is taken before the read starts and handed in with its result, so that the model
  // can place these summaries in time against changes it learned of during the wait.
  const quint64 serial = _list->rowsModel()->readBegun();
  QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading =
      settled(reader_pane_detail::readRowSummaries(_scope, std::move(ids)));
  const ReadOutcome<QList<MessageSummary>> read = co_await std::move(reading);
  // The pane may have gone over to a whole list during the read, and the model then holds rows
  // these summaries were not read for.
  if (alive.expired() || read.failed() || !_keyed) co_return;
  _list->rowsModel()->takeSummaries(*read.value, serial);
}

// Gives the summary the model holds and starts no read. Nothing is returned for a whole list, for
// an id without a row, or for a row whose summary has not arrived. The last cursor index is passed
// along as the place to look near.
std::optional<MessageSummary> ReaderPane::heldSummary(qint64 id) const {
  const MessageRowsModel* model = _list->rowsModel();
  if (!model->windowed()) return std::nullopt;
  const int row = model->rowOfId(id, _lastKeyed.index);
  if (row < 0 || !model->loadedAt(row)) return std::nullopt;
  return model->rowAt(row).item;
}

// Takes the summary the model holds, or else reads it. After the wait just the id and the result
// are used, both in the coroutine's frame, which is why no check of `_alive` is needed. None means
// the read failed or the message was not in its result.
QCoro::Task<std::optional<MessageSummary>> ReaderPane::rowSummary(qint64 id) {
  if (std::optional<MessageSummary> held = heldSummary(id)) co_return held;
  QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading =
      settled(reader_pane_detail::readRowSummaries(_scope, QList<qint64>{id}));
  const ReadOutcome<QList<MessageSummary>> read = co_await std::move(reading);
  if (read.failed()) co_return std::nullopt;
  for (const MessageSummary& s : *read.value)
    if (s.id() == id) co_return s;
  co_return std::nullopt;
}

// Brings the row style, the header and the columns in line with the current settings and width,
// and returns whether the rows are laid out in columns, which placeBand() needs for the row
// height.
bool ReaderPane::styleList(const MessageSortChoice& sort, const ScoringPrefs& scoring) {
  const bool desktop = _in.chrome == ReaderChrome::desktop;
  // The style follows the width the list has; the columns fit its rows, less the scroll bar
  // while it shows.
  const double listWidth = _split->list() ? std::max(1, _split->list()->width()) : width();
  // Two widths are at work: a list 800 wide with a scroll bar of 16 is judged for columns at 800,
  // and the columns are then fitted into 784. Judging by the second could switch the columns on
  // and off as the bar comes and goes.
  const double rowWidth = std::min(listWidth, double(std::max(1, _list->viewport()->width())));
  MessageRowStyle style = _list->rowDelegate()->style();
  style.theme = _watch->read(wendrickThemeProvider);
  if (SplitDragHandle* handle = _split->handle()) handle->setTheme(style.theme);
  style.look = desktop ? _in.look : ListLook::classic;
  style.scoringEnabled = scoring.enabled;
  const DateStamps stamps = _watch->read(dateStampsProvider);
  style.dateText = messageDateText(stamps);
  std::optional<ColumnLayout> layout;
  if (listUsesColumns(_in.chrome, _in.listStyle, listWidth))
    layout = columnLayout(
        withDefaultDateWidth(_in.columns, stamps, style.look, rowWidth, style.textSize), rowWidth);
  // Column rows and rows without columns differ in height, so after a switch the selected row has
  // to be brought into view again.
  if (layout.has_value() != _hadColumns) {
    _hadColumns = layout.has_value();
    _state->forgetReveal();
  }
  _header->setColumnLayout(layout);
  _header->setSpec(_in.columns);
  _header->setSort(sort);
  _header->setVisible(desktop && layout.has_value());
  // Setting the style measures the rows again and repaints the whole list: it is set only when
  // what it is made of changed, not on every build (a read mark, a step).
  RowStyleInputs styledFor{style.theme, style.look, style.scoringEnabled, stamps.key(),
                           _list->font().key()};
  // The date text is a function and cannot be compared, so the stamps' key stands for it. A value
  // newly added to the style has to go into RowStyleInputs too, or a change of it alone would not
  // reach the list.
  if (styledFor != _styledFor) {
    _styledFor = std::move(styledFor);
    _list->setRowStyle(style);
  }
  _list->setColumnLayout(layout);
  return layout.has_value();
}

void ReaderPane::placeBand(int rowCount, bool columns) {
  const bool desktop = _in.chrome == ReaderChrome::desktop;
  const double textLine = _watch->read(textSizeProvider);
  // The band is measured in the one-line column rows as the list draws them (their fonts and
  // padding make them taller than the text line plus 2) and the list's frame: otherwise a list
  // that should fit its rows is cut short by a row.
  const std::optional<double> rowHeight =
      columns ? std::optional<double>(
                    _list->rowDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()).height())
              : std::nullopt;
  // The last argument is the height needed besides the rows. With a frame of 1 it is 26 + 2 = 28
  // for a desktop list in columns, whose header shows, and 2 otherwise.
  _split->setBandInputs(
      rowCount, rowHeight, textLine,
      (desktop && columns ? reader_pane_detail::kHeaderHeight : 0) + 2 * _list->frameWidth());
}

void ReaderPane::showMarkAllProgress(qsizetype marked, qsizetype total) {
  // An empty total hides the bar as well, which also keeps the division below from dividing by
  // zero.
  if (total <= 0 || marked >= total) {
    _markAllProgress->hide();
    return;
  }
  // The bar counts in thousandths: a million ids do not fit its int range once scaled.
  _markAllProgress->setRange(0, 1000);
  // With 25000 of 200000 messages marked the bar stands at 125 of 1000. The product is computed in
  // qsizetype and converted once it has been scaled down.
  _markAllProgress->setValue(int(marked * 1000 / total));
  _markAllProgress->show();
}

// The step that follows the builds, run from the event loop. It hands the frame to the state,
// which may reveal the row and treat the message as shown, and then refreshes cursor, content and
// status, in that order, because they reflect what the state has just decided.
void ReaderPane::afterFrame() {
  const MessageSortChoice sort = _watch->read(messageSortProvider(_in.groupId));
  if (_keyed) {
    if (_lastKeyed.rows.isEmpty()) return;
    // The selection moved since this frame was built (a step while a frame waited, queued by a
    // row read): its row is the message left. Revealing that row would count as revealing the
    // new one, which then stays off screen, unread and not shown; the build under way for the
    // new selection runs this step itself.
    if (_rebuildQueued && !_lastKeyed.pending && _state->selection.selectedId &&
        _lastKeyed.rows.idAt(std::clamp(_lastKeyed.index, 0, int(_lastKeyed.rows.size()) - 1)) !=
            *_state->selection.selectedId)
      return;
    _state->setCovered(effectivelyCovered());
    const std::optional<MessageSummary> selected = selectedSummary();
    // The facts hold a pointer into the local `selected`, so they are good for this call and must
    // not be kept.
    ReaderPaneState::FrameFacts facts{_lastKeyed.pending, int(_lastKeyed.rows.size()),
                                      _lastKeyed.index, _frameKept,
                                      selected ? &*selected : nullptr};
    _state->afterFrame(facts, sort);
    _list->setCursorIndex(_lastKeyed.pending ? -1 : _lastKeyed.index);
    showContent();
    publish();
    return;
  }
  // Both are tested because the list may have become empty, or been dropped by followList(),
  // between the build and this step.
  if (_frame.rows.isEmpty() || _last.rows.isEmpty()) return;
  _state->setCovered(effectivelyCovered());
  // The copied frame knows about its own build only; `_frameKept` covers all builds since the last
  // step.
  _frame.selectionKept = _frameKept;
  _state->afterFrame(_frame, sort);
  _list->setCursorIndex(_last.pending ? -1 : _last.index);
  showContent();
  publish();
}

// Finds the summary of the selected message, or none while it is not known. Callers treat none as
// "no message to show yet" and come again with the next build or frame.
std::optional<MessageSummary> ReaderPane::selectedSummary() const {
  if (!_state->selection.selectedId) return std::nullopt;
  const qint64 id = *_state->selection.selectedId;
  if (_keyed) {
    if (std::optional<MessageSummary> held = heldSummary(id)) return held;
    // The selected row may lie outside the range the model has loaded. This reads the provider's
    // present value without watching it; lookupSummary() is what sets the watch.
    const AsyncValue<std::optional<MessageSummary>> v = _scope.read(messageSummaryProvider(id));
    const std::optional<MessageSummary>* s = v.valueOrNull();
    return s ? *s : std::nullopt;
  }
  // The rows of the selection: the last resolution's, also while a resolution runs.
  const QList<ReaderRow>& rows = _state->visibleRows();
  // The index of the last build is tried first and the id compared, because the rows may have
  // moved since. The search through all rows is the fallback.
  if (_last.index >= 0 && _last.index < rows.size() && rows[_last.index].item.id() == id)
    return rows[_last.index].item;
  for (const ReaderRow& r : rows)
    if (r.item.id() == id) return r.item;
  return std::nullopt;
}

// Collects the state of the list and the selected message for the desktop's controller. Without a
// controller, or on a phone, nothing is computed.
void ReaderPane::publish() {
  if (_in.chrome != ReaderChrome::desktop || !_controller) return;
  ReaderStatusInputs in;
  ArticleGateInputs gates;
  gates.group = _group;
  gates.summary = selectedSummary();
  gates.scoringEnabled = _watch->read(scoringPrefsProvider).enabled;
  if (_state->selection.selectedId)
    gates.forwarded = messageIsForwarded(_scope, *_state->selection.selectedId);
  in.gates = ArticleGates::compute(gates);
  in.selectedSummary = gates.summary;
  if (ReaderPaneCommands* commands = ReaderPaneCommands::of(this)) {
    // The commands read the compose service, the server and "reply_to_self" as well.
    in.gates = commands->gatesFor(gates.summary);
    in.canRetoss = commands->canRetoss();
  }
  in.sort = _watch->read(messageSortProvider(_in.groupId));
  in.hasRows = _state->shownCount() > 0;
  // followList() empties both results and a build then fills the one for its own form, so at most
  // one of these branches has a projection to report.
  if (_last.projection && _last.projection->filtering) {
    in.filtering = true;
    in.filterMatches = _last.projection->matchCount;
    in.filterTotal = _last.projection->totalCount;
  } else if (_lastKeyed.projection && _lastKeyed.projection->filtering) {
    in.filtering = true;
    // While the first matches are shown and the rest are judged, no count yet.
    if (!_reads->filterPartial()) {
      in.filterMatches = _lastKeyed.projection->matchCount;
      in.filterTotal = _lastKeyed.projection->totalCount;
    }
  }
  const ReaderPaneStatus status = _state->status(in);
  QPointer<ReaderPaneController> controller = _controller;
  QTimer::singleShot(0, this, [this, controller, status] {
    // The status is delivered after the current build, so that its receivers do not run in the
    // middle of it. By then the controller may be gone or serve another pane, and an old pane's
    // status must not overwrite the new one's.
    if (controller && controller->attached() == this) controller->setStatus(status);
  });
}

// Brings the content area in line with the selection. Builds and frames call it repeatedly for the
// same message, so an unchanged message must cost little and must not disturb the text.
void ReaderPane::showContent() {
  _split->setContentOpen(_state->contentOpen());
  if (_state->multi.active()) {
    int unread = 0;
    // The pairs hold an id and whether it is read; one read and two unread messages give 2.
    for (const auto& [id, read] : _state->selectedReadStates()) unread += read ? 0 : 1;
    _summary->setCounts(_state->multi.count(), unread);
    _contentStack->setCurrentWidget(_summary);
    return;
  }
  _contentStack->setCurrentWidget(_host);
  const std::optional<MessageSummary> s = selectedSummary();
  const std::optional<qint64> id = s ? std::optional(s->id()) : std::nullopt;
  const std::optional<MessageHighlight> highlight =
      id ? highlightFor(*id, _watch->read(searchHighlightProvider), _in.quickFilter) : std::nullopt;
  if (reader_pane_detail::contentPresenter()) {
    // `_shownId` is kept up to date for the presenter as well, since the page reported to the
    // state depends on it. The presenter is called at every pass, also for the same message, and
    // has to cope with that.
    _shownId = id;
    setShownHighlight(highlight);
    reader_pane_detail::contentPresenter()(_host, s, *this);
    return;
  }
  // The text stays as it is, and with it the reader's scroll position and selection; a changed
  // highlight is all that is applied.
  if (id == _shownId) {
    if (highlight != shownHighlight()) {
      setShownHighlight(highlight);
      applyHighlight();
    }
    return;
  }
  _shownId = id;
  setShownHighlight(highlight);
  // The watch on the previous message ends before the text is cleared, so that a body arriving
  // late cannot land under the new subject.
  _bodyWatch.reset();
  _subject->setText(s ? s->subject() : QString());
  _body->clear();
  if (!id) return;
  _bodyWatch = std::make_unique<WidgetWatch>(_host, _scope);
  _bodyWatch->follow<AsyncValue<std::optional<MessageBody>>>(
      messageBodyProvider(*id), [this](const AsyncValue<std::optional<MessageBody>>& v) {
        const auto* b = v.valueOrNull();
        if (b && *b) {
          // Setting the text replaces the document's contents and with them the places that were
          // marked, so the highlight is searched again. While the body is loading, neither branch
          // applies and the text stays blank.
          _body->setPlainText((*b)->body().text());
          applyHighlight();
        } else if (v.hasError()) {
          _body->setPlainText(uiTexts(_scope).commonError(exceptionText(v.errorOrNull())));
        }
      });
}

std::optional<MessageHighlight> ReaderPane::shownHighlight() const {
  return _shownHighlight ? std::optional(*_shownHighlight) : std::nullopt;
}

void ReaderPane::setShownHighlight(const std::optional<MessageHighlight>& highlight) {
  _shownHighlight = highlight ? std::make_unique<MessageHighlight>(*highlight) : nullptr;
}

// Marks the hits of the shown highlight in the text. With no highlight or a blank query the list
// stays empty, and setting it at the end removes the earlier marks.
void ReaderPane::applyHighlight() {
  QList<QTextEdit::ExtraSelection> marks;
  QTextDocument* doc = _body->document();
  if (_shownHighlight && !_shownHighlight->query.trimmed().isEmpty()) {
    const QString query = _shownHighlight->query.trimmed();
    QTextCharFormat format;
    format.setBackground(_body->palette().color(QPalette::Highlight));
    format.setForeground(_body->palette().color(QPalette::HighlightedText));
    // Every search starts at the end of the hit before it, so hits do not overlap: "aa" is found
    // twice in "aaaa".
    for (QTextCursor hit = doc->find(query); !hit.isNull(); hit = doc->find(query, hit)) {
      marks.append(QTextEdit::ExtraSelection{hit, format});
      // A document of many hits marks the first thousand.
      if (marks.size() >= 1000) break;
    }
    // A highlight without a stamp colours the hits and leaves the view where it is. With one, the
    // view goes to the first hit; its selection is dropped first so that the mark is not covered
    // by a text selection.
    if (_shownHighlight->stamp && !marks.isEmpty()) {
      QTextCursor first = marks.first().cursor;
      first.clearSelection();
      _body->setTextCursor(first);
      _body->ensureCursorVisible();
    }
  }
  _body->setExtraSelections(marks);
}

void ReaderPane::showNotice(const QString& text) {
  _notice = text;
  // The window's message area shows it in place of what it showed (else the program's notice).
  readerNotify(this, _scope, text);
  emit noticeShown(text);
}

// The button is in no layout and has to be moved by hand, and the build fits the columns and the
// band to the new size.
void ReaderPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeComposeButton();
  scheduleRebuild();
}

void ReaderPane::placeComposeButton() {
  if (!_composeButton) return;
  const QRect area = _pane->geometry();
  // QRect::right() is the last pixel inside: for an area 400 wide starting at 0 it is 399, so the
  // button of 56 starts at 399 - 56 - 16 = 327. The same holds for the bottom edge.
  _composeButton->move(area.right() - _composeButton->width() - 16,
                       area.bottom() - _composeButton->height() - 16);
  _composeButton->raise();
}

// Updates everything around the list on a phone: title, counters, reply button, overflow menu and
// compose button. It runs before the first list and before the group is known, so each part needs
// an answer for a missing group or message. On a desktop it returns at once.
void ReaderPane::updatePhoneChrome() {
  if (!_appBar) return;
  const AppLocalizations& texts = uiTexts(_scope);
  ReaderPaneCommands* commands = ReaderPaneCommands::of(this);
  const std::optional<MessageSummary> summary = selectedSummary();
  const ArticleGates gates = commands ? commands->gatesFor(summary) : ArticleGates{};
  const MessageCounterPlacement placement = _watch->read(messageCounterPlacementProvider);
  if (_group && placement != MessageCounterPlacement::off && !_countsWatched) {
    // The counters are watched from the first time they are shown.
    _countsWatched = true;
    // `_countsWatched` is set above so that these watches are added once, although this method
    // runs at every build.
    _watch->follow<AsyncValue<GroupCounts>>(groupCountsProvider(_in.groupId),
                                            [this](const AsyncValue<GroupCounts>& counts) {
                                              _counterBar->setCounts(counts);
                                              _appBar->counterTitle()->setCounts(counts);
                                            });
    _watch->watch<bool>(groupCountersShowReadProvider,
                        [this](const bool& on) { _appBar->counterTitle()->setShowRead(on); });
    _appBar->counterTitle()->setShowRead(_watch->read(groupCountersShowReadProvider));
  }
  if (!_group) {
    _appBar->setTitle(QStringLiteral("…"));
    _appBar->showCounterTitle(false);
  } else {
    const QString name = displayName(*_group, texts);
    _appBar->setTitle(name);
    _appBar->counterTitle()->setName(name);
    std::optional<MessagePosition> position;
    const bool pending = _keyed ? _lastKeyed.pending : _last.pending;
    const int index = _keyed ? _lastKeyed.index : _last.index;
    const int count = _state->shownCount();
    // The position is counted from one, so index 4 among 20 rows is given as 5 of 20. While the
    // selected message is still being looked up, no position is given.
    if (!pending && index >= 0 && index < count) position = MessagePosition{index + 1, count};
    _appBar->counterTitle()->setPosition(position);
    _appBar->showCounterTitle(placement == MessageCounterPlacement::header);
  }
  _counterBar->setVisible(_group && placement == MessageCounterPlacement::bottom);
  _appBar->setReplyShown(gates.canReplyAuthor);

  OverflowInputs in;
  in.gates = gates;
  in.messageSelected = _state->selection.selectedId.has_value();
  // Without a summary the read state is unknown, and a message whose content is open is taken as
  // read.
  in.shownAsRead = summary ? summary->state().isRead() : _state->contentVisible();
  in.canRetoss = commands && commands->canRetoss();
  in.senderHasFtnAddress = summary && summary->from().ftn().has_value();
  _appBar->setOverflowItems(phoneOverflowItems(texts, in));

  _composeButton->setVisible(gates.canPost);
  placeComposeButton();
}

void ReaderPane::showViewSheet() {
  if (!_appBar) return;
  if (_viewSheet) {
    _viewSheet->raise();
    return;
  }
  auto* sheet = new ReaderViewSheet(uiTexts(_scope), this);
  _viewSheet = sheet;
  const qint64 group = _in.groupId;
  // Every choice shows at once while the sheet stays open: it follows the values it sets.
  auto* watch = new WidgetWatch(sheet, _scope);
  const auto refresh = [sheet, watch, group] {
    sheet->setChoices({watch->read(messageSortProvider(group)), watch->read(messagesLayoutProvider),
                       watch->read(showReadProvider(group))});
  };
  watch->watch<MessageSortChoice>(messageSortProvider(group),
                                  [refresh](const auto&) { refresh(); });
  watch->watch<MessagesLayout>(messagesLayoutProvider, [refresh](const auto&) { refresh(); });
  watch->watch<bool>(showReadProvider(group), [refresh](const auto&) { refresh(); });
  refresh();
  connect(sheet, &ReaderViewSheet::sortChosen, this,
          [this, group, refresh](std::optional<MessageSortMode> mode) {
            const MessageSortChoice next =
                sortAfterChoice(_watch->read(messageSortProvider(group)), mode);
            _watch
                ->notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
                    messageSortOverrideProvider(group))
                .set(next);
            refresh();
          });
  connect(sheet, &ReaderViewSheet::layoutChosen, this, [this, refresh](ArticleAction action) {
    perform(action);
    refresh();
  });
  connect(sheet, &ReaderViewSheet::showReadChosen, this, [this, group, refresh](bool on) {
    _watch->notifier<SettableNotifier<std::optional<bool>>>(showReadOverrideProvider(group))
        .set(on);
    refresh();
  });
  connect(sheet, &QMenu::aboutToHide, sheet, &QObject::deleteLater);
  QWidget* anchor = _appBar->menuButton();
  // The sheet's right edge is aligned with the button's: for a button 40 wide and a sheet 240 wide
  // it starts 200 to the left of the button, just below it.
  sheet->popup(
      anchor->mapToGlobal(QPoint(anchor->width() - sheet->sizeHint().width(), anchor->height())));
}

// ---- Commands ----------------------------------------------------------------------------------

void ReaderPane::perform(ArticleAction action) {
  if (action == ArticleAction::jumpToNewest) {
    detach(jumpToNewest(), QStringLiteral("go to newest"));
    return;
  }
  emit actionRequested(action);
}

void ReaderPane::navigate(VolumeNavAction action) {
  _volume->perform(action);
  scheduleRebuild();
}

void ReaderPane::fold(bool expand) {
  _state->foldKey(expand);
}

void ReaderPane::foldAll(bool fold) {
  _state->foldAll(fold);
}

// With the list hidden, the same key pages through the message instead.
void ReaderPane::pageList(bool forward) {
  if (!_split->listShown()) {
    _volume->pageContent(forward);
    return;
  }
  QScrollBar* bar = _list->verticalScrollBar();
  const double viewport = _list->viewport()->height();
  // Without height or rows there is no page to move by.
  if (viewport <= 0 || _state->shownCount() == 0) return;
  _state->pageList(forward, bar->maximum(), viewport, bar->value());
}

void ReaderPane::readOn(bool forward) {
  _volume->readOn(forward);
}

void ReaderPane::extendSelection(int delta) {
  _state->extendSelection(delta);
}

void ReaderPane::selectAllRows() {
  _state->selectAllRows();
}

void ReaderPane::clearMultiSelection() {
  _state->clearMultiSelection();
}

void ReaderPane::toggleStar() {
  emit starToggleRequested();
}

void ReaderPane::saveSelectedAs() {
  emit saveAsRequested();
}

void ReaderPane::openSelected() {
  _state->openSelected();
}

void ReaderPane::closeContent() {
  _state->closeContent();
}

// Settles the unread negative-scored messages before the pane is left. It completes at once when
// none are collected, scoring is off, the setting asks for nothing or no flow was set.
QCoro::Task<> ReaderPane::leave() {
  const ScoringPrefs scoring = _watch->read(scoringPrefsProvider);
  if (_state->selection.unreadNegatives.isEmpty() || !scoring.enabled ||
      scoring.unreadAction == ScoreUnreadAction::none || !_leaveFlow)
    co_return;
  std::weak_ptr<bool> alive = _alive;
  // The task is made in a statement of its own: GCC 12 destroys temporaries of a co_await
  // expression twice once it really suspends.
  QCoro::Task<> settle = _leaveFlow(_state->selection.unreadNegatives, [this, alive] {
    // The flow may call back after a long wait for an answer, so the pane is checked before its
    // state is touched.
    if (!alive.expired()) _state->selection.unreadNegatives.clear();
  });
  co_await std::move(settle);
}

std::pair<int, std::optional<qint64>> ReaderPane::liveSelection() const {
  return _state->liveSelection();
}

// Selects the newest message that is not skipped for its score or a blocked sender. Where the
// pane's own list decides, that is in a view group, under a quick filter or with the group
// unknown, the search goes through the listed messages; otherwise the store is asked, which also
// finds messages the list leaves out.
QCoro::Task<> ReaderPane::jumpToNewest() {
  std::weak_ptr<bool> alive = _alive;
  const MessageSortChoice sort = _watch->read(messageSortProvider(_in.groupId));
  const MessageOrder order = newestOrder(sort.mode);
  const ScoringPrefs scoring = _watch->read(scoringPrefsProvider);
  const QList<BlockedSender> blocked = _watch->read(blockedSendersProvider);
  // Scoring and blocked senders are captured by value, because the test is used after a read
  // during which the settings may change.
  const std::function<bool(const MessageSummary&)> skip = [scoring,
                                                           blocked](const MessageSummary& m) {
    return skippedAsNewest(m, scoring.enabled, [&blocked](const MessageSummary& s) {
      return !blocked.isEmpty() && isBlockedSender(s.from(), blocked);
    });
  };
  std::optional<MessageSummary> newest;
  if ((!_group || isViewGroup() || !_in.quickFilter.trimmed().isEmpty()) && _state->keyed()) {
    // The rows before folding, read: a view's list is the view's own.
    const KeyRows& keys = _state->matchedKeys();
    QList<qint64> ids;
    ids.reserve(keys.size());
    for (qsizetype i = 0; i < keys.size(); ++i) ids.append(keys.idAt(i));
    QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading =
        settled(reader_pane_detail::readRowSummaries(_scope, std::move(ids)));
    const ReadOutcome<QList<MessageSummary>> messages = co_await std::move(reading);
    if (messages.failed() || alive.expired()) co_return;
    newest = newestAmong(*messages.value, order, skip);
  } else if (!_group || isViewGroup() || !_in.quickFilter.trimmed().isEmpty()) {
    // The rows before folding are preferred, so that a newest message inside a folded thread is
    // found too.
    const auto& rows = _state->selection.matchedRows ? _state->selection.matchedRows
                                                     : _state->selection.visibleRows;
    if (!rows) co_return;
    QList<MessageSummary> messages;
    for (const ReaderRow& r : *rows) messages.append(r.item);
    newest = newestAmong(messages, order, skip);
  } else {
    auto repo = _watch->read(mojibakeRepositoryProvider);
    if (!repo) co_return;
    // In a statement of its own, as in goToParent (the cursor argument is a temporary).
    QCoro::Task<ReadOutcome<Page<MessageSummary>>> reading =
        settled(repo->getPage(_in.groupId, newestFetchLimit(scoring.enabled, !blocked.isEmpty()),
                              order, std::nullopt, true));
    const ReadOutcome<Page<MessageSummary>> page = co_await std::move(reading);
    if (page.failed() || alive.expired()) co_return;
    // The page comes in the requested order, so the first message that is not skipped is the
    // answer. If all of them are skipped, `newest` stays empty and the selection does not move.
    for (const MessageSummary& m : page.value->items)
      if (!skip(m)) {
        newest = m;
        break;
      }
  }
  if (!newest || alive.expired()) co_return;
  // The message need not be among the rows listed now, for instance when read messages are hidden,
  // so it is handed over whole instead of by its row.
  _state->selectOutside(*newest, false);
}

// Goes from a reply to the message it answers, looking first among the visible rows and then in
// the store, within the group of `child`. A parent in another group than the pane's is opened
// there through a signal; one of this group is selected here.
QCoro::Task<> ReaderPane::goToParent(MessageSummary child) {
  // A second request while the first still waits for the store is dropped, so that a repeated key
  // press does not start several searches.
  if (_goingToParent) co_return;
  _goingToParent = true;
  std::weak_ptr<bool> alive = _alive;
  // Clears the flag when the walk ends, however it ends (the pane still there). Held as a
  // shared_ptr with a deleter so that the coroutine's frame holds no type of this function.
  const std::shared_ptr<void> release(nullptr, [alive, flag = &_goingToParent](void*) {
    // A shared_ptr runs its deleter even when the pointer it holds is null, which is what makes
    // this work as a guard for every co_return below.
    if (!alive.expired()) *flag = false;
  });

  const std::optional<QString> parentId = messageThreadParentId(child);
  if (!parentId) co_return;
  // In a view group the reply may come from another group, and its parent is then looked for and
  // opened there.
  const bool foreign = child.groupId() != _in.groupId;
  const int at = parentRowIndex(_state->visibleRows(), child);
  if (at >= 0) {
    const MessageSummary parent = _state->visibleRows()[at].item;
    if (foreign) {
      emit openInOwnGroup(parent.groupId(), parent.id());
      co_return;
    }
    _state->selectOutside(parent, true);
    co_return;
  }
  const std::optional<QString> key = parentQueryKey(child);
  auto repo = _watch->read(mojibakeRepositoryProvider);
  if (!key || !repo) co_return;
  // The task is made in a statement of its own: GCC 12 destroys temporaries of a co_await
  // expression twice once it really suspends (the condition's pointer here).
  std::shared_ptr<const FilterNode> condition = std::make_shared<FilterCondition>(
      FilterField::msgId, FilterRelation::equals, FilterValue(StringFilterValue{*key}));
  QCoro::Task<ReadOutcome<QList<MessageSummary>>> query =
      settled(repo->query(std::move(condition), child.groupId()));
  const ReadOutcome<QList<MessageSummary>> found = co_await std::move(query);
  // If the user has selected another message during the search, the result is dropped, since
  // jumping now would pull them away from it.
  if (found.failed() || alive.expired() || _state->selection.selectedId != child.id()) co_return;
  const QList<MessageSummary>& results = *found.value;
  const std::optional<MessageSummary> parent = parentAmong(results, child);
  if (!parent) {
    // The notice is reserved for a search that ran and found no parent; a message without a parent
    // reference and a failed search both end silently.
    showNotice(uiTexts(_scope).messagesParentNotFound());
    co_return;
  }
  if (foreign) {
    emit openInOwnGroup(parent->groupId(), parent->id());
    co_return;
  }
  _state->selectOutside(*parent, true);
}

}  // namespace lw
