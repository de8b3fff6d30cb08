// The backup service: writes all data of the installation (a consistent copy of the database,
// the settings, the spool, the attachments and the installed nodelist issues) into one ZIP file,
// checks such a file, and stages it under "restore/" for the next start to swap into place
// (backend/backup/restore.h).
//
// Archive members, in order: "manifest.json", "larkwing.db", "prefs.json", spool/..., then
// attachments/..., then nodelists/<domain>/<issue>. The chosen file only ever holds its earlier
// content or the whole archive: it is written as "<target>.tmp" (0600) and renamed.
#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/backup/backup_manifest.h"
#include "core/runtime/clock.h"

namespace lw {

class DriftMailStore;
class PrefsStore;

// Runs an action while the install lock of every nodelist network is held (at most 10 s of
// waiting per lock); the action gets the domains whose lock stayed busy.
using NodelistLockRunner =
    std::function<QCoro::Task<>(std::function<QCoro::Task<>(QSet<QString> skipped)>)>;

class BackupService {
 public:
  // Caps of an archive that is read back.
  static constexpr qint64 kMaxPrefsBytes = 8 * 1024 * 1024;
  static constexpr qint64 kMaxTotalBytes = 4LL * 1024 * 1024 * 1024;

  // `live` and `prefs` must outlive the service; `clock` absent: the system's.
  BackupService(DriftMailStore& live, PrefsStore& prefs, QString supportDir,
                NodelistLockRunner withAllLocks, const Clock* clock = nullptr);

  // Writes the archive to `target`. Fails with the failing step's error; the target then holds
  // what it held before, and neither "<target>.tmp" nor "backup-work/" remains.
  QCoro::Task<> exportToFile(QString target, bool includeSecrets);
  // "larkwing-backup-0.1.20+102-20250105.zip" for the local date.
  QString suggestedFilename() const;

  // Reads the archive's directory and manifest and checks them (synchronously); fails with a
  // FormatError whose message says what is wrong.
  BackupManifest inspectFile(const QString& path) const;
  // Inspects the file, proves its database opens, upgrades and passes the integrity check, then
  // replaces any earlier staging with the archive's content ("manifest.json" last).
  QCoro::Task<BackupManifest> stageImportFile(QString path);

  const QString& supportDir() const { return _supportDir; }

 private:
  QCoro::Task<> _exportInto(QString workDir, QString target, bool includeSecrets);
  QCoro::Task<> _underLocks(QString workDir, QString copyPath,
                            std::shared_ptr<QList<std::pair<QString, QString>>> nodelistMembers,
                            std::shared_ptr<QStringList> notes, QSet<QString> skipped);
  QCoro::Task<QList<std::pair<QString, QString>>> _spoolFiles();
  QCoro::Task<QList<std::pair<QString, QString>>> _nodelistFiles(QString workDir);
  QCoro::Task<> _probe(QString archivePath);

  DriftMailStore& _live;
  PrefsStore& _prefs;
  QString _supportDir;
  NodelistLockRunner _withAllLocks;
  const Clock* _clock;
};

// Members of a staged archive that are unpacked, beside the three fixed ones: spool/... and
// attachments/... without ".." and separators, and nodelists/<domain>/<issue> of a normalised
// domain and an issue name "dddd.ddd[.n].nl". The components to join, or none.
std::optional<QStringList> stagedMemberPath(const QString& memberName);

// Whether `name` is a nodelist issue file name ("2024.001.nl", "2024.001.2.nl").
bool isNodelistIssueFileName(const QString& name);

}  // namespace lw
