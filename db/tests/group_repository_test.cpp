// Groups: Unicode name lookup, the name-exists error, counters and deletion with dupe keys.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/repositories/drift_group_repository.h"
#include "db/rows/groups_row.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"

using lw::Group;
using lw::GroupKind;
using lw::testing::awaitTask;
using lw::testing::runTask;

namespace group_repository_test_detail {

// An `id` of 0 makes `upsert` insert a new group; any other id asks it to update that row.
Group group(qint64 serverId, QString name, GroupKind kind = GroupKind::echo, qint64 id = 0,
            QString description = {}) {
  Group::Fields f;
  f.id = id;
  f.serverId = serverId;
  f.name = std::move(name);
  f.kind = kind;
  f.description = std::move(description);
  return Group(std::move(f));
}

// The members depend on each other in this order: the database file lies in `dir` and the
// repository uses `db`. Destruction runs in reverse, so the database goes before its directory is
// removed. Each test gets a new fixture and so starts with no groups of its own making.
class GroupRepositoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("groups_repo.db")};
  lw::DriftGroupRepository groups{db};

  // Returns the first column of the first row, read on the worker. The statement must yield a row,
  // as the result is dereferenced directly. NULL becomes the word "NULL", which keeps it apart
  // from an empty string.
  QString text(const QString& sql) {
    return runTask(db.worker().run([sql](lw::SqlConnection& c) {
      const auto v = c.selectOne(sql)->at(0);
      return v.isNull() ? QStringLiteral("NULL") : v.display();
    }));
  }
  void exec(const QString& sql) {
    runTask(db.worker().run([sql](lw::SqlConnection& c) { c.executeScript(sql); }));
  }
  // Only a `StateError` is turned into text; any other exception leaves the helper and fails the
  // test. When the upsert succeeds the group stays stored and the answer is "no error".
  QString failureOf(const Group& g) {
    try {
      awaitTask(groups.upsert(g));
    } catch (const lw::StateError& e) {
      return e.message();
    }
    return "no error";
  }
};

TEST_F(GroupRepositoryTest, GetByNameFoldsEveryLetterWhileTheKeyFoldsOnlyAToZ) {
  const qint64 lower = awaitTask(groups.upsert(group(1, "ru.общий")));
  awaitTask(groups.upsert(group(2, "RU.ОБЩИЙ")));
  for (const char* asked : {"ru.общий", "RU.ОБЩИЙ", "Ru.Общий"}) {
    const auto found = awaitTask(groups.getByName(1, QString::fromUtf8(asked)));
    ASSERT_TRUE(found) << asked;
    EXPECT_EQ(found->id(), lower) << asked;
  }
  EXPECT_EQ(awaitTask(groups.getByName(1, "ru.other")), std::nullopt);
  EXPECT_EQ(awaitTask(groups.getByName(3, "ru.общий")), std::nullopt);
  // Only A to Z clash in the key: the Cyrillic upper-case name is a second group.
  EXPECT_GT(awaitTask(groups.upsert(group(1, "ru.ОБЩИЙ"))), 0);
  // Two groups of server 1 now match under full folding. The first one stored is returned,
  // although the name asked for differs from the second only in the letters "RU".
  EXPECT_EQ(awaitTask(groups.getByName(1, "RU.ОБЩИЙ"))->id(), lower);
}

