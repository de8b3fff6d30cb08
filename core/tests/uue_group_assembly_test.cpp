// Assembling a posted file from the stored messages of a group.
#include <gtest/gtest.h>
#include <random>

#include "core/ports/repositories.h"
#include "core/uue/uue_group_assembly.h"
#include "core/uue/uue_posting.h"
#include "testing/await_task.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_message_repository.h"

namespace lw::uue_group_assembly_tests {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

// The same seed gives the same bytes on every platform, because the C++ standard fixes the
// sequence of std::mt19937; each byte is the low eight bits of one draw.
QByteArray randomBytes(qsizetype size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray out(size, '\0');
  for (char& b : out) b = static_cast<char>(rng());
  return out;
}

// A fixed UTC moment, so a day in these tests is exactly 86400 seconds whatever the time zone of
// the machine.
const QDateTime kBase = QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);

// Holds two groups and their messages in fake repositories. Message ids count from 1 in the order
// of post(), and some tests rely on that by writing the id 1 directly.
class Store {
 public:
  Store() {
    groupId = groups.add(Group({.serverId = 7, .name = s("FIDO.FILES")}));
    otherGroupId = groups.add(Group({.serverId = 7, .name = s("OTHER")}));
  }

  // A message written `days` after the base (none: no written date), arriving after all before.
  qint64 post(const QString& subject, const QString& body, std::optional<double> days,
              const QString& split = {}, std::optional<qint64> group = std::nullopt) {
    std::optional<NaiveDateTime> written;
    // Fractions of a day are cut to whole seconds: 1.1 days become 95040 seconds. Without `days`,
    // `written` stays empty and the message is undated.
    if (days) written = NaiveDateTime::fromDateTime(kBase.addSecs(qint64(*days * 86400)));
    std::optional<FtnMessageExtras> extras;
    if (!split.isEmpty()) extras = FtnMessageExtras({.kludges = {{s("SPLIT"), {split}}}});
    // Arrival times are one second apart in the order of the calls, whatever the written dates
    // say. The area stays FIDO.FILES even for the other group, because store() gets the group id
    // separately.
    const IncomingMessage message({
        .envelope = {.from = MessageAddressee(s("Ann")),
                     .to = MessageAddressee(s("All")),
                     .subject = subject,
                     .writtenAt = written,
                     .arrivedAt = kBase.addSecs(++_arrivals)},
        .serverId = 7,
        .area = s("FIDO.FILES"),
        .body = EncodedText(body, body.toUtf8(), s("UTF-8")),
        .extras = extras,
    });
    return messages.store(group.value_or(groupId), message);
  }

  // Dereferences the result unchecked, so the id must belong to a stored message.
  MessageSummary summary(qint64 id) { return *lw::testing::awaitTask(messages.getSummary(id)); }

  // The first part of the message's body, as the tile holding it would pass it.
  UuePart partOf(qint64 id) {
    const MessageSummary m = summary(id);
    const MessageBody body = *lw::testing::awaitTask(messages.getBody(id));
    // Forgets the read made just above, so that bodyReads later shows the reads of the assembly
    // alone.
    messages.bodyReads.clear();
    const QString split =
        body.extras() ? body.extras()->kludge(s("SPLIT")).value_or(QString()) : QString();
    // A body without any part yields a default-constructed UuePart here, not a failure.
    return scanUue(UueScanInput{m.subject(), normalizeWireNewlines(body.body().text()), split})
        .value(0);
  }

  // partOf() has to run before the assembly, since it clears bodyReads; afterwards the list holds
  // what assembleUueFromGroup() read, in order.
  UueAssemblyOutcome assemble(qint64 openId) {
    const UuePart part = partOf(openId);
    return lw::testing::awaitTask(assembleUueFromGroup(groups, messages, part, summary(openId)));
  }

  lw::testing::FakeGroupRepository groups;
  lw::testing::FakeMessageRepository messages;
  qint64 groupId = 0;
  qint64 otherGroupId = 0;

 private:
  qint64 _arrivals = 0;
};

// Returns the outcome type itself, so EXPECT_EQ compares two outcomes and not an outcome with one
// of its alternatives.
UueAssemblyOutcome completeWith(const QString& name, const QByteArray& bytes) {
  return UueAssemblyComplete{name, bytes};
}

