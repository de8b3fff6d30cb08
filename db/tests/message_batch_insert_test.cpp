// Storing several messages in one transaction: ids in order, the starting user state, the
// full-text rows (written for the batch at once, found as one insert per message finds them), the
// caller's own rows in the same transaction, and all-or-nothing on failure.
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <variant>

#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"

namespace lw {
namespace {

using lw::testing::runTask;

IncomingMessage batchMessage(const QString& subject) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann"));
  f.envelope.subject = subject;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/1"), subject);
  f.body = EncodedText(subject + QStringLiteral(" zebracorn"), subject.toUtf8(),
                       QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

class MessageBatchInsertTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("larkwing.db")};
  DriftMessageRepository repo{db};
  void TearDown() override { runTask(db.worker().close()); }
  qint64 count(const QString& sql) {
    return runTask(db.worker().run([sql](SqlConnection& c) {
             lw::ensureFullTextIndexed(c);
             return c.select(sql, {});
           }))
        .at(0)
        .at(0)
        .toInteger();
  }
};

TEST_F(MessageBatchInsertTest, StoresAllInOrderWithTheirStateAndIndex) {
  const QList<qint64> ids = runTask(repo.insertBatch(
      {{1, batchMessage(QStringLiteral("first")), std::nullopt, 7, true},
       {2, batchMessage(QStringLiteral("second")), BadMailReason::unknownArea, 0, false}},
      [](SqlConnection& c) { c.execute(QStringLiteral("CREATE TABLE alongside (x)"), {}); }));
  ASSERT_EQ(ids.size(), 2);
  EXPECT_LT(ids[0], ids[1]);
  const MessageSummary first = *runTask(repo.getSummary(ids[0]));
  EXPECT_EQ(first.subject(), QStringLiteral("first"));
  EXPECT_EQ(first.groupId(), 1);
  EXPECT_EQ(first.state().score(), 7);
  EXPECT_TRUE(first.state().isRead());
  const MessageSummary second = *runTask(repo.getSummary(ids[1]));
  EXPECT_EQ(second.badMailReason(), BadMailReason::unknownArea);
  EXPECT_FALSE(second.state().isRead());
  EXPECT_EQ(runTask(repo.getBody(ids[1]))->body().text(), QStringLiteral("second zebracorn"));
  EXPECT_EQ(runTask(repo.searchText(QStringLiteral("zebracorn"), std::nullopt, std::nullopt,
                                    std::nullopt, 200))
                .size(),
            2);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM alongside")), 0);
}

TEST_F(MessageBatchInsertTest, AFailureAlongsideRollsEverythingBack) {
  runTask(repo.insert(1, batchMessage(QStringLiteral("kept"))));
  EXPECT_THROW(
      runTask(repo.insertBatch(
          {{1, batchMessage(QStringLiteral("a")), std::nullopt, 0, false},
           {1, batchMessage(QStringLiteral("b")), std::nullopt, 0, false}},
          [](SqlConnection& c) { c.execute(QStringLiteral("SELECT * FROM nowhere"), {}); })),
      std::exception);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM message_bodies")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 1);
  // The failed batch leaves single inserts indexed by the trigger again.
  runTask(repo.insert(1, batchMessage(QStringLiteral("later"))));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 2);
}

// Many rows go in statements of several rows each: every chunk size and remainder, the ids one
// insert after the other gives (above a deleted highest id too), each body with its header.
TEST_F(MessageBatchInsertTest, ManyRowsTakeTheIdsOneByOneWouldGive) {
  runTask(repo.insert(1, batchMessage(QStringLiteral("one"))));
  const qint64 gone = runTask(repo.insert(1, batchMessage(QStringLiteral("two"))));
  runTask(repo.remove({gone}));
  QList<DriftMessageRepository::NewMessage> batch;
  for (int i = 0; i < 173; ++i)
    batch.append({1 + i % 3, batchMessage(QStringLiteral("m%1").arg(i)), std::nullopt, i, false});
  const QList<qint64> ids = runTask(repo.insertBatch(batch));
  ASSERT_EQ(ids.size(), 173);
  for (int i = 0; i < 173; ++i) {
    ASSERT_EQ(ids[i], gone + 1 + i);
    const MessageSummary m = *runTask(repo.getSummary(ids[i]));
    EXPECT_EQ(m.subject(), QStringLiteral("m%1").arg(i));
    EXPECT_EQ(m.groupId(), 1 + i % 3);
    EXPECT_EQ(m.state().score(), i);
    EXPECT_EQ(runTask(repo.getBody(ids[i]))->body().text(), QStringLiteral("m%1 zebracorn").arg(i));
  }
  EXPECT_EQ(runTask(repo.insert(1, batchMessage(QStringLiteral("after")))), ids.last() + 1);
  EXPECT_EQ(count(QStringLiteral("SELECT total FROM group_message_counts WHERE group_id = 2")), 58);
}

