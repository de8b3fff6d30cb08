// The backup service over a real database in a temporary support directory: the archive's
// members and manifest, passwords in and out (down to the raw bytes of the archived database),
// the spool, attachment and nodelist members, a failed export, the inspection's refusals, the
// probe and the staging with its member filter.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

#include "backend/backup/backup_manifest.h"
#include "backend/backup/backup_service.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/staged_restore.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "db/tests/db_at_version.h"
#include "ftn/zip_file_archive.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace backup_service_test {

using lw::BackupManifest;
using lw::BackupService;
using lw::DriftMailStore;
using lw::Json;
using lw::LarkwingDatabase;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::ZipFileArchive;
using lw::ZipFileEntry;
using lw::ZipFileWriter;
using lw::testing::runTask;

// 2025-03-01T09:15:02.417Z
constexpr qint64 kCreated = 1740820502417LL;

// Hands the job to the worker of the store's database and drives the returned task to its end with
// runTask. The tests can therefore be written as plain sequential steps, and the job's result
// becomes the return value.
template <typename F>
auto onWorker(DriftMailStore& store, F job) {
  return runTask(store.database().worker().run(std::move(job)));
}

// The statement is copied into the job, and the rows come back by value, so they can still be used
// once the worker has moved on.
QList<SqlRow> query(DriftMailStore& store, QString sql) {
  return onWorker(store, [sql](SqlConnection& c) { return c.select(sql); });
}

// Creates the missing parent folders first, so a test can name a deep path directly. An existing
// file is truncated. ASSERT_TRUE needs a function returning void, and a failed open leaves this
// helper but not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A missing file and an empty one both read as an empty array, so a test that must tell them apart
// checks for existence as well.
QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The member names of an archive, in order.
QStringList memberNames(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(f);
  QStringList out;
  for (const ZipFileEntry& e : archive.entries()) out << e.name;
  return out;
}

// The name must be a member of the archive: the result of the lookup is dereferenced without a
// check.
QByteArray memberBytes(const QString& path, const QString& name) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const ZipFileArchive archive = ZipFileArchive::open(f);
  return archive.readBytes(*archive.entry(name));
}

// Writes an archive of the given members (name, bytes), in order.
void writeArchive(const QString& path, const QList<std::pair<QString, QByteArray>>& members) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ZipFileWriter writer(f);
  // The list order becomes the member order, on which the index arguments of damageCrc and
  // markEncrypted rely.
  for (const auto& [name, bytes] : members) writer.addBytes(name, bytes);
  writer.finish();
}

// Rewrites the byte at `offset` of the central directory entry of member `index` (from 0) as
// `change` gives it.
void patchCentralEntry(const QString& path, int index, int offset,
                       const std::function<char(char)>& change) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  qsizetype at = -1;
  // Starting from -1 makes the first search begin at byte 0, and each further pass begins one byte
  // after the last hit, so index 2 takes three passes. This is a search of the raw bytes: the
  // index must be below the member count, and the signature must not occur in the member data.
  for (int i = 0; i <= index; ++i) at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
  ASSERT_GE(at, 0);
  bytes[at + offset] = change(bytes[at + offset]);
  // readAll left the position at the end. Going back to the start overwrites the file in place,
  // and since the length is unchanged nothing has to be cut off.
  f.seek(0);
  f.write(bytes);
}

// Flips one bit of the CRC-32 that the central directory records for member `index` (from 0):
// the member then fails its check when it is read, while the archive still opens.
void damageCrc(const QString& path, int index) {
  // The CRC-32 field begins 16 bytes into a central directory entry. Changing one bit of its first
  // byte is enough for a mismatch, and the member's data stays as it was.
  patchCentralEntry(path, index, 16, [](char b) { return char(b ^ 1); });
}

// Sets the "encrypted" flag of member `index` in the central directory.
void markEncrypted(const QString& path, int index) {
  // The general purpose flags begin at offset 8, and bit 0 of them means encrypted. The data
  // itself stays plain, so a refusal can come from the flag alone.
  patchCentralEntry(path, index, 8, [](char b) { return char(b | 1); });
}

// Builds a manifest with the six required fields. Format, schema and the secrets flag vary because
// the refusal tests turn on them; the rest is fixed, and the staging test expects build 102 back.
QByteArray manifestBytes(int format, int schema, bool secrets = false) {
  Json m = Json::object();
  m["format"] = format;
  m["appVersion"] = "0.1.20";
  m["appBuild"] = 102;
  m["schemaVersion"] = schema;
  m["createdAt"] = "2025-03-01T09:15:02.417Z";
  m["includesSecrets"] = secrets;
  return lw::writeJsonUtf8(m);
}