// Checks the list of bodies read as well as the outcome, since reading too many messages would
// still give the right file.
TEST(UueGroupAssembly, NearestFirstStoppingOnceComplete) {
  Store store;
  const QByteArray bytes = randomBytes(20000, 5);
  const QList<UueSection> sections = renderUueSections(bytes, s("near.bin"));
  ASSERT_EQ(sections.size(), 3);
  // Written 0.7 days before the open message, so it ranks behind the two sections that are 0.1
  // days away.
  const qint64 far = store.post(s("chatter"), s("hello"), 0.5);
  const qint64 first = store.post(s("near.bin [1/3]"), sections[0].text, 1.1);
  const qint64 undated = store.post(s("no date"), s("text"), std::nullopt);
  QString crlf = sections[2].text;
  // One section is stored with CRLF line ends; the assembled bytes must still match, so the line
  // ends of the other bodies have to be normalized too.
  crlf.replace(u'\n', s("\r\n"));
  const qint64 third = store.post(s("near.bin [3/3]"), crlf, 1.3);
  // The first and third sections both lie 8640 seconds from this message, and the expected order
  // reads the earlier of the two first.
  const qint64 open = store.post(s("near.bin [2/3]"), sections[1].text, 1.2);
  const qint64 outside = store.post(s("near.bin [1/3]"), sections[0].text, 15.3);
  store.post(s("other group"), sections[0].text, 1.2, {}, store.otherGroupId);

  EXPECT_EQ(store.assemble(open), completeWith(s("near.bin"), bytes));
  // The open message first, then by distance; stopped once complete, so the far, undated and
  // outside messages were never read.
  EXPECT_EQ(store.messages.bodyReads, (QList<qint64>{open, first, third}));
  Q_UNUSED(far);
  Q_UNUSED(undated);
  Q_UNUSED(outside);

  // Without the third section nearby the posting is incomplete, and everything in the window is
  // read, the undated message last.
  Store sparse;
  sparse.post(s("near.bin [1/3]"), sections[0].text, 0);
  // Two days from the open message at day 1, so it is read after the first section, which is one
  // day away and has id 1.
  const qint64 a = sparse.post(s("x"), s("x"), 3);
  const qint64 b = sparse.post(s("x"), s("x"), std::nullopt);
  const qint64 sparseOpen = sparse.post(s("near.bin [2/3]"), sections[1].text, 1);
  // 14.5 days after the open message: it would complete the file but lies outside the window.
  sparse.post(s("near.bin [3/3]"), sections[2].text, 15.5);
  EXPECT_EQ(sparse.assemble(sparseOpen),
            UueAssemblyOutcome(UueAssemblyIncomplete{s("2 of 3 sections present, missing [3]")}));
  EXPECT_EQ(sparse.messages.bodyReads, (QList<qint64>{sparseOpen, 1, a, b}));

  // An open message without a written date keeps the arrival order and the whole group.
  Store undatedOpen;
  const qint64 u1 = undatedOpen.post(s("x"), s("x"), -300);
  const qint64 u2 = undatedOpen.post(s("near.bin [3/3]"), sections[2].text, 10);
  const qint64 u3 = undatedOpen.post(s("near.bin [2/3]"), sections[1].text, std::nullopt);
  const qint64 u4 = undatedOpen.post(s("near.bin [1/3]"), sections[0].text, 0);
  undatedOpen.post(s("x"), s("x"), 1);
  // The open message is read in its arrival place, third, and not first. Section 1 in u4 completes
  // the file, so the fifth message stays unread.
  EXPECT_EQ(undatedOpen.assemble(u3), completeWith(s("near.bin"), bytes));
  EXPECT_EQ(undatedOpen.messages.bodyReads, (QList<qint64>{u1, u2, u3, u4}));
}

// Two postings share a file name and a section count but differ in their bytes. Filling the gap in
// the newer one with section 3 of the older would build a wrong file.
TEST(UueGroupAssembly, ThePostingOfTheOpenMessageWins) {
  Store store;
  const QByteArray old = randomBytes(20000, 1);
  const QList<UueSection> a = renderUueSections(old, s("same.zip"));
  const QList<UueSection> b = renderUueSections(randomBytes(20000, 2), s("same.zip"));
  // The old posting is written at days -13.5, -13.4 and -13.3 and gets the ids 1 to 3; the last
  // check opens it through id 1.
  for (int k = 0; k < 3; ++k) store.post(s("same.zip"), a[k].text, -13.5 + k * 0.1);
  const qint64 open = store.post(s("same.zip"), b[0].text, 0);
  store.post(s("same.zip"), b[1].text, 1);
  EXPECT_EQ(store.assemble(open),
            UueAssemblyOutcome(UueAssemblyIncomplete{s("2 of 3 sections present, missing [3]")}));
  // Opened from the old posting, the complete one is returned.
  EXPECT_EQ(store.assemble(1), completeWith(s("same.zip"), old));
}

TEST(UueGroupAssembly, SeveralSectionsInOneMessage) {
  Store store;
  const QByteArray bytes = randomBytes(30000, 9);
  const QList<UueSection> sections = renderUueSections(bytes, s("all.bin"));
  ASSERT_EQ(sections.size(), 4);
  store.post(s("all.bin (3/4)"), sections[2].text, 0.2);
  // This body holds sections 1, 2 and 4, while partOf() passes on just the first of them. The
  // other two must be picked up when the assembly reads the body again.
  const qint64 open =
      store.post(s("all.bin"), sections[0].text + s("\n") + sections[1].text + sections[3].text, 0);
  EXPECT_EQ(store.assemble(open), completeWith(s("all.bin"), bytes));
  EXPECT_EQ(store.messages.bodyReads.size(), 2);
}