// The batch indexes its messages in one statement; what a search finds is what one insert per
// message gives, for texts that take every path of the index text (plain ASCII, ё, lookalike
// Latin letters in Cyrillic words, letters the tokenizer folds otherwise, addresses).
TEST_F(MessageBatchInsertTest, ABatchIsFoundAsOneInsertPerMessageIsFound) {
  struct Text {
    const char16_t* subject;
    const char16_t* body;
  };
  const Text texts[] = {
      {u"Plain subject", u"plain words zebracorn"},
      {u"\u0401\u043b\u043a\u0430", u"\u0451\u043b\u043a\u0430 \u0412\u0441\u0451 zebracorn"},
      {u"\u0440\u0443\u0441ckий", u"m\u0438x\u0435d p\u043eint zebracorn"},
      {u"\u0130stanbul \u037f", u"\u0130STANBUL \u0391\u0392\u0393 zebracorn"},
      {u"", u""},
  };
  QList<DriftMessageRepository::NewMessage> batch;
  for (const Text& t : texts) {
    IncomingMessage::Fields f = batchMessage(QString::fromUtf16(t.subject)).fields();
    f.envelope.from = MessageAddressee(QStringLiteral("\u0410\u043d\u044f"),
                                       FtnAddress::tryParse(QStringLiteral("2:5020/1.7")));
    f.body = EncodedText(QString::fromUtf16(t.body), QByteArray(), QStringLiteral("utf-8"));
    batch.append({1, IncomingMessage(f), std::nullopt, 0, false});
  }
  QTemporaryDir otherDir;
  LarkwingDatabase single(otherDir.filePath("single.db"));
  DriftMessageRepository singleRepo(single);
  for (const auto& m : batch) runTask(singleRepo.insert(m.groupId, m.message));
  const QList<qint64> ids = runTask(repo.insertBatch(batch));
  // And a single insert after the batch is indexed by the trigger again.
  runTask(repo.insert(1, batchMessage(QStringLiteral("afterwards"))));
  runTask(singleRepo.insert(1, batchMessage(QStringLiteral("afterwards"))));
  ASSERT_EQ(ids.size(), qsizetype(std::size(texts)));
  const auto found = [](DriftMessageRepository& r, const QString& query) {
    QList<qint64> out;
    for (const MessageSummary& m :
         runTask(r.searchText(query, std::nullopt, std::nullopt, std::nullopt, 200)))
      out << m.id();
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char16_t* query :
       {u"zebracorn", u"plain", u"\u0435\u043b\u043a\u0430", u"\u0451\u043b", u"\u0432\u0441\u0435",
        u"\u0440\u0443\u0441\u0441\u043a\u0438\u0439", u"mixed", u"point", u"istanbul",
        u"\u03b1\u03b2\u03b3", u"\u0430\u043d\u044f", u"2:5020/1.7", u"afterwards", u"subject"}) {
    const QString q = QString::fromUtf16(query);
    SCOPED_TRACE(q.toStdString());
    EXPECT_EQ(found(repo, q), found(singleRepo, q));
  }
  QList<qint64> withTheWord = ids.mid(0, 4);
  withTheWord << ids.last() + 1;  // "afterwards"
  EXPECT_EQ(found(repo, QStringLiteral("zebracorn")), withTheWord);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")),
            qint64(std::size(texts)) + 1);
  {
    // The worker reads the index file; its integrity is checked where it is written.
    SqlConnection check(db.path());
    lw::setupLarkwingConnection(check);
    lw::attachFullTextIndex(check, db.path());
    check.execute(QStringLiteral(
        "INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)"));
  }
  runTask(single.worker().close());
}

