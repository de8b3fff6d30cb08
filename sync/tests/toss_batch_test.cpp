// The tosser storing spool messages in batches: the same outcome as one transaction per message
// (groups, dupes, scores, read marks, quarantine, announcements, hooks, toss progress), and a
// batch that fails to store leaves nothing behind.
#include "sync/tests/tosser_fixture.h"
#include "testing/qt_printers.h"

namespace lw::tosser_test {
namespace {

class TossBatchTest : public TosserFixture {
 protected:
  DatabaseTossBatchWriter writer{store.database(), clock};

  qint64 entry(qint64 server, const char* name) {
    SpoolEntry::Fields f;
    f.serverId = server;
    f.filename = QString::fromLatin1(name);
    f.receivedAt = clock.now();
    return runTask(store.spool().upsert(SpoolEntry(f)));
  }
  // One session of spool traffic through `tosser` for `server`; answers what it emitted.
  QStringList session(Tosser& tosser, qint64 server) {
    QStringList seen;
    const SyncEmit emitEvent = [&seen](const SyncEvent& e) {
      if (const auto* s = std::get_if<SyncMessageStored>(&e))
        seen << QStringLiteral("stored ") + QString::number(s->groupId) + QStringLiteral(" to ") +
                    s->toName;
      else if (const auto* l = std::get_if<SyncLog>(&e))
        seen << l->text;
    };
    const auto run = [&](SyncEvent e) { runTask(tosser.handle(server, std::move(e), emitEvent)); };
    const qint64 first = entry(server, "one.pkt");
    const qint64 second = entry(server, "two.pkt");
    IncomingMessage::Fields own =
        message(QStringLiteral("A"), QStringLiteral("own"), msgid("5")).fields();
    own.ownPost = true;
    const QList<IncomingMessage> firstFile{
        message(QStringLiteral("A"), QStringLiteral("a1"), msgid("1")),
        message(QStringLiteral("A"), QStringLiteral("a1 again"), msgid("1")),
        message(QStringLiteral("B"), QStringLiteral("b2"), msgid("2")),
        message(std::nullopt, QStringLiteral("netmail")),
        message(QStringLiteral("dupes"), QStringLiteral("reserved"), msgid("3")),
        IncomingMessage(own),
        message(QStringLiteral("A"), QStringLiteral("no id")),
    };
    run(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}});
    run(SyncUplinkProductSeen{0x0C});
    for (qint64 i = 0; i < firstFile.size(); ++i)
      run(SyncMessageReceived{firstFile[i], HeldCopy::ignore, first, i});
    run(SyncMessageReceived{message(QStringLiteral("B"), QStringLiteral("b2 again"), msgid("2")),
                            HeldCopy::ignore, second, 0});
    run(SyncMessageReceived{message(QStringLiteral("C"), QStringLiteral("c4"), msgid("4")),
                            HeldCopy::ignore, second, 1});
    run(SyncSpoolFileDone{second});
    run(SyncCompleted{SyncResult{.ok = true}});
    seen << QStringLiteral("progress ") +
                QString::number(runTask(store.spool().getById(first))->tossProgress()) + u' ' +
                QString::number(runTask(store.spool().getById(second))->tossProgress());
    return seen;
  }
  // What the server's groups hold, in id order.
  QStringList contents(qint64 server) {
    QStringList out;
    for (const Group& g : runTask(store.groups().getByServer(server)))
      for (const MessageSummary& m : runTask(firstValue(store.messages().watchGroup(g.id()))))
        out << g.name() + u':' + m.subject() + QStringLiteral(" score=") +
                   QString::number(m.state().score()) + (m.state().isRead() ? " read" : "") +
                   (m.badMailReason() ? u' ' + enumName(*m.badMailReason()) : QString());
    out.sort();
    return out;
  }
};

