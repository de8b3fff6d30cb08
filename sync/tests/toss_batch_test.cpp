// The tosser storing spool messages in batches: the same outcome as one transaction per message
// (groups, dupes, scores, read marks, quarantine, announcements, hooks, toss progress), and a
// batch that fails to store leaves nothing behind.
#include <vector>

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
  // What the server's groups hold, in id order; each group's counts are checked against it.
  QStringList contents(qint64 server) {
    QStringList out;
    for (const Group& g : runTask(store.groups().getByServer(server))) {
      qint64 total = 0, unread = 0;
      for (const MessageSummary& m : runTask(firstValue(store.messages().watchGroup(g.id())))) {
        out << g.name() + u':' + m.subject() + QStringLiteral(" score=") +
                   QString::number(m.state().score()) + (m.state().isRead() ? " read" : "") +
                   (m.badMailReason() ? u' ' + enumName(*m.badMailReason()) : QString());
        ++total;
        if (!m.state().isRead()) ++unread;
      }
      const GroupCounts counts = runTask(firstValue(store.groups().watchCounts(g.id())));
      EXPECT_EQ(counts.total(), total) << g.name().toStdString();
      EXPECT_EQ(counts.unread(), unread) << g.name().toStdString();
    }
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
  // Batches of 1 and 2 keep two batches in the writer's hands most of the time, and the repeat of
  // a1's key lands in the batch after a1's. With an idle batch of 2, where the batches end
  // depends on when the worker finishes each write.
  const std::pair<int, int> sizes[] = {{1, 250}, {2, 250}, {3, 250}, {500, 250}, {500, 2}};
  for (const auto& [size, idle] : sizes) {
    SCOPED_TRACE(QStringLiteral("batch %1, idle batch %2")
                     .arg(QString::number(size), QString::number(idle))
                     .toStdString());
    const qint64 server = size == 3 ? batched : addServer(ServerKind::ftn);
    TosserOptions options{&writer, size};
    options.idleBatchSize = idle;
    Tosser inBatches(ports, hooks, clock, options);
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

// While the writer has written everything handed in (at the start, after a flush, or when it is
// faster than the reading), a batch is handed in at the idle size; while a write is under way,
// only when full. Each batch's progress covers exactly the messages handed in so far.
TEST_F(TossBatchTest, ABatchIsHandedInEarlyOnlyWhileTheWriterHasNothingToWrite) {
  // Writes nothing; records what it is handed and reports each write done at once or never.
  struct RecordingWriter final : TossBatchWriter {
    bool doneAtOnce = false;
    QStringList handedIn;  // "<rows>@<progress>"
    QCoro::Task<TossBatchResult> write(TossBatch batch) override {
      QString progress;
      for (const auto& [entry, count] : std::as_const(batch.progress))
        progress += QString::number(count);
      handedIn << QString::number(batch.rows.size()) + u'@' + progress;
      if (doneAtOnce) batch.outcome->set(TossBatchOutcome::State::stored);
      TossBatchResult result;
      for (qsizetype i = 0; i < batch.rows.size(); ++i) result.ids << i + 1;
      co_return result;
    }
  };
  struct Case {
    const char* what;
    bool fetched;  // a news server's session, else a spool file's messages
    bool doneAtOnce;
    QStringList handedIn;
  };
  // 10 messages, a SyncCheckpoint, 10 more. A spool file's: batches of 4, idle batches of 3, the
  // checkpoint flushes. A news server's session: batches of 100, spool files' idle batches of 8,
  // its own of 3; its checkpoints are held behind the rows, not flushed.
  const Case cases[] = {
      {"writer always busy", false, false, {"3@3", "4@7", "3@10", "3@13", "4@17", "3@20"}},
      {"writer done at once",
       false,
       true,
       {"3@3", "3@6", "3@9", "1@10", "3@13", "3@16", "3@19", "1@20"}},
      {"fetched, writer always busy", true, false, {"3@", "17@"}},
      {"fetched, writer done at once", true, true, {"3@", "3@", "3@", "3@", "3@", "3@", "2@"}},
  };
  const qint64 news = addServer(ServerKind::nntp);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const qint64 server = k.fetched ? news : serverId;
    const std::optional<qint64> file =
        k.fetched ? std::nullopt : std::optional<qint64>(entry(serverId, "one.pkt"));
    RecordingWriter recording;
    recording.doneAtOnce = k.doneAtOnce;
    TosserOptions options{&recording, k.fetched ? 100 : 4};
    options.idleBatchSize = k.fetched ? 8 : 3;
    options.fetchedIdleBatchSize = 3;
    Tosser tosser(ports, {}, clock, options);
    const auto run = [&](SyncEvent e) { runTask(tosser.handle(server, std::move(e), {})); };
    run(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}});
    for (qint64 i = 0; i < 20; ++i) {
      if (i == 10) run(SyncCheckpoint{});
      const QByteArray key = "idle-" + QByteArray::number(i);
      run(SyncMessageReceived{
          message(QStringLiteral("A"), QString::fromLatin1(key), msgid(key.constData())),
          HeldCopy::ignore, file, file ? std::optional<qint64>(i) : std::nullopt});
    }
    run(SyncCompleted{SyncResult{.ok = true}});
    EXPECT_EQ(recording.handedIn, k.handedIn);
  }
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
// Batches are handed to the writer behind the ones still being written. A write that fails, or
// that finds a duplicate before the Dupes group exists, takes the batches handed in after it
// along: nothing of them is stored, no progress passes a message not stored, and the next toss
// files every message once, in the order received.
TEST_F(TossBatchTest, AWriteThatFailsOrNeedsDupesTakesTheBatchesHandedInAfterItAlong) {
  struct Case {
    const char* what;
    int refused;        // the message whose insert fails, or -1
    int seen;           // the message whose key the dupe index holds before the session, or -1
    int repeats;        // the message that repeats message 0's key, or -1
    int failsAt;        // the event that fails: 0-5 the messages, 6 the file's end, 7 the
                        // session's end; -1 none
    qint64 progress;    // the file's toss progress after the session
    const char* dupes;  // what Dupes holds in the end
  };
  // Six messages in batches of two: (m0 m1) (m2 m3) (m4 m5).
  const Case cases[] = {
      {"the first batch fails, the second in flight", 1, -1, -1, 3, 0, ""},
      {"the second batch fails, the third in flight", 2, -1, -1, 5, 2, ""},
      {"the last batch fails at the session's end", 5, -1, -1, 7, 4, ""},
      {"the first batch needs Dupes, the second in flight", -1, 1, -1, -1, 6, "m1"},
      {"the second repeats the first's key, the third in flight", -1, -1, 3, -1, 6, "m3"},
      {"the last repeats the first's key at the session's end", -1, -1, 5, -1, 6, "m5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const qint64 server = addServer(ServerKind::ftn);
    const qint64 file = entry(server, "one.pkt");
    QList<IncomingMessage> messages;
    for (int i = 0; i < 6; ++i) {
      const QString subject = u'm' + QString::number(i);
      const QByteArray serial = QByteArray::number(i == k.repeats ? 0 : i);
      IncomingMessage::Fields f =
          message(QStringLiteral("A"), subject, msgid(serial.constData())).fields();
      f.envelope.to = MessageAddressee(subject);
      messages << IncomingMessage(f);
    }
    if (k.seen >= 0)
      runTask(store.dupeIndex().remember(server, *messages[k.seen].msgId(), QStringLiteral("A")));
    if (k.refused >= 0)
      sql(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject "
                         "= 'm%1' BEGIN SELECT RAISE(ABORT, 'disk full'); END")
              .arg(k.refused));
    QStringList announced;
    const SyncEmit emitEvent = [&announced](const SyncEvent& e) {
      if (const auto* s = std::get_if<SyncMessageStored>(&e)) announced << s->toName;
    };
    Tosser tosser(ports, {}, clock, TosserOptions{&writer, 2});
    // One session from message `first` on; answers the event that failed, or -1.
    const auto session = [&](int first) {
      QList<SyncEvent> events{
          SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}}};
      for (int i = first; i < messages.size(); ++i)
        events << SyncMessageReceived{messages[i], HeldCopy::ignore, file, i};
      events << SyncSpoolFileDone{file} << SyncCompleted{SyncResult{.ok = true}};
      for (qsizetype i = 0; i < events.size(); ++i) {
        try {
          runTask(tosser.handle(server, events[i], emitEvent));
        } catch (const std::exception&) {
          // The session aborts; its end still reaches the tosser.
          if (i + 1 < events.size()) runTask(tosser.handle(server, events.last(), emitEvent));
          return int(first + i - 1);
        }
      }
      return -1;
    };
    EXPECT_EQ(session(0), k.failsAt);
    const std::optional<SpoolEntry> after = runTask(store.spool().getById(file));
    EXPECT_EQ(after->tossProgress(), k.progress);
    EXPECT_EQ(after->status(), k.failsAt < 0 ? SpoolStatus::tossed : SpoolStatus::received);
    const auto byId = [&] {
      return runTask(store.database().worker().run([server](SqlConnection& c) {
        QStringList out;
        for (const auto& row :
             c.select(QStringLiteral("SELECT m.subject FROM messages m JOIN groups g ON g.id = "
                                     "m.group_id WHERE g.server_id = ? ORDER BY m.id"),
                      {SqlValue(server)}))
          out << row.at(0).toText();
        return out;
      }));
    };
    if (k.failsAt >= 0) {
      // Exactly what comes before the progress mark is stored, and only its keys are kept.
      EXPECT_EQ(byId(), QStringList({"m0", "m1", "m2", "m3", "m4", "m5"}).mid(0, k.progress));
      EXPECT_EQ(
          count(QStringLiteral("SELECT count(*) FROM dupe_keys WHERE server_id = %1").arg(server)),
          k.progress);
      sql(QStringLiteral("DROP TRIGGER refuse"));
      EXPECT_EQ(session(int(k.progress)), -1);
      EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 6);
    }
    EXPECT_EQ(byId(), QStringList({"m0", "m1", "m2", "m3", "m4", "m5"}));
    QStringList inDupes;
    for (const MessageSummary& m : messagesIn(QStringLiteral("Dupes"), server))
      inDupes << m.subject();
    EXPECT_EQ(inDupes.join(u' '), QString::fromLatin1(k.dupes));
    QStringList expected{"m0", "m1", "m2", "m3", "m4", "m5"};
    expected.removeAll(QString::fromLatin1(k.dupes));
    EXPECT_EQ(announced, expected);
  }
}