// What the full-text queue holds now (read inside the writes: the index prunes what it has done).
qint64 queuedChanges(SqlConnection& c, std::optional<qint64> messageId = std::nullopt) {
  return c
      .selectOne(QStringLiteral("SELECT count(*) FROM full_text_changes WHERE ?1 IS NULL OR "
                                "message_id = ?1"),
                 {messageId ? SqlValue(*messageId) : SqlValue()})
      ->at(0)
      .toInteger();
}

// Bodies stored with their messages, one by one or in a batch, are indexed with them: nothing is
// queued for the index to do again, and each message has one index row.
TEST_F(MessageBatchInsertTest, BodiesStoredWithTheirMessagesAreIndexedOnceAndNotQueued) {
  qint64 queuedByInserts = -1;
  runTask(db.worker().run([&queuedByInserts](SqlConnection& c) {
    c.transaction([&] {
      const qint64 before = queuedChanges(c);
      DriftMessageRepository::insertRows(c, {1, batchMessage(QStringLiteral("single"))});
      DriftMessageRepository::insertAllRows(
          c, {{1, batchMessage(QStringLiteral("one"))}, {2, batchMessage(QStringLiteral("two"))}});
      queuedByInserts = queuedChanges(c) - before;
    });
  }));
  EXPECT_EQ(queuedByInserts, 0);
  runTask(repo.insert(1, batchMessage(QStringLiteral("alone"))));
  qint64 queuedInBatch = -1;
  runTask(
      repo.insertBatch({{2, batchMessage(QStringLiteral("three"))}},
                       [&queuedInBatch](SqlConnection& c) { queuedInBatch = queuedChanges(c); }));
  EXPECT_EQ(queuedInBatch, 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 5);
  EXPECT_EQ(count(QStringLiteral("SELECT count(DISTINCT rowid) FROM messages_fts WHERE "
                                 "messages_fts MATCH 'zebracorn'")),
            5);
}

// A body stored in a later transaction than its message is queued once, in its own transaction
// (messages stored in that transaction too do not make it theirs), and the indexer finds it.
TEST_F(MessageBatchInsertTest, ALateBodyIsQueuedWithItAndFoundByTheIndexer) {
  auto bare = [this](const char* subject) {
    return runTask(db.worker().run([subject](SqlConnection& c) {
      return c.insert(QStringLiteral("INSERT INTO messages (group_id, from_name, to_name, subject, "
                                     "arrived_at, security) VALUES (1, 'Ann', 'All', ?, 0, "
                                     "'secure')"),
                      {QString::fromLatin1(subject)});
    }));
  };
  const qint64 older = bare("older");
  QList<qint64> queued;
  runTask(db.worker().run([older, &queued](SqlConnection& c) {
    c.transaction([&] {
      const qint64 newer =
          DriftMessageRepository::insertAllRows(c, {{1, batchMessage(QStringLiteral("newer"))}})
              .at(0);
      c.execute(QStringLiteral("INSERT INTO message_bodies (message_id, body_text, body_codec, "
                               "body_raw) VALUES (?, 'quokka', 'utf-8', x'')"),
                {older});
      queueLateBody(c, older);
      queueLateBody(c, newer);
      queued = {queuedChanges(c, older), queuedChanges(c, newer)};
    });
  }));
  EXPECT_EQ(queued, (QList<qint64>{1, 0}));
  // Through the message store: the content of a message stored without a body.
  const qint64 later = bare("later");
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 2);
  runTask(repo.replaceContent(later, batchMessage(QStringLiteral("numbat"))));
  for (const char* word : {"quokka", "numbat"}) {
    const auto hits = runTask(
        repo.searchText(QString::fromLatin1(word), std::nullopt, std::nullopt, std::nullopt, 10));
    ASSERT_EQ(hits.size(), 1) << word;
    EXPECT_EQ(hits.at(0).id(), QString::fromLatin1(word) == u"quokka" ? older : later);
  }
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 3);
}

