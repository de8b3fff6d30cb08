/*
 * Exports the program's data into one zip archive, and checks and unpacks such an archive into a
 * staging folder for a later restore. An export copies the nodelists and the database under the
 * nodelist locks, puts the passwords into the database copy or scrubs them out, then writes the
 * archive beside the target and renames it into place. An import inspects the manifest and sizes,
 * opens the extracted database as a probe, and only then replaces the staging folder. Both work in
 * folders with fixed names under the support directory, so neither operation may overlap another
 * of its kind.
 */
#include "backend/backup/backup_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <cstdio>

#include "backend/settings/prefs_store.h"
#include "core/model/nodelist_network.h"
#include "core/model/wire_identity.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/off_thread.h"
#include "core/runtime/safe_join.h"
#include "core/runtime/uncaught.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_nodelist_network_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/sql_connection.h"
#include "db/sql_value.h"
#include "ftn/zip_file_archive.h"

namespace lw {

namespace {
namespace backup_service_detail {

using MemberList = QList<std::pair<QString, QString>>;

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QString kManifest = QStringLiteral("manifest.json");
const QString kDatabase = QStringLiteral("larkwing.db");
const QString kPrefs = QStringLiteral("prefs.json");

// A fresh, private directory: whatever stood there goes first.
void makeFreshDir(const QString& path) {
  const QFileInfo info(path);
  // The link test comes before isDir(), which follows links: a link to a directory loses only the
  // link, and the directory it points to keeps its contents.
  if (info.isSymLink() || info.isFile()) {
    if (!QFile::remove(path)) throw StateError(QStringLiteral("Cannot delete ") + path);
  } else if (info.isDir() && !QDir(path).removeRecursively()) {
    throw StateError(QStringLiteral("Cannot delete ") + path);
  }
  if (!QDir().mkpath(path)) throw StateError(QStringLiteral("Cannot create ") + path);
  QFile::setPermissions(path, kPrivateDir);
}

void removeTreeQuietly(const QString& path) {
  // Links are tested first here too, so removal never descends into a directory outside the tree.
  // Failures go unreported; a caller that depends on the removal has to look for itself, as
  // stageImportFile does.
  const QFileInfo info(path);
  if (info.isSymLink() || info.isFile())
    QFile::remove(path);
  else if (info.isDir())
    QDir(path).removeRecursively();
}

// The regular files under `root` at any depth (links neither followed nor taken), as pairs of
// the path relative to `root` (joined with "/") and the file's path.
MemberList regularFilesUnder(const QString& root) {
  MemberList out;
  const QDir base(root);
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    // The filter alone is not enough: QDir::Files also lists links to files, and QDir::System adds
    // special files such as sockets and pipes, which must not be read into an archive.
    if (info.isSymLink() || !info.isFile()) continue;
    out.append({base.relativeFilePath(path), path});
  }
  return out;
}

// The archive at `temporary`: the three fixed members, then the list in order.
void buildArchive(const QString& temporary, const QByteArray& manifest, const QString& databasePath,
                  const QByteArray& prefs, const MemberList& members) {
  QFile::remove(temporary);  // a link left there is not written through
  QFile file(temporary);
  // Created private: the archive may hold passwords from its first byte on.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile))
    throw StateError(QStringLiteral("Cannot write ") + temporary + QStringLiteral(": ") +
                     file.errorString());
  ZipFileWriter writer(file);
  writer.addBytes(kManifest, manifest);
  writer.addFile(kDatabase, databasePath);
  writer.addBytes(kPrefs, prefs);
  for (const auto& [name, path] : members) writer.addFile(name, path);
  // The archive is complete only after finish(), so the flush, the error check and the sync have
  // to come after it.
  writer.finish();
  // On disk before it can replace an earlier backup: a power failure after the rename must not
  // leave the user's chosen file empty or half written.
  if (!file.flush() || file.error() != QFileDevice::NoError || !syncFile(file))
    throw StateError(QStringLiteral("Cannot write ") + temporary + QStringLiteral(": ") +
                     file.errorString());
  file.close();
}

// Replaces `target` with the synced `temporary` in one rename, and syncs the folder so that the
// new name stays.
void renameOver(const QString& temporary, const QString& target) {
  moveFileDurably(temporary, target, true);
}

// Used where a close error must not hide a more important result: the failure about to be
// rethrown, or the outcome of a probe.
QCoro::Task<> closeQuietly(std::shared_ptr<DriftMailStore> store) {
  try {
    auto closing = store->close();
    co_await closing;
  } catch (...) {}
}

// The null argument stands where the secret store would go, so work on a copy or a probe does not
// touch the credentials of the live database.
std::shared_ptr<DriftMailStore> openCopy(const QString& path) {
  return std::make_shared<DriftMailStore>(std::make_unique<LarkwingDatabase>(path), nullptr);
}

[[noreturn]] void rethrowAsNotABackup(const ZipFormatError& e) {
  throw FormatError(QStringLiteral("not a Larkwing backup: ") + e.message());
}

// The checks of an opened archive; answers the manifest.
BackupManifest inspectArchive(const ZipFileArchive& archive) {
  const auto manifest = archive.entry(kManifest);
  const auto database = archive.entry(kDatabase);
  const auto prefs = archive.entry(kPrefs);
  if (!manifest || !database || !prefs) throw FormatError(QStringLiteral("not a Larkwing backup"));
  QByteArray bytes;
  try {
    bytes = archive.readBytes(*manifest);
  } catch (const ZipFormatError& e) {
    rethrowAsNotABackup(e);
  }
  const Json json = parseJsonUtf8(bytes);
  if (!json.is_object())
    throw FormatError(QStringLiteral("manifest.json holds ") + jsonKindName(json) +
                      QStringLiteral(", not an object"));
  const BackupManifest m = BackupManifest::fromJson(json);
  // Lower formats pass. The same holds for an older schema below; whether such a database really
  // opens and reads is left to _probe.
  if (m.format > BackupManifest::kFormat)
    throw FormatError(QStringLiteral("backup format %1 is newer than this build").arg(m.format));
  if (m.schemaVersion > LarkwingDatabase::schemaVersion)
    throw FormatError(
        QStringLiteral("backup schema v%1 is newer than this build (v%2) — update the app first")
            .arg(m.schemaVersion)
            .arg(LarkwingDatabase::schemaVersion));
  // The prefs member has a cap of its own because extractStaging reads it into memory as a whole,
  // while the database and the other files are extracted straight to disk.
  if (prefs->size > BackupService::kMaxPrefsBytes)
    throw FormatError(QStringLiteral("backup prefs dump is implausibly large"));
  // Every member counts, even those that extractStaging would skip. The sum is 64-bit because it
  // soon leaves the int range: three members of 2 GiB already make 6442450944 bytes.
  qint64 total = 0;
  for (const ZipFileEntry& entry : archive.entries()) total += entry.size;
  if (total > BackupService::kMaxTotalBytes)
    throw FormatError(QStringLiteral("backup decompresses to %1 bytes — beyond the %2-byte cap")
                          .arg(total)
                          .arg(BackupService::kMaxTotalBytes));
  return m;
}

// Runs `work` over the archive at `path`, opened for it; a reader's refusal becomes "not a
// Larkwing backup: ...".
template <typename F>
void withArchive(const QString& path, F work) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FormatError(QStringLiteral("cannot read the backup: ") + file.errorString());
  try {
    // The archive reads from `file`, which closes on return, so `work` must not keep the archive
    // or its entries' data for later. The catch below also covers errors from `work` itself:
    // damage noticed only while unpacking gets the same wording.
    const ZipFileArchive archive = ZipFileArchive::open(file);
    work(archive);
  } catch (const ZipFormatError& e) {
    rethrowAsNotABackup(e);
  }
}

void extractMember(const QString& archivePath, const QString& target) {
  withArchive(archivePath, [&](const ZipFileArchive& archive) {
    const auto entry = archive.entry(kDatabase);
    if (!entry) throw FormatError(QStringLiteral("not a Larkwing backup"));
    const QFileInfo info(target);
    archive.extractToFile(*entry, info.path(), info.fileName());
    QFile::setPermissions(target, kPrivateFile);
  });
}

void writeWhole(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
  // partial file under `path`.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw StateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                     file.errorString());
  QFile::setPermissions(path, kPrivateFile);
}

void extractStaging(const QString& archivePath, const QString& staging) {
  withArchive(archivePath, [&](const ZipFileArchive& archive) {
    const auto database = archive.entry(kDatabase);
    const auto prefs = archive.entry(kPrefs);
    const auto manifest = archive.entry(kManifest);
    if (!database || !prefs || !manifest)
      throw FormatError(QStringLiteral("not a Larkwing backup"));
    archive.extractToFile(*database, staging, kDatabase);
    QFile::setPermissions(QDir(staging).filePath(kDatabase), kPrivateFile);
    writeWhole(QDir(staging).filePath(kPrefs), archive.readBytes(*prefs));
    for (const ZipFileEntry& entry : archive.entries()) {
      // The three fixed members have a single path part, so they yield nothing here and are not
      // extracted twice. Members with unexpected names are passed over without failing the import.
      const std::optional<QStringList> parts = stagedMemberPath(entry.name);
      if (!parts) continue;
      // The path is rebuilt from the checked parts rather than taken from the archive:
      // "spool//server_3/a.pkt" is extracted as "spool/server_3/a.pkt".
      const QString relative = parts->join(QLatin1Char('/'));
      if (!trySafeJoin(staging, relative)) continue;
      const QString path = archive.extractToFile(entry, staging, relative);
      QFile::setPermissions(path, kPrivateFile);
    }
    // The manifest is written last, so an unpacking that stops early leaves a staging folder
    // without one.
    writeWhole(QDir(staging).filePath(kManifest), archive.readBytes(*manifest));
  });
}

QCoro::Task<> runOffThread(std::function<void()> work) {
  // The bool only gives offThread a result to carry. The work runs on another thread while the
  // caller is suspended, which is why the callers capture their paths and data by value.
  auto running = offThread<bool>([work = std::move(work)] {
    work();
    return true;
  });
  co_await running;
}

}  // namespace backup_service_detail
}  // namespace

