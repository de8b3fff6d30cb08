// The tosser over a real database: trust, areas and their creation, duplicates and the NNTP
// cross-post, scoring, netmail for other nodes, held copies, flags, spool progress and hooks.
#include "sync/tests/tosser_fixture.h"
#include "testing/qt_printers.h"

namespace lw::tosser_test {
namespace {

using TosserTest = TosserFixture;

// Feeds sync events to the tosser and checks where each message ends up: its own area, Netmail,
// BadMail or Dupes. The path under test runs from session trust through area lookup and the
// duplicate check to the insert, then on to scoring, hooks and the stored event. Trust lasts from
// the session event to SyncCompleted, so tests that expect echomail to be filed establish a
// trusted session first. Where the number of writes matters, TEMP triggers record them, because
// the final rows alone would not show a needless update.
TEST_F(TosserTest, EchomailNeedsATrustedSessionNetmailIsStoredAsInsecure) {
  struct Case {
    const char* name;
    std::optional<bool> trusted;  // none: no SyncSessionEstablished
  };
  // Each case gets a server of its own, so trust, groups and dupe keys from one cannot affect the
  // next although both share one tosser.
  for (const Case& c : {Case{"no session event", std::nullopt}, Case{"untrusted", false}}) {
    SCOPED_TRACE(c.name);
    const qint64 server = addServer(ServerKind::ftn);
    if (c.trusted) establish(*c.trusted, server);
    emitted.clear();
    receive(message(QStringLiteral("MY.ECHO"), QStringLiteral("Hi"), msgid("1")), server);
    receive(message(std::nullopt, QStringLiteral("Private")), server);
    const QList<MessageSummary> bad = messagesIn(QStringLiteral("BadMail"), server);
    ASSERT_EQ(bad.size(), 1);
    EXPECT_EQ(bad[0].badMailReason(), BadMailReason::insecureSession);
    // The quarantine comes before area creation; otherwise an untrusted sender could fill the
    // group list with names of its choice.
    EXPECT_FALSE(group(QStringLiteral("MY.ECHO"), server));
    const QList<MessageSummary> net = messagesIn(QStringLiteral("Netmail"), server);
    ASSERT_EQ(net.size(), 1);
    EXPECT_EQ(net[0].security(), SessionSecurity::insecure);
    // The netmail has no MSGID either, yet draws no warning: the single log line belongs to the
    // quarantined echomail.
    EXPECT_EQ(logs(), QStringList{"warning quarantined (insecureSession): \"Hi\" in MY.ECHO"});
    EXPECT_EQ(storedEvents(), 1);  // the netmail only
  }
  // Trusted: filed in its area as secure, and the dupe key is remembered.
  establish(true);
  receive(message(QStringLiteral("MY.ECHO"), QStringLiteral("Hi"), msgid("1")));
  const QList<MessageSummary> filed = messagesIn(QStringLiteral("MY.ECHO"));
  ASSERT_EQ(filed.size(), 1);
  EXPECT_EQ(filed[0].security(), SessionSecurity::secure);
  EXPECT_TRUE(runTask(store.dupeIndex().everSeen(serverId, msgid("1"))));
  // The session's end forgets the trust.
  handle(SyncCompleted{});
  receive(message(QStringLiteral("MY.ECHO"), QStringLiteral("Later"), msgid("2")));
  // This server had no quarantined mail before, so the one message here is "Later", refused
  // because the session had ended.
  EXPECT_EQ(messagesIn(QStringLiteral("BadMail")).size(), 1);
}

TEST_F(TosserTest, ReservedBlankAndNonEchoAreasAreQuarantinedNewAreasCreatedOnce) {
  // These two groups exist but hold no echomail. Their names must be refused instead of being
  // reused or created a second time as echo areas.
  addGroup(QStringLiteral("Saved search"), GroupKind::filter);
  addGroup(QStringLiteral("Outbox"), GroupKind::outgoing);
  establish(true);
  // Three kinds of bad name: reserved ones in other letter case, blank ones, and the two groups
  // above in other letter case. A blank area is not the same as no area, which would make the
  // message netmail.
  const char* unknown[] = {"dupes (system)", "NETMAIL", "Starred", "   ", "",
                           "saved SEARCH",   "outbox"};
  // The area text doubles as the serial, so no two of these messages share a MSGID.
  for (const char* area : unknown)
    receive(message(QString::fromUtf8(area), QStringLiteral("x"), msgid(area)));
  const QList<MessageSummary> bad = messagesIn(QStringLiteral("BadMail"));
  ASSERT_EQ(bad.size(), qsizetype(std::size(unknown)));
  for (const MessageSummary& m : bad) EXPECT_EQ(m.badMailReason(), BadMailReason::unknownArea);
  EXPECT_FALSE(group(QStringLiteral("DUPES (SYSTEM)")));

  emitted.clear();
  // The first message creates the area and fixes its spelling. The second differs only in case and
  // must find that group, hence one creation log and two messages in My.Echo.
  receive(message(QStringLiteral("My.Echo"), QStringLiteral("first"), msgid("a")));
  receive(message(QStringLiteral("MY.ECHO"), QStringLiteral("second"), msgid("b")));
  ASSERT_TRUE(group(QStringLiteral("my.echo")));
  EXPECT_EQ(group(QStringLiteral("my.echo"))->name(), QStringLiteral("My.Echo"));
  EXPECT_EQ(group(QStringLiteral("my.echo"))->kind(), GroupKind::echo);
  EXPECT_EQ(messagesIn(QStringLiteral("My.Echo")).size(), 2);
  EXPECT_EQ(logs(), QStringList{"info auto-created echo My.Echo"});
  EXPECT_EQ(count("SELECT count(*) FROM groups WHERE upper(name) = 'MY.ECHO'"), 1);
}

TEST_F(TosserTest, SpecialGroupNameTakenGetsTheSystemSuffix) {
  // With the plain name held by an echo area, duplicates need a group of their own kind; filing
  // them here would mix them with the area's real mail.
  addGroup(QStringLiteral("Dupes"));  // an echo area of that name
  establish(true);
  receive(message(QStringLiteral("A"), QStringLiteral("one"), msgid("1")));
  // Same area and same MSGID as the line before, so this copy is the duplicate that makes the
  // tosser create its Dupes group.
  receive(message(QStringLiteral("A"), QStringLiteral("one"), msgid("1")));
  EXPECT_EQ(messagesIn(QStringLiteral("Dupes (system)")).size(), 1);
  EXPECT_EQ(group(QStringLiteral("Dupes (system)"))->kind(), GroupKind::dupes);
  EXPECT_TRUE(messagesIn(QStringLiteral("Dupes")).isEmpty());
}

TEST_F(TosserTest, DuplicateGoesToDupesUnscoredAndUnannounced) {
  // A filter that matches everything and adds 5 makes scoring visible: stored messages show 5,
  // while the duplicate stays at 0.
  runTask(store.savedFilters().upsert(SavedFilter(0, QStringLiteral("all"), FilterAll::instance(),
                                                  {ScoreRule(FilterAll::instance(), 5)})));
  establish(true);
  receive(message(QStringLiteral("A"), QStringLiteral("one"), msgid("1")));
  receive(message(QStringLiteral("A"), QStringLiteral("one again"), msgid("1")));
  // The same MSGID in another area is no duplicate, because the area is part of what the dupe
  // index compares. So A and B each store one message, which gives the two stored events below.
  receive(message(QStringLiteral("B"), QStringLiteral("one in B"), msgid("1")));
  EXPECT_EQ(storedEvents(), 2);
  ASSERT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  EXPECT_EQ(messagesIn(QStringLiteral("A"))[0].state().score(), 5);
  ASSERT_EQ(messagesIn(QStringLiteral("B")).size(), 1);
  const QList<MessageSummary> dupes = messagesIn(QStringLiteral("Dupes"));
  ASSERT_EQ(dupes.size(), 1);
  EXPECT_EQ(dupes[0].subject(), QStringLiteral("one again"));
  EXPECT_EQ(dupes[0].state().score(), 0);

  // Without MSGID and Message-ID: stored every time, each time with the warning.
  emitted.clear();
  receive(message(QStringLiteral("A"), QStringLiteral("bare")));
  receive(message(QStringLiteral("A"), QStringLiteral("bare")));
  // One message from before plus the two bare ones. Without an identity there is nothing to
  // compare, so even identical messages are both kept.
  EXPECT_EQ(messagesIn(QStringLiteral("A")).size(), 3);
  EXPECT_EQ(logs(), QStringList(2, "warning no MSGID in \"bare\" (A) — tossed without dedup"));
  // The warning names the area as the message gives it.
  emitted.clear();
  receive(message(QStringLiteral("a"), QStringLiteral("lower")));
  // The area is found regardless of case, so the message joins the three in A, while the warning
  // keeps the "a" it came with.
  EXPECT_EQ(messagesIn(QStringLiteral("A")).size(), 4);
  EXPECT_EQ(logs(), QStringList{"warning no MSGID in \"lower\" (a) — tossed without dedup"});
}

TEST_F(TosserTest, DupeKeyIsRememberedOnlyAfterTheStore) {
  establish(true);
  addGroup(QStringLiteral("A"));
  // Makes the insert of this one subject fail inside SQLite, standing in for a store that breaks
  // halfway through a toss.
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_THROW(receive(message(QStringLiteral("A"), QStringLiteral("boom"), msgid("9"))),
               std::exception);
  // The order matters: were the key remembered before the insert, the retry would be taken for a
  // duplicate and the message would never reach its area.
  EXPECT_FALSE(runTask(store.dupeIndex().everSeen(serverId, msgid("9"))));
  sql("DROP TRIGGER refuse");
  // The same message again, now that the insert works: it must land in A and not in Dupes.
  receive(message(QStringLiteral("A"), QStringLiteral("boom"), msgid("9")));
  EXPECT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  EXPECT_TRUE(messagesIn(QStringLiteral("Dupes")).isEmpty());
}

TEST_F(TosserTest, NntpCrossPostIsStoredInTheNewsgroupThatLacksIt) {
  struct Case {
    const char* name;
    ServerKind kind;
    bool articleNumber;
    bool inNewsgroup;
  };
  // The exception needs both an NNTP server and an article number. With either missing, a known
  // key means a duplicate, even though comp.here holds no copy.
  for (const Case& c :
       {Case{"nntp with article number", ServerKind::nntp, true, true},
        Case{"nntp without article number", ServerKind::nntp, false, false},
        Case{"imap", ServerKind::imap, true, false}, Case{"ftn", ServerKind::ftn, true, false}}) {
    SCOPED_TRACE(c.name);
    const qint64 server = addServer(c.kind);
    const qint64 other = addGroup(QStringLiteral("comp.other"), GroupKind::echo, server);
    addGroup(QStringLiteral("comp.here"), GroupKind::echo, server);
    // For messages known by Message-ID the key has the fixed origin NNTP and the trimmed id.
    const FtnMsgId key(QStringLiteral("NNTP"), QStringLiteral("<x@y>"));
    IncomingMessage::Fields f =
        message(QStringLiteral("comp.here"), QStringLiteral("cross")).fields();
    // The padded id must still match the trimmed key, so the tosser has to trim before it looks
    // the key up.
    f.envelope.nntpMessageId = QStringLiteral(" <x@y> ");
    if (c.articleNumber) f.articleNumber = 42;
    IncomingMessage::Fields held = f;
    held.envelope.nntpMessageId = QStringLiteral("<x@y>");  // stored trimmed
    // Sets up the state a cross-post leaves behind: the article is held in comp.other, and its key
    // is already remembered for comp.here, which lacks it.
    runTask(store.messages().insert(other, IncomingMessage(held), std::nullopt));
    runTask(store.dupeIndex().remember(server, key, QStringLiteral("comp.here")));
    establish(true, server);
    emitted.clear();
    receive(IncomingMessage(f), server);
    EXPECT_EQ(messagesIn(QStringLiteral("comp.here"), server).size(), c.inNewsgroup ? 1 : 0);
    EXPECT_EQ(messagesIn(QStringLiteral("Dupes"), server).size(), c.inNewsgroup ? 0 : 1);
    EXPECT_EQ(storedEvents(), c.inNewsgroup ? 1 : 0);
    // Storing the cross-post must not add a second row for a key that is already there.
    EXPECT_EQ(count("SELECT count(*) FROM dupe_keys WHERE server_id = " + QString::number(server)),
              1);
  }
}

TEST_F(TosserTest, ScoreRulesInOrderWithinTheirScopes) {
  const qint64 a = addGroup(QStringLiteral("A"));
  const qint64 b = addGroup(QStringLiteral("B"));
  const auto subjectHas = [](const char* word) {
    return std::make_shared<FilterCondition>(FilterField::subject, FilterRelation::contains,
                                             StringFilterValue{QString::fromLatin1(word)});
  };
  const auto all = FilterAll::instance();
  // The rules run in list order, and the one flagged true sets the total instead of adding to it:
  // 5, then 2, then 2 + 1 = 3. Plain adding would give 8. The scope limits this filter to group A.
  runTask(store.savedFilters().upsert(
      SavedFilter(0, QStringLiteral("order"), all,
                  {ScoreRule(subjectHas("rank"), 5), ScoreRule(subjectHas("rank"), 2, true),
                   ScoreRule(subjectHas("rank"), 1)},
                  GroupScoreScope{{a}})));
  // Scoped to a server id that differs from this one. If the scope were ignored, the totals would
  // be off by 100.
  runTask(store.savedFilters().upsert(SavedFilter(0, QStringLiteral("other server"), all,
                                                  {ScoreRule(all, 100)},
                                                  ServerScoreScope{serverId + 1000})));
  // Both rules match the same subject and cancel out, 3 - 3 = 0, giving a message that is matched
  // by rules but ends with no score.
  runTask(store.savedFilters().upsert(
      SavedFilter(0, QStringLiteral("zero"), all,
                  {ScoreRule(subjectHas("even"), 3), ScoreRule(subjectHas("even"), -3)},
                  ServerScoreScope{serverId})));
  sql("CREATE TEMP TABLE score_writes (id INTEGER)");
  // An UPDATE OF trigger fires whenever the column is named in the update, even if the value stays
  // the same, so a needless write of 0 would be counted too.
  sql("CREATE TEMP TRIGGER watch_score AFTER UPDATE OF score ON messages "
      "BEGIN INSERT INTO score_writes VALUES (NEW.id); END");
  establish(true);
  receive(message(QStringLiteral("A"), QStringLiteral("rank me"), msgid("1")));
  receive(message(QStringLiteral("B"), QStringLiteral("rank me"), msgid("2")));
  receive(message(QStringLiteral("A"), QStringLiteral("even"), msgid("3")));
  // Matches both filters in scope: 3 from the rank rules plus 0 from the cancelling pair.
  receive(message(QStringLiteral("A"), QStringLiteral("even rank"), msgid("4")));
  const QList<MessageSummary> inA = messagesIn(QStringLiteral("A"));
  QMap<QString, qint64> scores;
  for (const MessageSummary& m : inA) scores.insert(m.subject(), m.state().score());
  EXPECT_EQ(scores.value(QStringLiteral("rank me")), 3);
  EXPECT_EQ(scores.value(QStringLiteral("even")), 0);
  EXPECT_EQ(scores.value(QStringLiteral("even rank")), 3);
  // The subject matches the rank rules, but group B is outside their scope, so the score stays 0.
  EXPECT_EQ(messagesIn(QStringLiteral("B"))[0].state().score(), 0);
  // Only the two non-zero totals were written.
  EXPECT_EQ(count("SELECT count(*) FROM score_writes"), 2);
  Q_UNUSED(b);
}

TEST_F(TosserTest, NetmailForAnotherNodeIsQuarantinedAsNotForUs) {
  // The node has a main address and one aka, both with point number 7; mail to either is its own.
  const qint64 point = addServer(
      ServerKind::ftn, NodeIdentity(FtnAddress(2, 9999, 1, 7), {FtnAddress(21, 1, 100, 7)}));
  const auto netmailTo = [](std::optional<FtnAddress> to, const char* subject) {
    IncomingMessage::Fields f = message(std::nullopt, QString::fromLatin1(subject)).fields();
    f.envelope.to = MessageAddressee(QStringLiteral("Me"), to);
    return IncomingMessage(f);
  };
  // Differs from our address only in the point number, 5 instead of 7, so the comparison has to
  // include the point.
  receive(netmailTo(FtnAddress(2, 9999, 1, 5), "other point"), point);
  receive(netmailTo(FtnAddress(2, 9999, 1, 7), "ours"), point);
  // Without a destination address nothing shows that the mail belongs to another node, so it is
  // kept as ours.
  receive(netmailTo(std::nullopt, "no address"), point);
  receive(netmailTo(FtnAddress(21, 1, 100, 7), "to our aka"), point);
  receive(netmailTo(FtnAddress(21, 1, 100, 8), "next to our aka"), point);
  const QList<MessageSummary> bad = messagesIn(QStringLiteral("BadMail"), point);
  ASSERT_EQ(bad.size(), 2);
  for (const MessageSummary& m : bad) EXPECT_EQ(m.badMailReason(), BadMailReason::notForUs);
  // Ours, the one without an address and the one to the aka. No session was established: the
  // address decides here, not trust.
  EXPECT_EQ(messagesIn(QStringLiteral("Netmail"), point).size(), 3);
  // With no area to name, these lines end after the subject, unlike the echomail quarantine log.
  EXPECT_EQ(logs(), (QStringList{"warning quarantined (notForUs): \"other point\"",
                                 "warning quarantined (notForUs): \"next to our aka\""}));
}

TEST_F(TosserTest, OwnPostIsStoredReadAndUnannounced) {
  establish(true);
  IncomingMessage::Fields f =
      message(QStringLiteral("A"), QStringLiteral("mine"), msgid("1")).fields();
  // Marks a message the user wrote that comes back from the server: it is stored, but already read
  // and with no stored event, so it does not count as new mail.
  f.ownPost = true;
  receive(IncomingMessage(f));
  ASSERT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  EXPECT_TRUE(messagesIn(QStringLiteral("A"))[0].state().isRead());
  EXPECT_EQ(storedEvents(), 0);
}

TEST_F(TosserTest, HeldCopiesAreRemappedInsteadOfTossed) {
  const qint64 server = addServer(ServerKind::imap);
  const qint64 inbox = addGroup(QStringLiteral("INBOX"), GroupKind::echo, server);
  IncomingMessage::Fields held = message(QStringLiteral("INBOX"), QStringLiteral("old")).fields();
  held.envelope.nntpMessageId = QStringLiteral("<held@x>");
  // Inserted straight into the store, past the tosser, so the dupe index knows nothing of it and
  // the cases below depend on the held copy itself.
  runTask(store.messages().insert(inbox, IncomingMessage(held), std::nullopt));
  const qint64 entry = runTask(store.spool().upsert(SpoolEntry(SpoolEntry::Fields{
      .serverId = server, .filename = QStringLiteral("a.pkt"), .receivedAt = clock.now()})));
  establish(true, server);
  struct Case {
    const char* name;
    HeldCopy mode;
    const char* messageId;
    int inboxAfter;
    const char* subjectOfHeld;
    qint64 progress;
  };
  // The cases share one inbox and one spool entry, so their order matters. The first stores
  // nothing and leaves progress at 0; the second adds a message, making two; the last two rewrite
  // the held copy, so the count stays at two.
  for (const Case& c : {Case{"skip without copy", HeldCopy::remapOrSkip, "<new1@x>", 1, "old", 0},
                        Case{"toss without copy", HeldCopy::remapOrToss, "<new2@x>", 2, "old", 1},
                        Case{"skip with copy", HeldCopy::remapOrSkip, "<held@x>", 2, "new", 1},
                        Case{"toss with copy", HeldCopy::remapOrToss, "<held@x>", 2, "newer", 1}}) {
    SCOPED_TRACE(c.name);
    IncomingMessage::Fields f =
        message(QStringLiteral("INBOX"), QString::fromLatin1(c.name)).fields();
    // Only the cases that hit the held copy send a new subject; the others keep the case name and
    // expect the held one to stay "old".
    if (c.subjectOfHeld != std::string_view("old")) f.envelope.subject = c.subjectOfHeld;
    f.envelope.nntpMessageId = QString::fromLatin1(c.messageId);
    // The last argument is the message's index in its spool entry. Index 0 once handled gives a
    // progress of 1.
    handle(SyncMessageReceived{IncomingMessage(f), c.mode, entry, 0}, server);
    const QList<MessageSummary> now = messagesIn(QStringLiteral("INBOX"), server);
    EXPECT_EQ(now.size(), c.inboxAfter);
    bool found = false;
    // Id and subject must match on the same message; the id alone would also be found if the
    // update had been skipped.
    for (const MessageSummary& m : now)
      found |= m.nntpMessageId() == QStringLiteral("<held@x>") &&
               m.subject() == QString::fromLatin1(c.subjectOfHeld);
    EXPECT_TRUE(found);
    EXPECT_EQ(runTask(store.spool().getById(entry))->tossProgress(), c.progress);
  }
}

// Refreshes and renumbered folders touch only held copies, each step with its log line.
TEST_F(TosserTest, RefreshAndRenumberingUpdateHeldCopiesInPlace) {
  const qint64 server = addServer(ServerKind::imap);
  const qint64 inbox = addGroup(QStringLiteral("INBOX"), GroupKind::echo, server);
  IncomingMessage::Fields held = message(QStringLiteral("INBOX"), QStringLiteral("old")).fields();
  held.envelope.nntpMessageId = QStringLiteral("<held@x>");
  // Gives the held copy a server number to lose; by the end of the steps it must be gone.
  held.articleNumber = 5;
  const qint64 heldId =
      runTask(store.messages().insert(inbox, IncomingMessage(held), std::nullopt));
  establish(true, server);
  // A null id leaves the message with neither MSGID nor Message-ID, so there is nothing to find a
  // held copy by.
  const auto refreshed = [](std::optional<QString> area, const char* subject, const char* id) {
    IncomingMessage::Fields f = message(std::move(area), QString::fromLatin1(subject)).fields();
    if (id) f.envelope.nntpMessageId = QString::fromLatin1(id);
    return SyncEvent(SyncMessageRefreshed{IncomingMessage(f)});
  };
  struct Case {
    SyncEvent event;
    QStringList logs;
  };
  const QString renumbered = QStringLiteral(
      ": the server renumbered the folder — held messages are re-matched by identity; those "
      "outside the re-fetched window no longer sync read marks");
  // The steps run in this order on one server within one session. The notice about refreshing
  // INBOX comes with the first refresh that has an identity and is not repeated for "stranger". An
  // area without a local group is passed over silently, even when the id is held elsewhere.
  const Case cases[] = {
      {refreshed(QStringLiteral("INBOX"), "bare", nullptr),
       {"debug refresh: \"bare\" carries no identity — skipped"}},
      {refreshed(QStringLiteral("INBOX"), "new", "<held@x>"),
       {"info refreshing INBOX from the server: held copies are updated in place, nothing is "
        "added or removed"}},
      {refreshed(QStringLiteral("INBOX"), "stranger", "<other@x>"),
       {"debug refresh: \"stranger\" is not held locally — skipped"}},
      {refreshed(QStringLiteral("Elsewhere"), "lost", "<held@x>"), {}},
      {refreshed(std::nullopt, "netmail", "<held@x>"), {}},  // no Netmail group
      {SyncFolderRenumbered{std::nullopt}, {}},
      {SyncFolderRenumbered{QStringLiteral("INBOX")},
       {QStringLiteral("warning INBOX") + renumbered}},
  };
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(step++);
    emitted.clear();
    handle(c.event, server);
    EXPECT_EQ(logs(), c.logs);
  }
  const QList<MessageSummary> now = messagesIn(QStringLiteral("INBOX"), server);
  ASSERT_EQ(now.size(), 1);
  // The same row id shows that the copy was changed in place, not deleted and inserted again, so
  // whatever refers to the message stays valid.
  EXPECT_EQ(now[0].id(), heldId);
  EXPECT_EQ(now[0].subject(), QStringLiteral("new"));
  // The copy went in without being marked secure; the refresh gave it the security of the trusted
  // session.
  EXPECT_EQ(now[0].security(), SessionSecurity::secure);
  EXPECT_FALSE(now[0].articleNumber());
  // Counts the whole table, so a "stranger" or "lost" message stored under any other group would
  // show up here.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  // A Netmail group of the server is renumbered under the name "netmail".
  addGroup(QStringLiteral("Netmail"), GroupKind::netmail, server);
  emitted.clear();
  handle(SyncFolderRenumbered{std::nullopt}, server);
  EXPECT_EQ(logs(), QStringList{QStringLiteral("warning netmail") + renumbered});
}

TEST_F(TosserTest, TossProgressFollowsTheIndexInItsEntry) {
  establish(true);
  const qint64 entry = runTask(store.spool().upsert(SpoolEntry(SpoolEntry::Fields{
      .serverId = serverId, .filename = QStringLiteral("b.pkt"), .receivedAt = clock.now()})));
  // Without an index the tosser cannot tell how far into the entry it is, so progress stays at 0
  // although the message itself is tossed.
  handle(SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("s"), msgid("1")),
                             HeldCopy::ignore, entry, std::nullopt});
  EXPECT_EQ(runTask(store.spool().getById(entry))->tossProgress(), 0);
  // Index 0 is the first message, so one message is done and progress becomes 0 + 1 = 1.
  handle(SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("s"), msgid("2")),
                             HeldCopy::ignore, entry, 0});
  EXPECT_EQ(runTask(store.spool().getById(entry))->tossProgress(), 1);
  handle(SyncSpoolFileDone{entry});
  EXPECT_EQ(runTask(store.spool().getById(entry))->status(), SpoolStatus::tossed);
}

