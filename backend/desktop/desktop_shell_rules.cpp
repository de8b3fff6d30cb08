/*
 * Turns the state of the desktop main window into decisions that the caller carries out. Commands
 * go through shellDispatchOf, which fills a ShellDispatch with the small builders at the top,
 * while the other free functions compute a title, a selection step, a route or a layout answer
 * from their arguments. What must last between calls is kept in few places: ShellWindowTitle holds
 * the last text, ShellQuickFilter holds its timer and group, and the caller passes the same
 * SelectionMemory to each correctShellSelection call.
 */
#include "backend/desktop/desktop_shell_rules.h"

#include <QUrl>
#include <algorithm>
#include <exception>

#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/provider_registry_impl.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace desktop_shell_rules_detail {

using A = ShellAction;
using K = ShellDispatch::Kind;
using Op = ShellDispatch::ReaderOp;

// Sets the kind alone. The other fields keep their struct defaults, so whoever reads the result
// must look only at the field that belongs to its kind.
ShellDispatch of(K kind) {
  ShellDispatch d;
  d.kind = kind;
  return d;
}
ShellDispatch perform(ArticleAction a) {
  ShellDispatch d = of(K::perform);
  d.article = a;
  return d;
}
ShellDispatch navigate(VolumeNavAction n) {
  ShellDispatch d = of(K::navigate);
  d.nav = n;
  return d;
}
ShellDispatch menu(GroupsMenuItem item) {
  ShellDispatch d = of(K::groupsMenu);
  d.menu = item;
  return d;
}
ShellDispatch reader(Op op) {
  ShellDispatch d = of(K::reader);
  d.op = op;
  return d;
}
// The path is a suffix with its leading slash: "/settings" for server 3 and group 7 stands for
// "/server/3/group/7/settings".
ShellDispatch route(K kind, const char* path) {
  ShellDispatch d = of(kind);
  d.route = QString::fromLatin1(path);
  return d;
}
ShellDispatch step(int direction) {
  ShellDispatch d = of(K::stepGroup);
  d.direction = direction;
  return d;
}

// The pointer must not be null, because rethrow_exception needs an exception to throw;
// ShellWindowTitle::set passes current_exception() from inside its handler. Rethrowing gives
// access to what(), and a thrown value that is no std::exception gets a fixed text.
QString messageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace desktop_shell_rules_detail
}  // namespace

