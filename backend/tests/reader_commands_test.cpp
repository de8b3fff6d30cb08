// The reader's commands apart from widgets: the dispatch table of article actions, the shell's
// commands through the controller, star toggling and bulk marking over the pane's state, the row
// menu's items and the status it hands the shell, and the texts of saving and reporting.
#include <QDateTime>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/reader/reader_commands.h"
#include "backend/reader/reader_pane_controller.h"
#include "backend/reader/reader_pane_state.h"
#include "core/text/utf8.h"

namespace reader_commands_test {

using lw::ArticleAction;
using lw::ArticleDispatchState;
using lw::MessageSummary;
using lw::ReaderCommand;
using lw::ReaderHandler;

// Leaves the written time and the MSGID unset, which the report test relies on for its "unknown"
// lines. The arrival time grows with the id, so later ids are also later messages.
MessageSummary message(qint64 id, bool read, bool starred, qint64 groupId = 1) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(read, starred, 0);
  f.envelope.subject = QStringLiteral("Subject ") + QString::number(id);
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann Example"));
  f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// Fixed to English so that labels can be compared with literal texts, whatever the locale of the
// machine.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// ---- Dispatch ----------------------------------------------------------------------------------

ReaderCommand cmd(ReaderHandler h, std::optional<qint64> id = std::nullopt) {
  // Fields not set here keep their defaults, so a case in the table names only what differs from
  // an empty command.
  ReaderCommand c;
  c.handler = h;
  c.messageId = id;
  return c;
}

TEST(ReaderDispatch, TableOfActionsToHandlers) {
  ArticleDispatchState one;
  // The base state: a selected message with its summary loaded, in a loaded group. The states
  // below are copies of it with one aspect changed, except for `none`, which has a group but no
  // selection.
  one.selectedId = 42;
  one.selectedSummaryLoaded = true;
  one.groupPath = QStringLiteral("/server/3/group/7");
  one.groupLoaded = true;
  ArticleDispatchState multi = one;
  // The single selection 42 stays set, so these cases also show that a multi-selection wins over
  // it.
  multi.multiActive = true;
  ArticleDispatchState none;
  none.groupPath = one.groupPath;
  none.groupLoaded = true;
  ArticleDispatchState loading = one;
  // The id is known but its summary is not there yet.
  loading.selectedSummaryLoaded = false;
  ArticleDispatchState noGroup = one;
  noGroup.groupPath.reset();
  noGroup.groupLoaded = false;
  ArticleDispatchState open = one;
  open.contentOpen = true;

  ReaderCommand reply = cmd(ReaderHandler::reply, 42);
  ReaderCommand toRecipient = reply;
  toRecipient.toRecipient = true;
  ReaderCommand toOriginal = reply;
  toOriginal.toOriginalSender = true;
  // Carries no message id, since the marked rows live in the pane's state.
  ReaderCommand bulkRead = cmd(ReaderHandler::bulkMark);
  bulkRead.read = true;
  // Leaves `read` at its default, which is what markUnread has to produce.
  ReaderCommand bulkUnread = cmd(ReaderHandler::bulkMark);
  ReaderCommand raw = cmd(ReaderHandler::navigate);
  // Built from the group path and the selected id, so viewRaw yields an empty command when either
  // is missing, as the noGroup and none cases show.
  raw.location = QStringLiteral("/server/3/group/7/message/42/raw");
  ReaderCommand search = cmd(ReaderHandler::navigate);
  search.location = QStringLiteral("/server/3/group/7/search");
  // closeContentFirst follows the state and not the layout: it is true in the cases where the
  // content is open.
  const auto layout = [](lw::MessagesLayout l, bool close) {
    ReaderCommand c = cmd(ReaderHandler::setLayout);
    c.layout = l;
    c.closeContentFirst = close;
    return c;
  };

  // An `expected` of {} is the default command, meaning that the action does nothing in that
  // state.
  struct Case {
    ArticleAction action;
    ArticleDispatchState state;
    ReaderCommand expected;
  };
  // The loading state parts two similar actions: markRead gives nothing without a summary, while
  // markUnread needs only the id and still gives markUnreadOne. Actions on the whole group, such
  // as markAllRead, work without a selection, but search and postFile give nothing without a
  // group.
  const std::vector<Case> cases = {
      {ArticleAction::viewSheet, none, cmd(ReaderHandler::viewSheet)},
      {ArticleAction::composeNew, none, cmd(ReaderHandler::composeNew)},
      {ArticleAction::jumpToNewest, none, cmd(ReaderHandler::jumpToNewest)},
      {ArticleAction::markAllRead, none, cmd(ReaderHandler::markAllRead)},
      {ArticleAction::reply, one, reply},
      {ArticleAction::reply, none, {}},
      {ArticleAction::replyToRecipient, one, toRecipient},
      {ArticleAction::replyToOriginalSender, one, toOriginal},
      {ArticleAction::replyInGroup, one, cmd(ReaderHandler::replyInGroup, 42)},
      {ArticleAction::forward, one, cmd(ReaderHandler::forward, 42)},
      {ArticleAction::forward, none, {}},
      {ArticleAction::markRead, multi, bulkRead},
      {ArticleAction::markRead, one, cmd(ReaderHandler::markReadOne, 42)},
      {ArticleAction::markRead, loading, {}},
      {ArticleAction::markRead, none, {}},
      {ArticleAction::markUnread, multi, bulkUnread},
      {ArticleAction::markUnread, loading, cmd(ReaderHandler::markUnreadOne, 42)},
      {ArticleAction::markUnread, none, {}},
      {ArticleAction::remove, multi, cmd(ReaderHandler::deleteSelection)},
      {ArticleAction::remove, one, cmd(ReaderHandler::deleteOne, 42)},
      {ArticleAction::remove, none, {}},
      {ArticleAction::viewRaw, one, raw},
      {ArticleAction::viewRaw, noGroup, {}},
      {ArticleAction::viewRaw, none, {}},
      {ArticleAction::share, one, cmd(ReaderHandler::share, 42)},
      {ArticleAction::createScoreRule, one, cmd(ReaderHandler::createScoreRule, 42)},
      {ArticleAction::blockSender, one, cmd(ReaderHandler::blockSender, 42)},
      {ArticleAction::lookupSender, one, cmd(ReaderHandler::lookupSender, 42)},
      {ArticleAction::reportMessage, one, cmd(ReaderHandler::reportMessage, 42)},
      {ArticleAction::reportMessage, none, {}},
      {ArticleAction::search, none, search},
      {ArticleAction::search, noGroup, {}},
      {ArticleAction::areafixPicker, one, cmd(ReaderHandler::areafixPicker, 42)},
      {ArticleAction::retossBadMail, none, cmd(ReaderHandler::retossBadMail)},
      {ArticleAction::postFile, none, cmd(ReaderHandler::postFile)},
      {ArticleAction::postFile, noGroup, {}},
      {ArticleAction::layoutAuto, one, layout(lw::MessagesLayout::automatic, false)},
      {ArticleAction::layoutListOnly, open, layout(lw::MessagesLayout::listOnly, true)},
      {ArticleAction::layoutContentOnly, open, layout(lw::MessagesLayout::contentOnly, true)},
      {ArticleAction::layoutVerticalSplit, one, layout(lw::MessagesLayout::verticalSplit, false)},
      {ArticleAction::layoutHorizontalSplit, open,
       layout(lw::MessagesLayout::horizontalSplit, true)},
  };
  // Uses EXPECT so that one wrong row does not hide the rest. The numbers in the message tell
  // which action failed and which handler it got.
  for (const Case& c : cases)
    EXPECT_EQ(lw::articleCommand(c.action, c.state), c.expected)
        << "action " << int(c.action) << " handler "
        << int(lw::articleCommand(c.action, c.state).handler);
}

// A pane that records what the controller asks of it.
class RecordingPane : public lw::ReaderPaneHandle {
 public:
  // Kept in order of arrival, so the test checks the sequence as well as the set of actions.
  QList<ArticleAction> performed;
  // Stars and saves have their own counters because they reach the pane through their own methods
  // and not through perform().
  int stars = 0;
  int saves = 0;
  void perform(ArticleAction a) override { performed << a; }
  // This and the other empty overrides record nothing. A command sent here by mistake would be
  // missing from `performed` or the counters, and the comparison would fail.
  void navigate(lw::VolumeNavAction) override {}
  void fold(bool) override {}
  void foldAll(bool) override {}
  void pageList(bool) override {}
  void readOn(bool) override {}
  void extendSelection(int) override {}
  void selectAllRows() override {}
  void clearMultiSelection() override {}
  void toggleStar() override { ++stars; }
  void saveSelectedAs() override { ++saves; }
  void openSelected() override {}
  void closeContent() override {}
  // The bare co_return is what makes this a coroutine, one with nothing to wait for.
  QCoro::Task<> leave() override { co_return; }
  std::pair<int, std::optional<qint64>> liveSelection() const override { return {0, {}}; }
};

TEST(ReaderDispatch, ShellCommandsReachThePaneThroughTheController) {
  lw::ReaderPaneController controller;
  // Nothing without an attached pane (and the command still counts as the reader's).
  EXPECT_TRUE(lw::performShellAction(controller, lw::ShellAction::reply));
  RecordingPane pane;
  // The controller gets a plain pointer and the pane is destroyed before it, being declared later,
  // so the detach below has to come before the end of the test.
  controller.attach(&pane);
  lw::ReaderPaneStatus status;
  status.selectedId = 5;
  status.selectedCount = 1;
  // The toggle picks its direction from the status: not all read asks for markRead, and the second
  // call, after allRead became true, asks for markUnread.
  status.allRead = false;
  controller.setStatus(status);
  lw::performShellAction(controller, lw::ShellAction::markReadToggle);
  status.allRead = true;
  controller.setStatus(status);
  lw::performShellAction(controller, lw::ShellAction::markReadToggle);
  lw::performShellAction(controller, lw::ShellAction::write);
  lw::performShellAction(controller, lw::ShellAction::delete_);
  lw::performShellAction(controller, lw::ShellAction::starToggle);
  lw::performShellAction(controller, lw::ShellAction::saveAs);
  // Zooming is not a reader command. False tells the caller so, and nothing reaches the pane.
  EXPECT_FALSE(lw::performShellAction(controller, lw::ShellAction::zoomIn));
  EXPECT_EQ(pane.performed,
            (QList<ArticleAction>{ArticleAction::markRead, ArticleAction::markUnread,
                                  ArticleAction::composeNew, ArticleAction::remove}));
  EXPECT_EQ(pane.stars, 1);
  EXPECT_EQ(pane.saves, 1);
  controller.detach(&pane);
  // After the detach this forward is dropped, so the count stays at the four actions above.
  lw::performShellAction(controller, lw::ShellAction::forward);
  EXPECT_EQ(pane.performed.size(), 4);
}

// ---- Star toggling and bulk marking ------------------------------------------------------------

TEST(ReaderStarsAndMarks, StarTargetAndWrittenIds) {
  // No messages give no plan at all, which is distinct from a plan with an empty list of ids.
  EXPECT_EQ(lw::starTogglePlan({}), std::nullopt);
  // One starred and two unstarred: the two get starred, nothing is written for the third.
  EXPECT_EQ(lw::starTogglePlan(
                {message(1, false, true), message(2, false, false), message(3, false, false)}),
            (lw::StarTogglePlan{true, {2, 3}}));
  // All starred: all are unstarred.
  EXPECT_EQ(lw::starTogglePlan({message(1, false, true), message(2, true, true)}),
            (lw::StarTogglePlan{false, {1, 2}}));
  // Only messages whose state differs from the target are returned. Message 1 is read already, so
  // marking read leaves 2; with the target turned round, in the last check, only 1 remains.
  EXPECT_EQ(lw::bulkMarkIds({message(1, true, false), message(2, false, false)}, true),
            QList<qint64>{2});
  EXPECT_EQ(lw::bulkMarkIds({message(1, true, false), message(2, true, false)}, true),
            QList<qint64>{});
  EXPECT_EQ(lw::bulkMarkIds({message(1, true, false), message(2, false, false)}, false),
            QList<qint64>{1});
}

// A desktop pane showing `rows`, with ids 2 and 3 marked by Ctrl-clicks and the cursor on
// `cursor` beforehand.
struct MarkedPane {
  lw::ReaderPaneState state{lw::ReaderChrome::desktop, lw::MessagesLayout::horizontalSplit,
                            std::nullopt, lw::ReaderPaneHooks{}};
  QList<lw::ReaderRow> rows;