TEST_F(GroupRepositoryTest, UpsertErrorsAndTheKeptColumns) {
  const qint64 id = awaitTask(groups.upsert(group(1, "fido.test", GroupKind::echo, 0, "learned")));
  // The ASCII letters fold in the unique key, so "FIDO.test" clashes with "fido.test". The message
  // quotes the name as it was given, not as it is stored. The same name on server 2 is accepted
  // below because the key includes the server.
  EXPECT_EQ(failureOf(group(1, "FIDO.test")),
            "Group \"FIDO.test\" already exists on server 1 (UNIQUE constraint failed: "
            "groups.server_id, groups.name)");
  EXPECT_EQ(failureOf(group(1, "x", GroupKind::echo, 77)), "Cannot update missing group 77");
  EXPECT_GT(awaitTask(groups.upsert(group(2, "fido.test"))), 0);

  // The message belongs to group 9, not to the group under test, yet `markEntered` records its id,
  // 1, as the mark expected below. The mark is therefore taken from the whole messages table and
  // not from the group's own messages.
  exec(
      "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security) "
      "VALUES (9, 'a', 'b', 's', 0, 'none')");
  awaitTask(groups.markEntered(id));
  // An update returns the id it was given and writes the new name, but keeps the stored
  // description: "learned" survives "ignored". `setDescription` below is the call that does
  // replace it.
  EXPECT_EQ(awaitTask(groups.upsert(group(1, "fido.test2", GroupKind::echo, id, "ignored"))), id);
  EXPECT_EQ(text(QString("SELECT description || '|' || last_entered_msg_id || '|' || name FROM "
                         "groups WHERE id = %1")
                     .arg(id)),
            "learned|1|fido.test2");
  awaitTask(groups.setDescription(id, "new"));
  awaitTask(groups.markPurged(id, QDateTime::fromMSecsSinceEpoch(5000)));
  // Unlike `upsert`, setting the description of a group that does not exist raises no error.
  awaitTask(groups.setDescription(999, "none"));
  EXPECT_EQ(
      text(QString("SELECT description || '|' || purged_at FROM groups WHERE id = %1").arg(id)),
      "new|5000");
}

TEST_F(GroupRepositoryTest, EveryFieldReachesItsOwnColumnOnInsertAndUpdate) {
  // The numbers differ from one another (3, 8, 10, 200, 2), as do the two descriptions, so a value
  // bound to the wrong column shows up in the comparison.
  Group::Fields f = group(3, "full.area", GroupKind::filter, 0, "told").fields();
  f.subscribed = false;
  f.visible = false;
  f.filterId = 8;
  f.keepDaysOverride = 10;
  f.keepCountOverride = 200;
  f.purgeRead = true;
  f.purgedAt = QDateTime::fromMSecsSinceEpoch(7000);
  f.notifyOverride = false;
  f.charsetOverride = QString("CP437");
  f.templateIdOverride = 2;
  f.descriptionOverride = QString("mine");
  lw::GroupRow expected;
  expected.serverId = 3;
  expected.name = "full.area";
  expected.description = "told";
  expected.kind = GroupKind::filter;
  expected.subscribed = false;
  expected.visible = false;
  expected.filterId = 8;
  expected.keepDaysOverride = 10;
  expected.keepCountOverride = 200;
  expected.purgeRead = true;
  expected.purgedAt = 7000;
  expected.notifyOverride = false;
  expected.charsetOverride = QString("CP437");
  expected.templateIdOverride = 2;
  expected.descriptionOverride = QString("mine");
  // Reads the row back whole, so the comparison also covers columns the test never sets, such as
  // the entered mark after the insert.
  const auto stored = [this](qint64 id) {
    return runTask(db.worker().run([id](lw::SqlConnection& c) {
      return lw::GroupRow::fromRow(*c.selectOne("SELECT * FROM groups WHERE id = ?", {id}));
    }));
  };

  expected.id = awaitTask(groups.upsert(Group(f)));
  EXPECT_EQ(stored(expected.id), expected);

  // An update over a group of other values writes every field but the learned description and
  // the entered mark.
  Group::Fields base = group(4, "base", GroupKind::echo, 0, "learned").fields();
  // Both flags start out true so that the update to false is visible; left at false, a column the
  // update skipped would pass unnoticed.
  base.subscribed = base.visible = true;
  const qint64 other = awaitTask(groups.upsert(Group(base)));
  awaitTask(groups.markEntered(other));
  // Giving the same fields an id turns the next upsert into an update. The name has to change as
  // well, since the first group already holds "full.area" on server 3 and the unique key would
  // refuse it.
  f.id = other;
  f.name = "full.area2";
  awaitTask(groups.upsert(Group(f)));
  expected.id = other;
  expected.name = "full.area2";
  expected.description = "learned";
  // No message is stored in this test, so `markEntered` recorded 0, and the update must leave that
  // value in place.
  expected.lastEnteredMsgId = 0;
  EXPECT_EQ(stored(other), expected);
}