using namespace backup_service_detail;

bool isNodelistIssueFileName(const QString& name) {
  // Accepts "2025.060.nl" and "2025.060.2.nl", but not "2025.60.nl", which has only two digits in
  // its second field.
  static const QRegularExpression pattern(QStringLiteral("^\\d{4}\\.\\d{3}(?:\\.\\d+)?\\.nl$"));
  return pattern.match(name).hasMatch();
}

std::optional<QStringList> stagedMemberPath(const QString& memberName) {
  QStringList parts;
  // Splitting drops empty parts and with them a leading slash. Putting it back as the first part
  // makes "/spool/a" fail the folder test below instead of passing as "spool/a".
  if (memberName.startsWith(QLatin1Char('/'))) parts << QStringLiteral("/");
  parts << memberName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // A bare folder entry such as "spool/" leaves one part and is refused; directories arise from
  // the files inside them.
  if (parts.size() < 2) return std::nullopt;
  const QString& top = parts.first();
  if (top != QLatin1String("spool") && top != QLatin1String("attachments") &&
      top != QLatin1String("nodelists"))
    return std::nullopt;
  // The backslash is refused because it separates folders on some platforms, where one part could
  // otherwise name several levels.
  for (const QString& part : parts)
    if (part == QLatin1String("..") || part.contains(QLatin1Char('/')) ||
        part.contains(QLatin1Char('\\')))
      return std::nullopt;
  if (top == QLatin1String("nodelists")) {
    if (parts.size() != 3) return std::nullopt;
    // The domain must already be in normal form, so two spellings cannot lead to two folders for
    // one network. A domain that does not normalize yields nothing, which compares unequal and is
    // refused as well.
    if (NodelistNetwork::normalizeDomain(parts[1]) != parts[1]) return std::nullopt;
    if (!isNodelistIssueFileName(parts[2])) return std::nullopt;
  }
  return parts;
}

