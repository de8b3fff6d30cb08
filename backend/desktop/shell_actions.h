// The commands of the desktop main window. Menus, the toolbar, the keyboard bindings and the row
// context menu all name a command by its ShellAction; one function decides which are enabled for
// the current cursor, and one reads the stored toolbar list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <bitset>
#include <optional>

#include "backend/reader/reader_types.h"

namespace lw {

class AppLocalizations;

// The 75 commands, in the order the toolbar's customising dialog lists them and in which
// parseToolbarItems searches. (`delete_` is named "delete".)
enum class ShellAction {
  getMail,
  getMailAll,
  sendUnsent,
  outbox,
  inbound,
  write,
  reply,
  replyToRecipient,
  replyToOriginalSender,
  replyInGroup,
  forward,
  markReadToggle,
  starToggle,
  delete_,
  viewRaw,
  share,
  saveAs,
  createScoreRule,
  blockSender,
  lookupSender,
  reportMessage,
  areafixPicker,
  retossBadMail,
  postFile,
  nextUnread,
  prevUnread,
  nextArticle,
  prevArticle,
  nextThread,
  prevThread,
  nextUnreadThread,
  firstArticle,
  firstUnread,
  lastUnread,
  jumpToNewest,
  nextGroupWithUnread,
  prevGroupWithUnread,
  openMessage,
  closeMessage,
  markAllRead,
  markAllEchoesRead,
  groupSettings,
  search,
  searchServer,
  newFilterGroup,
  unreadOnly,
  showInvisible,
  areafixQuery,
  areafixList,
  areafixHelp,
  addArea,
  subscriptions,
  layoutClassic,
  layoutWide,
  layoutListOnly,
  toggleSidebar,
  toggleStatusBar,
  toggleMenuBar,
  selectAllMessages,
  showRead,
  listStyleAuto,
  listStyleColumns,
  listStyleCards,
  foldAllThreads,
  unfoldAllThreads,
  zoomIn,
  zoomOut,
  zoomReset,
  addressBook,
  nodelist,
  settings,
  serverSettings,
  syncLog,
  about,
  quit
};
inline constexpr int kShellActionCount = 75;

// The area of the window an action belongs to; nothing in the menus or keys reads it.
enum class ShellActionGroup { mail, write, message, go, group, view, app };

// The Edit-menu commands that are not shell actions.
enum class ShellEditKind { cut, copy, paste, selectAll, findInDraft, replaceInDraft };

template <>
struct EnumInfo<ShellActionGroup> {
  static constexpr const char* typeName = "ShellActionGroup";
  static constexpr std::array names{"mail", "write", "message", "go", "group", "view", "app"};
};
template <>
struct EnumInfo<ShellEditKind> {
  static constexpr const char* typeName = "ShellEditKind";
  static constexpr std::array names{"cut",       "copy",        "paste",
                                    "selectAll", "findInDraft", "replaceInDraft"};
};

// The stored name of an action ("markReadToggle", "delete").
QString shellActionName(ShellAction action);
// The action of that exact (case-sensitive) name, or nothing.
std::optional<ShellAction> shellActionFromName(QStringView name);
ShellActionGroup shellActionGroup(ShellAction action);
// The freedesktop icon name the toolbar shows.
QString shellActionIcon(ShellAction action);
// The label in the given language; only markReadToggle depends on `selectedRead` ("Mark unread"
// when every selected message is read).
QString shellActionLabel(ShellAction action, const AppLocalizations& l10n,
                         bool selectedRead = false);
// Every action in declaration order.
QList<ShellAction> allShellActions();

// A set of actions that remembers the order in which they were added.
class ShellActionSet {
 public:
  bool contains(ShellAction action) const { return _members.test(static_cast<size_t>(action)); }
  void add(ShellAction action);
  void remove(ShellAction action);
  qsizetype size() const { return _order.size(); }
  const QList<ShellAction>& inOrder() const { return _order; }
  bool operator==(const ShellActionSet& other) const { return _members == other._members; }

 private:
  std::bitset<kShellActionCount> _members;
  QList<ShellAction> _order;
};

// What enablement is computed from: the reader pane's last status and the shell's selection.
struct ShellGateInputs {
  ReaderPaneStatus status;
  // A server is selected.
  bool hasServer = false;
  // A group is selected.
  bool hasGroup = false;
  // The sync engine exists.
  bool hasSyncEngine = false;
  // The selected server's session is running.
  bool serverBusy = false;
  // A compose service exists and the server's kind has an areafix robot (FTN).
  bool areafixAvailable = false;
  // The server's kind has an inbound spool (FTN).
  bool inboundAvailable = false;
  // The selected group is an echo area or the netmail area.
  bool groupSettingsAvailable = false;

  bool operator==(const ShellGateInputs&) const = default;
};

// The actions that may run now, in the order the rules add them.
ShellActionSet enabledShellActions(const ShellGateInputs& inputs);

// The actions that the shell withholds while the docked composer is in front: every message
// command (message_commands.h), opening and closing the message, selecting all messages and
// marking all read.
const QList<ShellAction>& composerFrontWithheldActions();

// One toolbar item: an action, or nothing for a separator.
using ToolbarItem = std::optional<ShellAction>;

// The toolbar's items from the stored list of names ("|" is a separator); no stored list gives
// the default toolbar, an empty list an empty one. Unknown names are skipped; nothing else is
// normalised.
QList<ToolbarItem> parseToolbarItems(const std::optional<QStringList>& stored);
// The stored names of the default toolbar.
const QStringList& defaultToolbarItemNames();

}  // namespace lw