TEST_F(GroupRepositoryTest, CountsFollowMessagesDraftsAndTheEnteredMark) {
  const qint64 id = awaitTask(groups.upsert(group(1, "area")));
  QList<QList<qint64>> seen;
  std::optional<QDateTime> last;
  auto sub = groups.watchCounts(id).listen([&](const lw::GroupCounts& c) {
    seen << QList<qint64>{c.total(), c.unread(), c.unsent(), c.fresh()};
    last = c.lastMessage();
  });
  // The first event must have arrived before `seen.last()` is read, since the list is empty until
  // then.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen.last(), QList<qint64>({0, 0, 0, 0}));
  EXPECT_EQ(last, std::nullopt);

  // One unread message, one read message and one draft give total 2, unread 1, unsent 1. The group
  // has no entered mark yet, so the unread message also counts as fresh. The single `arg` call
  // fills every %1.
  exec(QString("INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
               "is_read) VALUES (%1, 'a', 'b', 's', 1000, 'none', 0), (%1, 'a', 'b', 's', 3000, "
               "'none', 1); INSERT INTO drafts (server_id, group_id, to_name, subject, body) "
               "VALUES (1, %1, 't', 's', 'b')")
           .arg(id));
  // The two messages counted as the message store counts what it stores.
  runTask(db.worker().run([id](lw::SqlConnection& c) {
    // The second argument mirrors `is_read` of the two rows inserted above: false for the unread
    // one, true for the read one. The tally has to be written before the notification, or the
    // watcher would read the old counters.
    lw::GroupCountsTally counts;
    counts.add(id, false);
    counts.add(id, true);
    counts.write(c);
  }));
  db.worker().notifyUpdates({lw::TableUpdate{lw::messagesTable()}});
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.last() == QList<qint64>({2, 1, 1, 1}); }));
  // The last message time comes from the latest arrival, 3000, even though that message is already
  // read.
  EXPECT_EQ(last, QDateTime::fromMSecsSinceEpoch(3000));

  // The mark moves to message 2, the newest, so fresh drops from 1 to 0 while unread stays at 1.
  // The test sends no notification of its own here.
  awaitTask(groups.markEntered(id));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.last() == QList<qint64>({2, 1, 1, 0}); }));

  // Unread messages after the entered mark are new; the one before it is not.
  exec(QString("INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
               "is_read) VALUES (%1, 'a', 'b', 's', 4000, 'none', 0)")
           .arg(id));
  runTask(db.worker().run([id](lw::SqlConnection& c) {
    lw::GroupCountsTally counts;
    counts.add(id, false);
    counts.write(c);
  }));
  db.worker().notifyUpdates({lw::TableUpdate{lw::messagesTable()}});
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.last() == QList<qint64>({3, 2, 1, 1}); }));
  sub.cancel();
}