// The fixture owns all that a BackupService refers to. Declaration order matters: support is
// derived from root and prefs from settings, and since members are destroyed in reverse, the store
// goes before the preferences, the clock and the temporary directory.
class BackupTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  QString support = root.filePath(QStringLiteral("support"));
  std::shared_ptr<lw::MemoryPrefsBackend> settings = std::make_shared<lw::MemoryPrefsBackend>();
  lw::PrefsStore prefs{settings};
  std::shared_ptr<lw::testing::FakeSecretStore> secrets =
      std::make_shared<lw::testing::FakeSecretStore>();
  lw::testing::VirtualTime time{kCreated};
  std::unique_ptr<DriftMailStore> live;
  QSet<QString> busyDomains;
  // Counts how often the service asked for the lock, so a test can check that one export takes it
  // once.
  int lockRuns = 0;

  void SetUp() override { QDir().mkpath(support); }
  void TearDown() override {
    // Closing is a task of its own and has to finish while the other members still exist. A test
    // that opens no store, such as the manifest round trip, leaves live null.
    if (live) runTask(live->close());
  }

  // Opens the live database, with the fake secret store or with none. The cast gives both branches
  // of the conditional one type. This must come before service() and seedPasswords(), which
  // dereference live.
  void openLive(bool withSecrets) {
    live = std::make_unique<DriftMailStore>(
        std::make_unique<LarkwingDatabase>(QDir(support).filePath("larkwing.db")),
        withSecrets ? std::static_pointer_cast<lw::SecretStore>(secrets) : nullptr);
  }

  // Builds a service over the fixture's store, preferences and clock. Tests call it as a temporary
  // inside runTask(...), which holds because the temporary lives until the full expression ends,
  // and by then the task has finished.
  std::unique_ptr<BackupService> service() {
    return std::make_unique<BackupService>(
        *live, prefs, support,
        [this](std::function<QCoro::Task<>(QSet<QString>)> action) -> QCoro::Task<> {
          // The lock is replaced by a function that counts the call and runs the action at once
          // with the busy domains. The action is a parameter of the coroutine, so it stays alive
          // in the coroutine's frame until the awaited task is done.
          ++lockRuns;
          auto running = action(busyDomains);
          co_await running;
        },
        &time);
  }

  // Stores four passwords with different texts, three on a server and one in the address book, so
  // a leak or a loss can be traced to one column.
  void seedPasswords() {
    onWorker(*live, [](SqlConnection& c) {
      c.execute(
          "INSERT INTO servers (id, name, kind, host, password, pkt_password, areafix_password) "
          "VALUES (1, 'uplink', 'ftn', 'f1.example', 'SeSsIoNpw1', 'PkTpw22', 'ArEaFiXpw3')");
      c.execute(
          "INSERT INTO address_book_entries (name, session_password, route_flavor) "
          "VALUES ('Ann', 'AbOoKpw44', 'normal')");
    });
  }

  // Opens a database without a secret store, so what a test reads is what the columns themselves
  // hold.
  static std::unique_ptr<DriftMailStore> openPlain(const QString& path) {
    return std::make_unique<DriftMailStore>(std::make_unique<LarkwingDatabase>(path), nullptr);
  }

  // The password columns of the database in the archive, "null" for NULL.
  QStringList archivedPasswords(const QString& archive, QByteArray* raw = nullptr) {
    const QString db = root.filePath("archived.db");
    QFile::remove(db);
    writeFile(db, memberBytes(archive, "larkwing.db"));
    // The raw bytes are taken before the database is opened, so they are the archive's own and not
    // changed by anything that opening does.
    if (raw) *raw = readFile(db);
    auto copy = openPlain(db);
    QStringList out;
    // The list holds the three columns of each server first and then the address book. With the
    // seeded rows that makes four entries in a fixed order.
    for (const SqlRow& r :
         query(*copy, "SELECT password, pkt_password, areafix_password FROM servers"))
      for (int i = 0; i < 3; ++i) out << (r.at(i).isNull() ? QString("null") : r.at(i).toText());
    for (const SqlRow& r : query(*copy, "SELECT session_password FROM address_book_entries"))
      out << (r.at(0).isNull() ? QString("null") : r.at(0).toText());
    runTask(copy->close());
    return out;
  }
};

// A month and a day of one digit show the padding: 5 January 2025 must give 20250105, not 202515.
// The lock function may be empty because no export runs.
TEST_F(BackupTest, SuggestedNamePadsMonthAndDay) {
  openLive(false);
  lw::testing::VirtualTime january(1736071200000LL);  // 2025-01-05T10:00:00Z
  BackupService s(*live, prefs, support, {}, &january);
  EXPECT_EQ(s.suggestedFilename(), QStringLiteral("larkwing-backup-0.1.20+102-20250105.zip"));
}