TEST_F(TossBatchTest, BatchesFileExactlyWhatSingleStoresFile) {
  runTask(store.savedFilters().upsert(SavedFilter(
      0, QStringLiteral("all"), FilterAll::instance(),
      {ScoreRule(std::make_shared<FilterCondition>(FilterField::subject, FilterRelation::contains,
                                                   StringFilterValue{QStringLiteral("a1")}),
                 4)})));
  QStringList hookRuns;
  hooks = {{QStringLiteral("count"), [&hookRuns](StoredMessage s, SyncEmit) -> QCoro::Task<> {
              hookRuns << s.message.subject() + u'@' +
                              QString::number(s.spoolEntryId.value_or(0) > 0);
              co_return;
            }}};
  const qint64 single = addServer(ServerKind::ftn);
  const qint64 batched = addServer(ServerKind::ftn);
  Tosser oneByOne(ports, hooks, clock);
  const QStringList singleSeen = session(oneByOne, single);
  const QStringList singleHooks = hookRuns;
  hookRuns.clear();
  for (const int size : {3, 500}) {
    SCOPED_TRACE(size);
    const qint64 server = size == 3 ? batched : addServer(ServerKind::ftn);
    Tosser inBatches(ports, hooks, clock, TosserOptions{&writer, size});
    QStringList seen = session(inBatches, server);
    EXPECT_EQ(contents(server), contents(single));
    // The same log lines in the same order, and the same announcements (a batch announces its
    // messages after its commit, so they come later among the log lines).
    const auto logLines = [](const QStringList& lines) {
      QStringList out;
      for (const QString& l : lines)
        if (!l.startsWith(QStringLiteral("stored "))) out << l;
      return out;
    };
    const auto announced = [](const QStringList& lines) {
      QStringList out;
      for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("stored "))) out << l.section(u' ', 2);
      return out;
    };
    EXPECT_EQ(logLines(seen), logLines(singleSeen));
    EXPECT_EQ(announced(seen), announced(singleSeen));
    EXPECT_EQ(hookRuns, singleHooks);
    hookRuns.clear();
  }
  EXPECT_EQ(singleSeen.last(), QStringLiteral("progress 7 2"));
  EXPECT_EQ(singleSeen.filter(QStringLiteral("stored ")).size(), 5);
}

TEST_F(TossBatchTest, AFailedBatchStoresNothingAndRemembersNothing) {
  const qint64 file = entry(serverId, "one.pkt");
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
  runTask(tosser.handle(
      serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      {}));
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  int i = 0;
  for (const char* subject : {"fine", "boom", "after"})
    runTask(tosser.handle(serverId,
                          SyncMessageReceived{message(QStringLiteral("A"),
                                                      QString::fromLatin1(subject), msgid(subject)),
                                              HeldCopy::ignore, file, i++},
                          {}));
  runTask(tosser.handle(serverId, SyncSpoolFileDone{file}, {}));
  EXPECT_THROW(runTask(tosser.handle(serverId, SyncCheckpoint{}, {})), std::exception);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM dupe_keys"), 0);
  EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 0);
  EXPECT_EQ(runTask(store.spool().getById(file))->status(), SpoolStatus::received);
  // Tossed again after the failure is gone, every message is filed once.
  sql("DROP TRIGGER refuse");
  i = 0;
  for (const char* subject : {"fine", "boom", "after"})
    runTask(tosser.handle(serverId,
                          SyncMessageReceived{message(QStringLiteral("A"),
                                                      QString::fromLatin1(subject), msgid(subject)),
                                              HeldCopy::ignore, file, i++},
                          {}));
  runTask(tosser.handle(serverId, SyncSpoolFileDone{file}, {}));
  runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, {}));
  EXPECT_EQ(runTask(store.spool().getById(file))->status(), SpoolStatus::tossed);
  EXPECT_EQ(messagesIn(QStringLiteral("A")).size(), 3);
  EXPECT_TRUE(messagesIn(QStringLiteral("Dupes")).isEmpty());
  EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 3);
}

