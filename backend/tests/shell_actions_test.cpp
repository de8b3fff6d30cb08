/*
 * Checks the catalogue of shell actions and the rules that decide which of them can run.
 * ShellGateInputs describes the server, the open group and the reader pane; enabledShellActions
 * turns it into a set of actions. The scenarios start from one fully enabled state and change a
 * single condition, so a failure points at the rule concerned. Further tests cover names, labels
 * and icons, the actions withheld while the composer is in front, and the reading of a stored
 * toolbar.
 */
#include <gtest/gtest.h>

#include "backend/desktop/shell_actions.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"

namespace lw {
namespace {

using A = ShellAction;

// The 18 actions that need nothing selected.
const QList<A> kAlwaysOn{
    A::layoutClassic,   A::layoutWide,    A::layoutListOnly, A::toggleSidebar,
    A::toggleStatusBar, A::toggleMenuBar, A::listStyleAuto,  A::listStyleColumns,
    A::listStyleCards,  A::zoomIn,        A::zoomOut,        A::zoomReset,
    A::addressBook,     A::nodelist,      A::settings,       A::syncLog,
    A::about,           A::quit};

// An FTN server with a group open and a read message under the cursor, the pane showing it.
ShellGateInputs cursorOnMessage() {
  // Each call returns a fresh copy that a test may change. serverBusy is left at its default, as
  // the mail actions would otherwise not all be on.
  ShellGateInputs in;
  in.hasServer = in.hasGroup = in.hasSyncEngine = true;
  in.areafixAvailable = in.inboundAvailable = in.groupSettingsAvailable = true;
  ReaderPaneStatus& s = in.status;
  s.selectedId = 42;
  s.selectedCount = 1;
  // With contentVisible set, closeMessage is on and openMessage is off; the two exclude each
  // other. That is why the full cursor enables 74 of the 75 actions.
  s.hasRows = s.contentVisible = s.allRead = true;
  s.canReply = s.canReplyToRecipient = s.canReplyToOriginalSender = s.canForward = true;
  s.canPost = s.canBlockSender = s.canReport = s.canCreateScoreRule = true;
  s.canAreafix = s.canRetossBadMail = s.threaded = true;
  return in;
}

TEST(ShellActions, DeclarationOrderNamesAndLabels) {
  const auto all = allShellActions();
  // A new action changes this count, and with it the sum in the menu tests that starts from 75.
  ASSERT_EQ(all.size(), 75);
  EXPECT_EQ(shellActionName(all.first()), u"getMail");
  // The enumerator has a trailing underscore because delete is a C++ keyword; the name used for
  // storing and lookup goes without it.
  EXPECT_EQ(shellActionName(A::delete_), u"delete");
  EXPECT_EQ(shellActionName(all.last()), u"quit");
  // Every name must lead back to its own action, which also rules out two actions sharing a name.
  // The lookup is case-sensitive, so REPLY finds nothing.
  for (A a : all) EXPECT_EQ(shellActionFromName(shellActionName(a)), a);
  EXPECT_EQ(shellActionFromName(u"REPLY"), std::nullopt);
  EXPECT_EQ(shellActionGroup(A::postFile), ShellActionGroup::message);
  EXPECT_EQ(shellActionGroup(A::selectAllMessages), ShellActionGroup::group);
  EXPECT_EQ(shellActionGroup(A::showRead), ShellActionGroup::view);

  const AppLocalizations& en = lookupAppLocalizations(QStringLiteral("en"));
  EXPECT_EQ(shellActionLabel(A::markReadToggle, en), u"Mark read");
  // The third argument says that everything selected is read. It swaps the wording of the
  // mark-read action, while reply ignores it.
  EXPECT_EQ(shellActionLabel(A::markReadToggle, en, true), u"Mark unread");
  EXPECT_EQ(shellActionLabel(A::reply, en, true), shellActionLabel(A::reply, en));
  EXPECT_EQ(shellActionLabel(A::delete_, en), u"Delete");
  EXPECT_EQ(shellActionLabel(A::getMail, en), u"Get mail");
  const AppLocalizations& ru = lookupAppLocalizations(QStringLiteral("ru"));
  EXPECT_EQ(shellActionLabel(A::delete_, ru), u"Удалить");
  EXPECT_EQ(shellActionLabel(A::share, lookupAppLocalizations(QStringLiteral("nl"))), u"Delen");
  // Goes over all actions, so that one added without a Russian label is caught here by name.
  for (A a : all)
    EXPECT_FALSE(shellActionLabel(a, ru).isEmpty()) << shellActionName(a).toStdString();
  for (A a : all) EXPECT_FALSE(shellActionIcon(a).isEmpty());
}

// One change to the full cursor state and its expected effect. The two lists name only the actions
// of interest; an action in neither of them is not checked for that case.
struct EnablementCase {
  const char* name;
  std::function<void(ShellGateInputs&)> setUp;
  QList<A> enabled;
  QList<A> disabled;
};

TEST(ShellActions, EnablementScenarios) {
  // The actions that need exactly one selected message. With two selected all of them are off,
  // openMessage and closeMessage included, while marking, starring, deleting and the sender lookup
  // stay on.
  const QList<A> singleMessage{A::reply,         A::replyToRecipient, A::replyToOriginalSender,
                               A::replyInGroup,  A::forward,          A::viewRaw,
                               A::share,         A::saveAs,           A::createScoreRule,
                               A::blockSender,   A::reportMessage,    A::areafixPicker,
                               A::retossBadMail, A::openMessage,      A::closeMessage};
  const std::vector<EnablementCase> cases{
      {"busy server: only getMail goes",
       [](ShellGateInputs& in) { in.serverBusy = true; },
       {A::getMailAll, A::sendUnsent, A::outbox},
       {A::getMail}},
      {"NNTP or IMAP server",
       [](ShellGateInputs& in) { in.areafixAvailable = in.inboundAvailable = false; },
       {A::outbox, A::subscriptions},
       {A::inbound, A::areafixQuery, A::areafixList, A::areafixHelp}},
      {"FTN without a compose service",
       [](ShellGateInputs& in) { in.areafixAvailable = false; },
       {A::inbound},
       {A::areafixQuery, A::areafixList, A::areafixHelp}},
      {"pane hidden: open, not close",
       [](ShellGateInputs& in) { in.status.contentVisible = false; },
       {A::openMessage},
       {A::closeMessage}},
      {"pane showing: close, not open",
       [](ShellGateInputs&) {},
       {A::closeMessage},
       {A::openMessage}},
      {"two selected",
       [](ShellGateInputs& in) { in.status.selectedCount = 2; },
       {A::markReadToggle, A::starToggle, A::delete_, A::lookupSender},
       singleMessage},
      {"drafts, sent or a filter group",
       [](ShellGateInputs& in) { in.groupSettingsAvailable = false; },
       {A::markAllRead, A::search},
       {A::groupSettings}},
      {"not threaded",
       [](ShellGateInputs& in) { in.status.threaded = false; },
       {A::nextThread},
       {A::foldAllThreads, A::unfoldAllThreads}},
      {"no post right",
       [](ShellGateInputs& in) { in.status.canPost = false; },
       {A::reply},
       {A::write, A::postFile}},
      {"no sync engine",
       [](ShellGateInputs& in) { in.hasSyncEngine = false; },
       {A::outbox},
       {A::getMail, A::getMailAll, A::sendUnsent}},
  };
  for (const auto& c : cases) {
    // Built anew for every case, so that the change made by one setUp does not reach the next.
    ShellGateInputs in = cursorOnMessage();
    c.setUp(in);
    const ShellActionSet set = enabledShellActions(in);
    for (A a : c.enabled) {
      EXPECT_TRUE(set.contains(a)) << c.name << ": " << shellActionName(a).toStdString();
    }
    for (A a : c.disabled) {
      EXPECT_FALSE(set.contains(a)) << c.name << ": " << shellActionName(a).toStdString();
    }
  }
  // Everything but the one of open/close is on for a full cursor.
  EXPECT_EQ(enabledShellActions(cursorOnMessage()).size(), 74);
}

TEST(ShellActions, NothingSelectedEnablesExactlyTheAlwaysOnActions) {
  const ShellActionSet set = enabledShellActions(ShellGateInputs{});
  // inOrder follows the declaration order, so kAlwaysOn has to list its actions in that order too.
  // Comparing whole lists also catches an action that is on without need.
  EXPECT_EQ(set.inOrder(), kAlwaysOn);
}

// While a composer is in front the actions on messages are held back, markAllRead among them, but
// starting another message with write is still allowed.
TEST(ShellActions, ComposerInFrontWithholdsTwentyMessageActions) {
  const auto& withheld = composerFrontWithheldActions();
  EXPECT_EQ(withheld.size(), 20);
  EXPECT_TRUE(withheld.contains(A::markAllRead));
  EXPECT_FALSE(withheld.contains(A::write));
}

TEST(ShellActions, ParseToolbarItems) {
  const auto defaults = parseToolbarItems(std::nullopt);
  EXPECT_EQ(defaults.size(), 16);
  // An empty optional in the list stands for a divider. The default toolbar thus has 4 dividers
  // and 12 actions.
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), std::nullopt), 4);
  EXPECT_EQ(defaults.first(), A::getMail);
  EXPECT_EQ(defaults.last(), A::settings);

  // Unknown names are dropped, and so is REPLY because of its case. Each bar becomes a divider,
  // and neighbouring dividers are not merged, which leaves three items out of five.
  const auto parsed = parseToolbarItems(QStringList{"reply", "nosuch", "|", "|", "REPLY"});
  EXPECT_EQ(parsed, (QList<ToolbarItem>{A::reply, std::nullopt, std::nullopt}));
  // A stored empty list means an empty toolbar; only an absent setting brings the defaults.
  EXPECT_TRUE(parseToolbarItems(QStringList{}).isEmpty());
  // A leading divider and a repeated action are both kept as stored.
  EXPECT_EQ(parseToolbarItems(QStringList{"|", "delete", "delete"}),
            (QList<ToolbarItem>{std::nullopt, A::delete_, A::delete_}));
}

}  // namespace
}  // namespace lw