// The writer's side of the chain: a batch that follows another is written only when that one
// was stored.
TEST_F(TossBatchTest, AWriteFollowingOneNotStoredWritesNothing) {
  const qint64 area = addGroup(QStringLiteral("A"));
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  enum class Followed { nothing, stored, failed, withdrawn, neverWritten };
  struct Case {
    const char* what;
    Followed followed;
    bool stored;
  };
  const Case cases[] = {
      {"follows nothing", Followed::nothing, true},
      {"follows a stored batch", Followed::stored, true},
      {"follows a failed batch", Followed::failed, false},
      {"follows a withdrawn batch", Followed::withdrawn, false},
      {"follows a batch never written", Followed::neverWritten, false},
  };
  int serial = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const qint64 file = entry(serverId, "one.pkt");
    const auto batchOf = [&](const char* subject) {
      const QByteArray key = QByteArray::number(++serial);
      TossBatch batch;
      batch.rows << TossRow{
          area,
          message(QStringLiteral("A"), QString::fromLatin1(subject), msgid(key.constData())),
          std::nullopt,
          0,
          false,
          TossedKey{serverId, msgid(key.constData()), QStringLiteral("A")},
          {}};
      batch.progress = {{file, 1}};
      batch.outcome = std::make_shared<TossBatchOutcome>();
      return batch;
    };
    // Every write is handed in before the first one ends.
    std::vector<QCoro::Task<TossBatchResult>> earlier;
    std::shared_ptr<const TossBatchOutcome> follows;
    if (k.followed == Followed::neverWritten) {
      follows = std::make_shared<TossBatchOutcome>();
    } else if (k.followed != Followed::nothing) {
      TossBatch first = batchOf(k.followed == Followed::stored ? "fine" : "boom");
      follows = first.outcome;
      earlier.push_back(writer.write(first));
      if (k.followed == Followed::withdrawn) {
        TossBatch second = batchOf("fine");
        second.follows = follows;
        follows = second.outcome;
        earlier.push_back(writer.write(second));
      }
    }
    TossBatch last = batchOf("last");
    last.follows = follows;
    const FtnMsgId lastKey = last.rows[0].dedupe->msgId;
    const std::shared_ptr<const TossBatchOutcome> outcome = last.outcome;
    QCoro::Task<TossBatchResult> write = writer.write(last);
    for (QCoro::Task<TossBatchResult>& w : earlier) {
      try {
        runTask(std::move(w));
      } catch (const std::exception&) {}
    }
    if (k.stored) {
      EXPECT_EQ(runTask(std::move(write)).ids.size(), 1);
      EXPECT_EQ(outcome->state(), TossBatchOutcome::State::stored);
    } else {
      EXPECT_THROW(runTask(std::move(write)), TossBatchWithdrawnError);
      EXPECT_EQ(outcome->state(), TossBatchOutcome::State::notStored);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages WHERE subject = 'last'")),
              k.stored ? 1 : 0);
    EXPECT_EQ(runTask(store.dupeIndex().isDuplicate(serverId, lastKey, QStringLiteral("A"))),
              k.stored);
    const bool firstStored = k.followed == Followed::stored;
    EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(),
              k.stored || firstStored ? 1 : 0);
    sql("DELETE FROM messages");
  }
}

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

