// The reader pane: one group's messages listed and read. It watches the group's list, sort and
// show-read choice, resolves the selection on every change (ReaderPaneState holds the rules),
// and shows the list (with its header on the desktop) and the content area in the layout of its
// inputs, split by a draggable divider. The content area is one host showing the current row's
// message (its subject and body text), or the multi-selection summary while rows are marked.
// While the list is held as key rows, ReaderListReads (backend/reader/reader_list_reads.h)
// decides what a build reads besides them (the entry row's candidates, the quick filter's ids, a
// pinned message kept listed) and drops what comes for older key rows; the pane wires its reads
// to the providers and shows its results.
//
// On the desktop it attaches to its ReaderPaneController while it lives and, after each frame,
// publishes its status there while it is still attached. It counts as covered while the router
// shows another location or a modal dialog is open; an entry selection made while covered is
// marked read only once the pane is uncovered.
#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/screens/reader/messages_screen.h"
#include "app/screens/reader/reader_phone_chrome.h"
#include "backend/reader/reader_pane_controller.h"
#include "backend/reader/reader_pane_state.h"
#include "backend/reader/reader_positions.h"
#include "backend/reader/reader_types.h"
#include "backend/reader/reader_volume_nav.h"
#include "backend/settings/blocked_sender.h"
#include "backend/theme/wendrick_theme.h"
#include "core/ports/repositories.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace lw {

class AsyncStatePane;
class MessageList;
class MessageCounterBar;
class MessageListHeader;
class MultiSelectionSummary;

class PrefsStore;
class ProviderContainer;
class QuickFilterCache;
class ReaderListReads;
class SearchHitTracker;
struct MessageHighlight;
class ReaderSplitView;
class Router;
class WidgetWatch;

class ReaderPane : public QWidget, public ReaderPaneHandle {
  Q_OBJECT

 public:
  ReaderPane(ProviderContainer& scope, MessagesScreenInputs inputs,
             ReaderPaneController* controller = nullptr, QWidget* parent = nullptr);
  ~ReaderPane() override;

  // Makes the messages screen build its pane as a ReaderPane (phone chrome, no controller): the
  // pane follows the screen's inputs and hands back the fractions it commits.
  static void installInMessagesScreen();

  // New inputs: a changed controller is attached, a changed layout closes the content, a changed
  // quick filter ends the multi-selection, a new message to open (or serial) selects it again.
  void setInputs(MessagesScreenInputs inputs, ReaderPaneController* controller);
  const MessagesScreenInputs& inputs() const { return _in; }
  // Follows the router: the pane is covered while it shows another location than `own`.
  void followRouter(Router* router, QString own);
  void setCovered(bool covered);
  // What the pane does for read confirmation and for leaving with unread negative scores (the
  // reader's flows); without them nothing is asked.
  void setReadConfirmation(std::function<void(const MessageSummary&)> confirm);
  void setLeaveFlow(
      std::function<QCoro::Task<>(QList<qint64> ids, std::function<void()> settled)> flow);

  ReaderPaneState& state() { return *_state; }
  // Rebuilds once at the end of this turn (after the reader's commands changed the state).
  void requestRebuild() { scheduleRebuild(); }
  // Writes the read marks of `ids` through `repo`, in the order asked: behind the marks that wait
  // for the list watched anew once a pin is let go (see ReaderListReads::letGoOfPin), at once
  // when none waits.
  void writeReadMarks(std::shared_ptr<MessageRepository> repo, QList<qint64> ids, bool read);
  MessageList* list() const { return _list; }
  MessageListHeader* header() const { return _header; }
  ReaderSplitView* split() const { return _split; }
  AsyncStatePane* statePane() const { return _pane; }
  QPlainTextEdit* contentBody() const { return _body; }
  QLabel* contentSubject() const { return _subject; }
  MultiSelectionSummary* multiSummary() const { return _summary; }
  // The phone frame (none on the desktop): the app bar, the floating compose button, the
  // counter bar under the list, and the view sheet while it is open.
  ReaderAppBar* appBar() const { return _appBar; }
  QToolButton* composeButton() const { return _composeButton; }
  MessageCounterBar* counterBar() const { return _counterBar; }
  ReaderViewSheet* viewSheet() const { return _viewSheet; }
  // Opens the view sheet under the app bar's menu button (phone only).
  void showViewSheet();
  // The list is held as the store's key rows (its summaries read only around the screen), not
  // as the whole list of summaries.
  bool keyedList() const { return _keyed; }
  // The summary of a listed message the pane holds (the rows on screen and around them), or none.
  std::optional<MessageSummary> heldSummary(qint64 id) const;
  // The summary of a listed message: the held one, else read from the store (none when the
  // message is gone or the read fails).
  QCoro::Task<std::optional<MessageSummary>> rowSummary(qint64 id);
  // The quick filter whose matches the list shows (empty: none), and whether it shows them all
  // (a list held as key rows may show the first ones while it judges the later rows).
  const std::pair<QString, bool>& listedFilter() const { return _listedFilter; }
  // The id the content host shows, or none.
  std::optional<qint64> shownId() const { return _shownId; }
  // The highlight the content host shows: the search hit's query and stamp for the requested
  // message, else the quick filter's text; none without either.
  std::optional<MessageHighlight> shownHighlight() const;
  // The last snack-bar text the pane showed (in the message area of its window, or as the
  // program's notice).
  const QString& lastNotice() const { return _notice; }

