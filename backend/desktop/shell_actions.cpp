/*
 * Describes the main window's actions and decides which of them may run. A constant table, indexed
 * by the enum value, supplies name, group, icon and label, and the same table searched by name
 * turns stored toolbar names back into actions. Enablement works in two passes: the first adds
 * actions rule by rule from the current server, group and message, the second takes away what
 * cannot act on several messages. The rules for message commands come from their own table, which
 * also feeds the list withheld while the composer is in front.
 */
#include "backend/desktop/shell_actions.h"

#include <array>

#include "backend/desktop/message_commands.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"

namespace lw {

namespace shell_actions_detail {

// One row of the table below. A row sets either `label` or `commonLabel`; where the text comes
// from a toolkit label, `label` is null.
struct ActionInfo {
  const char* name;
  ShellActionGroup group;
  const char* icon;
  // A catalogue text, or one of the toolkit labels.
  QString (AppLocalizations::*label)() const;
  // Defaults to null so that rows with a catalogue text can leave it out; shellActionLabel tests
  // this field to choose between the two.
  QString (*commonLabel)(const AppLocalizations&) = nullptr;
};

// Declaration order of ShellAction.
constexpr std::array<ActionInfo, kShellActionCount> kActions{{
    {"getMail", ShellActionGroup::mail, "mail-receive", &AppLocalizations::actionGetMail},
    {"getMailAll", ShellActionGroup::mail, "mail-send-receive",
     &AppLocalizations::actionGetMailAll},
    {"sendUnsent", ShellActionGroup::mail, "mail-send", &AppLocalizations::groupListMenuSendUnsent},
    {"outbox", ShellActionGroup::mail, "mail-folder-outbox", &AppLocalizations::outboxTitle},
    {"inbound", ShellActionGroup::mail, "folder-download", &AppLocalizations::inboundTitle},
    {"write", ShellActionGroup::write, "mail-message-new", &AppLocalizations::composeNewMessage},
    {"reply", ShellActionGroup::write, "mail-reply-sender",
     &AppLocalizations::messagesReplyTooltip},
    {"replyToRecipient", ShellActionGroup::write, "mail-reply-all",
     &AppLocalizations::messagesReplyToRecipient},
    {"replyToOriginalSender", ShellActionGroup::write, "mail-reply-sender",
     &AppLocalizations::messagesReplyToOriginalSender},
    {"replyInGroup", ShellActionGroup::write, "mail-forward",
     &AppLocalizations::messagesReplyInGroup},
    {"forward", ShellActionGroup::write, "mail-forward", &AppLocalizations::messagesForward},
    {"markReadToggle", ShellActionGroup::message, "mail-mark-read",
     &AppLocalizations::messagesMarkRead},
    {"starToggle", ShellActionGroup::message, "starred", &AppLocalizations::actionStarToggle},
    {"delete", ShellActionGroup::message, "edit-delete", nullptr, &commonDelete},
    {"viewRaw", ShellActionGroup::message, "text-x-generic", &AppLocalizations::messagesViewRaw},
    {"share", ShellActionGroup::message, "emblem-shared", nullptr, &commonShare},
    {"saveAs", ShellActionGroup::message, "document-save-as", &AppLocalizations::actionSaveAs},
    {"createScoreRule", ShellActionGroup::message, "view-sort-descending",
     &AppLocalizations::messagesCreateScoreRule},
    {"blockSender", ShellActionGroup::message, "action-unavailable",
     &AppLocalizations::messagesBlockSender},
    {"lookupSender", ShellActionGroup::message, "system-search",
     &AppLocalizations::nodelistLookupSender},
    {"reportMessage", ShellActionGroup::message, "dialog-warning",
     &AppLocalizations::messagesReportMessage},
    {"areafixPicker", ShellActionGroup::message, "view-list", &AppLocalizations::areafixTitle},
    {"retossBadMail", ShellActionGroup::message, "view-refresh",
     &AppLocalizations::badmailRetossAction},
    {"postFile", ShellActionGroup::message, "mail-attachment", &AppLocalizations::postFileAction},
    {"nextUnread", ShellActionGroup::go, "go-next", &AppLocalizations::volumeActionNextUnread},
    {"prevUnread", ShellActionGroup::go, "go-previous", &AppLocalizations::volumeActionPrevUnread},
    {"nextArticle", ShellActionGroup::go, "go-down", &AppLocalizations::volumeActionNextArticle},
    {"prevArticle", ShellActionGroup::go, "go-up", &AppLocalizations::volumeActionPrevArticle},
    {"nextThread", ShellActionGroup::go, "go-last", &AppLocalizations::volumeActionNextThread},
    {"prevThread", ShellActionGroup::go, "go-first", &AppLocalizations::volumeActionPrevThread},
    {"nextUnreadThread", ShellActionGroup::go, "go-jump",
     &AppLocalizations::volumeActionNextUnreadThread},
    {"firstArticle", ShellActionGroup::go, "go-top", &AppLocalizations::volumeActionFirstArticle},
    {"firstUnread", ShellActionGroup::go, "go-first", &AppLocalizations::volumeActionFirstUnread},
    {"lastUnread", ShellActionGroup::go, "go-last", &AppLocalizations::volumeActionLastUnread},
    {"jumpToNewest", ShellActionGroup::go, "go-bottom",
     &AppLocalizations::messagesJumpNewestTooltip},
    {"nextGroupWithUnread", ShellActionGroup::go, "go-down",
     &AppLocalizations::actionNextGroupUnread},
    {"prevGroupWithUnread", ShellActionGroup::go, "go-up",
     &AppLocalizations::actionPrevGroupUnread},
    {"openMessage", ShellActionGroup::go, "document-open", &AppLocalizations::actionOpenMessage},
    {"closeMessage", ShellActionGroup::go, "window-close", &AppLocalizations::actionCloseMessage},
    {"markAllRead", ShellActionGroup::group, "mail-mark-read",
     &AppLocalizations::messagesMarkAllRead},
    {"markAllEchoesRead", ShellActionGroup::group, "mail-mark-read",
     &AppLocalizations::groupListMenuMarkAllEchoes},
    {"groupSettings", ShellActionGroup::group, "document-properties",
     &AppLocalizations::groupSettingsTitle},
    {"search", ShellActionGroup::group, "edit-find", &AppLocalizations::commonSearch},
    {"searchServer", ShellActionGroup::group, "system-search",
     &AppLocalizations::actionSearchServer},
    {"newFilterGroup", ShellActionGroup::group, "folder-new",
     &AppLocalizations::filterEditTitleNew},
    {"unreadOnly", ShellActionGroup::group, "mail-unread",
     &AppLocalizations::groupListMenuUnreadOnly},
    {"showInvisible", ShellActionGroup::group, "view-hidden",
     &AppLocalizations::groupListMenuShowInvisible},
    {"areafixQuery", ShellActionGroup::group, "mail-send",
     &AppLocalizations::groupListMenuAreafixQuery},
    {"areafixList", ShellActionGroup::group, "view-list",
     &AppLocalizations::groupListMenuAreafixList},
    {"areafixHelp", ShellActionGroup::group, "help-contents",
     &AppLocalizations::groupListMenuAreafixHelp},
    {"addArea", ShellActionGroup::group, "list-add", &AppLocalizations::groupListNewArea},
    {"subscriptions", ShellActionGroup::group, "view-list", &AppLocalizations::subscriptionsTitle},
    {"layoutClassic", ShellActionGroup::view, "view-split-top-bottom",
     &AppLocalizations::desktopLayoutClassic},
    {"layoutWide", ShellActionGroup::view, "view-split-left-right",
     &AppLocalizations::desktopLayoutWide},
    {"layoutListOnly", ShellActionGroup::view, "view-list", &AppLocalizations::layoutListOnly},
    {"toggleSidebar", ShellActionGroup::view, "view-sidebar",
     &AppLocalizations::desktopSidebarTitle},
    {"toggleStatusBar", ShellActionGroup::view, "view-statusbar",
     &AppLocalizations::desktopStatusBarTitle},
    {"toggleMenuBar", ShellActionGroup::view, "view-menubar",
     &AppLocalizations::desktopMenuBarTitle},
    {"selectAllMessages", ShellActionGroup::group, "edit-select-all",
     &AppLocalizations::actionSelectAllMessages},
    {"showRead", ShellActionGroup::view, "mail-read", &AppLocalizations::messagesShowRead},
    {"listStyleAuto", ShellActionGroup::view, "view-list", &AppLocalizations::listStyleAuto},
    {"listStyleColumns", ShellActionGroup::view, "view-list-details",
     &AppLocalizations::listStyleColumns},
    {"listStyleCards", ShellActionGroup::view, "view-list-text", &AppLocalizations::listStyleCards},
    {"foldAllThreads", ShellActionGroup::view, "go-up", &AppLocalizations::actionFoldAllThreads},
    {"unfoldAllThreads", ShellActionGroup::view, "go-down",
     &AppLocalizations::actionUnfoldAllThreads},
    {"zoomIn", ShellActionGroup::view, "zoom-in", &AppLocalizations::actionZoomIn},
    {"zoomOut", ShellActionGroup::view, "zoom-out", &AppLocalizations::actionZoomOut},
    {"zoomReset", ShellActionGroup::view, "zoom-original", &AppLocalizations::actionZoomReset},
    {"addressBook", ShellActionGroup::app, "x-office-address-book",
     &AppLocalizations::nodelistComposePickAddressBook},
    {"nodelist", ShellActionGroup::app, "network-workgroup",
     &AppLocalizations::nodelistBrowserTitle},
    {"settings", ShellActionGroup::app, "preferences-system", &AppLocalizations::settingsTitle},
    {"serverSettings", ShellActionGroup::app, "preferences-other",
     &AppLocalizations::serverEditTitleEdit},
    {"syncLog", ShellActionGroup::app, "text-x-log", &AppLocalizations::logTitle},
    {"about", ShellActionGroup::app, "help-about", &AppLocalizations::aboutTitle},
    {"quit", ShellActionGroup::app, "application-exit", &AppLocalizations::actionQuit},
}};

// The enum value is the row number: reply is 6 and finds the seventh row. A row out of place still
// compiles but gives an action another one's name, icon and label, so the enum and the table must
// change together. There is no range check; the action must be a declared one.
const ActionInfo& infoOf(ShellAction action) {
  return kActions[static_cast<size_t>(action)];
}

}  // namespace shell_actions_detail

using namespace shell_actions_detail;

// This text is what a stored toolbar holds. Renaming an entry in the table makes parseToolbarItems
// skip the old name in lists already saved.
QString shellActionName(ShellAction action) {
  return QString::fromLatin1(infoOf(action).name);
}

// The inverse of shellActionName: the index of the matching row is cast back to the enum, so
// "delete" is found at row 13 and gives delete_. The separator "|" matches no row and gives
// nothing.
std::optional<ShellAction> shellActionFromName(QStringView name) {
  for (size_t i = 0; i < kActions.size(); ++i) {
    if (name == QLatin1StringView(kActions[i].name)) return static_cast<ShellAction>(i);
  }
  return std::nullopt;
}

ShellActionGroup shellActionGroup(ShellAction action) {
  return infoOf(action).group;
}

// Icons are not unique: replyInGroup and forward both use "mail-forward", so an icon cannot serve
// to identify an action.
QString shellActionIcon(ShellAction action) {
  return QString::fromLatin1(infoOf(action).icon);
}

QString shellActionLabel(ShellAction action, const AppLocalizations& l10n, bool selectedRead) {
  // The table holds one text per action, so the second wording of the toggle is chosen before the
  // table is consulted.
  if (action == ShellAction::markReadToggle && selectedRead) return l10n.messagesMarkUnread();
  const ActionInfo& info = infoOf(action);
  // The order of this test matters: rows with a common label have a null member pointer, and
  // calling through it would be undefined.
  return info.commonLabel ? info.commonLabel(l10n) : (l10n.*info.label)();
}

QList<ShellAction> allShellActions() {
  QList<ShellAction> out;
  out.reserve(kShellActionCount);
  // Relies on the enum values running from 0 without gaps up to kShellActionCount.
  for (int i = 0; i < kShellActionCount; ++i) out.append(static_cast<ShellAction>(i));
  return out;
}

// Membership is kept twice, as a bit for fast lookup and as a list for the order, and both change
// together so that size() and contains() agree. Adding a member again leaves it at its first
// position.
void ShellActionSet::add(ShellAction action) {
  const auto bit = static_cast<size_t>(action);
  if (_members.test(bit)) return;
  _members.set(bit);
  _order.append(action);
}

// Removing an absent action does nothing, which lets enabledShellActions subtract without asking
// first. An action removed and added again moves to the end of the order.
void ShellActionSet::remove(ShellAction action) {
  const auto bit = static_cast<size_t>(action);
  if (!_members.test(bit)) return;
  _members.reset(bit);
  _order.removeOne(action);
}

namespace shell_actions_detail {

using A = ShellAction;

// Besides the message commands that act on one message, the actions that leave a
// multi-selection of two or more.
constexpr std::array kSingleMessageActions{A::openMessage, A::closeMessage};

// The first pass: what the cursor allows, without regard to selectedCount. Each action is covered
// by one rule here or by a row of the message command table; a new action that has neither stays
// disabled. The sequence of the rules is the sequence that inOrder() reports.
ShellActionSet enabledForCursor(const ShellGateInputs& in) {
  const ReaderPaneStatus& s = in.status;
  const bool selected = s.selectedId.has_value();
  ShellActionSet out;
  // Adds the whole list or none of it, so actions share a call only if their conditions are
  // identical.
  auto addIf = [&out](bool condition, std::initializer_list<A> actions) {
    if (!condition) return;
    for (A a : actions) out.add(a);
  };
  // A running session on the selected server blocks only this action; getMailAll below needs just
  // the sync engine.
  addIf(in.hasSyncEngine && in.hasServer && !in.serverBusy, {A::getMail});
  addIf(in.hasSyncEngine, {A::getMailAll});
  addIf(in.hasSyncEngine && in.hasServer, {A::sendUnsent});
  addIf(in.hasServer, {A::outbox});
  addIf(in.hasServer && in.inboundAvailable, {A::inbound});
  addIf(in.hasGroup && s.canPost, {A::write});
  // Every row is asked with the reader's status alone; server and group inputs play no part in
  // these rules.
  for (const MessageCommand& c : messageCommands())
    if (c.enabledWhen(s)) out.add(c.id);
  // Has no row in the message command table, so its rule stands here.
  addIf(selected, {A::lookupSender});
  addIf(in.hasGroup && s.canPost, {A::postFile});
  // Moving through the list needs rows but no selected message, so these work before anything has
  // been selected.
  addIf(s.hasRows, {A::nextUnread, A::prevUnread, A::nextArticle, A::prevArticle, A::nextThread,
                    A::prevThread, A::nextUnreadThread, A::firstArticle, A::firstUnread,
                    A::lastUnread, A::jumpToNewest, A::selectAllMessages});
  addIf(in.hasServer, {A::nextGroupWithUnread, A::prevGroupWithUnread, A::searchServer,
                       A::newFilterGroup, A::unreadOnly, A::showInvisible, A::markAllEchoesRead,
                       A::addArea, A::subscriptions, A::serverSettings});
  // With a message selected exactly one of openMessage and closeMessage is enabled, depending on
  // whether its content is showing; without a selection neither is.
  addIf(selected && !s.contentVisible, {A::openMessage});
  addIf(selected && s.contentVisible, {A::closeMessage});
  addIf(in.hasGroup, {A::markAllRead, A::search, A::showRead});
  // Folding needs a list that is both filled and threaded; a flat list leaves the two actions out.
  addIf(s.hasRows && s.threaded, {A::foldAllThreads, A::unfoldAllThreads});
  addIf(in.hasGroup && in.groupSettingsAvailable, {A::groupSettings});
  addIf(in.hasServer && in.areafixAvailable, {A::areafixQuery, A::areafixList, A::areafixHelp});
  // These depend on no input, so they stay available even with no server, group or message.
  addIf(true, {A::layoutClassic, A::layoutWide, A::layoutListOnly, A::toggleSidebar,
               A::toggleStatusBar, A::toggleMenuBar, A::listStyleAuto, A::listStyleColumns,
               A::listStyleCards, A::zoomIn, A::zoomOut, A::zoomReset, A::addressBook, A::nodelist,
               A::settings, A::syncLog, A::about, A::quit});
  return out;
}

}  // namespace shell_actions_detail

// The second pass only takes actions away. With three messages selected, reply, forward and
// viewRaw go, while markReadToggle, starToggle and delete_ stay if the first pass added them. A
// selectedCount of 0 or 1 leaves the first result as it is.
ShellActionSet enabledShellActions(const ShellGateInputs& inputs) {
  ShellActionSet out = enabledForCursor(inputs);
  if (inputs.status.selectedCount > 1) {
    for (const MessageCommand& c : messageCommands())
      if (c.oneMessage) out.remove(c.id);
    for (A a : kSingleMessageActions) out.remove(a);
  }
  return out;
}

// Built once, on the first call, and shared by reference afterwards. Taking the commands from the
// table means that a row added there is withheld too, without a change here. The list does not
// depend on what is enabled at the moment.
const QList<ShellAction>& composerFrontWithheldActions() {
  static const QList<ShellAction> actions = [] {
    QList<ShellAction> out;
    for (const MessageCommand& c : messageCommands()) out.append(c.id);
    out << A::openMessage << A::closeMessage << A::selectAllMessages << A::markAllRead;
    return out;
  }();
  return actions;
}

// The names must match the action table exactly, since parseToolbarItems drops an unknown one
// without notice. The list goes through the same parser as a stored one.
const QStringList& defaultToolbarItemNames() {
  static const QStringList names{QStringLiteral("getMail"),     QStringLiteral("write"),
                                 QStringLiteral("reply"),       QStringLiteral("forward"),
                                 QStringLiteral("|"),           QStringLiteral("markReadToggle"),
                                 QStringLiteral("delete"),      QStringLiteral("|"),
                                 QStringLiteral("nextUnread"),  QStringLiteral("jumpToNewest"),
                                 QStringLiteral("markAllRead"), QStringLiteral("|"),
                                 QStringLiteral("search"),      QStringLiteral("|"),
                                 QStringLiteral("addressBook"), QStringLiteral("settings")};
  return names;
}

// A missing list and an empty one differ: the first gives the default toolbar, the second no items
// at all. As an example, "write", "|", "foo", "delete" gives write, a separator and delete_.
QList<ToolbarItem> parseToolbarItems(const std::optional<QStringList>& stored) {
  // Both branches are existing lists, so the reference binds without a copy and stays valid
  // through the loop.
  const QStringList& names = stored ? *stored : defaultToolbarItemNames();
  QList<ToolbarItem> out;
  for (const QString& name : names) {
    if (name == u"|") {
      // An empty item is itself the separator, so an unknown name has to be skipped and not
      // appended as an empty result. Repeated, leading and trailing separators are kept as stored.
      out.append(std::nullopt);
    } else if (auto action = shellActionFromName(name)) {
      out.append(*action);
    }
  }
  return out;
}

}  // namespace lw
