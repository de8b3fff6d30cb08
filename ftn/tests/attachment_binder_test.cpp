// Binding received files to the file-attach netmail that names them, over a real database file
// and real spool and attachment directories.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/enum_names.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "ftn/attachment_binder.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using lw::AttachmentBinder;
using lw::MessageFile;
using lw::MessageFileState;
using lw::SpoolEntry;
using lw::SpoolFileKind;
using lw::SpoolStatus;
using lw::testing::awaitTask;

namespace attachment_binder_test_detail {

constexpr qint64 kServer = 1;
// Bit 4 of the message attributes, the FTN FileAttached flag. A value of 1 leaves it clear, which
// is how the "no FileAttached bit" case below makes a netmail the binder must pass over.
constexpr int kFileAttached = 16;
const QString kSession = QStringLiteral("0123456789abcdef");

// The 58 bytes are the length of an FTN type-2 packet header, and the little-endian word at offset
// 18 is the packet type: 02 00 reads as 2. A file with this content can be classed as a packet by
// its bytes, whatever its name says.
QByteArray packetBytes() {
  QByteArray b(58, '\0');
  b[18] = 2;
  return b;
}

// Members are built in declaration order and the constructor relies on it: `dir` must exist before
// `store` opens a database inside it, and both roots must be set before `binder` receives them.
// Tests put files and ledger rows in place, call the binder through `stored`, `bind`, `handle` or
// `resumePending`, then read back the rows, the disk and `logs`.
class AttachmentBinderTest : public ::testing::Test {
 protected:
  AttachmentBinderTest()
      : store(std::make_unique<lw::LarkwingDatabase>(dir.filePath("binder.db"))),
        spoolRoot(dir.filePath("spool")),
        attachmentsRoot(dir.filePath("attachments")),
        binder(store.spool(), store.attachments(), spoolRoot, attachmentsRoot, &clock) {
    // Creates just the spool folder. The attachments root is left absent, so a successful bind has
    // to create it, and a test can block it by putting a plain file at that path.
    QDir().mkpath(spoolDir());
  }
  // Closing is awaited here because members are destroyed after this body: the database has to be
  // shut before `dir` removes the folder that holds it.
  ~AttachmentBinderTest() override { awaitTask(store.close()); }

  QString spoolDir() const { return spoolRoot + QStringLiteral("/server_1"); }

  // A file received in the session, written to the spool and recorded in the ledger.
  qint64 receive(const QString& name, const QByteArray& bytes,
                 std::optional<SpoolFileKind> kind = SpoolFileKind::file,
                 std::optional<QString> wireName = std::nullopt, QString session = kSession) {
    // The file goes straight into the server's spool folder under its ledger name. It is closed
    // before the row is recorded, so its bytes are flushed by the time a binder can find the
    // entry.
    QFile f(spoolDir() + u'/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    return record(name, bytes.size(), kind, wireName, session);
  }
  // Writes the ledger row alone and touches no file. Calling it without `receive` therefore gives
  // an entry whose spool file is absent, which is what the carrier packet, the escaping name and
  // the already copied file need.
  qint64 record(const QString& name, qint64 size, std::optional<SpoolFileKind> kind,
                std::optional<QString> wireName = std::nullopt, QString session = kSession) {
    return awaitTask(store.spool().upsert(SpoolEntry({
        .serverId = kServer,
        .sessionId = session,
        .wireName = wireName,
        .kind = kind,
        .filename = name,
        .sizeBytes = size,
        .receivedAt = clock.now(),
    })));
  }
  // Reads the row afresh on each call, so assertions see what the binder wrote. The id must exist,
  // since the optional is dereferenced unchecked.
  SpoolEntry entry(qint64 id) { return *awaitTask(store.spool().getById(id)); }

  static lw::IncomingMessage netmail(const QString& subject, int attrs = kFileAttached,
                                     std::optional<QString> area = std::nullopt) {
    // A message without `area` is netmail; giving one turns the same message into echomail. The
    // subject carries the file names, separated by spaces.
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("Boss"));
    f.envelope.to = lw::MessageAddressee(QStringLiteral("Point"));
    f.envelope.subject = subject;
    f.envelope.attrs = attrs;
    f.serverId = kServer;
    f.area = area;
    return lw::IncomingMessage(f);
  }
  // Stores nothing of the message itself: the binder needs only its id.
  void stored(qint64 messageId, const QString& subject, int attrs = kFileAttached,
              std::optional<QString> area = std::nullopt) {
    // The message itself holds no session id. The carrier's ledger row is what ties it to
    // `kSession`, so it has to be recorded before the hook runs.
    const qint64 carrier = record(QStringLiteral("0001.pkt"), 100, SpoolFileKind::packet);
    awaitTask(binder.onStored(
        lw::StoredMessage{kServer, messageId, netmail(subject, attrs, area), carrier}, sink()));
  }
  lw::SyncEmit sink() {
    // Flattens each event to "level text", for example "info attached a.zip (9 bytes) to message
    // 7". `std::get` throws if the binder emits anything but a log event, so an unexpected event
    // fails the test.
    return [this](const lw::SyncEvent& e) {
      const auto& line = std::get<lw::SyncLog>(e);
      logs << lw::enumName(line.level) + u' ' + line.text;
    };
  }

