// The reader's navigator and scroller registry over fake scrollers, and the read-confirmation
// decision over fake stores and a fake robot.
#include <QDateTime>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/reader/read_receipt_on_open.h"
#include "backend/reader/reader_volume_nav.h"
#include "testing/async_testing.h"

namespace reader_volume_nav_test {

using lw::MessageSummary;
using lw::ReaderRow;
using lw::VolumeNavAction;
using Rows = QList<ReaderRow>;

// The arrival time is 1000 + id seconds since the epoch, so a higher id also arrives later. The
// sender name matters too: the read-confirmation tests expect it inside the question text.
MessageSummary message(qint64 id, bool read, qint64 score = 0, qint64 groupId = 1) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  f.state = lw::MessageState(read, false, score);
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann Example"));
  f.envelope.arrivedAt = QDateTime::fromSecsSinceEpoch(1000 + id, Qt::UTC);
  return MessageSummary(std::move(f));
}

// A scroller without a view. animateTo() records the target and jumps there at once, so the next
// paging step starts from the new offset without waiting; it also checks that the navigator asks
// for 150 ms. Setting ready to false plays a body that is not laid out yet.
struct FakeScroller : lw::ContentScroller {
  bool ready = true;
  double at = 0, max = 1000, viewport = 100;
  QList<double> animations;
  bool hasExtents() const override { return ready; }
  double offset() const override { return at; }
  double minOffset() const override { return 0; }
  double maxOffset() const override { return max; }
  double viewportExtent() const override { return viewport; }
  void animateTo(double o, int ms) override {
    EXPECT_EQ(ms, 150);
    animations << o;
    at = o;
  }
};

// A pane: the visible rows, the rows before folding, the current message.
struct Pane {
  Rows visible;
  Rows matched;
  std::optional<qint64> current;
  bool contentVisible = false;
  bool loading = false;
  lw::ScoringPrefs scoring;
  QList<qint64> wentTo;
  int noPositive = 0;
  lw::ContentScrollerRegistry registry;
  // Declared last because its initialiser uses the registry and the callbacks reach the fields
  // above, which must be constructed by then. The callbacks capture this, so a Pane has to stay
  // where it was built: a copy's callbacks would still act on the original.
  lw::ReaderVolumeNav nav{registry, callbacks()};

  lw::ReaderVolumeNav::Callbacks callbacks() {
    lw::ReaderVolumeNav::Callbacks cb;
    cb.rows = [this] { return std::optional<Rows>(visible); };
    cb.unreadRows = [this] { return std::optional<Rows>(matched); };
    cb.currentId = [this] { return current; };
    cb.contentVisible = [this] { return contentVisible; };
    cb.mounted = [] { return true; };
    // The index counts in the rows handed over, which may be the unfolded ones, so it must not be
    // applied to visible. Making the target current lets a following action start from it, as in
    // the reader.
    cb.goTo = [this](int i, const Rows& rows) {
      wentTo << rows[i].item.id();
      current = rows[i].item.id();
    };
    cb.onNoPositiveScore = [this] { ++noPositive; };
    cb.scoring = [this] { return scoring; };
    cb.bodyLoading = [this](qint64) { return loading; };
    // Fails whichever test makes the navigator call the host, not just the one about the host.
    cb.setHostNavEnabled = [](bool) { ADD_FAILURE() << "the desktop never calls the host"; };
    return cb;
  }
};

// Each tuple is id, depth, read, score. The depth goes to the row and the rest to its message.
Rows rowsOf(std::initializer_list<std::tuple<qint64, int, bool, qint64>> spec) {
  Rows out;
  for (const auto& [id, depth, read, score] : spec) {
    out.append(ReaderRow{message(id, read, score), depth, false});
  }
  return out;
}

TEST(ReaderVolumeNav, NextUnreadFindsRowsInsideFoldedThreads) {
  Pane p;
  // Message 2 is the one unread row and is missing from visible, as if its thread were folded.
  // Reaching it proves that the search runs over unreadRows and that goTo gets the index together
  // with that same list.
  p.matched = rowsOf({{1, 0, true, 0}, {2, 1, false, 0}, {3, 0, true, 0}});
  p.visible = rowsOf({{1, 0, true, 0}, {3, 0, true, 0}});
  p.current = 1;
  p.nav.perform(VolumeNavAction::nextUnread);
  EXPECT_EQ(p.wentTo, QList<qint64>({2}));
}