// A full batch is written while the next messages are read; its failure surfaces with a later
// event and drops what was held back after it.
TEST_F(TossBatchTest, AFailedWriteInFlightFailsALaterEventAndKeepsNothingAfterIt) {
  const qint64 file = entry(serverId, "one.pkt");
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 1});
  runTask(tosser.handle(
      serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      {}));
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const auto receive = [&](const char* subject, qint64 index) {
    runTask(tosser.handle(serverId,
                          SyncMessageReceived{message(QStringLiteral("A"),
                                                      QString::fromLatin1(subject), msgid(subject)),
                                              HeldCopy::ignore, file, index},
                          {}));
  };
  receive("fine", 0);
  receive("boom", 1);
  EXPECT_THROW(receive("after", 2), std::exception);
  runTask(tosser.handle(serverId, SyncSpoolFileDone{file}, {}));
  runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, {}));
  ASSERT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  EXPECT_EQ(messagesIn(QStringLiteral("A"))[0].subject(), QStringLiteral("fine"));
  EXPECT_EQ(count("SELECT count(*) FROM dupe_keys"), 1);
  EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 1);
}

// A session whose last batch fails at its SyncCompleted still ends: the next session trusts,
// looks up and caches nothing of it.
TEST_F(TossBatchTest, ASessionWhoseLastBatchFailsStillForgetsItsState) {
  const qint64 file = entry(serverId, "one.pkt");
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
  runTask(tosser.handle(
      serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      {}));
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  runTask(tosser.handle(
      serverId,
      SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("boom"), msgid("1")),
                          HeldCopy::ignore, file, 0},
      {}));
  EXPECT_THROW(runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, {})),
               std::exception);
  sql("DROP TRIGGER refuse");
  // The next session never said it was trusted: its echomail is quarantined.
  runTask(tosser.handle(
      serverId,
      SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("later"), msgid("2")),
                          HeldCopy::ignore, file, 0},
      {}));
  runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, {}));
  EXPECT_TRUE(messagesIn(QStringLiteral("A")).isEmpty());
  const QList<MessageSummary> bad = messagesIn(QStringLiteral("BadMail"));
  ASSERT_EQ(bad.size(), 1);
  EXPECT_EQ(bad[0].badMailReason(), BadMailReason::insecureSession);
}

TEST_F(TossBatchTest, ADuplicateFoundWhileWritingCreatesTheDupesGroup) {
  runTask(store.dupeIndex().remember(serverId, msgid("7"), QStringLiteral("A")));
  const qint64 file = entry(serverId, "one.pkt");
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
  QList<SyncEvent> seen;
  const SyncEmit emitEvent = [&seen](const SyncEvent& e) { seen.append(e); };
  runTask(tosser.handle(
      serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      emitEvent));
  runTask(tosser.handle(
      serverId,
      SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("seen"), msgid("7")),
                          HeldCopy::ignore, file, 0},
      emitEvent));
  runTask(tosser.handle(
      serverId,
      SyncMessageReceived{message(QStringLiteral("A"), QStringLiteral("new"), msgid("8")),
                          HeldCopy::ignore, file, 1},
      emitEvent));
  EXPECT_FALSE(group(QStringLiteral("Dupes")));
  runTask(tosser.handle(serverId, SyncSpoolFileDone{file}, emitEvent));
  runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, emitEvent));
  ASSERT_EQ(messagesIn(QStringLiteral("Dupes")).size(), 1);
  EXPECT_EQ(messagesIn(QStringLiteral("Dupes"))[0].subject(), QStringLiteral("seen"));
  ASSERT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  EXPECT_EQ(messagesIn(QStringLiteral("A"))[0].subject(), QStringLiteral("new"));
  int stored = 0;
  for (const SyncEvent& e : seen) stored += std::holds_alternative<SyncMessageStored>(e);
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 2);
}