BackupService::BackupService(DriftMailStore& live, PrefsStore& prefs, QString supportDir,
                             NodelistLockRunner withAllLocks, const Clock* clock)
    : _live(live),
      _prefs(prefs),
      _supportDir(std::move(supportDir)),
      _withAllLocks(std::move(withAllLocks)),
      _clock(clock ? clock : &SystemClock::instance()) {}

QString BackupService::suggestedFilename() const {
  // With version 1.4.0 and build 27, a backup on 1 March 2025 is named
  // "larkwing-backup-1.4.0+27-20250301.zip".
  return QStringLiteral("larkwing-backup-") + QLatin1String(kAppVersion) + QLatin1Char('+') +
         QString::number(kAppBuild) + QLatin1Char('-') +
         _clock->now().date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
}

QCoro::Task<> BackupService::exportToFile(QString target, bool includeSecrets) {
  const QString workDir = QDir(_supportDir).filePath(QStringLiteral("backup-work"));
  std::exception_ptr failure;
  try {
    makeFreshDir(workDir);
    auto exporting = _exportInto(workDir, target, includeSecrets);
    co_await exporting;
  } catch (...) {
    // A handler cannot contain co_await, so the exception is kept here, the work folder is removed
    // on success and failure alike, and the exception is rethrown afterwards.
    failure = std::current_exception();
  }
  // On a worker: unlinking the copies of a large database takes a while.
  auto removing = runOffThread([workDir] { removeTreeQuietly(workDir); });
  co_await removing;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> BackupService::_exportInto(QString workDir, QString target, bool includeSecrets) {
  const QString copyPath = QDir(workDir).filePath(kDatabase);
  // Both lists are filled by the callback under the locks and read after it has finished; shared
  // ownership keeps them alive for either side.
  auto nodelistMembers = std::make_shared<MemberList>();
  auto notes = std::make_shared<QStringList>();
  {
    auto locked =
        _withAllLocks([this, workDir, copyPath, nodelistMembers, notes](QSet<QString> skipped) {
          // The lambda is no coroutine itself: it passes its captures by value to _underLocks,
          // whose frame keeps them, so the suspended work does not depend on the lambda's
          // lifetime.
          return _underLocks(workDir, copyPath, nodelistMembers, notes, std::move(skipped));
        });
    co_await locked;
  }

  // The copy, on a connection of its own, without a secret store: passwords go to its columns.
  // Without passwords the archive takes a vacuumed copy of the scrubbed copy: no page of it ever
  // held a password (one rewrite, where an in-place VACUUM writes the file twice through the
  // log).
  const QString scrubbedPath = QDir(workDir).filePath(QStringLiteral("larkwing.scrubbed.db"));
  const QString archivedDatabase = includeSecrets ? copyPath : scrubbedPath;
  {
    std::shared_ptr<DriftMailStore> copy = openCopy(copyPath);
    std::exception_ptr failure;
    try {
      if (includeSecrets) {
        // Read through the live store and written through the copy: passwords held in the
        // credential store are not in the snapshot and reach the copy's columns only this way.
        auto listing = _live.servers().getAll();
        const QList<ServerConfig> servers = co_await listing;
        for (const ServerConfig& server : servers) {
          auto writing = copy->servers().upsert(server);
          co_await writing;
        }
        auto reading = firstValue(_live.addressBook().watchAll());
        const QList<AddressBookEntry> entries = co_await reading;
        for (const AddressBookEntry& entry : entries) {
          // Without a session password there is nothing to add, and the row from the snapshot
          // stands as it is.
          if (!entry.sessionPassword()) continue;
          auto writing = copy->addressBook().upsert(entry);
          co_await writing;
        }
      } else {
        // Overwritten in place, then vacuumed into a fresh file: no password stays readable in a
        // free page.
        auto clearing = copy->database().worker().run([scrubbedPath](SqlConnection& c) {
          // This must precede the updates, since it makes SQLite overwrite the content they
          // release.
          c.executeScript(QStringLiteral("PRAGMA secure_delete = ON"));
          c.execute(QStringLiteral(
              "UPDATE servers SET password = NULL, pkt_password = NULL, areafix_password = NULL"));
          c.execute(QStringLiteral("UPDATE address_book_entries SET session_password = NULL"));
          // VACUUM INTO refuses a target that already has content; the freshly made work folder
          // rules that out.
          c.execute(QStringLiteral("VACUUM INTO ?"), {SqlValue(scrubbedPath)});
        });
        co_await clearing;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The copy is closed before the error leaves, because exportToFile then deletes the folder
    // that holds its file.
    if (failure) {
      auto closing = closeQuietly(copy);
      co_await closing;
      std::rethrow_exception(failure);
    }
    // The archive reads this file next, so the connection must be closed first. Unlike on the
    // failure path, a close error ends the export here, as the copy may then be incomplete.
    auto closing = copy->close();
    co_await closing;
  }

  BackupManifest manifest;
  manifest.appVersion = QLatin1String(kAppVersion);
  manifest.appBuild = kAppBuild;
  manifest.schemaVersion = LarkwingDatabase::schemaVersion;
  manifest.createdAt = _clock->nowUtc();
  manifest.includesSecrets = includeSecrets;
  manifest.notes = *notes;
  const QByteArray manifestBytes = writeJsonUtf8(manifest.toJson());
  const QByteArray prefsBytes = writeJsonUtf8(_prefs.exportAll(includeSecrets));

  auto listing = _spoolFiles();
  MemberList members = co_await listing;
  // These names already carry the "nodelists/" prefix, and their paths point to the copies in the
  // work folder; spool files and attachments are read from where they stand.
  members += *nodelistMembers;

  // Being in the target's own folder, the temporary file can replace it by a rename within one
  // file system. Until then an earlier backup stays untouched.
  const QString temporary = target + QStringLiteral(".tmp");
  std::exception_ptr failure;
  try {
    auto writing =
        runOffThread([temporary, manifestBytes, archivedDatabase, prefsBytes, members, target] {
          buildArchive(temporary, manifestBytes, archivedDatabase, prefsBytes, members);
          renameOver(temporary, target);
        });
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    QFile::remove(temporary);
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> BackupService::_underLocks(QString workDir, QString copyPath,
                                         std::shared_ptr<MemberList> nodelistMembers,
                                         std::shared_ptr<QStringList> notes,
                                         QSet<QString> skipped) {
  // A set has no fixed order; sorting keeps the notes in the manifest the same for the same
  // domains.
  QStringList busy(skipped.begin(), skipped.end());
  busy.sort();
  for (const QString& domain : busy)
    *notes << QStringLiteral("nodelist ") + domain +
                  QStringLiteral(" skipped a concurrent install");
  // The issue files are copied and the database is snapshotted under the same locks, so the file
  // each network row names is the one in the archive. A busy domain lacks that guarantee, hence
  // its note.
  auto gathering = _nodelistFiles(workDir);
  *nodelistMembers = co_await gathering;
  auto copying = _live.snapshotTo(copyPath);
  co_await copying;
}

QCoro::Task<MemberList> BackupService::_spoolFiles() {
  MemberList out;
  const QDir support(_supportDir);
  const QString spool = support.filePath(QStringLiteral("spool"));
  if (QFileInfo(spool).isDir()) {
    // The keys have the form of the paths relative to the spool folder: file "a.pkt" of server 3
    // becomes "server_3/a.pkt". Only files recorded as tossed are left out, so a file without a
    // database entry is still backed up.
    QSet<QString> tossed;
    auto listing = _live.servers().getAll();
    const QList<ServerConfig> servers = co_await listing;
    for (const ServerConfig& server : servers) {
      auto entriesOf = _live.spool().getByServer(server.id());
      const QList<SpoolEntry> entries = co_await entriesOf;
      for (const SpoolEntry& entry : entries)
        if (entry.status() == SpoolStatus::tossed)
          tossed.insert(QStringLiteral("server_") + QString::number(server.id()) +
                        QLatin1Char('/') + entry.filename());
    }
    for (const auto& [relative, path] : regularFilesUnder(spool))
      if (!tossed.contains(relative)) out.append({QStringLiteral("spool/") + relative, path});
  }
  const QString attachments = support.filePath(QStringLiteral("attachments"));
  if (QFileInfo(attachments).isDir())
    for (const auto& [relative, path] : regularFilesUnder(attachments))
      out.append({QStringLiteral("attachments/") + relative, path});
  co_return out;
}

QCoro::Task<MemberList> BackupService::_nodelistFiles(QString workDir) {
  MemberList out;
  const QString root = QDir(_supportDir).filePath(QStringLiteral("nodelists"));
  if (!QFileInfo(root).isDir()) co_return out;
  auto listing = _live.nodelistNetworks().getAll();
  const QList<NodelistNetwork> networks = co_await listing;
  for (const NodelistNetwork& network : networks) {
    const std::optional<QString> file = network.currentFile();
    const std::optional<QString> domain = NodelistNetwork::normalizeDomain(network.domain());
    // These are the rules stagedMemberPath applies on import, so a file that would be dropped
    // there is not archived in the first place.
    if (!file || !domain || !isNodelistIssueFileName(*file)) continue;
    const QString source = QDir(root).filePath(*domain + QLatin1Char('/') + *file);
    const QFileInfo info(source);
    if (info.isSymLink() || !info.isFile()) continue;
    const QString name = QStringLiteral("nodelists/") + *domain + QLatin1Char('/') + *file;
    // A private copy is taken because the archive is built after the locks are released, when an
    // install may already have replaced the issue.
    const QString copy = QDir(workDir).filePath(name);
    // QFile::copy does not overwrite, so a copy left by another row with the same normalized
    // domain has to go first. If copying fails, the network is left out and the export goes on.
    QFile::remove(copy);
    if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(source, copy)) continue;
    QFile::setPermissions(copy, kPrivateFile);
    out.append({name, copy});
  }
  co_return out;
}

BackupManifest BackupService::inspectFile(const QString& path) const {
  BackupManifest manifest;
  // Runs on the calling thread and writes nothing. It judges the manifest, the required members
  // and the declared sizes; the database content is checked by _probe.
  withArchive(path, [&](const ZipFileArchive& archive) { manifest = inspectArchive(archive); });
  return manifest;
}

QCoro::Task<> BackupService::_probe(QString archivePath) {
  const QString probeDir = QDir(_supportDir).filePath(QStringLiteral("restore-probe"));
  makeFreshDir(probeDir);
  const QString probe = QDir(probeDir).filePath(QStringLiteral("probe.db"));
  std::exception_ptr failure;
  try {
    auto extracting = runOffThread([archivePath, probe] { extractMember(archivePath, probe); });
    co_await extracting;
    std::shared_ptr<DriftMailStore> store = openCopy(probe);
    std::exception_ptr probing;
    try {
      auto checking = store->database().worker().run([](SqlConnection& c) {
        // SQLite answers a single row "ok" for a sound file and rows describing the problems
        // otherwise, so the first row decides.
        const auto row = c.selectOne(QStringLiteral("PRAGMA integrity_check"));
        return row && !row->at(0).isNull() && row->at(0).toText() == QLatin1String("ok");
      });
      const bool ok = co_await checking;
      if (!ok) throw FormatError(QStringLiteral("backup database fails integrity check"));
      // The integrity check covers only the file's structure. Reading the servers, whose result is
      // dropped, shows that this build can also open the schema and decode its rows.
      auto reading = store->servers().getAll();
      co_await reading;
    } catch (const FormatError&) {
      // A FormatError already says what is wrong and keeps its wording; other errors are wrapped
      // below so that the caller gets one error type for a bad database.
      probing = std::current_exception();
    } catch (...) {
      probing =
          std::make_exception_ptr(FormatError(QStringLiteral("backup database is unreadable: ") +
                                              exceptionText(std::current_exception())));
    }
    // Closed on both paths, and before the probe folder with the open file is removed.
    auto closing = closeQuietly(store);
    co_await closing;
    if (probing) std::rethrow_exception(probing);
  } catch (...) {
    failure = std::current_exception();
  }
  removeTreeQuietly(probeDir);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<BackupManifest> BackupService::stageImportFile(QString path) {
  // Inspection and probe come before any change to the staging folder, so a refused archive leaves
  // an earlier staged restore in place.
  const BackupManifest manifest = inspectFile(path);
  auto probing = _probe(path);
  co_await probing;
  const QDir support(_supportDir);
  const QString staging = support.filePath(QStringLiteral("restore"));
  removeTreeQuietly(support.filePath(QStringLiteral("restore-applied")));
  // The quiet removal reports nothing, so its success is checked here, before the staging folder
  // is emptied.
  if (QFileInfo::exists(support.filePath(QStringLiteral("restore-applied"))))
    throw StateError(QStringLiteral("Cannot delete ") +
                     support.filePath(QStringLiteral("restore-applied")));
  makeFreshDir(staging);
  auto unpacking = runOffThread([path, staging] { extractStaging(path, staging); });
  co_await unpacking;
  co_return manifest;
}

}  // namespace lw