TEST(ReaderVolumeNav, NegativeScoresAreSkippedOrReported) {
  Pane p;
  p.visible = rowsOf({{1, 0, true, 0}, {2, 0, true, -5}, {3, 0, true, 0}, {4, 0, true, -1}});
  p.current = 1;
  // From row 1 the step passes row 2 with its score of -5 and lands on row 3, so a score of 0 is
  // still a target.
  p.nav.perform(VolumeNavAction::nextArticle);
  EXPECT_EQ(p.wentTo, QList<qint64>({3}));
  // After row 3 just the row scored -1 is left. The current message stays and onNoPositiveScore
  // fires once, which tells this case apart from simply running out of rows.
  p.nav.perform(VolumeNavAction::nextArticle);
  EXPECT_EQ(p.wentTo, QList<qint64>({3}));
  EXPECT_EQ(p.noPositive, 1);
  EXPECT_EQ(p.current, 3);
  // With skipping off (or scoring off) the negative row is a target like any other.
  p.scoring.skipNegative = false;
  p.nav.perform(VolumeNavAction::nextArticle);
  EXPECT_EQ(p.current, 4);
  // The previous article from the first row does nothing.
  p.current = 1;
  // No row lies before the first one, so there is neither a move nor a report: noPositive keeps
  // the 1 from the forward step above.
  p.nav.perform(VolumeNavAction::prevArticle);
  EXPECT_EQ(p.wentTo.size(), 2);
  EXPECT_EQ(p.noPositive, 1);
  p.nav.perform(VolumeNavAction::none);
  EXPECT_EQ(p.wentTo.size(), 2);
}

TEST(ReaderVolumeNav, PagingAndReadingOn) {
  Pane p;
  p.visible = p.matched = rowsOf({{1, 0, false, 0}, {2, 0, true, 0}, {3, 0, false, 0}});
  p.current = 1;
  p.contentVisible = true;
  FakeScroller body;
  p.registry.registerScroller(1, &body);
  p.nav.pageContent(true);
  // With a viewport of 100 one page moves the offset from 0 to 90, which keeps 10 of the old view
  // on screen. Paging back then goes from 90 to 0.
  EXPECT_EQ(body.animations, QList<double>({90}));
  p.nav.pageContent(false);
  p.nav.pageContent(false);  // already at the top: nothing
  EXPECT_EQ(body.animations, QList<double>({90, 0}));
  // At the end of the message reading on moves to the next unread message.
  body.at = 1000;
  // The offset equals maxOffset, so pageBody() has nothing to scroll and returns false. readOn()
  // then looks for an unread row after message 1: row 2 is read, so it goes to 3.
  EXPECT_FALSE(p.nav.pageBody(true));
  p.nav.readOn(true);
  EXPECT_EQ(p.wentTo, QList<qint64>({3}));
  // A body still loading neither scrolls nor moves.
  p.current = 1;
  // Back at the top the body has room to scroll, so the missing third animation can come from the
  // loading state alone. The current message is set to 1 again because the scroller is registered
  // under that id.
  body.at = 0;
  p.loading = true;
  p.nav.readOn(true);
  EXPECT_EQ(body.animations.size(), 2);
  EXPECT_EQ(p.wentTo.size(), 1);
  // A body not laid out yet stops reading on; with only the list on screen it moves at once.
  p.loading = false;
  body.ready = false;
  p.nav.readOn(true);
  EXPECT_EQ(p.wentTo.size(), 1);
  // The body is still not ready, yet this no longer matters once the content is hidden: reading on
  // goes from 1 to 3 a second time.
  p.contentVisible = false;
  p.nav.readOn(true);
  EXPECT_EQ(p.wentTo, QList<qint64>({3, 3}));
  // Message 1 is unread and lies before the current 3, but reading backwards does not move to it.
  p.nav.readOn(false);
  EXPECT_EQ(p.wentTo.size(), 2);
}