using namespace desktop_shell_rules_detail;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added action.
ShellDispatch shellDispatchOf(ShellAction action) {
  switch (action) {
    case A::getMail:
      return of(K::getMail);
    case A::getMailAll:
      return of(K::getMailAll);
    case A::sendUnsent:
      return menu(GroupsMenuItem::sendUnsent);
    case A::outbox:
      return menu(GroupsMenuItem::outbox);
    case A::inbound:
      return menu(GroupsMenuItem::inbound);
    case A::markAllEchoesRead:
      return menu(GroupsMenuItem::markAllEchoesRead);
    case A::newFilterGroup:
      return menu(GroupsMenuItem::newFilterGroup);
    case A::unreadOnly:
      return menu(GroupsMenuItem::unreadOnly);
    case A::showInvisible:
      return menu(GroupsMenuItem::showInvisible);
    case A::areafixQuery:
      return menu(GroupsMenuItem::areafixQuery);
    case A::areafixList:
      return menu(GroupsMenuItem::areafixList);
    case A::areafixHelp:
      return menu(GroupsMenuItem::areafixHelp);
    case A::searchServer:
      return menu(GroupsMenuItem::search);
    case A::write:
      return perform(ArticleAction::composeNew);
    case A::reply:
      return perform(ArticleAction::reply);
    case A::replyToRecipient:
      return perform(ArticleAction::replyToRecipient);
    case A::replyToOriginalSender:
      return perform(ArticleAction::replyToOriginalSender);
    case A::replyInGroup:
      return perform(ArticleAction::replyInGroup);
    case A::forward:
      return perform(ArticleAction::forward);
    case A::delete_:
      return perform(ArticleAction::remove);
    case A::viewRaw:
      return perform(ArticleAction::viewRaw);
    case A::share:
      return perform(ArticleAction::share);
    case A::createScoreRule:
      return perform(ArticleAction::createScoreRule);
    case A::blockSender:
      return perform(ArticleAction::blockSender);
    case A::lookupSender:
      return perform(ArticleAction::lookupSender);
    case A::reportMessage:
      return perform(ArticleAction::reportMessage);
    case A::areafixPicker:
      return perform(ArticleAction::areafixPicker);
    case A::retossBadMail:
      return perform(ArticleAction::retossBadMail);
    case A::postFile:
      return perform(ArticleAction::postFile);
    case A::jumpToNewest:
      return perform(ArticleAction::jumpToNewest);
    // Goes to the reader's article actions, unlike markAllEchoesRead, which is a groups menu item.
    case A::markAllRead:
      return perform(ArticleAction::markAllRead);
    case A::markReadToggle:
      return of(K::markReadToggle);
    case A::starToggle:
      return reader(Op::toggleStar);
    case A::saveAs:
      return reader(Op::saveAs);
    case A::openMessage:
      return reader(Op::open);
    case A::closeMessage:
      return reader(Op::close);
    case A::selectAllMessages:
      return reader(Op::selectAll);
    case A::foldAllThreads:
      return reader(Op::foldAll);
    case A::unfoldAllThreads:
      return reader(Op::unfoldAll);
    case A::nextUnread:
      return navigate(VolumeNavAction::nextUnread);
    case A::prevUnread:
      return navigate(VolumeNavAction::prevUnread);
    case A::nextArticle:
      return navigate(VolumeNavAction::nextArticle);
    case A::prevArticle:
      return navigate(VolumeNavAction::prevArticle);
    case A::nextThread:
      return navigate(VolumeNavAction::nextThread);
    case A::prevThread:
      return navigate(VolumeNavAction::prevThread);
    case A::nextUnreadThread:
      return navigate(VolumeNavAction::nextUnreadThread);
    case A::firstArticle:
      return navigate(VolumeNavAction::firstArticle);
    case A::firstUnread:
      return navigate(VolumeNavAction::firstUnread);
    case A::lastUnread:
      return navigate(VolumeNavAction::lastUnread);
    case A::nextGroupWithUnread:
      return step(1);
    case A::prevGroupWithUnread:
      return step(-1);
    case A::search:
      return of(K::search);
    case A::groupSettings:
      return route(K::groupRoute, "/settings");
    case A::addArea:
      return of(K::addArea);
    case A::subscriptions:
      return route(K::serverRoute, "/subscriptions");
    case A::serverSettings:
      return route(K::serverRoute, "/edit");
    case A::showRead:
      return of(K::showRead);
    case A::layoutClassic:
    case A::layoutWide:
    case A::layoutListOnly:
    case A::toggleSidebar:
    case A::toggleStatusBar:
    case A::toggleMenuBar:
    case A::listStyleAuto:
    case A::listStyleColumns:
    case A::listStyleCards:
    case A::zoomIn:
    case A::zoomOut:
    case A::zoomReset:
    case A::addressBook:
    case A::nodelist:
    case A::settings:
    case A::syncLog:
    case A::about:
    case A::quit:
      return of(K::standalone);
  }
  // Catches a value that no case lists and treats it as the main window's own command.
  return of(K::standalone);
}

// replyInGroup, forward and postFile are article actions too but answer false here. The default
// also gives false to a new action, so one that opens a composer directly has to be listed.
bool shellActionOpensComposerAtOnce(ShellAction action) {
  switch (action) {
    case A::write:
    case A::reply:
    case A::replyToRecipient:
    case A::replyToOriginalSender:
      return true;
    default:
      return false;
  }
}

// Covers the actions that shellDispatchOf turns into navigate or stepGroup, plus jumpToNewest and
// search. A new navigation command needs an entry in both switches.
bool shellActionShowsReaderFirst(ShellAction action) {
  switch (action) {
    case A::nextUnread:
    case A::prevUnread:
    case A::nextArticle:
    case A::prevArticle:
    case A::nextThread:
    case A::prevThread:
    case A::nextUnreadThread:
    case A::firstArticle:
    case A::firstUnread:
    case A::lastUnread:
    case A::jumpToNewest:
    case A::nextGroupWithUnread:
    case A::prevGroupWithUnread:
    case A::search:
      return true;
    default:
      return false;
  }
}