// Group 1's keys are stored under its lower-cased name, "su.test". Of its three, "2:5020/1.5 01"
// has the server's primary address and moves to the empty area with its time 7; "2:5020/2 02" has
// an aka but is already there, so the older time 1 stays; "1:1/1 aa" has a foreign origin and
// goes. Among the wildcard keys of the empty area, "1:1/2 bb" stays, as message 3 in another echo
// group carries it, while "1:1/1 aa" goes although message 4 in the dupes group does.
TEST_F(GroupRepositoryTest, DeletingAnEchoGroupKeepsOwnOriginKeysUnderTheEmptyArea) {
  exec(R"(
    INSERT INTO servers (id, name, kind, host, identity_json)
      VALUES (1, 'u', 'ftn', 'h', '{"primary":"2:5020/1.5","akas":["2:5020/2"]}');
    INSERT INTO groups (id, server_id, name, kind) VALUES (1, 1, 'SU.Test', 'echo'),
      (2, 1, 'other', 'echo'), (3, 1, 'dupes', 'dupes');
    INSERT INTO messages (id, group_id, from_name, to_name, subject, arrived_at, security, msgid_origin, msgid_serial)
      VALUES (1, 1, 'a', 'b', 's', 0, 'none', '1:1/1', 'aa'), (2, 1, 'a', 'b', 's', 0, 'none', '1:1/2', 'bb'),
             (3, 2, 'a', 'b', 's', 0, 'none', '1:1/2', 'bb'), (4, 3, 'a', 'b', 's', 0, 'none', '1:1/1', 'aa');
    INSERT INTO message_bodies (message_id, body_text, body_codec, body_raw) VALUES (1, 't', 'c', x'');
    INSERT INTO drafts (id, server_id, group_id, to_name, subject, body) VALUES (1, 1, 1, 't', 's', 'b');
    INSERT INTO draft_files (draft_id, wire_name, stored_rel, size_bytes) VALUES (1, 'w', 'r', 1);
    INSERT INTO dupe_keys (server_id, area, dupe_key, created_at, legacy_wildcard) VALUES
      (1, 'su.test', '2:5020/1.5 01', 7, 0), (1, 'su.test', '2:5020/2 02', 8, 0),
      (1, 'su.test', '1:1/1 aa', 9, 0), (1, '', '2:5020/2 02', 1, 0),
      (1, '', '1:1/1 aa', 2, 1), (1, '', '1:1/2 bb', 3, 1), (1, 'other', '1:1/2 bb', 4, 0);
  )");
  awaitTask(groups.remove(1));
  EXPECT_EQ(
      text(
          "SELECT group_concat(area || '=' || dupe_key || '@' || IFNULL(created_at, '-'), '; ') FROM "
          "(SELECT * FROM dupe_keys ORDER BY area, dupe_key)"),
      "=1:1/2 bb@3; =2:5020/1.5 01@7; =2:5020/2 02@1; other=1:1/2 bb@4");
  EXPECT_EQ(text("SELECT COUNT(*) FROM messages WHERE group_id = 1"), "0");
  // The four counts are joined as text: no bodies, drafts or draft files remain, and two groups
  // do, hence "0002".
  EXPECT_EQ(text("SELECT COUNT(*) FROM message_bodies") + text("SELECT COUNT(*) FROM drafts") +
                text("SELECT COUNT(*) FROM draft_files") + text("SELECT COUNT(*) FROM groups"),
            "0002");
}

// An echo group with an empty name has the shared empty area as its own, so removing it must not
// clear or move that area's keys. A netmail group leaves its keys as well, and removing id 3,
// which does not exist, is no error.
TEST_F(GroupRepositoryTest, DeletingOtherGroupsTouchesNoDupeKey) {
  exec(R"(
    INSERT INTO groups (id, server_id, name, kind) VALUES (1, 1, '', 'echo'), (2, 1, 'net', 'netmail');
    INSERT INTO dupe_keys (server_id, area, dupe_key) VALUES (1, '', 'k'), (1, 'net', 'k');
  )");
  awaitTask(groups.remove(1));
  awaitTask(groups.remove(2));
  awaitTask(groups.remove(3));
  EXPECT_EQ(text("SELECT COUNT(*) FROM dupe_keys"), "2");
  EXPECT_EQ(text("SELECT COUNT(*) FROM groups"), "0");
}

}  // namespace group_repository_test_detail