// The statements run on `c` while `body` runs whose text `wanted` accepts, each as the opcodes
// of its plan.
QStringList tracedPlans(SqlConnection& c, bool (*wanted)(const char* sql),
                        const std::function<void()>& body) {
  struct Trace {
    bool (*wanted)(const char*);
    QStringList statements;
  } trace{wanted, {}};
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* out, void* stmt, void*) {
        auto* t = static_cast<Trace*>(out);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql && t->wanted(sql)) t->statements.append(QString::fromUtf8(sql));
        return 0;
      },
      &trace);
  body();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  QStringList out;
  for (const QString& sql : trace.statements) {
    // Prepared by hand: the statement's parameters stay unbound.
    const QByteArray text = (QStringLiteral("EXPLAIN ") + sql).toUtf8();
    sqlite3_stmt* explain = nullptr;
    if (sqlite3_prepare_v2(c.handle(), text.constData(), int(text.size()), &explain, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(c.handle()));
    QStringList opcodes;
    while (sqlite3_step(explain) == SQLITE_ROW)
      opcodes << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(explain, 1)));
    sqlite3_finalize(explain);
    out << opcodes.join(u' ');
  }
  return out;
}

QList<DriftMessageRepository::NewMessage> fortyMessages() {
  QList<DriftMessageRepository::NewMessage> batch;
  for (int i = 0; i < 40; ++i)
    batch.append(
        {1 + i % 3, batchMessage(QStringLiteral("m%1").arg(i)), std::nullopt, 0, i % 4 == 0});
  return batch;
}

// The batch writes its bodies straight into the table, one row per statement: no statement-level
// trigger work makes SQLite stage the rows in a temporary table first, and no multi-row VALUES
// makes it keep a statement journal of the pages it spills (one statement text for the batch, a
// plan without a temporary table, a trigger program or the rows' co-routine).
TEST_F(MessageBatchInsertTest, TheBatchInsertOfBodiesOpensNoTemporaryTable) {
  const QStringList plans = runTask(db.worker().run([](SqlConnection& c) {
    return tracedPlans(
        c,
        [](const char* sql) {
          return std::strncmp(sql, "INSERT INTO \"message_bodies\"", 28) == 0;
        },
        [&c] {
          c.transaction([&] { DriftMessageRepository::insertAllRows(c, fortyMessages()); });
        });
  }));
  ASSERT_EQ(plans.size(), 40);
  EXPECT_EQ(QSet<QString>(plans.begin(), plans.end()).size(), 1);
  for (const QString& plan : plans) {
    EXPECT_TRUE(plan.contains(u"Insert")) << plan.toStdString();
    EXPECT_FALSE(plan.contains(u"OpenEphemeral")) << plan.toStdString();
  }
  for (const char* opcode : {"Program", "Yield"})
    EXPECT_FALSE(plans.first().contains(QString::fromLatin1(opcode))) << opcode;
}

// A batch writes its messages one row per statement into a table without insert triggers, so
// that SQLite neither stages the rows nor keeps a statement journal of the indexes' pages: one
// statement text for the batch, a plan without a temporary table or a trigger program.
TEST_F(MessageBatchInsertTest, TheBatchWritesMessagesWithOneSingleRowStatement) {
  const QStringList plans = runTask(db.worker().run([](SqlConnection& c) {
    return tracedPlans(
        c, [](const char* sql) { return std::strncmp(sql, "INSERT INTO \"messages\"", 22) == 0; },
        [&c] {
          c.transaction([&] { DriftMessageRepository::insertAllRows(c, fortyMessages()); });
        });
  }));
  ASSERT_EQ(plans.size(), 40);
  EXPECT_EQ(QSet<QString>(plans.begin(), plans.end()).size(), 1);
  EXPECT_TRUE(plans.first().contains(u"Insert")) << plans.first().toStdString();
  for (const char* opcode : {"OpenEphemeral", "Program", "Yield"})
    EXPECT_FALSE(plans.first().contains(QString::fromLatin1(opcode))) << opcode;
}

