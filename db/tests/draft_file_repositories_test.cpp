// Drafts with their staged files, and message files, over a real database file.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/rows/drafts_row.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::Draft;
using lw::DraftFile;
using lw::DriftAttachmentRepository;
using lw::DriftDraftRepository;
using lw::MessageFile;
using lw::MessageFileDirection;
using lw::MessageFileState;
using lw::SqlConnection;
using lw::SqlRow;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace draft_file_test_detail {

// Each test gets its own directory and so starts with an empty database. The members depend on
// their order: the directory must exist before the database opens in it, and the repositories
// refer to the database.
class DraftFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("drafts_and_files.db")};
  DriftDraftRepository drafts{db};
  DriftAttachmentRepository files{db};

  // Waits for the worker to close before the members go, so the file is no longer in use when the
  // directory is removed.
  void TearDown() override { runTask(db.worker().close()); }

  // Reads the stored values directly, so a test can tell what is in the table from what a
  // repository makes of it.
  QList<SqlRow> query(QString sql) {
    return runTask(db.worker().run([sql](SqlConnection& c) { return c.select(sql); }));
  }
  void exec(QString sql) {
    runTask(db.worker().run([sql](SqlConnection& c) { c.execute(sql); }));
  }
  // Id 0 asks upsert for a new row; any other id must already exist. Server 1 and group 2 are mere
  // numbers, no test here creates them.
  static Draft draft(qint64 id, QList<DraftFile> attachments, QSet<QString> flags = {}) {
    Draft::Fields f;
    f.id = id;
    f.serverId = 1;
    f.groupId = 2;
    f.to = lw::MessageAddressee("Sysop");
    f.subject = "subj";
    f.text = "body";
    f.flags = flags;
    f.attachments = attachments;
    return Draft(f);
  }
  // Id 0 means a new row here too. Without `rel` the file has no stored path.
  static MessageFile file(qint64 id, qint64 messageId, MessageFileState state,
                          std::optional<QString> rel) {
    MessageFile::Fields f;
    f.id = id;
    f.messageId = messageId;
    f.direction = MessageFileDirection::inbound;
    f.wireName = "a.zip";
    f.state = state;
    f.storedRel = rel;
    f.sizeBytes = 5;
    return MessageFile(f);
  }
};

// Draft a is saved with two files and then with three, draft b without files and then with one.
// Flags are stored sorted by character code, capitals first, with their case kept, but come back
// from the watch in capitals: "rrq" is read as "RRQ".
TEST_F(DraftFileTest, SavesReplaceTheFilesWholeAndTheWatchAssemblesThem) {
  const qint64 a = runTask(drafts.upsert(
      draft(0, {{"one.txt", "s/1", 1}, {"two.txt", "s/2", 2}}, {"rrq", "DIR", "CFM"})));
  const qint64 b = runTask(drafts.upsert(draft(0, {})));
  runTask(drafts.upsert(
      draft(a, {{"three.txt", "s/3", 3}, {"four.txt", "s/4", 4}, {"five.txt", "s/5", 5}})));
  EXPECT_EQ(query("SELECT flags FROM drafts WHERE id = " + QString::number(a)).at(0).at(0).toText(),
            "")
      << "a later save without flags clears them";
  runTask(drafts.upsert(draft(b, {{"only.txt", "s/o", 9}}, {"rrq", "DIR", "CFM"})));
  EXPECT_EQ(query("SELECT flags FROM drafts WHERE id = " + QString::number(b)).at(0).at(0).toText(),
            "CFM DIR rrq");
  // Three files of a plus one of b; had the second save added to the first, there would be six.
  EXPECT_EQ(query("SELECT id FROM draft_files").size(), 4);

  QList<QList<Draft>> seen;
  auto sub = drafts.watchAll().listen([&](const QList<Draft>& all) { seen << all; });
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
  ASSERT_EQ(seen[0].size(), 2);
  QStringList names;
  // This is the order in which the files were saved; sorted by name it would be five, four, three.
  for (const DraftFile& f : seen[0][0].attachments()) names << f.wireName();
  EXPECT_EQ(names, QStringList({"three.txt", "four.txt", "five.txt"}));
  EXPECT_EQ(seen[0][1].attachments().size(), 1);
  EXPECT_EQ(seen[0][1].flags(), QSet<QString>({"RRQ", "DIR", "CFM"}));

  runTask(drafts.upsert(draft(b, {})));
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].size(), 2) << "a draft without files is still listed";
  EXPECT_TRUE(seen[1][1].attachments().isEmpty());
  sub.cancel();

  // A draft whose attrs is NULL must read as 1. The earlier watch is cancelled, so a new one reads
  // the changed row.
  exec("UPDATE drafts SET attrs = NULL");
  auto first = lw::firstValue(drafts.watchAll());
  EXPECT_EQ(runTask(std::move(first)).at(0).attrs(), 1);

  // Removing a takes its three files along, and b has had none since its last save. Removing an id
  // that does not exist is no error.
  runTask(drafts.remove(a));
  runTask(drafts.remove(999));
  EXPECT_EQ(query("SELECT id FROM draft_files").size(), 0);
  EXPECT_EQ(query("SELECT id FROM drafts").size(), 1);
}