TEST_F(TossBatchTest, AWriteTakesRowsPreparedAheadOrNotAndMovesAPreparedDuplicateUnscored) {
  const qint64 area = addGroup(QStringLiteral("A"));
  const qint64 dupes = addGroup(QStringLiteral("Dupes"), GroupKind::dupes);
  runTask(store.dupeIndex().remember(serverId, msgid("7"), QStringLiteral("A")));
  struct Case {
    const char* subject;
    const char* serial;
    bool prepared;
  };
  const Case cases[] = {
      {"seen, prepared", "7", true},
      {"new, prepared", "8", true},
      {"new, not prepared", "9", false},
  };
  TossBatch batch;
  batch.dupesGroupId = dupes;
  for (const Case& k : cases) {
    TossRow row{area,
                message(QStringLiteral("A"), QString::fromLatin1(k.subject), msgid(k.serial)),
                std::nullopt,
                5,
                false,
                TossedKey{serverId, msgid(k.serial), QStringLiteral("A")},
                {}};
    if (k.prepared) writer.prepare(row);
    batch.rows << row;
  }
  const TossBatchResult result = runTask(writer.write(batch));
  EXPECT_EQ(result.duplicates, QSet<qsizetype>{0});
  ASSERT_EQ(messagesIn(QStringLiteral("Dupes")).size(), 1);
  EXPECT_EQ(messagesIn(QStringLiteral("Dupes"))[0].subject(), QStringLiteral("seen, prepared"));
  EXPECT_EQ(messagesIn(QStringLiteral("Dupes"))[0].state().score(), 0);
  QStringList inArea;
  for (const MessageSummary& m : messagesIn(QStringLiteral("A"))) {
    inArea << m.subject();
    EXPECT_EQ(m.state().score(), 5);
  }
  inArea.sort();
  EXPECT_EQ(inArea,
            (QStringList{QStringLiteral("new, not prepared"), QStringLiteral("new, prepared")}));
  EXPECT_TRUE(runTask(store.dupeIndex().isDuplicate(serverId, msgid("8"), QStringLiteral("A"))));
  EXPECT_TRUE(runTask(store.dupeIndex().isDuplicate(serverId, msgid("9"), QStringLiteral("A"))));
}

TEST_F(TossBatchTest, ABatchReReadsOnlyTheListsOfTheGroupsItsRowsLandIn) {
  const qint64 a = addGroup(QStringLiteral("A"));
  const qint64 b = addGroup(QStringLiteral("B"));
  const qint64 c = addGroup(QStringLiteral("C"));
  const qint64 dupes = addGroup(QStringLiteral("Dupes"), GroupKind::dupes);
  runTask(store.dupeIndex().remember(serverId, msgid("7"), QStringLiteral("A")));
  const QList<qint64> groups{a, b, c, dupes};
  QList<std::shared_ptr<int>> runs;
  QList<Subscription<QList<MessageSummary>>> subs;
  for (const qint64 group : groups) {
    auto n = std::make_shared<int>(0);
    runs << n;
    subs << store.messages().watchGroup(group).listen([n](const auto&) { ++*n; });
  }
  const auto settle = [&] {
    lw::testing::settleEvents(20);
    runTask(store.database().worker().run([](SqlConnection&) {}));
    lw::testing::settleEvents(20);
  };
  settle();
  // A row that is checked against the dupe index, or (without a serial) one that is not.
  const auto row = [&](qint64 group, const char* area, const char* serial = nullptr) {
    const std::optional<FtnMsgId> id = serial ? std::optional(msgid(serial)) : std::nullopt;
    return TossRow{
        group,
        message(QString::fromLatin1(area), QStringLiteral("s"), id),
        std::nullopt,
        0,
        false,
        id ? std::optional(TossedKey{serverId, *id, QString::fromLatin1(area)}) : std::nullopt,
        {}};
  };
  struct Case {
    const char* what;
    QList<TossRow> rows;
    QList<qint64> rerun;
  };
  const QList<Case> cases{
      {"unchecked rows for A and B", {row(a, "A"), row(b, "B")}, {a, b}},
      {"a duplicate of A goes to Dupes", {row(a, "A", "7")}, {a, dupes}},
  };
  for (const Case& k : cases) {
    QList<int> before;
    for (const auto& n : runs) before << *n;
    TossBatch batch;
    batch.rows = k.rows;
    batch.dupesGroupId = dupes;
    runTask(writer.write(batch));
    settle();
    for (qsizetype i = 0; i < groups.size(); ++i)
      EXPECT_EQ(*runs[i] - before[i], k.rerun.contains(groups[i]) ? 1 : 0)
          << k.what << ": group " << i;
  }
  ASSERT_EQ(messagesIn(QStringLiteral("Dupes")).size(), 1);
  for (auto& sub : subs) sub.cancel();
}

}  // namespace
}  // namespace lw::tosser_test
