/*
 * Answers questions about a backup restore from the presence of files under the support directory,
 * and tidies up temporary archives. The state lives on disk and is looked up afresh on each call,
 * so it survives a restart and follows changes made by other code.
 */
#include "backend/startup/staged_restore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace lw {

StagedRestorePendingError::StagedRestorePendingError()
    : StateError(QStringLiteral("staged backup restore pending; not opening the store")) {}

// The base class is built before the members, so the message reads both strings before they are
// moved from.
RestoreCommitError::RestoreCommitError(QString phase, QString cause)
    : Error(QStringLiteral("restore failed during ") + phase + QStringLiteral(": ") + cause),
      _phase(std::move(phase)),
      _cause(std::move(cause)) {}

bool uncommittedRestorePending(const QString& supportDir) {
  return QFileInfo::exists(QDir(supportDir).filePath(QStringLiteral("restore/manifest.json")));
}

bool stagedRestorePending(const QString& supportDir) {
  return uncommittedRestorePending(supportDir) ||
         QFileInfo::exists(
             QDir(supportDir).filePath(QStringLiteral("restore-applied/larkwing.db")));
}

bool restoreKeychainClearOwed(const QString& supportDir) {
  return QFileInfo::exists(QDir(supportDir).filePath(QStringLiteral("restore-keychain-owed")));
}

void clearRestoreKeychainClearOwed(const QString& supportDir) {
  const QString path = QDir(supportDir).filePath(QStringLiteral("restore-keychain-owed"));
  QFile file(path);
  // A marker that is already gone counts as cleared, so a repeated call does no harm.
  if (!file.exists()) return;
  if (!file.remove())
    throw StateError(QStringLiteral("Cannot delete ") + path + QStringLiteral(": ") +
                     file.errorString());
}

void sweepBackupTemp(const QString& tempDir) {
  const QDir dir(tempDir);
  const QFileInfoList entries = dir.entryInfoList({QStringLiteral("larkwing-backup-*.zip")},
                                                  QDir::Files | QDir::Hidden | QDir::CaseSensitive);
  for (const QFileInfo& entry : entries) {
    // The file filter also lets through links that point to files; those are left alone.
    if (entry.isSymLink() || !entry.isFile()) continue;
    QFile::remove(entry.filePath());
  }
}

QString ownTempDir(const QString& systemTemp) {
  // User id 501 gives "larkwing-501", which keeps users of one temporary directory apart.
  return QDir(systemTemp)
      .filePath(QStringLiteral("larkwing-") + QString::number(static_cast<qulonglong>(::getuid())));
}

}  // namespace lw