  QList<MessageFile> files(qint64 messageId) {
    return awaitTask(store.attachments().listByMessage(messageId));
  }
  // Puts a row in the table without going through the binder, to stage states that an earlier or
  // interrupted run would leave behind.
  qint64 addRow(MessageFile::Fields f) {
    return awaitTask(store.attachments().upsert(MessageFile(std::move(f))));
  }
  QByteArray attached(const QString& rel) const {
    QFile f(attachmentsRoot + u'/' + rel);
    // The marker keeps a file that cannot be opened distinct from one that is there but empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
  }
  // Every file below the attachments root, relative to it.
  QStringList attachmentTree() const {
    QStringList out;
    // Hidden files are included on purpose: a leftover partial such as ".w.txt.part" would
    // otherwise escape the tree comparisons.
    QDirIterator it(attachmentsRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(attachmentsRoot).relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted to compare with a fixed one.
    out.sort();
    return out;
  }

  QTemporaryDir dir;
  lw::testing::VirtualTime clock;
  lw::DriftMailStore store;
  QString spoolRoot;
  QString attachmentsRoot;
  AttachmentBinder binder;
  QStringList logs;
};

TEST_F(AttachmentBinderTest, BindsTheSessionsFileAndTicEntriesWhateverTheirCase) {
  // This entry has no wire name, so the subject's "a.zip" has to match the ledger filename
  // "A.ZIP". The tic below is spooled as "0007.tic" and can be found only through its wire name
  // "Report.TIC". Both matches ignore case.
  const qint64 zip = receive(QStringLiteral("A.ZIP"), "zip bytes");
  const qint64 tic = receive(QStringLiteral("0007.tic"), "tic text", SpoolFileKind::tic,
                             QStringLiteral("Report.TIC"));
  stored(7, QStringLiteral("a.zip report.tic"));

  const QList<MessageFile> got = files(7);
  ASSERT_EQ(got.size(), 2);
  // Rows come back in subject order and keep the subject's spelling, not that of the ledger; the
  // stored name follows the same spelling.
  EXPECT_EQ(got[0].wireName(), QStringLiteral("a.zip"));
  EXPECT_EQ(got[0].state(), MessageFileState::present);
  EXPECT_EQ(got[0].storedRel(), QStringLiteral("server_1/7/a.zip"));
  EXPECT_EQ(got[0].sizeBytes(), 9);
  EXPECT_EQ(got[0].sessionId(), kSession);
  EXPECT_EQ(got[0].sourceSpoolId(), zip);
  EXPECT_EQ(got[1].wireName(), QStringLiteral("report.tic"));
  EXPECT_EQ(got[1].storedRel(), QStringLiteral("server_1/7/report.tic"));
  EXPECT_EQ(attached(QStringLiteral("server_1/7/a.zip")), QByteArray("zip bytes"));
  EXPECT_EQ(attached(QStringLiteral("server_1/7/report.tic")), QByteArray("tic text"));
  EXPECT_EQ(attachmentTree(), QStringList({QStringLiteral("server_1/7/a.zip"),
                                           QStringLiteral("server_1/7/report.tic")}));
  for (qint64 id : {zip, tic}) {
    EXPECT_EQ(entry(id).status(), SpoolStatus::tossed);
    EXPECT_EQ(entry(id).tossedAt(), clock.now());
  }
  // Binding takes the file out of the spool; the tossed status above and the empty folder here
  // must go together, or the entry would be offered again or point at nothing.
  EXPECT_EQ(QDir(spoolDir()).entryList(QDir::Files), QStringList());
  EXPECT_EQ(logs, QStringList({QStringLiteral("info attached a.zip (9 bytes) to message 7"),
                               QStringLiteral("info attached report.tic (8 bytes) to message 7")}));
}

// Only a received file or tic of the same session may stand for a name; the rest is reported
// missing, and an entry of no recorded kind is classified once and keeps its kind.
TEST_F(AttachmentBinderTest, OnlyReceivedFilesOfTheSessionAreTaken) {
  // Each name in the subject fails or passes for its own reason: recorded as a packet, another
  // session, already tossed, packet by content, plain by content, and a path outside the spool.
  // The files are really on disk, so a "missing" result comes from the rule and not from an absent
  // file.
  const qint64 packet = receive(QStringLiteral("pkt.txt"), packetBytes(), SpoolFileKind::packet);
  const qint64 otherSession = receive(QStringLiteral("other.txt"), "x", SpoolFileKind::file,
                                      std::nullopt, QStringLiteral("fedcba9876543210"));
  const qint64 tossed = receive(QStringLiteral("done.txt"), "x");
  awaitTask(store.spool().markTossed(tossed, clock.now()));
  // No kind is recorded here, so the binder has to look at the bytes. The name ends in .txt, yet
  // the content is a packet header and the entry ends up as `packet`.
  const qint64 looksLikePacket = receive(QStringLiteral("raw.txt"), packetBytes(), std::nullopt);
  const qint64 plain = receive(QStringLiteral("PLAIN.TXT"), "plain", std::nullopt);
  // A ledger name that would leave the spool is never opened.
  const qint64 escaping =
      record(QStringLiteral("../outside.txt"), 3, std::nullopt, QStringLiteral("outside.txt"));
  // This is where "../outside.txt" leads from the server's spool folder. Because the file exists,
  // a binder that followed the path would find it and attach it.
  QFile outside(spoolRoot + QStringLiteral("/outside.txt"));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.write("out");
  outside.close();

  stored(8, QStringLiteral("pkt.txt other.txt done.txt raw.txt plain.txt outside.txt"));

  QStringList states;
  for (const MessageFile& f : files(8))
    states << f.wireName() + u' ' + lw::enumName(f.state()) + u' ' + f.storedRel().value_or("-");
  EXPECT_EQ(states, QStringList({
                        QStringLiteral("pkt.txt missing -"),
                        QStringLiteral("other.txt missing -"),
                        QStringLiteral("done.txt missing -"),
                        QStringLiteral("raw.txt missing -"),
                        QStringLiteral("plain.txt present server_1/8/plain.txt"),
                        QStringLiteral("outside.txt missing -"),
                    }));
  // A missing row still records the session that should have brought the file, while its size
  // stays 0 and it names no source entry.
  const MessageFile missing = files(8).first();
  EXPECT_EQ(missing.sessionId(), kSession);
  EXPECT_EQ(missing.sizeBytes(), 0);
  EXPECT_EQ(missing.sourceSpoolId(), std::nullopt);
  EXPECT_EQ(entry(looksLikePacket).kind(), SpoolFileKind::packet);
  EXPECT_EQ(entry(looksLikePacket).status(), SpoolStatus::received);
  EXPECT_EQ(entry(plain).kind(), SpoolFileKind::file);
  // The kind stays unset because the entry was turned down before its content was read, unlike
  // raw.txt and PLAIN.TXT, which were classified and saved.
  EXPECT_EQ(entry(escaping).kind(), std::nullopt);
  EXPECT_TRUE(outside.exists());
  for (qint64 id : {packet, otherSession}) EXPECT_EQ(entry(id).status(), SpoolStatus::received);
  // Warnings quote the whole subject, and the log follows the order of its names: four warnings,
  // then the line for plain.txt, then the last warning.
  const QString subject =
      QStringLiteral("\"pkt.txt other.txt done.txt raw.txt plain.txt outside.txt\"");
  QStringList expected;
  for (const char* name : {"pkt.txt", "other.txt", "done.txt", "raw.txt"})
    expected << QStringLiteral("warning attachment %1 of %2 did not arrive in this session")
                    .arg(QString::fromLatin1(name), subject);
  expected << QStringLiteral("info attached plain.txt (5 bytes) to message 8");
  expected << QStringLiteral("warning attachment outside.txt of %1 did not arrive in this session")
                  .arg(subject);
  EXPECT_EQ(logs, expected);
}

// Each case must leave no row at all, not even a missing one, and write no log line. In the third,
// the attribute is right but neither ".hidden" nor "!skip" counts as a file name.
TEST_F(AttachmentBinderTest, OnlyFileAttachNetmailWithNamesIsLookedAt) {
  receive(QStringLiteral("a.txt"), "a");
  struct Case {
    const char* what;
    int attrs;
    std::optional<QString> area;
    const char* subject;
  } cases[] = {
      {"echomail", kFileAttached, QStringLiteral("R50.FILES"), "a.txt"},
      {"no FileAttached bit", 1, std::nullopt, "a.txt"},
      {"no usable name", kFileAttached, std::nullopt, ".hidden !skip"},
  };
  // Incremented before use, giving messages 21, 22 and 23, so one case cannot leave rows that
  // another would count.
  qint64 messageId = 20;
  for (const Case& c : cases) {
    stored(++messageId, QString::fromLatin1(c.subject), c.attrs, c.area);
    EXPECT_EQ(files(messageId).size(), 0) << c.what;
  }
  EXPECT_EQ(logs, QStringList());
  EXPECT_TRUE(QFile::exists(spoolDir() + QStringLiteral("/a.txt")));
}

// A name the message already has a file for is left alone, so storing the hook twice changes
// nothing the second time.
TEST_F(AttachmentBinderTest, NamesTheMessageAlreadyHasAreSkipped) {
  receive(QStringLiteral("a.txt"), "a");
  const qint64 b = receive(QStringLiteral("b.txt"), "b");
  // The existing row differs in case and is merely `missing`, yet it still claims the name: b.txt
  // stays in the spool as received although it could now be bound.
  addRow({.messageId = 9, .wireName = QStringLiteral("B.TXT"), .state = MessageFileState::missing});
  stored(9, QStringLiteral("a.txt b.txt"));
  // By now a.txt has left the spool. Without the check for existing rows, this second call would
  // find no entry for it and log a warning; the single log line below shows that it does not.
  stored(9, QStringLiteral("a.txt b.txt"));
  EXPECT_EQ(files(9).size(), 2);
  EXPECT_EQ(entry(b).status(), SpoolStatus::received);
  EXPECT_EQ(logs, QStringList({QStringLiteral("info attached a.txt (1 bytes) to message 9")}));
}

// Each row binds its wire names, in order, to one fresh message.
TEST_F(AttachmentBinderTest, StoredNamesAreSafeAndFreeWithinTheMessage) {
  // Unsafe characters become one underscore each, so five Cyrillic letters give five; leading dots
  // are dropped, and a name with nothing left becomes "file". Clashes are judged without regard to
  // case and numbered before the last suffix: "a.tar.gz" gives "a.tar-1.gz". The "x.part" and "x"
  // pair checks that the temporary file for "x" does not overwrite a real attachment.
  struct Case {
    QStringList wireNames;
    QStringList storedNames;
  } cases[] = {
      {{"my report (final).doc"}, {"my_report__final_.doc"}},
      {{"..hidden"}, {"hidden"}},
      {{"..."}, {"file"}},
      {{QString::fromUtf8("отчёт.txt")}, {"_____.txt"}},
      {{"a b.txt", "a_b.txt"}, {"a_b.txt", "a_b-1.txt"}},
      {{"report.txt", "Report.TXT", "REPORT.txt"}, {"report.txt", "Report-1.TXT", "REPORT-2.txt"}},
      {{"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar-1.gz"}},
      {{"README", "README"}, {"README", "README-1"}},
      {{"x.part", "x"}, {"x.part", "x"}},
  };
  qint64 messageId = 100;
  int serial = 0;
  for (const Case& c : cases) {
    ++messageId;
    QStringList got;
    QList<QPair<QString, QByteArray>> copies;
    for (const QString& wire : c.wireNames) {
      const QByteArray content = "content " + wire.toUtf8();
      // The serial gives each spool file its own name, f1.bin, f2.bin and so on, so that equal
      // wire names still come from separate entries.
      const qint64 id = receive(QStringLiteral("f%1.bin").arg(++serial), content);
      // Calls `bind` directly because a subject is split at spaces, and wire names such as "a
      // b.txt" could not be passed through `stored`.
      const MessageFile f = awaitTask(binder.bind(entry(id), messageId, kServer, wire));
      EXPECT_EQ(f.state(), MessageFileState::present) << wire.toStdString();
      EXPECT_EQ(f.wireName(), wire);
      // Drops the server and message folders: "server_1/101/my_report__final_.doc" leaves the part
      // from field 2 on.
      got << f.storedRel()->section(u'/', 2);
      // Kept until all names of the message are bound, so that a later bind overwriting an earlier
      // copy is caught.
      copies.append({*f.storedRel(), content});
    }
    EXPECT_EQ(got, c.storedNames);
    // Every copy is whole once the message's last file is in.
    for (const auto& [rel, content] : copies)
      EXPECT_EQ(attached(rel), content) << rel.toStdString();
  }
}

// Two binds of one message at the same moment (the hook and a link made by hand) read the same
// free name; the later row moves on.
TEST_F(AttachmentBinderTest, ConcurrentBindsOfOneMessageTakeDistinctNames) {
  const SpoolEntry first = entry(receive(QStringLiteral("one.bin"), "first"));
  const SpoolEntry second = entry(receive(QStringLiteral("two.bin"), "second"));
  // Both binds are started before either is awaited, so they overlap. Which one gets the plain
  // name is left open; the checks ask just for two different paths, each with its own content.
  auto a = binder.bind(first, 30, kServer, QStringLiteral("same.txt"));
  auto b = binder.bind(second, 30, kServer, QStringLiteral("same.txt"));
  const MessageFile fa = awaitTask(std::move(a));
  const MessageFile fb = awaitTask(std::move(b));
  EXPECT_NE(fa.storedRel(), fb.storedRel());
  EXPECT_EQ(attached(*fa.storedRel()), QByteArray("first"));
  EXPECT_EQ(attached(*fb.storedRel()), QByteArray("second"));
}

// A session start settles every pending row: copied when its entry still waits (again when a
// copy was cut short), present from an earlier whole copy, missing when its entry is gone.
TEST_F(AttachmentBinderTest, SessionStartResumesPendingBinds) {
  // Stages the row as it stands between reserving a name and finishing the copy: the target path
  // and source are already recorded, the state is still pending.
  const auto pendingRow = [&](qint64 messageId, const char* name, std::optional<qint64> source) {
    return addRow({.messageId = messageId,
                   .wireName = QString::fromLatin1(name),
                   .state = MessageFileState::pending,
                   .storedRel = QStringLiteral("server_1/%1/%2")
                                    .arg(QString::number(messageId), QString::fromUtf8(name)),
                   .sizeBytes = 5,
                   .sessionId = kSession,
                   .sourceSpoolId = source});
  };
  const qint64 waiting = receive(QStringLiteral("w.bin"), "whole");
  const qint64 waitingRow = pendingRow(40, "w.txt", waiting);
  // A copy cut short: a partial file beside the target.
  QDir().mkpath(attachmentsRoot + QStringLiteral("/server_1/40"));
  // The partial lies under a hidden name beside the target. Resuming must copy from the start,
  // since "wh" is not the whole file, and the tree check further down shows that no partial
  // remains.
  QFile part(attachmentsRoot + QStringLiteral("/server_1/40/.w.txt.part"));
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write("wh");
  part.close();

  // Only the ledger row is made, with no spool file, while the finished copy is put in place
  // below. This is a stop after the copy but before the row and the ledger were updated.
  const qint64 copied = record(QStringLiteral("c.bin"), 5, SpoolFileKind::file);
  const qint64 copiedRow = pendingRow(41, "c.txt", copied);
  QDir().mkpath(attachmentsRoot + QStringLiteral("/server_1/41"));
  QFile copy(attachmentsRoot + QStringLiteral("/server_1/41/c.txt"));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  // Six bytes against the five recorded in the row, so the size of 6 expected later must come from
  // the file on disk.
  copy.write("copy!!");
  copy.close();

  // Three ways to have no usable source: an id that is not in the ledger, an entry already tossed,
  // and no source at all. The tossed one still has its file in the spool, which must neither be
  // attached nor removed.
  const qint64 goneRow = pendingRow(42, "g.txt", 999);
  const qint64 tossed = receive(QStringLiteral("t.bin"), "tossd");
  awaitTask(store.spool().markTossed(tossed, clock.now()));
  const qint64 tossedRow = pendingRow(43, "t.txt", tossed);
  const qint64 noSourceRow = pendingRow(44, "n.txt", std::nullopt);

  // Only the start of a session does it.
  awaitTask(binder.handle(lw::SyncLog{lw::SyncLogLevel::info, QStringLiteral("hello")}, sink()));
  // All five rows are still pending, so the log event did not trigger the work.
  EXPECT_EQ(awaitTask(store.attachments().pending()).size(), 5);

  awaitTask(binder.handle(lw::SyncSessionEstablished{}, sink()));
  const auto row = [&](qint64 id) { return *awaitTask(store.attachments().getById(id)); };
  EXPECT_EQ(row(waitingRow).state(), MessageFileState::present);
  EXPECT_EQ(attached(QStringLiteral("server_1/40/w.txt")), QByteArray("whole"));
  EXPECT_EQ(entry(waiting).status(), SpoolStatus::tossed);
  EXPECT_EQ(row(copiedRow).state(), MessageFileState::present);
  EXPECT_EQ(row(copiedRow).sizeBytes(), 6);
  EXPECT_EQ(entry(copied).status(), SpoolStatus::tossed);
  for (qint64 id : {goneRow, tossedRow, noSourceRow})
    EXPECT_EQ(row(id).state(), MessageFileState::missing) << id;
  EXPECT_TRUE(QFile::exists(spoolDir() + QStringLiteral("/t.bin")));
  EXPECT_EQ(attachmentTree(), QStringList({QStringLiteral("server_1/40/w.txt"),
                                           QStringLiteral("server_1/41/c.txt")}));
  // Rows that end as missing are settled without a log line here; just the two that became present
  // are reported.
  EXPECT_EQ(logs, QStringList({QStringLiteral("info attached w.txt (5 bytes) to message 40"),
                               QStringLiteral("info attached c.txt (6 bytes) to message 41")}));

  // Nothing is left to do the next time.
  logs.clear();
  awaitTask(binder.handle(lw::SyncSessionEstablished{}, sink()));
  EXPECT_EQ(logs, QStringList());
}

// A copy that fails leaves the row pending and the received file where it was; the next session
// start finishes it.
TEST_F(AttachmentBinderTest, AFailedCopyStaysPendingUntilResumed) {
  const qint64 id = receive(QStringLiteral("f.bin"), "bytes");
  {
    // With a plain file at this path, no folder can be created beneath it. The inner scope closes
    // the file before the bind is tried.
    QFile blocker(attachmentsRoot);  // a file where the attachments folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  EXPECT_THROW(awaitTask(binder.bind(entry(id), 50, kServer, QStringLiteral("f.txt"))),
               lw::AttachmentCopyError);
  // The row exists although the bind threw, so it was written before the copy. That order is what
  // lets a later session know which file to finish.
  ASSERT_EQ(files(50).size(), 1);
  EXPECT_EQ(files(50)[0].state(), MessageFileState::pending);
  EXPECT_EQ(entry(id).status(), SpoolStatus::received);
  EXPECT_TRUE(QFile::exists(spoolDir() + QStringLiteral("/f.bin")));

  ASSERT_TRUE(QFile::remove(attachmentsRoot));
  // Runs the resume step directly. Once the blocking file is gone, the row's recorded path and
  // source are enough to complete the copy.
  awaitTask(binder.resumePending(sink()));
  EXPECT_EQ(files(50)[0].state(), MessageFileState::present);
  EXPECT_EQ(attached(QStringLiteral("server_1/50/f.txt")), QByteArray("bytes"));
}

}  // namespace attachment_binder_test_detail