TEST_F(BackupTest, ExportWithoutPasswordsLeavesNoneInTheArchive) {
  openLive(false);
  seedPasswords();
  runTask(prefs.backend().setString("pichosting_imageban_client_id", "client-1"));
  runTask(prefs.backend().setString("pichosting_imageban_secret_key", "secret-2"));
  runTask(prefs.backend().setString("pichosting_postimages_api_key", "api-3"));
  // Three shapes of history entry. The first loses its token but keeps its expiry; the second has
  // no proper expiry after the token, so "token=T2|more" is expected as "token=-|expires=-"; the
  // third has no token and stays unchanged.
  runTask(prefs.backend().setStringList(
      "upload_history", {"a|url=x|token=T1|expires=E1", "b|url=y|token=T2|more", "c|url=z"}));
  runTask(prefs.backend().setInt("textsize", 20));
  const QString target = root.filePath("out.zip");
  runTask(service()->exportToFile(target, false));

  EXPECT_EQ(memberNames(target).mid(0, 3),
            (QStringList{"manifest.json", "larkwing.db", "prefs.json"}));
  const Json manifest = lw::parseJsonUtf8(memberBytes(target, "manifest.json"));
  // Comparing the written text rather than single fields also pins the order of the keys, and
  // shows that an export without notes writes no "notes" key.
  EXPECT_EQ(lw::writeJson(manifest),
            QStringLiteral("{\"format\":1,\"appVersion\":\"0.1.20\",\"appBuild\":102,"
                           "\"schemaVersion\":%1,\"createdAt\":\"2025-03-01T09:15:02.417Z\","
                           "\"includesSecrets\":false}")
                .arg(LarkwingDatabase::schemaVersion));
  const Json dump = lw::parseJsonUtf8(memberBytes(target, "prefs.json"));
  EXPECT_FALSE(dump.contains("pichosting_imageban_client_id"));
  EXPECT_FALSE(dump.contains("pichosting_imageban_secret_key"));
  EXPECT_FALSE(dump.contains("pichosting_postimages_api_key"));
  EXPECT_EQ(lw::jsonToStringList(dump["upload_history"]),
            (QStringList{"a|url=x|token=-|expires=E1", "b|url=y|token=-|expires=-", "c|url=z"}));
  // An ordinary setting must come through, which shows that the dump is filtered and not simply
  // empty.
  EXPECT_EQ(dump["textsize"], Json(20));

  QByteArray raw;
  EXPECT_EQ(archivedPasswords(target, &raw), (QStringList{"null", "null", "null", "null"}));
  // NULL columns alone do not prove that a password is gone: SQLite can leave old row content in
  // the unused space of its pages after an update. Hence the search through the whole file.
  for (const char* secret : {"SeSsIoNpw1", "PkTpw22", "ArEaFiXpw3", "AbOoKpw44"})
    EXPECT_FALSE(raw.contains(secret)) << secret << " is still readable in the archived file";
  EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("backup-work")));
  // In Qt's permission bits 0x0070 is the group and 0x0007 is everyone else, so the mask being
  // zero means that the owner alone has access.
  EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0) << "the archive is private";
  // A second opinion from an independent reader, skipped on machines that have no unzip. Its -t
  // option tests the members against their checksums without extracting them.
  if (const QString unzip = QStandardPaths::findExecutable("unzip"); !unzip.isEmpty()) {
    EXPECT_EQ(QProcess::execute(unzip, {"-tqq", target}), 0) << "unzip -t refuses the archive";
  }
}

TEST_F(BackupTest, ExportWithPasswordsWritesTheSecretStoresPasswordsIntoTheColumns) {
  openLive(true);
  seedPasswords();
  // Puts the seeded passwords into the secret store. The assertion after it makes sure that the
  // store really holds them, since the export is meant to write them back into the columns of the
  // archived copy.
  runTask(live->migratePlaintextCredentials());
  ASSERT_EQ(secrets->values.value("server.1.session"), QStringLiteral("SeSsIoNpw1"));
  const QString target = root.filePath("with.zip");
  runTask(service()->exportToFile(target, true));
  EXPECT_EQ(archivedPasswords(target),
            (QStringList{"SeSsIoNpw1", "PkTpw22", "ArEaFiXpw3", "AbOoKpw44"}));
  const Json manifest = lw::parseJsonUtf8(memberBytes(target, "manifest.json"));
  EXPECT_EQ(manifest["includesSecrets"], Json(true));
}