TEST_F(TosserTest, FlagsAreAppliedToNumberedMessagesOnly) {
  const qint64 server = addServer(ServerKind::imap);
  const qint64 inbox = addGroup(QStringLiteral("INBOX"), GroupKind::echo, server);
  // Numbers 1, 2 and 3 and one message without a number, which no flag update can address.
  QList<qint64> ids;
  for (const std::optional<qint64> number : {std::optional<qint64>(1), std::optional<qint64>(2),
                                             std::optional<qint64>(3), std::optional<qint64>()}) {
    IncomingMessage::Fields f = message(QStringLiteral("INBOX"), QStringLiteral("m")).fields();
    f.articleNumber = number;
    ids << runTask(store.messages().insert(inbox, IncomingMessage(f), std::nullopt));
  }
  // Message 2 starts as read so that the server's cleared flags have something to change. It is
  // done before the trigger exists and is therefore not counted.
  runTask(store.messages().markRead({ids[1]}, true));
  sql("CREATE TEMP TABLE read_writes (n INTEGER)");
  sql("CREATE TEMP TRIGGER watch_read AFTER UPDATE OF is_read ON messages "
      "BEGIN INSERT INTO read_writes VALUES (1); END");
  // Number 3 is missing from the map and must stay as it is; number 5 has no local message and
  // must be ignored.
  QMap<qint64, ServerFlags> flags{{1, {true, true}}, {2, {false, false}}, {5, {true, true}}};
  // The lower-case area name must still find INBOX. The final false says that the starred flags
  // are not to be applied.
  handle(SyncFlagsReceived{QStringLiteral("inbox"), flags, false}, server);
  const auto state = [&](int i) { return runTask(store.messages().getSummary(ids[i]))->state(); };
  EXPECT_TRUE(state(0).isRead());
  EXPECT_FALSE(state(0).isStarred());  // starred flags not applied
  EXPECT_FALSE(state(1).isRead());
  EXPECT_FALSE(state(2).isRead());
  EXPECT_FALSE(state(3).isRead());
  // One write sets message 1 to read and one sets message 2 to unread; the others are not touched.
  EXPECT_EQ(count("SELECT count(*) FROM read_writes"), 2);
  handle(SyncFlagsReceived{QStringLiteral("INBOX"), flags, true}, server);
  EXPECT_TRUE(state(0).isStarred());
  EXPECT_EQ(count("SELECT count(*) FROM read_writes"), 2);  // nothing differed any more
}