// The program's groups, whose list of a server's groups fails while `failing` is set.
class GroupsFailingTheirList final : public GroupRepository {
 public:
  explicit GroupsFailingTheirList(GroupRepository& inner) : inner(inner) {}
  GroupRepository& inner;
  bool failing = false;

  QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) override {
    return inner.getByName(serverId, std::move(name));
  }
  QCoro::Task<std::optional<Group>> getById(qint64 id) override { return inner.getById(id); }
  QCoro::Task<QList<Group>> getByServer(qint64 serverId) override {
    if (failing) throw StateError(QStringLiteral("disk I/O error"));
    QCoro::Task<QList<Group>> task = inner.getByServer(serverId);
    co_return co_await task;
  }
  EventStream<QList<Group>> watchByServer(qint64 serverId) override {
    return inner.watchByServer(serverId);
  }
  QCoro::Task<> setDescription(qint64 id, QString description) override {
    return inner.setDescription(id, std::move(description));
  }
  QCoro::Task<> markEntered(qint64 id) override { return inner.markEntered(id); }
  QCoro::Task<> markPurged(qint64 id, QDateTime at) override {
    return inner.markPurged(id, std::move(at));
  }
  EventStream<GroupCounts> watchCounts(qint64 groupId) override {
    return inner.watchCounts(groupId);
  }
  QCoro::Task<qint64> upsert(Group group) override { return inner.upsert(std::move(group)); }
  QCoro::Task<> remove(qint64 id) override { return inner.remove(id); }
};