// Each row and file below stands for one rule. Of the spool, the tossed packet is left out while
// the quarantined and the received one are kept. Of the nodelists, what is kept is the current
// issue of a network whose domain and file name are both acceptable.
TEST_F(BackupTest, MembersFollowTheSpoolAttachmentsAndNodelistRules) {
  openLive(false);
  onWorker(*live, [](SqlConnection& c) {
    c.execute("INSERT INTO servers (id, name, kind, host) VALUES (3, 'u', 'ftn', 'h')");
    c.execute(
        "INSERT INTO spool_entries (server_id, direction, filename, size_bytes, received_at, "
        "status) VALUES (3, 'inbound', 'in/done.pkt', 1, 0, 'tossed'), "
        "(3, 'inbound', 'in/bad.pkt', 1, 0, 'quarantined'), "
        "(3, 'inbound', 'in/new.pkt', 1, 0, 'received')");
    // The file value carries its own SQL quotes so that NULL can be written without them. Fidonet
    // and zeta qualify; othernet has no current file, "con" is a reserved device name on Windows,
    // and "list.nl" is not an issue name. REPLACE covers a domain that already has a row.
    for (const auto& [domain, file] :
         QList<std::pair<QString, QString>>{{"fidonet", "'2024.001.nl'"},
                                            {"othernet", "NULL"},
                                            {"con", "'2024.001.nl'"},
                                            {"badname", "'list.nl'"},
                                            {"zeta", "'2024.002.3.nl'"}})
      c.execute(
          "INSERT OR REPLACE INTO nodelist_networks (domain, display_name, default_zone, source_kind, "
          "current_file) VALUES ('" +
          domain + "', 'N', 2, 'url', " + file + ")");
  });
  const QDir s(support);
  // Each file contains its own relative path, so reading a member back shows which file it came
  // from. The fidonet issue 2023.365 exists on disk but is not the current one, and must stay out.
  for (const char* f :
       {"spool/server_3/in/done.pkt", "spool/server_3/in/bad.pkt", "spool/server_3/in/new.pkt",
        "attachments/server_3/7/a.txt", "nodelists/fidonet/2024.001.nl",
        "nodelists/con/2024.001.nl", "nodelists/badname/list.nl", "nodelists/zeta/2024.002.3.nl",
        "nodelists/fidonet/2023.365.nl"})
    writeFile(s.filePath(f), f);
  // A busy domain is still archived, but the manifest must carry a note about it.
  busyDomains = {"zeta"};
  const QString target = root.filePath("m.zip");
  runTask(service()->exportToFile(target, false));
  QStringList names = memberNames(target);
  EXPECT_EQ(names.mid(0, 3), (QStringList{"manifest.json", "larkwing.db", "prefs.json"}));
  names = names.mid(3);
  const QStringList spoolAndFiles = names.mid(0, 3);
  // Compared as a set because the order of the two packets is left open. The check after it pins
  // that the spool comes before the attachments.
  EXPECT_EQ(QSet<QString>(spoolAndFiles.begin(), spoolAndFiles.end()),
            (QSet<QString>{"spool/server_3/in/bad.pkt", "spool/server_3/in/new.pkt",
                           "attachments/server_3/7/a.txt"}));
  EXPECT_TRUE(names.indexOf("spool/server_3/in/bad.pkt") <
              names.indexOf("attachments/server_3/7/a.txt"));
  EXPECT_EQ(names.mid(3),
            (QStringList{"nodelists/fidonet/2024.001.nl", "nodelists/zeta/2024.002.3.nl"}));
  EXPECT_EQ(memberBytes(target, "nodelists/zeta/2024.002.3.nl"),
            QByteArray("nodelists/zeta/2024.002.3.nl"));
  const Json manifest = lw::parseJsonUtf8(memberBytes(target, "manifest.json"));
  EXPECT_EQ(lw::jsonToStringList(manifest["notes"]),
            QStringList{"nodelist zeta skipped a concurrent install"});
  EXPECT_EQ(lockRuns, 1);
}

// The export is made to fail once an earlier backup already stands at the target. That file must
// keep its content, and neither the temporary archive beside it nor the work folder may remain.
TEST_F(BackupTest, AFailedExportLeavesTheOldTargetAndNoLeftovers) {
  openLive(false);
  const QString target = root.filePath("keep.zip");
  writeFile(target, "earlier content");
  // A member name outside Latin-1 fails the writer halfway.
  writeFile(QDir(support).filePath(QString::fromUtf8("attachments/файл.txt")), "x");
  EXPECT_ANY_THROW(runTask(service()->exportToFile(target, false)));
  EXPECT_EQ(readFile(target), QByteArray("earlier content"));
  EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("backup-work")));
}

// The file-system calls of an export, through the atomic-file layer's test hooks: every synced
// file and folder, and every rename (done for real).
class RecordedFileCalls {
 public:
  // Each setter returns the hook it replaces, and that is kept for the destructor to put back. The
  // list is shared by all instances, so it is cleared here, and two recorders must not be in use
  // at once.
  RecordedFileCalls()
      : _sync(lw::atomic_file_testing::setSyncObserver(&onSync)),
        _rename(lw::atomic_file_testing::setRenameFunction(&onRename)) {
    const std::lock_guard<std::mutex> hold(mutex());
    calls().clear();
  }
  ~RecordedFileCalls() {
    lw::atomic_file_testing::setSyncObserver(_sync);
    lw::atomic_file_testing::setRenameFunction(_rename);
  }
  QStringList taken() const {
    const std::lock_guard<std::mutex> hold(mutex());
    return calls();
  }

 private:
  // The hooks are static functions with no object to write to, so the list and its lock are
  // statics as well. The lock allows for calls that arrive from another thread than the test's.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& calls() {
    static QStringList c;
    return c;
  }
  static void onSync(const QString& path, bool folder) {
    const std::lock_guard<std::mutex> hold(mutex());
    calls() << (folder ? "sync folder " : "sync ") + path;
  }
  static bool onRename(const QString& from, const QString& to, bool replaceExisting) {
    {
      // The lock is held just for the note and released before the rename itself runs.
      const std::lock_guard<std::mutex> hold(mutex());
      calls() << "rename " + from + " " + to;
    }
    // The POSIX rename replaces an existing target without asking, so the refusal has to be made
    // here, with the errno that a caller would expect for it.
    if (!replaceExisting && QFileInfo::exists(to)) {
      errno = EEXIST;
      return false;
    }
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  }
  lw::atomic_file_testing::SyncObserver _sync;
  lw::atomic_file_testing::RenameFunction _rename;
};

