// The steps after the tosser: retention (purge period, overrides, the special groups, emptying),
// the spool janitor (48 hours, the transport's own dot files), the attachment janitor and the
// address-book collector.
#include <QDir>
#include <QFile>

#include "sync/maintenance_steps.h"
#include "sync/tests/tosser_fixture.h"
#include "testing/qt_printers.h"

namespace lw::tosser_test {
namespace {

using namespace std::chrono_literals;

// The purge and janitor cases set up rows and back-dated files against a settable clock, hand a
// step the completion of a session, and check what remains in the database and on disk and which
// events the step emitted. MaintenanceTest carries the helpers for these. A successful completion
// starts the cleaning; a failed one must leave things as they are. The retention rules are also
// checked on their own, without a session, and the address collector runs on an in-memory book and
// reacts to received messages instead of completions.
QString stats(const PurgeStats& s) {
  return QString::number(s.purged()) + u'/' + QString::number(s.unread());
}

const SyncEvent sessionOk = SyncCompleted{SyncResult{.ok = true}};

class MaintenanceTest : public TosserFixture {
 protected:
  RetentionPurger purger(int period) {
    return RetentionPurger(
        store.servers(), store.groups(), store.messages(), store.drafts(), store.dupeIndex(),
        [period] { return period; }, clock);
  }
  // Starts from the stored fields so that the server's other settings survive the upsert.
  void setKeepDays(std::optional<int> days) {
    ServerConfig::Fields f = runTask(store.servers().getById(serverId))->fields();
    f.keepDays = days;
    runTask(store.servers().upsert(ServerConfig(f)));
  }
  // The arrival time is counted back from the test clock, so the age is right even after a test
  // has advanced that clock. Messages made here are unread, which the unread counts below rely on.
  qint64 oldMessage(qint64 groupId, std::chrono::hours age, const char* subject = "old") {
    IncomingMessage::Fields f = message(std::nullopt, QString::fromLatin1(subject)).fields();
    f.envelope.arrivedAt = clock.now().addSecs(-std::chrono::seconds(age).count());
    return runTask(store.messages().insert(groupId, IncomingMessage(f), std::nullopt));
  }
  qint64 countIn(qint64 groupId) {
    return count("SELECT count(*) FROM messages WHERE group_id = " + QString::number(groupId));
  }
  // A failed ASSERT leaves this helper alone; the calling test goes on, with the failure recorded.
  void touch(const QString& path, std::chrono::hours age) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // Data still in the buffer would be written later, at close, and bring the modification time
    // back to the present.
    file.flush();
    ASSERT_TRUE(file.setFileTime(clock.now().addSecs(-std::chrono::seconds(age).count()),
                                 QFileDevice::FileModificationTime));
  }
};

TEST_F(MaintenanceTest, PurgePeriodDecidesWhichGroupsArePurged) {
  setKeepDays(30);
  // The period is in hours. purgedAgo is how long ago the group was last purged, or empty if it
  // never was.
  struct Case {
    int period;
    std::optional<std::chrono::hours> purgedAgo;
    bool purged;
  };
  // The boundary counts as due: with a period of 12, a purge 11 hours ago holds the next one off
  // and one 12 hours ago does not. A group never purged is due, 0 makes it due at every session,
  // and -1 turns purging off.
  const Case cases[] = {{12, 11h, false},
                        {12, 12h, true},
                        {12, std::nullopt, true},
                        {0, 1h, true},
                        {-1, std::nullopt, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    // A new group for each case, so no purge date is carried over from the one before.
    const qint64 gid = addGroup(QStringLiteral("AREA") + QString::number(n++));
    // Against the 30 days kept, the message of 40 days must go and the one of a single day must
    // stay, so a purged group drops from 2 to 1.
    oldMessage(gid, 40 * 24h);
    oldMessage(gid, 24h, "fresh");
    if (c.purgedAgo)
      runTask(store.groups().markPurged(
          gid, clock.now().addSecs(-std::chrono::seconds(*c.purgedAgo).count())));
    // The list belongs to the fixture and would otherwise still hold the previous case's purge
    // event.
    emitted.clear();
    RetentionPurger p = purger(c.period);
    runTask(p.handle(serverId, sessionOk, [this](const SyncEvent& e) { emitted.append(e); }));
    EXPECT_EQ(countIn(gid), c.purged ? 1 : 2);
    const auto* purged = emitted.isEmpty() ? nullptr : std::get_if<SyncPurged>(&emitted.last());
    EXPECT_EQ(purged != nullptr, c.purged);
    if (purged) {
      EXPECT_EQ(purged->purged, 1);
      // The message removed was never read, so it counts in both totals.
      EXPECT_EQ(purged->unreadPurged, 1);
      EXPECT_EQ(RetentionPurger::describe(purged->group, PurgeStats(1, 1)),
                purged->group + QStringLiteral(": purged 1 message(s) (1 unread)"));
    }
    // A failed session purges nothing.
    runTask(store.groups().markPurged(gid, clock.now().addSecs(-100 * 3600)));
    oldMessage(gid, 40 * 24h);
    // The last purge was put 100 hours back, so a period of 12 has long run out and only the
    // failed result holds the purge off. Each count rises by the message just added: from 1 to 2,
    // or from 2 to 3.
    runTask(p.handle(serverId, SyncCompleted{SyncResult{.ok = false}}, {}));
    EXPECT_EQ(countIn(gid), c.purged ? 2 : 3);
    // Leave the group empty for the next case.
    sql("DELETE FROM messages WHERE group_id = " + QString::number(gid));
  }
  EXPECT_EQ(RetentionPurger::describe(QStringLiteral("A"), PurgeStats(2, 0)),
            QStringLiteral("A: purged 2 message(s)"));
}

TEST_F(MaintenanceTest, DupeIndexIsPrunedAfterEverySuccessfulSessionEvenWithPurgingOff) {
  runTask(store.dupeIndex().remember(serverId, msgid("old"), QStringLiteral("A")));
  // The first key is 366 days old when the purger runs, the second brand new, so pruning must tell
  // them apart by age.
  clock.advance(std::chrono::hours(366 * 24));
  runTask(store.dupeIndex().remember(serverId, msgid("new"), QStringLiteral("A")));
  // With -1 no group is purged, which leaves the pruning as the one thing to be logged.
  RetentionPurger p = purger(-1);
  runTask(p.handle(serverId, sessionOk, [this](const SyncEvent& e) { emitted.append(e); }));
  EXPECT_FALSE(runTask(store.dupeIndex().everSeen(serverId, msgid("old"))));
  EXPECT_TRUE(runTask(store.dupeIndex().everSeen(serverId, msgid("new"))));
  EXPECT_EQ(logs(), QStringList{"debug dupe index: pruned 1 key(s)"});
}

TEST_F(MaintenanceTest, PolicyOverridesAndFirstSyncWindow) {
  // The first four values are the limits set on the server and on the group; the last two are the
  // policy expected from them.
  struct Case {
    std::optional<int> serverDays, overrideDays, serverCount, overrideCount;
    std::optional<qint64> maxAgeDays, keepCount;
  };
  // An override that is present wins, even when it is 0 or negative, and such a value means no
  // limit: 500 on the server with -1 on the group keeps everything. An absent override falls back
  // to the server. Days and count are resolved separately, as the last row shows: 5 days from the
  // group with none on the server, 250 messages over the server's 0.
  const Case cases[] = {
      {30, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // 0 lifts the limit
      {30, 10, std::nullopt, std::nullopt, 10, std::nullopt},
      {30, std::nullopt, std::nullopt, std::nullopt, 30, std::nullopt},
      {0, std::nullopt, 500, -1, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, 500, std::nullopt, std::nullopt, 500},
      {std::nullopt, 5, 0, 250, 5, 250},
  };
  for (const Case& c : cases) {
    ServerConfig::Fields s;
    s.keepDays = c.serverDays;
    s.keepCount = c.serverCount;
    Group::Fields g;
    g.keepDaysOverride = c.overrideDays;
    g.keepCountOverride = c.overrideCount;
    const RetentionPolicy p = RetentionPolicy::resolve(ServerConfig(s), Group(g));
    EXPECT_EQ(p.maxAge, c.maxAgeDays ? std::optional<std::chrono::seconds>(*c.maxAgeDays * 24h)
                                     : std::nullopt);
    EXPECT_EQ(p.keepCount, c.keepCount);
    // The window follows the count limit and falls back to 100 without one; a limit in days has no
    // influence. The last row gives 250, the first 100.
    EXPECT_EQ(RetentionPolicy::firstSyncWindow(ServerConfig(s), Group(g)),
              c.keepCount.value_or(100));
  }
  EXPECT_EQ(RetentionPolicy::firstSyncWindow(ServerConfig({}), std::nullopt), 100);
  ServerConfig::Fields strict;
  // Limits of one day and one message would hit nearly everything, so an empty policy below means
  // that the kind is exempt, not that its limits are mild.
  strict.keepDays = 1;
  strict.keepCount = 1;
  for (const GroupKind kind : {GroupKind::netmail, GroupKind::sent, GroupKind::drafts,
                               GroupKind::outgoing, GroupKind::filter})
    EXPECT_FALSE(RetentionPurger::policyFor(ServerConfig(strict), Group({.kind = kind})));
  // Dupes do not follow the server's limits but a fixed policy of their own: 2,592,000 seconds,
  // which is 30 days of 86,400.
  EXPECT_EQ(RetentionPurger::policyFor(ServerConfig(strict), Group({.kind = GroupKind::dupes})),
            RetentionPolicy::specialGroups());
  EXPECT_EQ(RetentionPolicy::specialGroups().maxAge, std::chrono::seconds(2'592'000));
}

TEST_F(MaintenanceTest, NetmailIsNeverPurgedEmptyNowOnlyForDupesAndBadMail) {
  setKeepDays(1);
  const qint64 netmail = addGroup(QStringLiteral("Netmail"), GroupKind::netmail);
  const qint64 badMail = addGroup(QStringLiteral("BadMail"), GroupKind::badMail);
  const qint64 echo = addGroup(QStringLiteral("ECHO"));
  oldMessage(netmail, 400 * 24h);
  // Three BadMail messages of the same age: one starred, one that a draft will answer, and one
  // with nothing to protect it.
  const qint64 starred = oldMessage(badMail, 1h);
  oldMessage(badMail, 1h);
  const qint64 answered = oldMessage(badMail, 1h);
  oldMessage(echo, 1h);
  runTask(store.messages().setStarred(starred, true));
  Draft::Fields reply;
  reply.serverId = serverId;
  reply.groupId = echo;
  reply.replyTo = answered;
  runTask(store.drafts().upsert(Draft(reply)));
  // A period of 0 makes the groups due at once, so what survives is spared by kind or age and not
  // by a recent purge.
  RetentionPurger p = purger(0);
  runTask(p.handle(serverId, sessionOk, {}));
  EXPECT_EQ(countIn(netmail), 1);
  EXPECT_EQ(countIn(badMail), 3);  // younger than 30 days
  const auto groupOf = [this](qint64 id) { return *runTask(store.groups().getById(id)); };
  // Emptying goes by the kind of group: an echo area gives 0/0 and keeps its message.
  EXPECT_EQ(stats(runTask(p.emptyNow(groupOf(echo)))), "0/0");
  EXPECT_EQ(stats(runTask(p.emptyNow(groupOf(netmail)))), "0/0");
  EXPECT_EQ(countIn(echo), 1);
  // Only the unprotected message goes, and it was unread, hence 1/1. Its age of one hour does not
  // matter here, unlike in the session's purge above.
  EXPECT_EQ(stats(runTask(p.emptyNow(groupOf(badMail)))), "1/1");
  EXPECT_EQ(countIn(badMail), 2);  // the starred one and the one a draft answers
  EXPECT_TRUE(groupOf(badMail).purgedAt());
  // A purge asked for by hand is no way round the exemption either, although the message is 400
  // days old and the server keeps one day.
  EXPECT_EQ(stats(runTask(p.purgeNow(groupOf(netmail)))), "0/0");
}

TEST_F(MaintenanceTest, SpoolJanitorAges48HoursAndSparesTheTransportsDotFiles) {
  const QString root = dir.filePath("spool");
  const QString server = root + QStringLiteral("/server_") + QString::number(serverId);
  // Makes a file and its tossed row together. The file itself is always 72 hours old, so when
  // young.pkt survives it is because a file with a row is judged by its tossedAt and not by its
  // modification time.
  const auto entry = [&](const char* name, std::chrono::hours tossedAgo) {
    touch(server + u'/' + QString::fromLatin1(name), 72h);
    SpoolEntry::Fields f;
    f.serverId = serverId;
    f.filename = QString::fromLatin1(name);
    f.receivedAt = clock.now();
    f.status = SpoolStatus::tossed;
    f.tossedAt = clock.now().addSecs(-std::chrono::seconds(tossedAgo).count());
    return runTask(store.spool().upsert(SpoolEntry(f)));
  };
  const qint64 young = entry("young.pkt", 47h);
  // Exactly 48 hours is already due.
  const qint64 due = entry("due.pkt", 48h);
  // A name that would leave the server's directory: the row goes, the file it names stays.
  const qint64 escaping = entry("../outside.pkt", 100h);
  // Files without a row have no toss time, so their modification time decides: 49 hours goes, 1
  // hour stays.
  touch(server + QStringLiteral("/stray.pkt"), 49h);
  touch(server + QStringLiteral("/recent.pkt"), 1h);
  touch(server + QStringLiteral("/.nd-status.json"), 49h);
  // A leading dot protects a file at any age, here 400 hours against a limit of 48. The same holds
  // for what lies in .partial.
  touch(server + QStringLiteral("/.committed-keys.json"), 400h);
  touch(server + QStringLiteral("/..committed-keys.json.part"), 400h);
  touch(server + QStringLiteral("/.partial/abc.part"), 400h);
  SpoolJanitor janitor(store.spool(), root, clock);
  // The failed session comes first, while stray.pkt is already old enough to go, so its survival
  // is due to the result alone.
  runTask(janitor.handle(serverId, SyncCompleted{SyncResult{.ok = false}}, {}));
  EXPECT_TRUE(QFile::exists(server + QStringLiteral("/stray.pkt")));
  runTask(janitor.handle(serverId, sessionOk, [this](const SyncEvent& e) { emitted.append(e); }));
  EXPECT_TRUE(runTask(store.spool().getById(young)));
  EXPECT_FALSE(runTask(store.spool().getById(due)));
  EXPECT_FALSE(runTask(store.spool().getById(escaping)));
  // Joined to the server's directory, ../outside.pkt points to this file one level up, in the
  // spool root.
  EXPECT_TRUE(QFile::exists(root + QStringLiteral("/outside.pkt")));
  QStringList left = QDir(server).entryList(QDir::Files | QDir::Hidden);
  // Plain string order, whatever rules QDir sorts by. A dot sorts before letters, so the name with
  // two dots comes first.
  left.sort();
  EXPECT_EQ(left, (QStringList{"..committed-keys.json.part", ".committed-keys.json",
                               ".nd-status.json", "recent.pkt", "young.pkt"}));
  EXPECT_TRUE(QFile::exists(server + QStringLiteral("/.partial/abc.part")));
  // The 2 are the rows of due.pkt and ../outside.pkt, the 1 is stray.pkt.
  EXPECT_EQ(logs(), (QStringList{"debug spool: removed 2 tossed file(s)",
                                 "warning spool: removed 1 unledgered file(s)"}));
}

TEST_F(MaintenanceTest, AttachmentJanitorRemovesOrphanedDirectories) {
  const QString root = dir.filePath("attachments");
  const QString server = root + QStringLiteral("/server_") + QString::number(serverId);
  // Files at two levels, with no attachment row for either, so that the directory has to go as a
  // whole.
  touch(server + QStringLiteral("/77/a.txt"), 72h);
  touch(server + QStringLiteral("/77/sub/b.txt"), 72h);
  touch(server + QStringLiteral("/78/kept.txt"), 72h);  // referenced
  touch(server + QStringLiteral("/79/new.txt"), 2h);
  // Both are far older than 77 and have no row, yet they stay: age alone does not make something
  // an orphan.
  touch(server + QStringLiteral("/misc/old.txt"), 900h);
  touch(server + QStringLiteral("/loose.txt"), 900h);
  // Neither belongs to a stored draft. Draft directories are given longer than message ones: 72
  // hours is enough for 77 to go, but 6 days is not for d6, while 8 days is for d8.
  touch(server + QStringLiteral("/drafts/d6/x.txt"), 6 * 24h);
  touch(server + QStringLiteral("/drafts/d8/x.txt"), 8 * 24h);
  const qint64 gid = addGroup(QStringLiteral("A"));
  MessageFile::Fields f;
  f.messageId = oldMessage(gid, 1h);
  f.wireName = QStringLiteral("kept.txt");
  // The path is relative to the attachments root and begins with the server's directory. It is
  // this path that protects 78; the message id in the row comes from the insert and need not be
  // 78.
  f.storedRel =
      QStringLiteral("server_") + QString::number(serverId) + QStringLiteral("/78/kept.txt");
  runTask(store.attachments().upsert(MessageFile(f)));
  AttachmentJanitor janitor(store.attachments(), store.drafts(), root, clock);
  runTask(janitor.handle(serverId, sessionOk, [this](const SyncEvent& e) { emitted.append(e); }));
  for (const char* kept : {"78", "79", "misc", "loose.txt", "drafts/d6"})
    EXPECT_TRUE(QFileInfo::exists(server + u'/' + QString::fromLatin1(kept))) << kept;
  for (const char* gone : {"77", "drafts/d8"})
    EXPECT_FALSE(QFileInfo::exists(server + u'/' + QString::fromLatin1(gone))) << gone;
  // a.txt and b.txt from 77 and x.txt from d8: files are counted, not directories.
  EXPECT_EQ(logs(), QStringList{"debug attachments: removed 3 orphaned file(s)"});
  // A server that has no directory yet gives 0, not an error.
  EXPECT_EQ(runTask(janitor.sweep(serverId + 1)), 0);
}

// Keeps its entries in memory and counts the searches, so a test can tell a sender that was looked
// up from one dismissed earlier. upsert appends without looking for a match, so a sender stored
// twice would show as an extra entry.
class CountingAddressBook : public AddressBookRepository {
 public:
  QList<AddressBookEntry> entries;
  int searches = 0;
  QCoro::Task<qint64> upsert(AddressBookEntry entry) override {
    entries.append(entry);
    co_return entries.size();
  }
  QCoro::Task<> remove(qint64) override { co_return; }
  QCoro::Task<QList<AddressBookEntry>> search(QString) override {
    ++searches;
    QList<AddressBookEntry> copy = entries;
    co_return copy;
  }
  EventStream<QList<AddressBookEntry>> watchAll() override { return {}; }
};

TEST(AddressBookCollectorTest, CollectsEachNetmailSenderOnce) {
  CountingAddressBook book;
  AddressBookEntry::Fields existing;
  existing.name = QStringLiteral("Known By Another Name");
  // The same address as the sender Known below, under a different name: the match must be made by
  // address, and the name already in the book must not be overwritten.
  existing.ftnAddress = FtnAddress(2, 5020, 9);
  book.entries.append(AddressBookEntry(existing));
  AddressBookCollector collector(book);
  // No area makes the message netmail; an area makes it echo mail, whose senders are not
  // collected.
  const auto netmailFrom = [](const char* name, std::optional<FtnAddress> from,
                              std::optional<QString> area = std::nullopt) {
    IncomingMessage::Fields f = message(area, QStringLiteral("s")).fields();
    f.envelope.from = MessageAddressee(QString::fromLatin1(name), from);
    return SyncEvent(SyncMessageReceived{IncomingMessage(f)});
  };
  // The blanks around the name are to be trimmed, so the entry reads Bob. The same address in the
  // next call must not add a second one.
  runTask(collector.handle(netmailFrom("  Bob  ", FtnAddress(2, 5020, 1))));
  runTask(collector.handle(netmailFrom("Bob again", FtnAddress(2, 5020, 1))));
  runTask(collector.handle(netmailFrom("   ", FtnAddress(2, 5020, 2))));
  runTask(collector.handle(netmailFrom("No address", std::nullopt)));
  runTask(
      collector.handle(netmailFrom("Echo sender", FtnAddress(2, 5020, 3), QStringLiteral("A"))));
  runTask(collector.handle(netmailFrom("Known", FtnAddress(2, 5020, 9))));
  runTask(collector.handle(SyncLog{}));
  // Accounted for by the first Bob and by Known. The repeated address, the blank name, the missing
  // address, the echo message and the log line must cost no search.
  EXPECT_EQ(book.searches, 2);
  ASSERT_EQ(book.entries.size(), 2);
  EXPECT_EQ(book.entries[0].name(), QStringLiteral("Known By Another Name"));
  EXPECT_EQ(book.entries[1].name(), QStringLiteral("Bob"));
  EXPECT_TRUE(book.entries[1].collectedFromTraffic());
  EXPECT_EQ(book.entries[1].routeFlavor(), RouteFlavor::normal);
}

}  // namespace
}  // namespace lw::tosser_test