  explicit MarkedPane(QList<MessageSummary> messages) {
    // The rows keep the order of the messages, so with ids 1, 2, 3 a click on index 1 lands on id
    // 2.
    for (const MessageSummary& m : messages) rows.append(lw::ReaderRow{m, 0, false});
    lw::ReaderListInput in;
    in.messages = messages;
    in.arrangedRows = rows;
    // Picks the first matching row as the anchor. The empty check has to come first, as matched[0]
    // needs at least one row.
    in.anchor = [](const QList<MessageSummary>&,
                   const QList<lw::ReaderRow>& matched) -> std::optional<qint64> {
      if (matched.isEmpty()) return std::nullopt;
      return matched[0].item.id();
    };
    // Holds its own copy of the list, so the lookup does not depend on the constructor's parameter
    // staying alive. An unknown id gives an empty result instead of failing.
    in.lookup = [messages](qint64 id) {
      for (const MessageSummary& m : messages)
        if (m.id() == id) return lw::SummaryLookup{false, m};
      return lw::SummaryLookup{false, std::nullopt};
    };
    // Hands the list to the state, so it must come before the first click, which works on
    // visibleRows().
    state.resolve(in);
  }
  void click(int index, bool toggle) {
    // The toggle key is passed only here; onRowClick is not told about it. Without this call
    // first, a Ctrl-click could not be told from a plain one.
    state.rowPointerDown(false, toggle);
    state.onRowClick(index, state.visibleRows(), true);
  }
};

TEST(ReaderStarsAndMarks, BulkMarkWritesTheDifferingAndNotesTheCursor) {
  QList<std::pair<QList<qint64>, bool>> writes;
  // Only records what it is given. The messages in the pane keep their old read state, which the
  // second half of the first block depends on.
  const auto write = [&](QList<qint64> ids, bool read) { writes << std::pair(ids, read); };
  {
    // The cursor (3) is inside the multi-selection {2, 3}: marking read notes it.
    MarkedPane p({message(1, false, false), message(2, false, false), message(3, false, false)});
    // A plain click on index 1 selects id 2, then a Ctrl-click on index 2 adds id 3 and moves the
    // cursor there.
    p.click(1, false);
    p.click(2, true);
    // Asserted, because the bulk marks below mean nothing unless the selection is {2, 3} with the
    // cursor on 3.
    ASSERT_TRUE(p.state.multi.active());
    ASSERT_EQ(p.state.selection.selectedId, 3);
    // Cleared so that the 3 found afterwards can only come from bulkMark and not from the clicks.
    p.state.selection.lastMarkedId.reset();
    lw::bulkMark(p.state, true, write);
    EXPECT_EQ(writes.last(), (std::pair(QList<qint64>{2, 3}, true)));
    EXPECT_EQ(p.state.selection.lastMarkedId, 3);
    // Marking unread notes nothing.
    p.state.selection.lastMarkedId.reset();
    // Dropping the earlier write lets the empty check speak for the next call alone.
    writes.clear();
    lw::bulkMark(p.state, false, write);
    EXPECT_TRUE(writes.isEmpty());  // both still unread in this list
    EXPECT_EQ(p.state.selection.lastMarkedId, std::nullopt);
  }
  {
    // An all-read selection writes nothing.
    MarkedPane p({message(1, true, false), message(2, true, false), message(3, true, false)});
    p.click(1, false);
    p.click(2, true);
    writes.clear();
    // Both marked messages are read already, so the callback is not called at all, not even with
    // an empty list.
    lw::bulkMark(p.state, true, write);
    EXPECT_TRUE(writes.isEmpty());
  }
}

// ---- Row menu ----------------------------------------------------------------------------------

TEST(ReaderRowMenu, PhoneItemsInOrderAndShellStatus) {
  // With these gates open the menu shows its conditional entries, and the list below fixes their
  // order too.
  lw::ArticleGates gates;
  gates.canReplyAuthor = true;
  gates.canReplyRecipient = true;
  gates.canForward = true;
  gates.canBlockSender = true;
  gates.canReport = true;
  gates.canAreafix = true;
  gates.canCreateScoreRule = true;
  QList<ArticleAction> actions;
  for (const lw::ArticleMenuItem& item : lw::rowMenuItems(en(), gates, true, true))
    actions << item.action;
  EXPECT_EQ(actions,
            (QList<ArticleAction>{
                ArticleAction::reply, ArticleAction::replyToRecipient, ArticleAction::replyInGroup,
                ArticleAction::forward, ArticleAction::markUnread, ArticleAction::remove,
                ArticleAction::viewRaw, ArticleAction::share, ArticleAction::createScoreRule,
                ArticleAction::blockSender, ArticleAction::reportMessage,
                ArticleAction::areafixPicker, ArticleAction::lookupSender}));
  // With no gate open, four entries remain that depend on none. The flags are false here, and the
  // first entry becomes "Mark read" where the full menu had markUnread.
  const QList<lw::ArticleMenuItem> bare = lw::rowMenuItems(en(), {}, false, false);
  // Asserted, since the next lines index into the list and would run past the end of a shorter
  // one.
  ASSERT_EQ(bare.size(), 4);
  EXPECT_EQ(bare[0], (lw::ArticleMenuItem{QStringLiteral("Mark read"), ArticleAction::markRead}));
  EXPECT_EQ(bare[1].label, QStringLiteral("Delete"));

  lw::RowMenuStatusInputs in;
  in.rowId = 9;
  in.rowRead = false;
  // The row itself is unread, but its message is visible in the content pane, so the status counts
  // it as read and a toggle would offer to mark it unread.
  in.contentVisible = true;
  in.gates = gates;
  lw::ReaderPaneStatus s = lw::rowMenuStatus(in);
  EXPECT_EQ(s.selectedId, 9);
  EXPECT_EQ(s.selectedCount, 1);
  EXPECT_TRUE(s.allRead);  // open in the content pane
  EXPECT_TRUE(s.canReply && s.canAreafix && s.hasRows);
  EXPECT_FALSE(s.threaded);
  // Once the row belongs to a multi-selection, the status describes the whole selection: the count
  // is 4 and allMarkedRead decides. contentVisible is still true but no longer makes allRead true.
  in.partOfMulti = true;
  in.multiCount = 4;
  in.allMarkedRead = false;
  s = lw::rowMenuStatus(in);
  EXPECT_EQ(s.selectedCount, 4);
  EXPECT_FALSE(s.allRead);
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST(ReaderTexts, MessageFileNames) {
  // One UTF-16 unit and two UTF-8 bytes per letter: 100 letters are cut to 80, which is only 160
  // bytes, so here the limit on characters applies.
  const QString cyrillic100(100, QChar(0x0416));
  QString fourByte80;
  // Each of these characters takes two UTF-16 units and four UTF-8 bytes. The 80 of them make 320
  // bytes, so the limit on bytes applies first: 200 bytes are 50 characters, or the 100 units that
  // left(100) takes below.
  for (int i = 0; i < 80; ++i) fourByte80 += QString::fromUcs4(U"\U0001F600", 1);
  struct Case {
    QString subject;
    QString expected;
  };
  // Characters that file names may not hold become blanks, runs of blanks shrink to one, and dots
  // at the end go. If nothing is left the name is "message". Device names that Windows reserves
  // get an underscore in any letter case, even before an extension, but "console" only begins like
  // one and stays.
  const std::vector<Case> cases = {
      {QStringLiteral("Re: a/b\\c?d*e|f\"g<h>i"), QStringLiteral("Re a b c d e f g h i.txt")},
      {QStringLiteral("  many   \t blanks  "), QStringLiteral("many blanks.txt")},
      {QStringLiteral("tab\tand\nline"), QStringLiteral("tab and line.txt")},
      {QStringLiteral(". . ..."), QStringLiteral("message.txt")},
      {QString(), QStringLiteral("message.txt")},
      {QStringLiteral("notes..."), QStringLiteral("notes.txt")},
      {QStringLiteral("CON"), QStringLiteral("_CON.txt")},
      {QStringLiteral("lpt1.log"), QStringLiteral("_lpt1.log.txt")},
      {QStringLiteral("Com7"), QStringLiteral("_Com7.txt")},
      {QStringLiteral("console"), QStringLiteral("console.txt")},
      {cyrillic100, QString(80, QChar(0x0416)) + QStringLiteral(".txt")},
      {fourByte80, fourByte80.left(100) + QStringLiteral(".txt")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lw::messageFileName(c.subject), c.expected) << c.subject.toStdString();
  // chopped(4) takes off ".txt", so the limit of 200 bytes holds for the name without its
  // extension. Reaching exactly 200 also shows that no character was split.
  EXPECT_EQ(lw::encodeUtf8(lw::messageFileName(fourByte80).chopped(4)).size(), 200);
}

// A message with the sender's address, written time and MSGID all present, for the tests that
// expect full header lines.
MessageSummary reported(qint64 groupId) {
  MessageSummary::Fields f;
  f.id = 5;
  f.groupId = groupId;
  f.envelope.subject = QStringLiteral("Spam again");
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Bob Sender"),
                                         lw::FtnAddress::parse(QStringLiteral("2:9999/48.1")));
  f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  // A plain date and time without a zone, so the texts show the same 07:08 on any machine.
  f.envelope.writtenAt = lw::NaiveDateTime(2024, 3, 5, 7, 8, 9);
  f.envelope.msgId = lw::FtnMsgId(QStringLiteral("2:9999/48.1"), QStringLiteral("65f0a1b2"));
  // Differs from the written time, so a test can tell which of the two was used.
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  return MessageSummary(std::move(f));
}

lw::Group group(lw::GroupKind kind, const QString& name) {
  lw::Group::Fields f;
  // The id equals the group id in reported(7), so message and group belong together.
  f.id = 7;
  f.serverId = 3;
  f.name = name;
  f.kind = kind;
  return lw::Group(std::move(f));
}

TEST(ReaderTexts, ContentReportGoldenText) {
  QStringList body;
  // 400 lines are well over what a report quotes, so the clipping below is sure to happen.
  for (int i = 1; i <= 400; ++i) body << QStringLiteral("line ") + QString::number(i);
  const QString quote = body.join(u'\n');
  const QString report = lw::contentReportText(
      QStringLiteral("Fido Point"), group(lw::GroupKind::echo, QStringLiteral("R50.SYSOP")),
      reported(7), quote);
  QStringList expected = {
      QStringLiteral("Content report from a user of Fido Point."),
      QString(),
      QStringLiteral("Reported message:"),
      QStringLiteral("  Area:    R50.SYSOP"),
      QStringLiteral("  From:    Bob Sender, 2:9999/48.1"),
      QStringLiteral("  To:      All"),
      QStringLiteral("  Written: 2024-03-05 07:08:09"),
      QStringLiteral("  MSGID:   2:9999/48.1 65f0a1b2"),
      QStringLiteral("  Subject: Spam again"),
      QString(),
      QStringLiteral("Reason (please describe the problem):"),
      QString(),
      QString(),
      QStringLiteral("Quoted message:"),
      QString(),
  };
  // The first 150 lines are kept, each with a quote prefix, and a single marker line stands for
  // the other 250.
  for (int i = 1; i <= 150; ++i) expected << QStringLiteral(" > line ") + QString::number(i);
  expected << QStringLiteral(" > [quoted text clipped]");
  EXPECT_EQ(report, expected.join(u'\n'));
  // A short quote is kept whole.
  EXPECT_EQ(lw::reportQuoteLines(QStringLiteral("a\nb")), (QStringList{"a", "b"}));

  // Netmail, and no group nor written time nor MSGID.
  const QString netmail = lw::contentReportText(
      QStringLiteral("X"), group(lw::GroupKind::netmail, QStringLiteral("Netmail")), reported(7),
      QString());
  // The group is named "Netmail" but the line says "netmail", so the text comes from the group's
  // kind and not its name. The line breaks in the pattern make it match a whole line.
  EXPECT_TRUE(netmail.contains(QStringLiteral("\n  Area:    netmail\n")));
  // message() sets neither a written time nor a MSGID. Together with the missing group this gives
  // three "unknown" lines, so the report keeps its layout when data is absent.
  MessageSummary::Fields bare = message(1, false, false).fields();
  const QString unknown =
      lw::contentReportText(QStringLiteral("X"), std::nullopt, MessageSummary(bare), QString());
  EXPECT_TRUE(unknown.contains(QStringLiteral("\n  Area:    unknown\n")));
  EXPECT_TRUE(unknown.contains(QStringLiteral("\n  Written: unknown\n")));
  EXPECT_TRUE(unknown.contains(QStringLiteral("\n  MSGID:   unknown\n")));

  // The netmail subject is cut to 71 UTF-8 bytes with "..." marking the cut.
  EXPECT_EQ(lw::contentReportSubject(QStringLiteral("Hi")), QStringLiteral("Report: Hi"));
  // 60 letters of two bytes plus the 8 bytes of "Report: " make 128 bytes. With 3 bytes for the
  // dots, 60 bytes remain within 71, room for 30 letters at most.
  const QString cut = lw::contentReportSubject(QString(60, QChar(0x0416)));
  EXPECT_LE(lw::encodeUtf8(cut).size(), 71);
  EXPECT_TRUE(cut.startsWith(QStringLiteral("Report: ")));
  EXPECT_TRUE(cut.endsWith(QStringLiteral("...")));
}

TEST(ReaderTexts, MessageAsTextLayout) {
  // The body carries id 5 like the message, and its CRLF line end checks that the text comes out
  // with plain line feeds.
  lw::MessageTextInputs in{
      reported(7),
      lw::MessageBody(5, lw::EncodedText(QStringLiteral("Hello\r\nWorld"),
                                         QByteArray("Hello\r\nWorld"), QStringLiteral("UTF-8"))),
      QStringLiteral("R50.SYSOP"),
      [](const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm")); },
      lw::PipePolicy::never};
  const lw::MessageText form = lw::messageAsText(en(), in);
  EXPECT_EQ(form.subject, QStringLiteral("Spam again"));
  // The date is the written time put through the given formatter, which drops the seconds. An
  // empty line parts the header from the body.
  EXPECT_EQ(form.text, QStringLiteral("Date: 2024-03-05 07:08\n"
                                      "From: Bob Sender, 2:9999/48.1\n"
                                      "To:   All\n"
                                      "Subj: Spam again\n"
                                      "Area: R50.SYSOP\n"
                                      "\n"
                                      "Hello\nWorld"));
  // Without a written time the arrival time stands in; without a body the text ends empty.
  MessageSummary::Fields f = reported(7).fields();
  // Works on a copy of the fields, because the summary is replaced as a whole: the changed fields
  // go into a new MessageSummary in `in`.
  f.envelope.writtenAt.reset();
  in.summary = MessageSummary(f);
  in.body.reset();
  // Printing seconds since the epoch keeps the check free of the local time zone and shows plainly
  // that the arrival time, 1700000000, was passed in.
  in.headerDate = [](const QDateTime& t) { return QString::number(t.toSecsSinceEpoch()); };
  EXPECT_TRUE(lw::messageAsText(en(), in).text.startsWith(QStringLiteral("Date: 1700000000\n")));
  // The empty line after the header stays even without a body, so the text ends in two line feeds.
  EXPECT_TRUE(lw::messageAsText(en(), in).text.endsWith(QStringLiteral("Area: R50.SYSOP\n\n")));
}

}  // namespace reader_commands_test