// The session's end cannot hand in what was held back (the look-up of the Dupes group fails):
// the batch still being written is awaited and settled all the same before the session's state
// goes away, so its stored messages are announced and their hooks run.
TEST_F(TossBatchTest, ASessionEndThatCannotHandInItsLastBatchSettlesTheOneBeingWritten) {
  GroupsFailingTheirList groups(store.groups());
  const TosserPorts failing{store.servers(),   groups,       store.messages(), store.savedFilters(),
                            store.dupeIndex(), store.spool()};
  QStringList hookRuns;
  const StoredMessageHooks counting{
      {QStringLiteral("count"), [&hookRuns](StoredMessage s, SyncEmit) -> QCoro::Task<> {
         hookRuns << s.message.subject();
         co_return;
       }}};
  QStringList announced;
  const SyncEmit emitEvent = [&announced](const SyncEvent& e) {
    if (const auto* s = std::get_if<SyncMessageStored>(&e)) announced << s->toName;
  };
  const qint64 file = entry(serverId, "one.pkt");
  Tosser tosser(failing, counting, clock, TosserOptions{&writer, 2});
  runTask(tosser.handle(
      serverId, SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}},
      emitEvent));
  // Two messages without a MSGID fill a batch that needs no look-up; the third has one.
  const QList<IncomingMessage> messages{
      message(QStringLiteral("A"), QStringLiteral("m0")),
      message(QStringLiteral("A"), QStringLiteral("m1")),
      message(QStringLiteral("A"), QStringLiteral("m2"), msgid("2")),
  };
  for (qsizetype i = 0; i < messages.size(); ++i)
    runTask(tosser.handle(serverId, SyncMessageReceived{messages[i], HeldCopy::ignore, file, i},
                          emitEvent));
  groups.failing = true;
  EXPECT_THROW(runTask(tosser.handle(serverId, SyncCompleted{SyncResult{.ok = true}}, emitEvent)),
               StateError);
  EXPECT_EQ(hookRuns, (QStringList{QStringLiteral("m0"), QStringLiteral("m1")}));
  EXPECT_EQ(announced, (QStringList{QStringLiteral("All"), QStringLiteral("All")}));
  QStringList inArea;
  for (const MessageSummary& m : messagesIn(QStringLiteral("A"))) inArea << m.subject();
  inArea.sort();
  EXPECT_EQ(inArea, (QStringList{QStringLiteral("m0"), QStringLiteral("m1")}));
  EXPECT_EQ(runTask(store.spool().getById(file))->tossProgress(), 2);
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