  // Shows the open message (none: nothing open) in the content host in place of its subject
  // and body text; the message view installs one for the program.
  using ContentPresenter =
      std::function<void(QWidget* host, const std::optional<MessageSummary>&, ReaderPane&)>;
  static void setContentPresenter(ContentPresenter presenter);
  // How a list held as key rows reads the summaries of its rows (readSummaries by default).
  using SummaryReader =
      std::function<QCoro::Task<QList<MessageSummary>>(ProviderContainer&, QList<qint64>)>;
  static void setSummaryReader(SummaryReader reader);
  // How the quick filter of a view, or of texts shown repaired, reads the texts it judges
  // (readQuickFilterTexts by default).
  static void setFilterTextsReader(SummaryReader reader);
  // How a list held as key rows reads the ids its quick filter keeps (readQuickFilterIds by
  // default): scope, group, text.
  using FilterReader =
      std::function<QCoro::Task<QSet<qint64>>(ProviderContainer&, qint64, QString)>;
  static void setFilterReader(FilterReader reader);
  // How a list held as key rows without chrono times reads its entry candidates
  // (readEntryCandidates by default): scope, group, stored reading position.
  using EntryReader = std::function<QCoro::Task<EntryCandidates>(ProviderContainer&, qint64,
                                                                 StoredReadingPosition)>;
  static void setEntryReader(EntryReader reader);
  ContentScrollerRegistry& scrollers() { return _scrollers; }

  // Go to newest and go to parent (the article actions and each message's parent button).
  QCoro::Task<> jumpToNewest();
  // Mark all read under way: a bar over the list shows how many of `total` are marked; hidden
  // again once all are (or without any).
  void showMarkAllProgress(qsizetype marked, qsizetype total);
  QProgressBar* markAllProgress() const { return _markAllProgress; }
  QCoro::Task<> goToParent(MessageSummary child);
  bool goingToParent() const { return _goingToParent; }

  // ReaderPaneHandle
  void perform(ArticleAction action) override;
  void navigate(VolumeNavAction action) override;
  void fold(bool expand) override;
  void foldAll(bool fold) override;
  void pageList(bool forward) override;
  void readOn(bool forward) override;
  void extendSelection(int delta) override;
  void selectAllRows() override;
  void clearMultiSelection() override;
  void toggleStar() override;
  void saveSelectedAs() override;
  void openSelected() override;
  void closeContent() override;
  QCoro::Task<> leave() override;
  std::pair<int, std::optional<qint64>> liveSelection() const override;

