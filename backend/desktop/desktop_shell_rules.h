// The rules of the desktop main window that need no widget: what each command turns into, which
// commands are enabled with the docked composer in front, the window title and the holder that
// sets it, what the reader area shows without a group, the correction of a selection whose server
// or group went, the walk to the next group with unread mail, the quick filter's debounce, the
// search field's folding, the folder pane's room beside a docked composer and the docked
// composer's tab.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_actions.h"
#include "backend/groups/groups_menu_entries.h"
#include "backend/providers/provider_registry.h"
#include "backend/reader/article_gates.h"
#include "backend/settings/settings_enums.h"
#include "core/model/records.h"
#include "core/runtime/clock.h"

namespace lw {

class AppLocalizations;

// What one command does in the shell.
struct ShellDispatch {
  enum class Kind {
    // With a server and a sync engine: an exchange of the selected server.
    getMail,
    // With a sync engine: an exchange of every server.
    getMailAll,
    // The server's groups menu item `menu`.
    groupsMenu,
    // The reader performs `article`.
    perform,
    // markUnread when every selected message is read, else markRead.
    markReadToggle,
    // A controller operation: `op`.
    reader,
    // The reader navigates by `nav`.
    navigate,
    // The next (+1) or previous (-1) group with unread mail: `direction`.
    stepGroup,
    // The search field takes the focus.
    search,
    // A route of the selected group ("/server/{sid}/group/{gid}" + `route`).
    groupRoute,
    // A route of the selected server ("/server/{sid}" + `route`).
    serverRoute,
    // The add-area dialog of the selected server.
    addArea,
    // The show-read choice of the selected group is negated.
    showRead,
    // A command that needs no selection (layouts, panes, list styles, zoom, tools, quit): the
    // main window's own.
    standalone,
  };
  enum class ReaderOp { toggleStar, saveAs, open, close, selectAll, foldAll, unfoldAll };

  Kind kind = Kind::standalone;
  ArticleAction article = ArticleAction::reply;
  VolumeNavAction nav = VolumeNavAction::none;
  GroupsMenuItem menu = GroupsMenuItem::search;
  ReaderOp op = ReaderOp::toggleStar;
  int direction = 1;
  QString route;
};

// The effect of every one of the 75 commands.
ShellDispatch shellDispatchOf(ShellAction action);

// The commands that bring the reader in front before they run.
bool shellActionShowsReaderFirst(ShellAction action);

// The commands that open a composer with no question before it (a reply, a new message): what
// the user types meanwhile belongs to that composer.
bool shellActionOpensComposerAtOnce(ShellAction action);

// The enabled commands for the inputs; with the docked composer in front, without the message
// commands it withholds.
ShellActionSet shellEnabledActions(const ShellGateInputs& inputs, bool composerInFront);

// "{group} ({unread}) — Larkwing" for a loaded group (0 unread while its counters load); the
// application's name alone without one.
QString shellWindowTitleText(const AppLocalizations& l10n, const std::optional<QString>& groupName,
                             std::optional<qint64> unread);

// Sets the native window title when the text differs from the one last set. A setter that throws
// is recorded once as "window: title not set — <error>" and not tried again for the same text.
class ShellWindowTitle {
 public:
  using Setter = std::function<void(const QString&)>;
  explicit ShellWindowTitle(Setter setter) : _setter(std::move(setter)) {}
  void set(const QString& text);
  const std::optional<QString>& last() const { return _last; }