TEST_F(TossBatchTest, AnImapServersMessagesAreBatchedAndEachCheckpointHeldUntilTheyAreStored) {
  // An IMAP session's messages come without a spool file, each followed by a checkpoint.
  const qint64 imap = addServer(ServerKind::imap);
  addGroup(QStringLiteral("A"), GroupKind::echo, imap);
  Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
  const auto run = [&](SyncEvent e) { runTask(tosser.handle(imap, std::move(e), {})); };
  run(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::plain, false, true}});
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  QList<CheckpointData> checkpoints;
  for (const char* subject : {"one", "two", "boom"}) {
    run(SyncMessageReceived{
        message(QStringLiteral("A"), QString::fromLatin1(subject), msgid(subject)),
        HeldCopy::ignore});
    checkpoints.append(CheckpointData(Json{{"after", subject}}));
    run(SyncCheckpoint{checkpoints.last()});
    if (checkpoints.size() == 2) {
      // Held back, not stored yet; the flag pull of the folder stores them first.
      EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
      EXPECT_TRUE(checkpoints[0].held() && checkpoints[1].held());
      run(SyncFlagsReceived{QStringLiteral("A"), {}, true});
      EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
      EXPECT_FALSE(checkpoints[0].held() || checkpoints[1].held());
    }
  }
  EXPECT_TRUE(checkpoints[2].held());
  EXPECT_THROW(run(SyncCompleted{SyncResult{.ok = true}}), std::exception);
  // The batch that failed keeps its checkpoint held: the engine keeps none past "two".
  EXPECT_TRUE(checkpoints[2].held());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM dupe_keys"), 2);
}

// A news or mail server delivers again what a session cut short had stored (the process was
// killed before its checkpoint was saved): the group holds it under the same article number, so
// it is the same message, filed neither again nor in Dupes; the same Message-ID under another
// number is a duplicate. A message and its dupe key are stored in one transaction, one message
// at a time (news) as in batches (mail).
TEST_F(TossBatchTest, AMessageFetchedAgainIsHeldOnceAndItsKeyIsStoredWithIt) {
  const auto article = [](const char* id, qint64 number) {
    IncomingMessage::Fields f =
        message(QStringLiteral("A"), QString::fromLatin1(id), std::nullopt).fields();
    f.envelope.nntpMessageId = QString::fromLatin1(id);
    f.articleNumber = number;
    return IncomingMessage(f);
  };
  const SyncSessionEstablished established{SessionSecurityInfo{AuthMechanism::plain, false, true}};
  for (const ServerKind kind : {ServerKind::nntp, ServerKind::imap}) {
    SCOPED_TRACE(enumName(kind).toStdString());
    const qint64 server = addServer(kind);
    addGroup(QStringLiteral("A"), GroupKind::echo, server);
    Tosser tosser(ports, {}, clock, TosserOptions{&writer, 500});
    const auto run = [&](SyncEvent e) { runTask(tosser.handle(server, std::move(e), {})); };
    run(established);
    run(SyncMessageReceived{article("<1@x>", 1)});
    run(SyncMessageReceived{article("<2@x>", 2)});
    run(SyncCompleted{SyncResult{.ok = false}});
    run(established);
    run(SyncMessageReceived{article("<2@x>", 2)});
    run(SyncMessageReceived{article("<3@x>", 3)});
    run(SyncMessageReceived{article("<1@x>", 7)});
    run(SyncCompleted{SyncResult{.ok = true}});
    EXPECT_EQ(messagesIn(QStringLiteral("A"), server).size(), 3);
    EXPECT_EQ(messagesIn(QStringLiteral("Dupes"), server).size(), 1);

    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON dupe_keys "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    run(established);
    EXPECT_THROW(run(SyncMessageReceived{article("<4@x>", 4)});
                 run(SyncCompleted{SyncResult{.ok = true}}), std::exception);
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(messagesIn(QStringLiteral("A"), server).size(), 3);  // not without its key
  }
}