 signals:
  // A committed split fraction, or none after a reset.
  void fractionChanged(lw::SplitAxis axis, std::optional<double> fraction);
  void columnsChanged(lw::MessageColumnsSpec spec);
  // The article actions that the pane leaves to the reader's action dispatch.
  void actionRequested(lw::ArticleAction action);
  void rowMenuRequested(int row, QPoint globalPos);
  // Starring and saving the selection belong to the reader's action flows.
  void starToggleRequested();
  void saveAsRequested();
  // Go to parent found the parent in another group: open it there.
  void openInOwnGroup(qint64 groupId, qint64 messageId);
  void noticeShown(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Rebuilds once at the end of this turn of the event loop.
  void scheduleRebuild();
  void rebuild();
  // Whether the list is to be held as key rows now, and the watch of the list that follows
  // either provider (made again when the answer changes).
  bool wantsKeys() const;
  void followList();
  // The keyed build; whether it resolved (false while the entry row's candidates are read).
  bool rebuildKeyed();
  // The list's look: the row style, the column layout and the header; whether it uses columns.
  bool styleList(const MessageSortChoice& sort, const ScoringPrefs& scoring);
  // The list's band in the layout, for `rowCount` rows.
  void placeBand(int rowCount, bool columns);
  // Queues the step after the frame of a build (once a turn).
  void queueFrame(bool selectionKept);
  void trackSearchHit(bool pending);
  // The summary provider's value for an id; while it loads, its value rebuilds.
  SummaryLookup lookupSummary(qint64 id);
  // The stored reading position and the entry setting.
  std::pair<StoredReadingPosition, GroupEntryAnchor> entrySettings(
      const std::shared_ptr<PrefsStore>& prefs) const;
  // A read the key rows' build waits for failed (the entry row's, the quick filter's): shown as a
  // failed read of the list (ReaderListReads does not try it again for these key rows).
  void readFailed(std::exception_ptr error, quint64 generation);
  // The summaries of the rows in view read again (their flags changed).
  QCoro::Task<> refreshHeld(QList<qint64> ids);
  void afterFrame();
  void publish();
  void showContent();
  // Marks the highlight's query in the body; with a stamp the first hit is scrolled into view.
  void applyHighlight();
  void setShownHighlight(const std::optional<MessageHighlight>& highlight);
  void showNotice(const QString& text);
  void attachController(ReaderPaneController* controller);
  bool effectivelyCovered() const;
  ReaderPaneHooks hooks();
  std::optional<MessageSummary> selectedSummary() const;
  bool scrollListTo(int index, int count, ListReveal reveal);
  bool isViewGroup() const;
  // The app bar's title, buttons and overflow items, the compose button and the counter bar.
  void updatePhoneChrome();
  void placeComposeButton();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  MessagesScreenInputs _in;
  QPointer<ReaderPaneController> _controller;
  std::unique_ptr<ReaderPaneState> _state;
  ContentScrollerRegistry _scrollers;
  std::unique_ptr<ReaderVolumeNav> _volume;
  // The quick filter's matcher and ids (its header cannot pass through moc).
  std::unique_ptr<QuickFilterCache> _filterCache;

  AsyncStatePane* _pane;
  ReaderSplitView* _split;
  QWidget* _listBox;
  MessageListHeader* _header;
  MessageList* _list;
  QStackedWidget* _contentStack;
  QWidget* _host;
  QLabel* _subject;
  QProgressBar* _markAllProgress;
  QPlainTextEdit* _body;
  MultiSelectionSummary* _summary;
  ReaderAppBar* _appBar = nullptr;
  QToolButton* _composeButton = nullptr;
  MessageCounterBar* _counterBar = nullptr;
  QPointer<ReaderViewSheet> _viewSheet;
  bool _countsWatched = false;
  std::unique_ptr<WidgetWatch> _bodyWatch;
  std::optional<qint64> _shownId;
  // The search hit's stamp while its message is shown, and the shown highlight (none: null); held
  // by pointer, since their header cannot pass through moc.
  std::unique_ptr<SearchHitTracker> _hitTracker;
  std::unique_ptr<MessageHighlight> _shownHighlight;

  QList<MessageSummary> _messages;
  // The list is held as key rows.
  bool _keyed = false;
  // The list may be held as key rows (unless the environment's LARKWING_KEYED_READER was 0 when
  // the pane was made).
  bool _keysAllowed = false;
  std::unique_ptr<WidgetWatch> _listWatch;
  // What the key rows' builds read besides the list, and when (held by pointer: its header
  // cannot pass through moc).
  std::unique_ptr<ReaderListReads> _reads;
  // Read marks waiting for the list watched anew (writeReadMarks), in the order asked; written
  // once its rows come, when its read fails, or when the pane goes.
  struct WaitingMark {
    std::shared_ptr<MessageRepository> repo;
    QList<qint64> ids;
    bool read = false;
  };
  QList<WaitingMark> _waitingMarks;
  void writeWaitingMarks();
  KeyedResolution _lastKeyed;
  // The key rows' ids in view and around them (those the list model reads).
  QList<qint64> _rangeIds;
  std::pair<QString, bool> _listedFilter{QString(), true};
  // The blocked senders of the last rebuild, and their revision (see ReaderListInput).
  QList<BlockedSender> _blockedSeen;
  quint64 _blockedRevision = 0;
  bool _loaded = false;
  std::optional<Group> _group;
  ReaderResolution _last;
  // What the next after-frame step works on.
  ReaderResolution _frame;
  bool _rebuildQueued = false;
  bool _afterFrameQueued = false;
  // The next step after a frame keeps the selection (no build since the last step placed it).
  bool _frameKept = false;
  bool _hadColumns = false;
  // What the list's row style was last made of (styleList).
  struct RowStyleInputs {
    WendrickTheme theme;
    ListLook look;
    bool scoringEnabled;
    QString dates;
    QString font;
    bool operator==(const RowStyleInputs&) const = default;
  };
  std::optional<RowStyleInputs> _styledFor;
  bool _routeCovered = false;
  bool _goingToParent = false;
  // A reveal waits for the list's extents to settle.
  bool _revealRetry = false;
  // The sort of the last list the provider gave.
  std::optional<MessageSortChoice> _listSort;
  QString _notice;
  std::function<void(const MessageSummary&)> _confirm;
  std::function<QCoro::Task<>(QList<qint64>, std::function<void()>)> _leaveFlow;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