// Each group's total and unread count follow a batch into several groups, a group counted
// before and groups new to the counts alike, and single inserts; a batch that fails changes no
// count.
TEST_F(MessageBatchInsertTest, ABatchIntoSeveralGroupsAddsToEachGroupsCounts) {
  const auto counts = [this] {
    return runTask(db.worker().run([](SqlConnection& c) {
      QStringList out;
      for (const SqlRow& r : c.select(QStringLiteral(
               "SELECT group_id, total, unread FROM group_message_counts ORDER BY 1")))
        out << QStringLiteral("%1:%2/%3")
                   .arg(r.at(0).toInteger())
                   .arg(r.at(1).toInteger())
                   .arg(r.at(2).toInteger());
      return out;
    }));
  };
  runTask(repo.insert(2, batchMessage(QStringLiteral("before"))));
  runTask(repo.insertBatch(fortyMessages()));
  // Groups 1, 2 and 3 take 14, 13 and 13 of the forty, of which 4, 3 and 3 are read.
  EXPECT_EQ(counts(), (QStringList{"1:14/10", "2:14/11", "3:13/10"}));
  EXPECT_THROW(runTask(repo.insertBatch(
                   fortyMessages(),
                   [](SqlConnection& c) { c.execute(QStringLiteral("SELECT * FROM nowhere")); })),
               std::exception);
  runTask(repo.insert(4, batchMessage(QStringLiteral("after"))));
  EXPECT_EQ(counts(), (QStringList{"1:14/10", "2:14/11", "3:13/10", "4:1/1"}));
}

// A row prepared ahead, its texts made UTF-8 off the worker, stores exactly the bytes, of the same
// types, that a message stored on its own stores, for texts in every column that holds one,
// non-ASCII, astral and empty ones among them.
TEST_F(MessageBatchInsertTest, APreparedRowStoresTheBytesASingleInsertStores) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Вася Пупкин"));
  f.envelope.to = MessageAddressee(QStringLiteral("Ёжик 😀"));
  f.envelope.subject = QStringLiteral("Тема: naïve — 𝄞");
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  f.envelope.nntpMessageId = QStringLiteral("<ид@пример.рф>");
  f.envelope.references = {QStringLiteral("<a@b>"), QStringLiteral("<ё@ж>")};
  f.articleNumber = 7;
  f.body = EncodedText(QStringLiteral("Привет!\n\nЦитата: «ёлка»\n"), QByteArray("\xf0\xd2\xc9"),
                       QStringLiteral("koi8-r"), {QStringLiteral("предупреждение")});
  f.rawHeaderLines = {QStringLiteral("Subject: Тема"), QStringLiteral("X-Empty:")};
  f.rawBytes = QByteArray("Subject: \xd0\xa2\r\n\r\nbody");
  const IncomingMessage message(f);
  const qint64 single = runTask(repo.insert(1, message));
  DriftMessageRepository::PreparedRow prepared =
      DriftMessageRepository::prepareRow({1, message, std::nullopt, 0, false});
  prepared.encodeTexts();
  EXPECT_TRUE(
      std::holds_alternative<SqlValue::Utf8Text>(prepared.header.entry(u"subject")->storage()));
  EXPECT_TRUE(
      std::holds_alternative<SqlValue::Utf8Text>(prepared.body.entry(u"body_text")->storage()));
  const qint64 batched = runTask(db.worker().run([prepared](SqlConnection& c) {
    QList<qint64> ids;
    c.transaction([&] { ids = DriftMessageRepository::insertPreparedRows(c, {prepared}); });
    return ids.value(0);
  }));
  // Every column but the ids, as its type and its bytes.
  const auto columns = [this](qint64 id) {
    return runTask(db.worker().run([id](SqlConnection& c) {
      QStringList out;
      for (const QString& table : {QStringLiteral("messages"), QStringLiteral("message_bodies")}) {
        const QString key =
            table == u"messages" ? QStringLiteral("id") : QStringLiteral("message_id");
        QStringList names;
        c.selectEach(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table},
                     [&names](const SqlRowView& r) { names << QString::fromUtf8(r.utf8(0)); });
        for (const QString& name : std::as_const(names)) {
          if (name == key) continue;
          const QString quoted = u'"' + name + u'"';
          const auto row =
              c.selectOne(QStringLiteral("SELECT typeof(%1), hex(%1) FROM %2 WHERE %3 = ?")
                              .arg(quoted, table, key),
                          {id});
          out << name + u' ' + row->at(0).toText() + u' ' + row->at(1).toText();
        }
      }
      return out;
    }));
  };
  const QStringList want = columns(single);
  EXPECT_GT(want.size(), 20);
  EXPECT_TRUE(want.contains(QStringLiteral("subject text ") +
                            QString::fromLatin1(message.subject().toUtf8().toHex().toUpper())));
  EXPECT_EQ(columns(batched), want);
}

}  // namespace
}  // namespace lw