// A news server's articles in batches are told from duplicates as one by one: a key the dupe
// index holds for the newsgroup is a cross-post when only another group holds the article, in the
// store or earlier in the same batch; then its key stays as it was.
TEST_F(TossBatchTest, ANewsServersArticlesInBatchesTellCrossPostsFromDuplicatesAsOneByOne) {
  // Each article a number of its own: none is the same article fetched again.
  qint64 number = 0;
  const auto article = [&number](const char* group, const char* subject, const char* id,
                                 bool numbered = true) {
    IncomingMessage::Fields f =
        message(QString::fromLatin1(group), QString::fromLatin1(subject)).fields();
    f.envelope.nntpMessageId = QString::fromLatin1(id);
    if (numbered) f.articleNumber = ++number;
    return IncomingMessage(f);
  };
  const auto key = [](const char* id) { return FtnMsgId(QStringLiteral("NNTP"), id); };
  // One session through `tosser` on a new news server: its id, and the messages stored before
  // its end.
  const auto session = [&](Tosser& tosser) {
    const qint64 server = addServer(ServerKind::nntp);
    const qint64 other = addGroup(QStringLiteral("comp.other"), GroupKind::echo, server);
    const qint64 here = addGroup(QStringLiteral("comp.here"), GroupKind::echo, server);
    addGroup(QStringLiteral("comp.b"), GroupKind::echo, server);
    runTask(store.messages().insert(other, article("comp.other", "held", "<held@x>"), {}));
    runTask(store.messages().insert(here, article("comp.here", "here", "<here@x>"), {}));
    for (const auto& [id, group] :
         {std::pair{"<held@x>", "comp.here"}, {"<here@x>", "comp.here"}, {"<fresh@x>", "comp.b"}})
      runTask(store.dupeIndex().remember(server, key(id), QString::fromLatin1(group)));
    const auto run = [&](SyncEvent e) { runTask(tosser.handle(server, std::move(e), {})); };
    run(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::plain, false, true}});
    for (IncomingMessage m :
         {article("comp.here", "cross", "<held@x>"), article("comp.here", "dupe", "<here@x>"),
          article("comp.here", "unnumbered", "<held@x>", false),
          article("comp.other", "fresh", "<fresh@x>"),
          article("comp.b", "fresh cross", "<fresh@x>"),
          article("comp.b", "fresh again", "<fresh@x>")})
      run(SyncMessageReceived{std::move(m), HeldCopy::ignore});
    const qint64 before = count(
        "SELECT count(*) FROM messages WHERE group_id IN (SELECT id FROM "
        "\"groups\" WHERE server_id = " +
        QString::number(server) + ")");
    run(SyncCompleted{SyncResult{.ok = true}});
    return std::pair{server, before};
  };
  Tosser oneByOne(ports, {}, clock);
  const auto [single, singleBefore] = session(oneByOne);
  Tosser inBatches(ports, {}, clock, TosserOptions{&writer, 500});
  const auto [batched, batchedBefore] = session(inBatches);
  EXPECT_EQ(singleBefore, 8);
  EXPECT_EQ(batchedBefore, 2);  // held back until the session's end
  EXPECT_EQ(contents(single), (QStringList{"Dupes:dupe score=0", "Dupes:fresh again score=0",
                                           "Dupes:unnumbered score=0", "comp.b:fresh cross score=0",
                                           "comp.here:cross score=0", "comp.here:here score=0",
                                           "comp.other:fresh score=0", "comp.other:held score=0"}));
  EXPECT_EQ(contents(batched), contents(single));
  const auto keys = [&](qint64 server) {
    return runTask(store.database().worker().run([server](SqlConnection& c) {
      QStringList out;
      for (const SqlRow& r : c.select(QStringLiteral("SELECT area, dupe_key FROM dupe_keys WHERE "
                                                     "server_id = ? ORDER BY area, dupe_key"),
                                      {server}))
        out << r.at(0).toText() + u' ' + r.at(1).toText();
      return out;
    }));
  };
  EXPECT_EQ(keys(batched), keys(single));
  EXPECT_EQ(keys(single).size(), 4);
}

}  // namespace
}  // namespace lw::tosser_test