// Saving under an unknown id must fail and not insert a row with that id.
TEST_F(DraftFileTest, FailedSavesLeaveNothingBehind) {
  try {
    runTask(drafts.upsert(draft(55, {{"x", "s/x", 1}})));
    FAIL();
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot update missing draft 55");
  }
  // A file row that cannot be written rolls the whole save back, the draft row included.
  exec(
      "CREATE TRIGGER refuse_file BEFORE INSERT ON draft_files WHEN NEW.wire_name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger lets "good" pass and refuses "bad", so the draft and any file row already written
  // must both be undone.
  EXPECT_THROW(runTask(drafts.upsert(draft(0, {{"good", "s/g", 1}, {"bad", "s/b", 1}}))),
               lw::SqliteError);
  EXPECT_TRUE(query("SELECT id FROM drafts").isEmpty());
  EXPECT_TRUE(query("SELECT id FROM draft_files").isEmpty());

  // A draft file row without a size is refused, naming the field.
  lw::DraftFilesCompanion row;
  // The row's id is left unset as well, yet the size is the one failure reported.
  row.draftId = 1;
  row.wireName = "w";
  row.storedRel = "s/w";
  try {
    runTask(db.worker().run(
        [&db = db, row](SqlConnection& c) { db.draftFiles().insert(c, row.toChangeSet()); }));
    FAIL();
  } catch (const lw::InvalidDataError& e) {
    ASSERT_EQ(e.failures().size(), 1);
    EXPECT_EQ(e.failures()[0].field, "sizeBytes");
  }
}

// Both drafts stage "rel/a", which appears once in the set. The second draft answers and forwards
// nothing, so it adds no message id.
TEST_F(DraftFileTest, ReferencesAndStagedPaths) {
  Draft::Fields f = draft(0, {{"a", "rel/a", 1}}).fields();
  f.replyTo = 10;
  f.forwardOf = 11;
  runTask(drafts.upsert(Draft(f)));
  runTask(drafts.upsert(draft(0, {{"b", "rel/a", 1}, {"c", "rel/c", 1}})));
  EXPECT_EQ(runTask(drafts.referencedMessageIds()), QSet<qint64>({10, 11}));
  EXPECT_EQ(runTask(drafts.attachmentRels()), QSet<QString>({"rel/a", "rel/c"}));
}

// The third file shows that a path is listed even when the state is missing, while the first,
// without a path, adds nothing to storedRels.
TEST_F(DraftFileTest, MessageFilesRoundTripAndPendingComparesTheStoredWord) {
  const qint64 a = runTask(files.upsert(file(0, 7, MessageFileState::pending, std::nullopt)));
  const qint64 b = runTask(files.upsert(file(0, 7, MessageFileState::present, QString("m/7/b"))));
  runTask(files.upsert(file(0, 8, MessageFileState::missing, QString("m/8/c"))));
  EXPECT_EQ(query("SELECT direction, state FROM message_files WHERE id = " + QString::number(b))
                .at(0)
                .at(1)
                .toText(),
            "present");
  EXPECT_EQ(runTask(files.getById(b))->storedRel(), QString("m/7/b"));
  EXPECT_EQ(runTask(files.listByMessage(7)).size(), 2);
  EXPECT_EQ(runTask(files.storedRels()), QSet<QString>({"m/7/b", "m/8/c"}));

  // An unknown state word reads as pending through getById, but pending() compares the stored
  // text, so it returns a and not b.
  exec("UPDATE message_files SET state = 'odd' WHERE id = " + QString::number(b));
  EXPECT_EQ(runTask(files.getById(b))->state(), MessageFileState::pending);
  const auto waiting = runTask(files.pending());
  ASSERT_EQ(waiting.size(), 1);
  EXPECT_EQ(waiting[0].id(), a);

  try {
    runTask(files.upsert(file(404, 7, MessageFileState::present, std::nullopt)));
    FAIL();
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot update missing message file 404");
  }
  // Looking up a removed id gives an empty result, not an error.
  runTask(files.remove(a));
  EXPECT_FALSE(runTask(files.getById(a)));
}

}  // namespace draft_file_test_detail