// The archive is on disk before it replaces an earlier backup, and the folder after.
TEST_F(BackupTest, TheArchiveIsSyncedBeforeItsRenameAndTheFolderAfter) {
  openLive(false);
  const QString target = root.filePath("keep.zip");
  writeFile(target, "earlier content");
  QStringList calls;
  {
    RecordedFileCalls recorded;
    runTask(service()->exportToFile(target, false));
    // Read inside the block, while the recorder is still installed; the earlier hooks are back
    // before the checks begin.
    calls = recorded.taken();
  }
  const qsizetype synced = calls.indexOf("sync " + target + ".tmp");
  const qsizetype renamed = calls.indexOf("rename " + target + ".tmp " + target);
  ASSERT_GE(synced, 0) << calls.join('\n').toStdString();
  EXPECT_GT(renamed, synced);
  // The search starts at the rename because the folder may also have been synced earlier. If no
  // sync follows, indexOf gives -1 and the check fails.
  EXPECT_GT(calls.indexOf("sync folder " + root.path(), renamed), renamed);
  EXPECT_NE(readFile(target), QByteArray("earlier content"));
}

TEST_F(BackupTest, ManifestRoundTripsAndRefusesWrongKinds) {
  BackupManifest m;
  m.appVersion = "0.1.20";
  m.appBuild = 102;
  m.schemaVersion = 44;
  m.createdAt = QDateTime::fromMSecsSinceEpoch(kCreated, Qt::UTC);
  m.notes = {"n"};
  EXPECT_EQ(BackupManifest::fromJson(m.toJson()), m);
  for (const char* key :
       {"format", "appVersion", "appBuild", "schemaVersion", "createdAt", "includesSecrets"}) {
    Json j = m.toJson();
    // An array is the wrong type for each of the six required fields, so one replacement serves
    // them all, and each must give the same message.
    j[key] = Json::array();
    try {
      BackupManifest::fromJson(j);
      ADD_FAILURE() << key;
    } catch (const lw::FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("malformed backup manifest")) << key;
    }
  }
  Json odd = m.toJson();
  // Notes are read leniently, unlike the required fields: an element that is not a string is
  // dropped, and a value that is not a list counts as no notes.
  odd["notes"] = Json::array({"a", 1, "b"});
  EXPECT_EQ(BackupManifest::fromJson(odd).notes, (QStringList{"a", "b"}));
  odd["notes"] = "text";
  EXPECT_TRUE(BackupManifest::fromJson(odd).notes.isEmpty());
  // Another writer may add microseconds; they read back (to the millisecond this clock keeps).
  odd["createdAt"] = "2025-03-01T09:15:02.417123Z";
  EXPECT_EQ(BackupManifest::fromJson(odd).createdAt.toMSecsSinceEpoch(), kCreated);
  odd["createdAt"] = "yesterday";
  EXPECT_THROW(BackupManifest::fromJson(odd), lw::FormatError);
}