 private:
  Setter _setter;
  std::optional<QString> _last;
};

// What the reader area shows while no group is selected.
enum class EmptyReaderKind {
  // The server list is loaded and empty: "No servers yet." and the set-up button.
  noServers,
  // No server is selected (also while the list loads): "Choose a server".
  chooseServer,
  // A server alone: "Select an area in the folder pane".
  selectArea,
};
EmptyReaderKind emptyReaderKind(bool serversLoaded, bool serversEmpty, bool hasServer);

// One correction of the selection, run after the frame.
struct SelectionStep {
  enum class Kind { none, selectGroup, selectServer, clear };
  Kind kind = Kind::none;
  qint64 sid = 0;
  qint64 gid = 0;
  bool operator==(const SelectionStep&) const = default;
};

// What a correction reads: the selection and the lists as currently known (none while loading).
struct SelectionFacts {
  std::optional<qint64> sid;
  std::optional<qint64> gid;
  std::optional<QList<qint64>> servers;
  // The selected server's filtered groups (what the folder pane lists), in their order.
  std::optional<QList<qint64>> filteredGroups;
  // All of its groups, hidden and read ones too.
  std::optional<QList<qint64>> allGroups;
};

// The shell's memory across corrections: the server whose first group was entered
// automatically, and the selected group's position as last seen.
struct SelectionMemory {
  std::optional<qint64> autoEnteredServer;
  std::optional<int> lastGroupIndex;
};

// The correction of a selection whose server or group is missing or gone: a server without a
// group enters its first group once; a gone group gives way to the one now at its position (or
// the last), a server without groups stays alone; a group only filtered out stays; a gone server
// gives way to the first server, or to no selection when none is left. Updates `memory`.
SelectionStep correctShellSelection(const SelectionFacts& facts, SelectionMemory& memory);

// The next group (direction +1) or previous one (-1) in `groups` after `selected` whose unread
// count is above 0, wrapping around and visiting every other group once; none when no other
// group has unread mail.
std::optional<qint64> groupWithUnreadStep(const QList<qint64>& groups,
                                          std::optional<qint64> selected, int direction,
                                          const std::function<qint64(qint64)>& unreadOf);

// The quick filter the shell hands to the reader pane: "quickFilter", "" at first.
class QuickFilterNotifier : public Notifier<QString> {
 public:
  QString build() override { return QString(); }
  void set(QString text) { setState(std::move(text)); }
};
extern const NotifierProvider<QuickFilterNotifier> quickFilterProvider;

// The search field's debounce: a non-empty text is published 150 ms after the last change, an
// empty one at once; each change remembers the group it was typed for, and the filter applies
// only while that group is selected.
//
// States: idle, or waiting (a timer runs; `_timer` is not 0). A change restarts the wait, an
// empty text or clear() ends it.
class ShellQuickFilter {
 public:
  static constexpr int kDebounceMs = 150;
  // `fieldText` is read when the timer fires; `publish` receives each new filter text.
  ShellQuickFilter(TimerService& timers, std::function<QString()> fieldText,
                   std::function<void(const QString&)> publish);
  ~ShellQuickFilter();
  ShellQuickFilter(const ShellQuickFilter&) = delete;
  ShellQuickFilter& operator=(const ShellQuickFilter&) = delete;

  void changed(const QString& text, std::optional<qint64> selectedGroup);
  // Ends a wait without publishing.
  void cancel();
  bool waiting() const { return _timer != 0; }
  // The filter text for the reader of `selectedGroup`: `published` while it is the group typed
  // for, else "".
  QString forGroup(const QString& published, std::optional<qint64> selectedGroup) const;

 private:
  TimerService& _timers;
  std::function<QString()> _fieldText;
  std::function<void(const QString&)> _publish;
  std::optional<qint64> _groupId;
  TimerId _timer = 0;
};

// The search field shows only its icon: empty, not opened by command, not focused, and the
// window narrower than 900.
bool searchFieldCollapsed(bool textEmpty, bool expanded, bool focused, double windowWidth);

// "/server/{sid}/group/{gid}/search", with "?q=" and the trimmed text percent-encoded when it is
// not empty; none without a server and a group.
std::optional<QString> groupSearchLocation(std::optional<qint64> sid, std::optional<qint64> gid,
                                           const QString& text);

// The folder pane is shown: switched on and, beside a docked composer, the window at least
// `sidebarWidth` + 6 + 420 wide.
bool sidebarShown(const DesktopShellPrefs& prefs, bool composerDocked, double width);

// The docked composer's tab.
enum class DockComposerIcon { reply, forward, pen };
DockComposerIcon dockComposerIcon(const Draft& draft);
// The trimmed subject; else "Reply" for a reply and "New message" otherwise.
QString dockComposerLabel(const Draft& draft, const AppLocalizations& l10n);
// The message a docked draft answers or forwards.
std::optional<qint64> answeredMessageId(const Draft& draft);
// The answered message's toggle shows its label from this strip width on.
inline constexpr int kDockToggleTextWidth = 560;

// A remembered text selection put back into a text of `length` units: both ends clamped to
// 0..length.
std::pair<int, int> clampTextSelection(int anchor, int position, int length);

}  // namespace lw