ShellActionSet shellEnabledActions(const ShellGateInputs& inputs, bool composerInFront) {
  ShellActionSet out = enabledShellActions(inputs);
  // This step only removes, so an action the gates left out cannot come back through it.
  if (composerInFront) {
    for (ShellAction a : composerFrontWithheldActions()) out.remove(a);
  }
  return out;
}

QString shellWindowTitleText(const AppLocalizations& l10n, const std::optional<QString>& groupName,
                             std::optional<qint64> unread) {
  if (!groupName) return l10n.appTitle();
  return l10n.desktopWindowTitle(*groupName, int(unread.value_or(0)), l10n.appTitle());
}

void ShellWindowTitle::set(const QString& text) {
  if (_last == text) return;
  // Stored before the setter runs, so a text whose setter throws counts as set and the next
  // identical call returns early. As _last starts without a value, even an empty first text
  // reaches the setter.
  _last = text;
  try {
    _setter(text);
  } catch (...) {
    DiagnosticsLog::record(QStringLiteral("window: title not set — ") +
                           messageOf(std::current_exception()));
  }
}

EmptyReaderKind emptyReaderKind(bool serversLoaded, bool serversEmpty, bool hasServer) {
  // The empty flag counts only once the list is loaded, and it then wins over hasServer, so a
  // stale selection still shows noServers.
  if (serversLoaded && serversEmpty) return EmptyReaderKind::noServers;
  return hasServer ? EmptyReaderKind::selectArea : EmptyReaderKind::chooseServer;
}

// The server is checked before the group, and one call yields at most one step. After a server
// step, its group is settled by a later call with fresh facts. A list without a value means
// unknown and leads to no step, whereas an empty list is a known result. The 0 ids only fill
// fields the step does not use.
SelectionStep correctShellSelection(const SelectionFacts& facts, SelectionMemory& memory) {
  using S = SelectionStep::Kind;
  if (!facts.servers) return {};
  const QList<qint64>& servers = *facts.servers;
  const bool present = facts.sid && servers.contains(*facts.sid);
  if (!present) {
    if (!servers.isEmpty()) return {S::selectServer, servers.first(), 0};
    if (facts.sid) return {S::clear, 0, 0};
    return {};
  }
  const qint64 sid = *facts.sid;
  if (!facts.filteredGroups) return {};
  const QList<qint64>& groups = *facts.filteredGroups;
  if (!facts.gid) {
    // The memory holds one server, so a group deselected later on the same server is not entered
    // again. An empty list returns before the memory is written, which leaves the automatic entry
    // open until groups appear.
    if (memory.autoEnteredServer == sid || groups.isEmpty()) return {};
    memory.autoEnteredServer = sid;
    return {S::selectGroup, sid, groups.first()};
  }
  const int at = int(groups.indexOf(*facts.gid));
  if (at >= 0) {
    // Refreshed whenever the selected group is found, since its position can no longer be looked
    // up once it is gone.
    memory.lastGroupIndex = at;
    return {};
  }
  // Only filtered out (unread-only, hidden), or the full list not known yet: it stays.
  if (!facts.allGroups || facts.allGroups->contains(*facts.gid)) return {};
  if (groups.isEmpty()) return {S::selectServer, sid, 0};
  // With groups 10, 20, 30 and 20 selected, the index is 1; when 20 goes, 10, 30 remain and 30 is
  // chosen. Had 30 gone from index 2, the clamp to 1 would choose 20. The empty list must be
  // handled above, or the upper bound would be -1.
  const int index = std::clamp(memory.lastGroupIndex.value_or(0), 0, int(groups.size()) - 1);
  return {S::selectGroup, sid, groups[index]};
}

std::optional<qint64> groupWithUnreadStep(const QList<qint64>& groups,
                                          std::optional<qint64> selected, int direction,
                                          const std::function<qint64(qint64)>& unreadOf) {
  const int n = int(groups.size());
  if (n == 0) return std::nullopt;
  int c = selected ? int(groups.indexOf(*selected)) : -1;
  // Without a usable start, the walk begins just outside the list: going forward from -1 reaches
  // index 0 first, going back from n reaches n - 1.
  if (c < 0) c = direction > 0 ? -1 : n;
  for (int i = 1; i <= n; ++i) {
    // The remainder of a negative number is negative in C++, so n is added before the second one.
    // With n = 3, c = 0 and direction -1, the walk visits 2, then 1, then 0.
    const int at = ((c + direction * i) % n + n) % n;
    const qint64 id = groups[at];
    // The full round ends on the selected group itself, which must not count as a step.
    if (selected && id == *selected) continue;
    if (unreadOf(id) > 0) return id;
  }
  return std::nullopt;
}