// A file cut into messages by the sender's program: data lines only, grouped by the subject.
TEST(UueGroupAssembly, SubjectAndSplitGrouping) {
  // 1357 bytes make 30 full lines of 45 bytes and a last line of 7.
  const QByteArray bytes = randomBytes(45 * 30 + 7, 11);
  const QStringList lines = uueEncode(bytes);
  auto piece = [&](int k) {
    QString text = k == 0 ? s("begin 644 pics.zip\n") : QString();
    text += lines.mid(k * 10, k == 2 ? -1 : 10).join(u'\n') + u'\n';
    return k == 2 ? text + s("end\n") : text;
  };
  Store store;
  const qint64 open = store.post(s("Re: Holiday  pics (1/3)"), piece(0), 0);
  const qint64 two = store.post(s("holiday pics [2/3]"), piece(1), 0.1);
  const qint64 other = store.post(s("other pics (2/3)"), piece(1), 0.05);
  // The right subject but no counter, so its section number is unknown and it cannot join the
  // group.
  const qint64 none = store.post(s("holiday pics"), piece(2), 0.05);
  const qint64 three = store.post(s("HOLIDAY PICS (3/3)"), piece(2), 0.2);
  EXPECT_EQ(store.assemble(open), completeWith(s("pics.zip"), bytes));
  // The two messages at 0.05 days are nearer than `two`, yet their bodies are not read: for a part
  // grouped by subject, the subject already rules them out.
  EXPECT_EQ(store.messages.bodyReads, (QList<qint64>{open, two, three}));
  Q_UNUSED(other);
  Q_UNUSED(none);

  Store split;
  const qint64 s1 = split.post(s("pics"), piece(0), 0, s("pics.zip 1/3"));
  split.post(s("pics"), piece(1), 1, s("pics.zip 2/3"));
  // Same subject, date and section number as the message before; the SPLIT key is what keeps it
  // apart.
  split.post(s("pics"), piece(1), 1, s("other.zip 2/3"));
  split.post(s("pics"), piece(2), 2, s("pics.zip 3/3"));
  EXPECT_EQ(split.partOf(s1).kind, UueGroupKind::split);
  EXPECT_EQ(split.assemble(s1), completeWith(s("pics.zip"), bytes));
}

TEST(UueGroupAssembly, NotFoundAndCorrupt) {
  Store store;
  const QByteArray bytes = randomBytes(9001, 4);
  QList<UueSection> sections = renderUueSections(bytes, s("bad.bin"));
  const qint64 open = store.post(s("bad.bin"), sections[0].text, 0);
  // A group that no longer exists.
  const UuePart part = store.partOf(open);
  MessageSummary::Fields moved = store.summary(open).fields();
  // No group has the id 99. The outcome is "not found", not an exception.
  moved.groupId = 99;
  EXPECT_EQ(lw::testing::awaitTask(
                assembleUueFromGroup(store.groups, store.messages, part, MessageSummary(moved))),
            UueAssemblyOutcome(UueAssemblyNotFound{}));
  // A part of another file is not among the group's messages.
  UuePart stranger = part;
  stranger.key = s("stranger.bin");
  EXPECT_EQ(lw::testing::awaitTask(
                assembleUueFromGroup(store.groups, store.messages, stranger, store.summary(open))),
            UueAssemblyOutcome(UueAssemblyNotFound{}));

  const int sum = uueSumR(bytes);
  // Falsifies the sum of the whole file and nothing else, so both sections are found and the
  // mismatch shows once they are joined.
  sections[1].text.replace(QStringLiteral("%1/9001 entire").arg(sum), s("1/9001 entire"));
  store.post(s("bad.bin"), sections[1].text, 0.1);
  EXPECT_EQ(store.assemble(open), UueAssemblyOutcome(UueAssemblyCorrupt{
                                      QStringLiteral("declared 1/9001, got %1/9001").arg(sum)}));

  // Storage failures reach the caller.
  store.messages.failBody = {open, s("disk gone")};
  // Uses the part scanned earlier, because assemble() would read the failing body in partOf() and
  // throw before the assembly starts.
  EXPECT_THROW(lw::testing::awaitTask(
                   assembleUueFromGroup(store.groups, store.messages, part, store.summary(open))),
               Error);
}

TEST(UueGroupAssembly, RecentPostingInALargeGroup) {
  Store store;
  const QByteArray bytes = randomBytes(12000, 6);
  const QList<UueSection> sections = renderUueSections(bytes, s("late.bin"));
  ASSERT_EQ(sections.size(), 2);
  // The old messages lie 400 to about 700 days back, and those stored later are written earlier,
  // so storage order is no guide to nearness.
  for (int i = 0; i < 29998; ++i) store.post(s("old"), s("old text"), -400 - i * 0.01);
  store.post(s("late.bin [1/2]"), sections[0].text, 0);
  const qint64 open = store.post(s("late.bin [2/2]"), sections[1].text, 0.1);
  store.messages.pageReads = 0;
  EXPECT_EQ(store.assemble(open), completeWith(s("late.bin"), bytes));
  // 60 page reads for 30000 messages come to 500 messages a page, while just two bodies are
  // fetched.
  EXPECT_EQ(store.messages.pageReads, 60);
  EXPECT_EQ(store.messages.bodyReads.size(), 2);
}

}  // namespace lw::uue_group_assembly_tests