TEST(ReaderVolumeNav, TheDesktopNeverSwitchesTheHost) {
  Pane p;
  // Runs the whole life cycle in order: init, covered by another route, uncovered, disposed. The
  // setHostNavEnabled callback of Pane would fail the test at any of these steps.
  p.nav.init();
  p.nav.routeCovered();
  EXPECT_TRUE(p.nav.covered());
  p.nav.routeUncovered();
  EXPECT_FALSE(p.nav.covered());
  p.nav.dispose();
  EXPECT_FALSE(p.nav.enabled());
}

TEST(ContentScrollerRegistry, UnregisteringKeepsANewerScroller) {
  lw::ContentScrollerRegistry registry;
  FakeScroller older, newer;
  EXPECT_EQ(registry.registerScroller(7, &older), &older);
  registry.registerScroller(7, &newer);
  // The older scroller signs off after the newer one took over id 7, as can happen when a view is
  // replaced. Removal has to compare the pointer as well as the id, or the newer view would lose
  // its entry.
  registry.unregisterScroller(7, &older);
  EXPECT_EQ(registry.of(7), &newer);
  registry.unregisterScroller(7, &newer);
  EXPECT_EQ(registry.of(7), nullptr);
}

// The read-confirmation decision.
struct World {
  // The defaults describe a message for which the question is asked and answered with send; a test
  // changes just the fields it is about.
  lw::GroupKind groupKind = lw::GroupKind::netmail;
  lw::ServerKind serverKind = lw::ServerKind::ftn;
  lw::ReadConfirmationMode mode = lw::ReadConfirmationMode::ask;
  bool pending = true;
  std::optional<lw::ReadConfirmationAnswer> reply = lw::ReadConfirmationAnswer::send;
  bool mounted = true;
  // Logs in call order. Each question adds two entries to asked, its title and its body, so the
  // number of questions is half its size.
  QStringList asked, snacks, robot;

  lw::ReadConfirmationServices services() {
    lw::ReadConfirmationServices s;
    s.group = [this](qint64 id) -> QCoro::Task<std::optional<lw::Group>> {
      lw::Group::Fields f;
      f.id = id;
      // Puts every group on server 9, which is the 9 in the expected robot lines.
      f.serverId = 9;
      f.kind = groupKind;
      co_return lw::Group(f);
    };
    s.server = [this](qint64 id) -> QCoro::Task<std::optional<lw::ServerConfig>> {
      lw::ServerConfig::Fields f;
      f.id = id;
      f.kind = serverKind;
      f.readConfirmations = mode;
      co_return lw::ServerConfig(f);
    };
    s.pending = [this](qint64 server, qint64 id) -> QCoro::Task<bool> {
      robot << QStringLiteral("pending %1 %2").arg(server).arg(id);
      co_return pending;
    };
    s.answer = [this](qint64 server, qint64 id) -> QCoro::Task<bool> {
      robot << QStringLiteral("answer %1 %2").arg(server).arg(id);
      co_return true;
    };
    s.decline = [this](qint64 server, qint64 id) -> QCoro::Task<> {
      robot << QStringLiteral("decline %1 %2").arg(server).arg(id);
      co_return;
    };
    return s;
  }
  lw::ReadConfirmationScreen screen() {
    lw::ReadConfirmationScreen s;
    s.mounted = [this] { return mounted; };
    s.ask = [this](QString title,
                   QString body) -> QCoro::Task<std::optional<lw::ReadConfirmationAnswer>> {
      asked << title << body;
      co_return reply;
    };
    s.snack = [this](QString text) { snacks << text; };
    return s;
  }
  void open(lw::ReadConfirmationLedger& ledger, qint64 id) {
    // The temporaries from services() and screen() live until the end of this full expression, so
    // they outlast the run of the coroutine that uses them.
    lw::testing::runTask(lw::maybeConfirmRead(ledger, lw::lookupAppLocalizations("en"), services(),
                                              screen(), message(id, true)));
  }
};