TEST_F(TosserTest, HooksRunInOrderAndAFailureIsOnlyAWarning) {
  QStringList ran;
  // Set before the first event, because the tosser is given the hooks when that event creates it.
  hooks = {{QStringLiteral("attachments"),
            [&ran](StoredMessage s, SyncEmit) -> QCoro::Task<> {
              ran << QStringLiteral("attachments %1").arg(s.spoolEntryId.value_or(-1));
              throw StateError(QStringLiteral("no file"));
              // Never reached, but it makes the lambda a coroutine, so the error surfaces when the
              // task is awaited and not at the call itself.
              co_return;
            }},
           {QStringLiteral("receipts"), [&ran](StoredMessage s, SyncEmit) -> QCoro::Task<> {
              ran << QStringLiteral("receipts ") + s.message.subject();
              co_return;
            }}};
  addGroup(QStringLiteral("A"));
  establish(true);
  // Entry 12 does not exist in the spool. With no index there is no progress to record, and the
  // number is simply handed on to the hooks.
  handle(SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("s"), msgid("1")),
                             HeldCopy::ignore, 12, std::nullopt});
  receive(message(QStringLiteral("A"), QStringLiteral("dupe"), msgid("1")));
  // Both hooks run for both messages: the first one's error neither stops the second hook nor
  // undoes the store. The duplicate came without a spool entry, hence the -1.
  EXPECT_EQ(ran, (QStringList{"attachments 12", "receipts s", "attachments -1", "receipts dupe"}));
  // The Dupes store has no emit: its hook failure is not logged.
  EXPECT_EQ(logs(), QStringList{"warning stored-message hook attachments failed: no file"});
}

