/*
 * Checks one table of message commands from three sides: the menus that list them, the rules that
 * enable them, and the set withheld while the composer is in front. Helpers turn menu entries and
 * enabled actions into lists of names, so order counts and a mismatch can be read directly. For
 * the rules, a test fills the gate inputs, passes them to enabledShellActions() and puts the
 * resulting set back into the table's order. The expected lists are written out in full, so a
 * command added, moved or removed in the table has to be changed here too.
 */
#include <QStringList>
#include <gtest/gtest.h>

#include "backend/desktop/message_commands.h"
#include "backend/desktop/shell_actions.h"
#include "backend/desktop/shell_menus.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"

namespace lw {
namespace {
namespace message_commands_test_detail {

using A = ShellAction;
using E = ShellMenuEntry;

const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// The entries as one token each: an action's name, "|" for a divider, "<title: …>" for a
// submenu.
QStringList tokens(const QList<E>& entries) {
  QStringList out;
  for (const E& e : entries) {
    switch (e.kind) {
      case E::Kind::action:
        out << shellActionName(e.action);
        break;
      case E::Kind::divider:
        out << QStringLiteral("|");
        break;
      case E::Kind::submenu:
        // A submenu becomes a single token with its own entries joined inside it by recursion. The
        // outer list thus counts it as one entry, and a command that slips out of the submenu
        // changes both.
        out << u'<' + e.title + QStringLiteral(": ") + tokens(e.entries).join(u' ') + u'>';
        break;
      default:
        // An entry of another kind leaves a visible token, so it breaks the comparison instead of
        // dropping out unnoticed.
        out << QStringLiteral("?");
        break;
    }
  }
  return out;
}

// A message under the cursor that every message command may act on.
ShellGateInputs everythingAllowed() {
  ShellGateInputs in;
  in.hasServer = in.hasGroup = in.hasSyncEngine = true;
  // A reference, so the assignments below land in the inputs that are returned.
  ReaderPaneStatus& s = in.status;
  s.selectedId = 42;
  s.selectedCount = 1;
  s.hasRows = true;
  s.canReply = s.canReplyToRecipient = s.canReplyToOriginalSender = s.canForward = true;
  s.canBlockSender = s.canReport = s.canCreateScoreRule = true;
  s.canAreafix = s.canRetossBadMail = true;
  return in;
}

// The message commands of an enabled set, in the table's order.
QStringList enabledMessageCommands(const ShellGateInputs& in) {
  // Walking the table instead of the set gives a fixed order and leaves out enabled actions that
  // are not message commands.
  const ShellActionSet set = enabledShellActions(in);
  QStringList out;
  for (const MessageCommand& c : messageCommands())
    if (set.contains(c.id)) out << shellActionName(c.id);
  return out;
}

}  // namespace message_commands_test_detail

TEST(MessageCommands, TheMessageMenuAndTheRowMenuListTheTable) {
  // Stays empty if no menu bears the title, and the comparison below then fails.
  QList<ShellMenuEntry> messageMenu;
  for (const ShellMenu& m : shellMenus(message_commands_test_detail::en(), ShellMenuState{}))
    if (m.title == message_commands_test_detail::en().menuMessage()) messageMenu = m.entries;
  EXPECT_EQ(message_commands_test_detail::tokens(messageMenu),
            (QStringList{"reply", "replyToRecipient", "replyToOriginalSender", "replyInGroup",
                         "forward", "|", "markReadToggle", "starToggle", "delete", "viewRaw",
                         "share", "saveAs", "|", "createScoreRule", "blockSender", "reportMessage",
                         "areafixPicker", "retossBadMail"}));
  EXPECT_EQ(
      message_commands_test_detail::tokens(contextMenuEntries(message_commands_test_detail::en())),
      (QStringList{"reply", "<Reply…: replyToRecipient replyToOriginalSender replyInGroup>",
                   "forward", "|", "markReadToggle", "starToggle", "delete", "|", "viewRaw",
                   "share", "saveAs", "|", "createScoreRule", "blockSender", "reportMessage",
                   "areafixPicker", "retossBadMail"}));

  // Each command once in the table, and each found by its id.
  QList<ShellAction> seen;
  for (const MessageCommand& c : messageCommands()) {
    EXPECT_FALSE(seen.contains(c.id)) << shellActionName(c.id).toStdString();
    seen << c.id;
    // Compares addresses: the lookup must return the table's own element, not an equal copy.
    EXPECT_EQ(messageCommand(c.id), &c);
  }
  // The menu above holds 5 commands before its first divider, 6 before the second and 5 after it,
  // which makes 16.
  EXPECT_EQ(seen.size(), 16);
  EXPECT_EQ(messageCommand(ShellAction::lookupSender), nullptr);
  EXPECT_EQ(messageCommand(ShellAction::write), nullptr);
}

// Each case grants one permission, or one related group, on top of a single selected message. The
// six commands of the first case need no permission, so they return in each case that keeps the
// selection.
TEST(MessageCommands, EachCommandRunsWhenItsRuleAllows) {
  struct Case {
    const char* name;
    void (*setUp)(ReaderPaneStatus&);
    QStringList enabled;
  };
  const QList<Case> cases{
      {"a message alone",
       [](ReaderPaneStatus&) {},
       {"markReadToggle", "starToggle", "delete", "viewRaw", "share", "saveAs"}},
      {"answerable",
       [](ReaderPaneStatus& s) { s.canReply = true; },
       {"reply", "replyInGroup", "markReadToggle", "starToggle", "delete", "viewRaw", "share",
        "saveAs"}},
      {"to its recipient",
       [](ReaderPaneStatus& s) { s.canReplyToRecipient = true; },
       {"replyToRecipient", "markReadToggle", "starToggle", "delete", "viewRaw", "share",
        "saveAs"}},
      {"to the original sender",
       [](ReaderPaneStatus& s) { s.canReplyToOriginalSender = true; },
       {"replyToOriginalSender", "markReadToggle", "starToggle", "delete", "viewRaw", "share",
        "saveAs"}},
      {"forwardable",
       [](ReaderPaneStatus& s) { s.canForward = true; },
       {"forward", "markReadToggle", "starToggle", "delete", "viewRaw", "share", "saveAs"}},
      {"judged",
       [](ReaderPaneStatus& s) {
         s.canCreateScoreRule = s.canBlockSender = s.canReport = s.canAreafix = true;
       },
       {"markReadToggle", "starToggle", "delete", "viewRaw", "share", "saveAs", "createScoreRule",
        "blockSender", "reportMessage", "areafixPicker"}},
      {"bad mail",
       [](ReaderPaneStatus& s) { s.canRetossBadMail = true; },
       {"markReadToggle", "starToggle", "delete", "viewRaw", "share", "saveAs", "retossBadMail"}},
      {"nothing selected",
       [](ReaderPaneStatus& s) {
         // The loop has already selected message 42, so this case must reset the status first.
         // What remains shows that re-tossing needs no selected message.
         s = ReaderPaneStatus{};
         s.hasRows = s.canRetossBadMail = true;
       },
       {"retossBadMail"}},
  };
  for (const Case& c : cases) {
    ShellGateInputs in;
    in.hasServer = in.hasGroup = true;
    in.status.selectedId = 42;
    in.status.selectedCount = 1;
    c.setUp(in.status);
    EXPECT_EQ(message_commands_test_detail::enabledMessageCommands(in), c.enabled) << c.name;
  }
}

TEST(MessageCommands, AMultiSelectionKeepsTheCommandsForManyAndTheComposerWithholdsAll) {
  ShellGateInputs in = message_commands_test_detail::everythingAllowed();
  EXPECT_EQ(message_commands_test_detail::enabledMessageCommands(in).size(), 16);
  // The permissions stay granted, so the drop from 16 commands to 3 comes from the count alone.
  in.status.selectedCount = 2;
  EXPECT_EQ(message_commands_test_detail::enabledMessageCommands(in),
            (QStringList{"markReadToggle", "starToggle", "delete"}));
  for (const MessageCommand& c : messageCommands())
    EXPECT_EQ(c.oneMessage, !enabledShellActions(in).contains(c.id))
        << shellActionName(c.id).toStdString();

  // The list may hold other actions as well; the loop asks only that no message command is absent
  // from it.
  const QList<ShellAction>& withheld = composerFrontWithheldActions();
  for (const MessageCommand& c : messageCommands())
    EXPECT_TRUE(withheld.contains(c.id)) << shellActionName(c.id).toStdString();
}

}  // namespace
}  // namespace lw