TEST(ReadConfirmation, AskedAtMostOncePerRun) {
  World w;
  w.reply = lw::ReadConfirmationAnswer::notNow;
  lw::ReadConfirmationLedger ledger;
  w.open(ledger, 5);
  w.open(ledger, 5);
  EXPECT_EQ(w.asked, QStringList({"Send a read confirmation?",
                                  "Ann Example asked to be told when you read this message. The "
                                  "confirmation goes out with the next mail exchange."}));
  // A single pending line after two opens: the ledger stops the second one before the robot is
  // even consulted, although the first answer was notNow.
  EXPECT_EQ(w.robot, QStringList({"pending 9 5"}));
  EXPECT_TRUE(w.snacks.isEmpty());
}

TEST(ReadConfirmation, OnlyFtnNetmailUnderTheServersMode) {
  struct Case {
    const char* name;
    lw::GroupKind group;
    lw::ServerKind server;
    lw::ReadConfirmationMode mode;
    bool pending;
    std::optional<lw::ReadConfirmationAnswer> reply;
    bool mounted;
    int questions;
    QStringList robot;
    QStringList snacks;
  };
  using M = lw::ReadConfirmationMode;
  using A = lw::ReadConfirmationAnswer;
  // The first four cases expect an empty robot log: group kind, server kind and mode are settled
  // before anything is looked up. The later ones begin with pending. "left meanwhile" ends there
  // because the screen is no longer mounted, and a closed question neither answers nor declines,
  // unlike the reply never.
  const QList<Case> cases = {
      {"echomail",
       lw::GroupKind::echo,
       lw::ServerKind::ftn,
       M::always,
       true,
       A::send,
       true,
       0,
       {},
       {}},
      {"nntp",
       lw::GroupKind::netmail,
       lw::ServerKind::nntp,
       M::always,
       true,
       A::send,
       true,
       0,
       {},
       {}},
      {"imap",
       lw::GroupKind::netmail,
       lw::ServerKind::imap,
       M::ask,
       true,
       A::send,
       true,
       0,
       {},
       {}},
      {"never",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::never,
       true,
       A::send,
       true,
       0,
       {},
       {}},
      {"always",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::always,
       true,
       A::send,
       true,
       0,
       {"pending 9 1", "answer 9 1"},
       {"Read confirmation queued"}},
      {"nothing pending",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::ask,
       false,
       A::send,
       true,
       0,
       {"pending 9 1"},
       {}},
      {"left meanwhile",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::ask,
       true,
       A::send,
       false,
       0,
       {"pending 9 1"},
       {}},
      {"ask, send",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::ask,
       true,
       A::send,
       true,
       1,
       {"pending 9 1", "answer 9 1"},
       {"Read confirmation queued"}},
      {"ask, never",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::ask,
       true,
       A::never,
       true,
       1,
       {"pending 9 1", "decline 9 1"},
       {}},
      {"ask, closed",
       lw::GroupKind::netmail,
       lw::ServerKind::ftn,
       M::ask,
       true,
       std::nullopt,
       true,
       1,
       {"pending 9 1"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.groupKind = c.group;
    w.serverKind = c.server;
    w.mode = c.mode;
    w.pending = c.pending;
    w.reply = c.reply;
    w.mounted = c.mounted;
    // A fresh ledger for each case, since all of them open message 1 and a shared one would
    // silence every case after the first that was recorded.
    lw::ReadConfirmationLedger ledger;
    w.open(ledger, 1);
    EXPECT_EQ(w.asked.size() / 2, c.questions);
    EXPECT_EQ(w.robot, c.robot);
    EXPECT_EQ(w.snacks, c.snacks);
  }
}

TEST(ReadConfirmation, NoRobotNoRecord) {
  lw::ReadConfirmationLedger ledger;
  World w;
  lw::testing::runTask(lw::maybeConfirmRead(ledger, lw::lookupAppLocalizations("en"), std::nullopt,
                                            w.screen(), message(1, true)));
  // Without a robot the message is not recorded: a later robot still considers it.
  w.open(ledger, 1);
  // Two entries, pending and answer: the default reply is send, so the second attempt went all the
  // way through.
  EXPECT_EQ(w.robot.size(), 2);
}

}  // namespace reader_volume_nav_test