TEST_F(TosserTest, UplinkProductCodeIsWrittenOnlyWhenItChanges) {
  sql("CREATE TEMP TABLE code_writes (code INTEGER)");
  sql("CREATE TEMP TRIGGER watch_code AFTER UPDATE OF uplink_product_code ON servers "
      "BEGIN INSERT INTO code_writes VALUES (NEW.uplink_product_code); END");
  // A code of 0 is not written; the single recorded write below is the one for 0x110.
  handle(SyncUplinkProductSeen{0});
  handle(SyncUplinkProductSeen{0x110});
  // The trigger would also count an update to the same value, so the repeat must be caught before
  // it reaches the database.
  handle(SyncUplinkProductSeen{0x110});
  handle(SyncCompleted{});
  handle(SyncUplinkProductSeen{0x110});  // a new session: read again, already stored
  EXPECT_EQ(count("SELECT count(*) FROM code_writes"), 1);
  EXPECT_EQ(runTask(store.servers().getById(serverId))->uplinkProductCode(), 0x110);
}

TEST_F(TosserTest, RetossFilesOnlySecureMessagesOfEchoAreas) {
  addGroup(QStringLiteral("Search"), GroupKind::filter);
  // Retossing relies on the security kept in the message, not on a live session, which is why this
  // test never establishes one.
  const auto secure = [](std::optional<QString> area, const char* serial) {
    return message(std::move(area), QStringLiteral("r"), msgid(serial))
        .withSecurity(SessionSecurity::secure);
  };
  // The result is the id of the group the message went to. The area did not exist, so retossing
  // also creates areas.
  const std::optional<qint64> filed =
      runTask(t().retossQuarantined(serverId, secure(QStringLiteral("NEW.AREA"), "1")));
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, group(QStringLiteral("NEW.AREA"))->id());
  // The first retoss remembered the key, so the same message now goes to Dupes. That still counts
  // as filed, and the Dupes id is returned.
  const std::optional<qint64> again =
      runTask(t().retossQuarantined(serverId, secure(QStringLiteral("NEW.AREA"), "1")));
  ASSERT_TRUE(group(QStringLiteral("Dupes")));
  EXPECT_EQ(again, group(QStringLiteral("Dupes"))->id());
  // The area exists by now and the MSGID is new, so the lack of secure marking alone causes the
  // refusal.
  EXPECT_FALSE(runTask(t().retossQuarantined(
      serverId, message(QStringLiteral("NEW.AREA"), QStringLiteral("r"), msgid("2")))));
  // The last three are secure but have no echo area to go to: no area at all, a filter group
  // matched regardless of case, and a reserved name. An empty result means the message was not
  // filed.
  EXPECT_FALSE(runTask(t().retossQuarantined(serverId, secure(std::nullopt, "3"))));
  EXPECT_FALSE(runTask(t().retossQuarantined(serverId, secure(QStringLiteral("search"), "4"))));
  EXPECT_FALSE(runTask(t().retossQuarantined(serverId, secure(QStringLiteral("BadMail"), "5"))));
}

}  // namespace
}  // namespace lw::tosser_test