TEST_F(BackupTest, InspectionRefusesWithTheMessageForEachFault) {
  openLive(false);
  auto s = service();
  // A manifest that passes, so that in the cases using it the refusal has to come from another
  // part of the archive.
  const QByteArray ok = manifestBytes(1, LarkwingDatabase::schemaVersion);
  struct Case {
    const char* name;
    QList<std::pair<QString, QByteArray>> members;
    QString message;
    // Applied to the written archive (a damaged member).
    std::function<void(const QString&)> damage = {};
  };
  const QString v = QString::number(LarkwingDatabase::schemaVersion);
  const QList<Case> cases{
      {"no manifest", {{"larkwing.db", "x"}, {"prefs.json", "{}"}}, "not a Larkwing backup"},
      {"no prefs", {{"manifest.json", ok}, {"larkwing.db", "x"}}, "not a Larkwing backup"},
      {"no database", {{"manifest.json", ok}, {"prefs.json", "{}"}}, "not a Larkwing backup"},
      {"manifest fails its check",
       {{"manifest.json", ok}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "not a Larkwing backup: CRC mismatch in member \"manifest.json\"",
       [](const QString& path) { damageCrc(path, 0); }},
      {"encrypted member",
       {{"manifest.json", ok}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "not a Larkwing backup: member \"larkwing.db\" is encrypted — unsupported",
       [](const QString& path) { markEncrypted(path, 1); }},
      {"manifest not an object",
       {{"manifest.json", "[1]"}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "manifest.json holds "},
      {"not json",
       {{"manifest.json", "{"}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "Invalid JSON"},
      {"missing field",
       {{"manifest.json", R"({"format":1})"}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "malformed backup manifest"},
      {"newer format",
       {{"manifest.json", manifestBytes(2, 20)}, {"larkwing.db", "x"}, {"prefs.json", "{}"}},
       "backup format 2 is newer than this build"},
      {"newer schema",
       {{"manifest.json", manifestBytes(1, LarkwingDatabase::schemaVersion + 1)},
        {"larkwing.db", "x"},
        {"prefs.json", "{}"}},
       QStringLiteral("backup schema v%1 is newer than this build (v%2) — update the app first")
           .arg(LarkwingDatabase::schemaVersion + 1)
           .arg(v)},
      {"prefs too large",
       {{"manifest.json", ok},
        {"larkwing.db", "x"},
        {"prefs.json", QByteArray(BackupService::kMaxPrefsBytes + 1, ' ')}},
       "backup prefs dump is implausibly large"},
  };
  for (const Case& c : cases) {
    const QString path = root.filePath(QString::fromLatin1(c.name) + ".zip");
    writeArchive(path, c.members);
    // The damage is done after writing, because the writer records correct checksums and flags by
    // itself.
    if (c.damage) c.damage(path);
    try {
      s->inspectFile(path);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const lw::FormatError& e) {
      // Only the start is compared, since some messages go on with details from the JSON parser
      // that the test does not pin.
      EXPECT_TRUE(e.message().startsWith(c.message)) << c.name << ": " << e.message().toStdString();
    }
  }
  // Catches the base class, so it also takes the error for a file that cannot be read, which need
  // not be a FormatError.
  auto messageOf = [&](const QString& path) -> QString {
    try {
      s->inspectFile(path);
      return "accepted";
    } catch (const lw::Error& e) {
      return e.message();
    }
  };
  EXPECT_TRUE(messageOf(root.filePath("missing.zip")).startsWith("cannot read the backup: "));
  const QString junk = root.filePath("junk.zip");
  writeFile(junk, "no zip at all");
  EXPECT_EQ(messageOf(junk), "not a Larkwing backup: no end-of-central-directory record");

  // The caps: exactly 8 MiB of settings and exactly 4 GiB in all pass; one more byte does not.
  const QString edge = root.filePath("edge.zip");
  // Format 0 and schema 20 lie below the limits and are accepted. The settings are all spaces and
  // the database is one letter, yet the inspection passes: it looks at neither content, just at
  // the names, the declared sizes and the manifest.
  writeArchive(edge, {{"manifest.json", manifestBytes(0, 20)},
                      {"larkwing.db", "x"},
                      {"prefs.json", QByteArray(BackupService::kMaxPrefsBytes, ' ')}});
  EXPECT_EQ(messageOf(edge), "accepted");
  EXPECT_EQ(s->inspectFile(edge).format, 0);
}

// Tests the cap on the total without writing gigabytes: the members stay a few bytes long, and
// just the sizes declared in the central directory are raised.
TEST_F(BackupTest, MembersDeclaringExactlyFourGibibytesPass) {
  openLive(false);
  auto s = service();
  const QString path = root.filePath("big.zip");
  // The manifest's own declared size must stay right: it is read. The other three carry the rest.
  const QByteArray manifest = manifestBytes(1, 20);
  writeArchive(
      path,
      {{"larkwing.db", "x"}, {"prefs.json", "{}"}, {"spool/a", "y"}, {"manifest.json", manifest}});
  const qint64 rest = BackupService::kMaxTotalBytes - manifest.size();
  // The central directory is rewritten: the three others declare the rest between them.
  QByteArray bytes = readFile(path);
  // The end record stands behind all else, so it is searched from the back. The 32-bit field at
  // its offset 16 gives the start of the central directory.
  const qsizetype eocd = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
  auto put32 = [&](qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xff);
  };
  auto le32 = [&](qsizetype at) {
    // The casts to quint8 keep a byte of 0x80 or more from being sign-extended. Without them 0xff
    // would become -1 and set all the higher bits of the result.
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
  };
  qsizetype at = le32(eocd + 16);
  QList<qsizetype> fields;
  for (int m = 0; m < 4; ++m) {
    // The uncompressed size is at offset 24 of an entry. An entry is 46 fixed bytes followed by
    // name, extra field and comment, whose lengths are at 28, 30 and 32. "prefs.json" with neither
    // extra field nor comment takes 46 + 10 = 56 bytes.
    fields << at + 24;
    const int n = quint8(bytes[at + 28]) | quint8(bytes[at + 29]) << 8;
    const int x = quint8(bytes[at + 30]) | quint8(bytes[at + 31]) << 8;
    const int k = quint8(bytes[at + 32]) | quint8(bytes[at + 33]) << 8;
    at += 46 + n + x + k;
  }
  // The settings keep their true size of two bytes, because a large value would run into their
  // own, much smaller cap first.
  const quint32 prefsSize = 2;
  put32(fields[1], prefsSize);
  put32(fields[3], quint32(manifest.size()));
  const qint64 others = rest - prefsSize;
  // The indexes follow the order of writing: 0 is the database, 1 the settings, 2 the spool file,
  // 3 the manifest. The second share takes the odd byte, so the sum is exact: 7 would split into 3
  // and 4.
  put32(fields[0], quint32(others / 2));
  put32(fields[2], quint32(others - others / 2));
  auto write = [&] {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  write();
  EXPECT_NO_THROW(s->inspectFile(path));
  // One byte more in the spool file brings the total to 4294967297, the number that the message
  // must name.
  put32(fields[2], quint32(others - others / 2 + 1));
  write();
  try {
    s->inspectFile(path);
    ADD_FAILURE() << "one byte beyond the cap passed";
  } catch (const lw::FormatError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("backup decompresses to 4294967297 bytes — beyond the "
                                          "4294967296-byte cap"));
  }
}

// A path is taken when the filter returns a value. Refused are a parent step, a tree name with
// nothing below it, a leading slash, a backslash, an unknown tree, and for nodelists a capital
// letter in the domain, a reserved name, an extra folder or a file that is not an issue. A doubled
// slash is accepted.
TEST(BackupMemberFilter, TakesOnlyTheTreesAndIssueNames) {
  const QList<std::pair<const char*, bool>> cases{
      {"spool/../x", false},
      {"attachments", false},
      {"nodelists/Fidonet/2024.001.nl", false},
      {"nodelists/fidonet/a/2024.001.nl", false},
      {"nodelists/fidonet/list.nl", false},
      {"nodelists/con/2024.001.nl", false},
      {"other/x", false},
      {"/spool/x", false},
      {"spool/a\\b", false},
      {"nodelists/fidonet/2024.001.nl", true},
      {"nodelists/fidonet/2024.001.2.nl", true},
      {"spool/server_1/in/b.pkt", true},
      {"spool//server_1/b.pkt", true},
      {"attachments/x", true},
  };
  for (const auto& [name, taken] : cases)
    EXPECT_EQ(lw::stagedMemberPath(QString::fromLatin1(name)).has_value(), taken) << name;
}

class StagingTest : public BackupTest {
 protected:
  // A database file at the current schema (or `version`) with one server.
  QString makeDatabase(const QString& name, int version = 0) {
    const QString path = root.filePath(name);
    if (version) {
      // Version 0 is the default and stands for the current schema; any other value builds the
      // file at that version, without the sample server.
      lw::testing::makeDbAtVersion(path, version);
    } else {
      auto store = openPlain(path);
      onWorker(*store, [](SqlConnection& c) {
        c.execute("INSERT INTO servers (id, name, kind, host) VALUES (5, 'staged', 'ftn', 'h')");
      });
      // The store is closed before the path is handed out, since makeBackup reads the file as
      // plain bytes.
      runTask(store->close());
    }
    return path;
  }
  // The manifest, database and settings take indexes 0 to 2, so the first extra member is 3. The
  // version is just what the manifest declares; it is not checked against the database, which lets
  // a test pack a file that is no database at all.
  QString makeBackup(const QString& name, const QString& db, int version,
                     QList<std::pair<QString, QByteArray>> extra = {}) {
    QList<std::pair<QString, QByteArray>> members{{"manifest.json", manifestBytes(1, version)},
                                                  {"larkwing.db", readFile(db)},
                                                  {"prefs.json", R"({"textsize":22})"}};
    members += extra;
    const QString path = root.filePath(name);
    writeArchive(path, members);
    return path;
  }
  QString staged(const QString& rel) const { return QDir(support).filePath("restore/" + rel); }
};

TEST_F(StagingTest, StagesTheTakenMembersAndTheManifestLast) {
  openLive(false);
  const QString backup = makeBackup("b.zip", makeDatabase("s.db"), LarkwingDatabase::schemaVersion,
                                    {{"spool/server_1/in/b.pkt", "pkt"},
                                     {"nodelists/fidonet/2024.001.2.nl", "nl"},
                                     {"nodelists/Fidonet/2024.001.nl", "no"},
                                     {"other/x", "no"},
                                     {"spool/../x", "no"}});
  // Stands for the folder left by an earlier restore. The checks below expect staging to remove
  // it.
  QDir().mkpath(QDir(support).filePath("restore-applied"));
  const BackupManifest m = runTask(service()->stageImportFile(backup));
  EXPECT_EQ(m.appBuild, 102);
  EXPECT_TRUE(QFileInfo::exists(staged("manifest.json")));
  // The staged manifest must equal the archived one byte for byte; it is not written anew from the
  // parsed fields.
  EXPECT_EQ(readFile(staged("manifest.json")), manifestBytes(1, LarkwingDatabase::schemaVersion));
  EXPECT_EQ(readFile(staged("prefs.json")), QByteArray(R"({"textsize":22})"));
  EXPECT_EQ(readFile(staged("spool/server_1/in/b.pkt")), QByteArray("pkt"));
  EXPECT_EQ(readFile(staged("nodelists/fidonet/2024.001.2.nl")), QByteArray("nl"));
  EXPECT_FALSE(QFileInfo::exists(staged("nodelists/Fidonet")));
  EXPECT_FALSE(QFileInfo::exists(staged("other")));
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("x")));
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("restore-probe")));
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("restore-applied")));
  EXPECT_EQ(QFileInfo(QDir(support).filePath("restore")).permissions() & 0x0077, 0);
}