const NotifierProvider<QuickFilterNotifier> quickFilterProvider{
    QStringLiteral("quickFilter"), [] { return std::make_unique<QuickFilterNotifier>(); }};

ShellQuickFilter::ShellQuickFilter(TimerService& timers, std::function<QString()> fieldText,
                                   std::function<void(const QString&)> publish)
    : _timers(timers), _fieldText(std::move(fieldText)), _publish(std::move(publish)) {}

ShellQuickFilter::~ShellQuickFilter() {
  cancel();
}

// Clearing the id makes repeated calls harmless and turns waiting() false.
void ShellQuickFilter::cancel() {
  if (_timer) _timers.cancel(_timer);
  _timer = 0;
}

void ShellQuickFilter::changed(const QString& text, std::optional<qint64> selectedGroup) {
  cancel();
  // Recorded before any publishing, so a listener that calls forGroup at once compares with the
  // new group.
  _groupId = selectedGroup;
  if (text.isEmpty()) {
    _publish(QString());
    return;
  }
  // The callback holds `this`, which is why the destructor cancels a pending wait. It reads the
  // field when it fires instead of keeping a copy of the text.
  _timer = _timers.startSingleShot(std::chrono::milliseconds(kDebounceMs), [this] {
    // Reset before publishing, so that a change made from within _publish can store its new timer
    // id without it being overwritten.
    _timer = 0;
    _publish(_fieldText());
  });
}

// Masks the text without erasing it: returning to the group typed for shows the filter again. Two
// absent groups also compare equal.
QString ShellQuickFilter::forGroup(const QString& published,
                                   std::optional<qint64> selectedGroup) const {
  return _groupId == selectedGroup ? published : QString();
}

bool searchFieldCollapsed(bool textEmpty, bool expanded, bool focused, double windowWidth) {
  return textEmpty && !expanded && !focused && windowWidth < 900;
}

std::optional<QString> groupSearchLocation(std::optional<qint64> sid, std::optional<qint64> gid,
                                           const QString& text) {
  if (!sid || !gid) return std::nullopt;
  QString location = QStringLiteral("/server/%1/group/%2/search")
                         .arg(QString::number(*sid), QString::number(*gid));
  const QString query = trimText(text);
  // Encoding keeps reserved characters inside the value: "a&b c" becomes "a%26b%20c". The encoded
  // bytes are plain ASCII, so the Latin-1 conversion loses nothing.
  if (!query.isEmpty())
    location += QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(query));
  return location;
}

bool sidebarShown(const DesktopShellPrefs& prefs, bool composerDocked, double width) {
  if (!prefs.sidebarVisible()) return false;
  // For a sidebar width of 240 the docked case needs at least 666; without a docked composer the
  // width is not looked at.
  return !composerDocked || width >= prefs.sidebarWidth() + 6 + 420;
}

DockComposerIcon dockComposerIcon(const Draft& draft) {
  if (draft.replyTo()) return DockComposerIcon::reply;
  if (draft.forwardOf()) return DockComposerIcon::forward;
  return DockComposerIcon::pen;
}

QString dockComposerLabel(const Draft& draft, const AppLocalizations& l10n) {
  const QString subject = trimText(draft.subject());
  if (!subject.isEmpty()) return subject;
  // A forward without a subject also gets the new-message label, although its icon is the forward
  // one.
  return draft.replyTo() ? l10n.composeReplyTitle() : l10n.composeNewMessage();
}

std::optional<qint64> answeredMessageId(const Draft& draft) {
  // The reply id wins over the forward id, in the same order as dockComposerIcon.
  if (draft.replyTo()) return draft.replyTo();
  return draft.forwardOf();
}

// Each end is clamped on its own, so a backward selection keeps its direction: 8 and 3 in a text
// of length 5 become 5 and 3. A negative length counts as 0, which keeps the clamp bounds valid.
std::pair<int, int> clampTextSelection(int anchor, int position, int length) {
  const int top = std::max(0, length);
  return {std::clamp(anchor, 0, top), std::clamp(position, 0, top)};
}

}  // namespace lw
