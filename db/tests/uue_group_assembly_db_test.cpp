// Assembling a posted file from the messages of a group stored in a real database file.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

#include "core/uue/uue_group_assembly.h"
#include "core/uue/uue_posting.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/await_task.h"

namespace uue_group_assembly_db_test_detail {

using lw::testing::awaitTask;

// Checks that a file split into uuencoded sections is put together again from messages kept in an
// on-disk database. Each test renders random bytes into sections and posts them through a fixture
// that owns a temporary store with two groups. It then assembles from one opened message, which is
// read back from the store and scanned for its first part before the group is searched. The tests
// first leave sections out of reach to check the incomplete outcome, then post what was missing
// and assemble again from the same message.
QString text(const char* t) {
  return QString::fromUtf8(t);
}

// Keeps the low byte of each generator output. The standard fixes the mt19937 sequence, so a given
// seed yields the same file on each run.
QByteArray randomFileBytes(qsizetype size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray out(size, '\0');
  for (char& b : out) b = static_cast<char>(rng());
  return out;
}

// A fixed UTC instant, so the day offsets in the tests don't depend on the clock or the local time
// zone.
const QDateTime kWrittenBase = QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);

class StoredGroup {
 public:
  // The path comes from `_dir`, so `_dir` must stay declared before `_store`. Destruction runs in
  // reverse, so the store is gone before the directory is removed.
  StoredGroup() : _store(std::make_unique<lw::LarkwingDatabase>(_dir.filePath("uue_assembly.db"))) {
    lw::ServerConfig::Fields server;
    server.name = text("Uplink");
    server.host = text("news.example");
    const qint64 serverId = awaitTask(_store.servers().upsert(lw::ServerConfig(server)));
    groupId = awaitTask(
        _store.groups().upsert(lw::Group({.serverId = serverId, .name = text("FIDO.FILES")})));
    otherGroupId =
        awaitTask(_store.groups().upsert(lw::Group({.serverId = serverId, .name = text("OTHER")})));
  }
  // Waits for the close while the store and its directory still exist, since members are destroyed
  // after this body.
  ~StoredGroup() { awaitTask(_store.close()); }

  // A message written `days` after the base, arriving after every earlier one.
  qint64 post(const QString& subject, const QString& body, double days,
              std::optional<qint64> group = std::nullopt) {
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(text("Ann"));
    f.envelope.to = lw::MessageAddressee(text("All"));
    f.envelope.subject = subject;
    // Fractions of a day become whole seconds: 0.5 gives 43200, and -0.4 gives -34560.
    f.envelope.writtenAt =
        lw::NaiveDateTime::fromDateTime(kWrittenBase.addSecs(qint64(days * 86400)));
    // Arrival advances one second per post whatever `days` is, so a message can be written earlier
    // than one that arrived before it.
    f.envelope.arrivedAt = kWrittenBase.addSecs(++_arrivals);
    // The area text is the same for both groups; just the group id given to the insert sets them
    // apart.
    f.area = text("FIDO.FILES");
    f.body = lw::EncodedText(body, body.toUtf8(), text("UTF-8"));
    return awaitTask(_store.messages().insert(group.value_or(groupId), lw::IncomingMessage(f)));
  }

  // Opens the stored message, takes the first run in its body and assembles from there.
  lw::UueAssemblyOutcome assemble(qint64 openId) {
    const std::optional<lw::MessageSummary> summary =
        awaitTask(_store.messages().getSummary(openId));
    const std::optional<lw::MessageBody> body = awaitTask(_store.messages().getBody(openId));
    EXPECT_TRUE(summary && body);
    // The expectation above doesn't stop the function, so this return keeps the empty optionals
    // from being dereferenced.
    if (!summary || !body) return lw::UueAssemblyNotFound{};
    const QList<lw::UuePart> parts = lw::scanUue(lw::UueScanInput{
        summary->subject(), lw::normalizeWireNewlines(body->body().text()), QString()});
    EXPECT_FALSE(parts.isEmpty());
    if (parts.isEmpty()) return lw::UueAssemblyNotFound{};
    const lw::UueAssemblyOutcome outcome = awaitTask(
        lw::assembleUueFromGroup(_store.groups(), _store.messages(), parts.first(), *summary));
    return outcome;
  }

  qint64 groupId = 0;
  qint64 otherGroupId = 0;

 private:
  QTemporaryDir _dir;
  lw::DriftMailStore _store;
  qint64 _arrivals = 0;
};

TEST(UueGroupAssemblyOnDatabase, SectionsFromSeveralMessagesOfTheGroup) {
  const QByteArray bytes = randomFileBytes(30000, 5);
  const QList<lw::UueSection> sections = lw::renderUueSections(bytes, text("near.bin"));
  ASSERT_EQ(sections.size(), 4);
  StoredGroup g;
  g.post(text("chatter"), text("hello"), 0.5);
  g.post(text("near.bin [1/4]"), sections[0].text, 1.1);
  // CRLF line ends in a section that isn't the opened one, so the group search itself has to cope
  // with them.
  QString crlf = sections[2].text;
  crlf.replace(u'\n', text("\r\n"));
  g.post(text("near.bin [3/4]"), crlf, -2);
  // A copy of the last section in another group does not count.
  g.post(text("near.bin [4/4]"), sections[3].text, 1.2, g.otherGroupId);
  const qint64 open = g.post(text("near.bin [2/4]"), sections[1].text, 1.2);
  EXPECT_EQ(g.assemble(open), lw::UueAssemblyOutcome(lw::UueAssemblyIncomplete{
                                  text("3 of 4 sections present, missing [4]")}));

  g.post(text("near.bin [4/4]"), sections[3].text, 3);
  EXPECT_EQ(g.assemble(open),
            lw::UueAssemblyOutcome(lw::UueAssemblyComplete{text("near.bin"), bytes}));
}

// Only messages written within fourteen days of the open one are searched.
TEST(UueGroupAssemblyOnDatabase, SectionsOutsideTheWindowAreNotFound) {
  const QByteArray bytes = randomFileBytes(20000, 7);
  const QList<lw::UueSection> sections = lw::renderUueSections(bytes, text("far.bin"));
  ASSERT_EQ(sections.size(), 3);
  StoredGroup g;
  g.post(text("far.bin [1/3]"), sections[0].text, -15.5);
  g.post(text("far.bin [3/3]"), sections[2].text, 15.5);
  const qint64 open = g.post(text("far.bin [2/3]"), sections[1].text, 0);
  EXPECT_EQ(g.assemble(open), lw::UueAssemblyOutcome(lw::UueAssemblyIncomplete{
                                  text("1 of 3 sections present, missing [1, 3]")}));

  // Just inside the window. (The sections of one posting must also lie within fourteen days of
  // each other, so the first section is posted close by.)
  g.post(text("far.bin [3/3]"), sections[2].text, 13.5);
  EXPECT_EQ(g.assemble(open), lw::UueAssemblyOutcome(lw::UueAssemblyIncomplete{
                                  text("2 of 3 sections present, missing [1]")}));
  // 13.9 days before the last section at 13.5, so the two still fit one posting; at -1 they would
  // be 14.5 days apart.
  g.post(text("far.bin [1/3]"), sections[0].text, -0.4);
  EXPECT_EQ(g.assemble(open),
            lw::UueAssemblyOutcome(lw::UueAssemblyComplete{text("far.bin"), bytes}));
}

}  // namespace uue_group_assembly_db_test_detail