TEST_F(StagingTest, AnOlderSchemaIsUpgradedInTheProbe) {
  openLive(false);
  const QString db = makeDatabase("old.db", 20);
  const QString backup = makeBackup("old.zip", db, 20);
  EXPECT_NO_THROW(runTask(service()->stageImportFile(backup)));
  EXPECT_TRUE(QFileInfo::exists(staged("manifest.json")));
  // The staged file is the member as it was; only the probe's copy was upgraded.
  EXPECT_EQ(readFile(staged("larkwing.db")), readFile(db));
}

TEST_F(StagingTest, ADamagedDatabaseIsRefusedAndAnEarlierStagingStays) {
  openLive(false);
  const QString good =
      makeBackup("good.zip", makeDatabase("g.db"), LarkwingDatabase::schemaVersion);
  // Puts a complete staging in place first, so that the two refusals below have something they
  // could destroy.
  runTask(service()->stageImportFile(good));
  const QByteArray earlier = readFile(staged("larkwing.db"));

  // A database that opens, whose index no longer matches its table.
  const QString bad = makeDatabase("bad.db");
  {
    SqlConnection c(bad);
    // The two rows give the indexes entries to disagree about; with an empty table both trees
    // would be empty, and trading them would change nothing.
    c.executeScript(
        "INSERT INTO dupe_keys (server_id, area, dupe_key, created_at) VALUES (5, 'a', 'k1', 9),"
        " (5, 'b', 'k2', 3)");
    // The two indexes of the table trade their trees: both stay well-formed (the open's quick
    // check passes), but neither matches the table any more.
    const auto rootOf = [&c](const char* name) {
      return c.selectOne("SELECT rootpage FROM sqlite_master WHERE name = ?", {SqlValue(name)})
          ->at(0)
          .toInteger();
    };
    // Both page numbers are read before either is changed. Read after the first update, the second
    // would give back the page just written, and both indexes would end up on one tree.
    const qint64 created = rootOf("idx_dupe_keys_server_created");
    const qint64 key = rootOf("idx_dupe_keys_server_key");
    c.executeScript("PRAGMA writable_schema = ON");
    c.execute("UPDATE sqlite_master SET rootpage = ? WHERE name = 'idx_dupe_keys_server_key'",
              {SqlValue(created)});
    c.execute("UPDATE sqlite_master SET rootpage = ? WHERE name = 'idx_dupe_keys_server_created'",
              {SqlValue(key)});
    c.executeScript("PRAGMA writable_schema = OFF");
  }
  const QString backup = makeBackup("bad.zip", bad, LarkwingDatabase::schemaVersion);
  try {
    runTask(service()->stageImportFile(backup));
    ADD_FAILURE() << "a damaged database was staged";
  } catch (const lw::FormatError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("backup database fails integrity check"));
  }
  EXPECT_FALSE(QFileInfo::exists(QDir(support).filePath("restore-probe")));
  // The database is checked in the probe folder before the restore folder is touched, so a refusal
  // there leaves the earlier staging whole, manifest included.
  EXPECT_EQ(readFile(staged("larkwing.db")), earlier);
  EXPECT_TRUE(QFileInfo::exists(staged("manifest.json")));

  const QString garbage = root.filePath("garbage.db");
  // This file has no SQLite header, so it fails as unreadable, a different message from that of a
  // database that opens but is inconsistent.
  writeFile(garbage, QByteArray(8192, 'g'));
  try {
    runTask(service()->stageImportFile(makeBackup("g2.zip", garbage, 20)));
    ADD_FAILURE() << "garbage was staged";
  } catch (const lw::FormatError& e) {
    EXPECT_TRUE(e.message().startsWith("backup database is unreadable: ")) << e.what();
  }
  EXPECT_EQ(readFile(staged("larkwing.db")), earlier);
}

TEST_F(StagingTest, AnUnpackingThatFailsLeavesAStagingWithoutItsManifest) {
  openLive(false);
  const QString good =
      makeBackup("good.zip", makeDatabase("g.db"), LarkwingDatabase::schemaVersion);
  runTask(service()->stageImportFile(good));
  ASSERT_TRUE(lw::uncommittedRestorePending(support));

  // The last tree member fails its check: the database and settings are out by then, the
  // manifest, written last, is not.
  const QString bad = makeBackup("late.zip", makeDatabase("l.db"), LarkwingDatabase::schemaVersion,
                                 {{"spool/server_1/a.pkt", "a"}, {"attachments/b", "b"}});
  // Index 4 is "attachments/b": manifest 0, database 1, settings 2, spool file 3. The database is
  // sound, so the probe passes and the failure comes during unpacking.
  damageCrc(bad, 4);
  try {
    runTask(service()->stageImportFile(bad));
    ADD_FAILURE() << "a damaged member was staged";
  } catch (const lw::FormatError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("not a Larkwing backup: CRC mismatch in member \"attachments/b\""));
  }
  EXPECT_TRUE(QFileInfo::exists(staged("larkwing.db")));
  EXPECT_TRUE(QFileInfo::exists(staged("prefs.json")));
  // Unlike a refusal in the probe, this failure costs the earlier staging: its manifest is gone
  // too. Without a manifest the staging does not count as pending, so a half-unpacked one cannot
  // be applied.
  EXPECT_FALSE(QFileInfo::exists(staged("manifest.json")));
  EXPECT_FALSE(lw::uncommittedRestorePending(support)) << "the next start discards it";
}

// Joins both halves: what the export writes, the staging must accept. No secret store is in use
// here, so the passwords come straight from the columns, and the staged database must still hold
// them.
TEST_F(StagingTest, ExportThenStageRoundTrips) {
  openLive(false);
  seedPasswords();
  writeFile(QDir(support).filePath("spool/server_1/x.pkt"), "X");
  const QString target = root.filePath("round.zip");
  runTask(service()->exportToFile(target, true));
  const BackupManifest m = runTask(service()->stageImportFile(target));
  EXPECT_TRUE(m.includesSecrets);
  EXPECT_EQ(readFile(staged("spool/server_1/x.pkt")), QByteArray("X"));
  auto copy = openPlain(staged("larkwing.db"));
  EXPECT_EQ(query(*copy, "SELECT password FROM servers").at(0).at(0).toText(), "SeSsIoNpw1");
  runTask(copy->close());
}

}  // namespace backup_service_test
