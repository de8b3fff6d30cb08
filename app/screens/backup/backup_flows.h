// The user's roads to the backup service: the export flow (options, save location, progress,
// outcome), the import flow (file choice, inspection, confirmation, staging, and the closing
// dialog after which the next start applies the restore) and the progress dialog both share.
// Saving plain bytes is saveBytesFlow (app/widgets/save_bytes_flow.h).
//
// Each flow runs once at a time (a second start while one runs does nothing: for the export
// from the moment its options were answered), goes on after a wait only while the widget that
// started it still exists, and never fails: a failure is shown as "Backup failed: <error>".
#pragma once

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "backend/backup/backup_manifest.h"

class QWidget;

namespace lw {

class AppLocalizations;
struct AppBackend;
class BackupService;
class ProviderContainer;

// A file the open dialog gave: a path on disk, or (on platforms that hand out content only) a
// way to read it.
struct PickedBackupFile {
  std::optional<QString> path;
  std::function<std::unique_ptr<QIODevice>()> open;
};

// The file dialogs of the flows; the defaults are the toolkit's.
struct BackupFileDialogs {
  // The save dialog proposing `suggestedName`, without a file type filter; none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName)> saveFile;
  // The open dialog with the one file type group "Larkwing backup" (*.zip); none when cancelled.
  std::function<std::optional<PickedBackupFile>(QWidget* parent)> openFile;
};
BackupFileDialogs toolkitBackupFileDialogs();

// What the flows work with. The service's operations are functions so that a test can stand in.
struct BackupFlowEnv {
  std::function<QString()> suggestedFilename;
  std::function<QCoro::Task<>(QString target, bool includeSecrets)> exportToFile;
  std::function<BackupManifest(QString path)> inspectFile;
  std::function<QCoro::Task<BackupManifest>(QString path)> stageImportFile;
  BackupFileDialogs dialogs;
  std::function<void(const QString& text)> notify;
  // Ends the program after a staging: closes the backend (engine, database, settings), then
  // exits with code 0.
  std::function<void()> quit;
  // Where the import copy "larkwing-import.zip" goes (the program's own temporary folder).
  QString tempDir;
  const AppLocalizations* texts = nullptr;
};

// The environment of the running program: the backend's service, the toolkit's dialogs, the
// window's notices, and a quit that closes the backend first. Nothing when no backend is open.
std::optional<BackupFlowEnv> programBackupFlowEnv(QWidget* context, ProviderContainer& scope);

QCoro::Task<> exportBackupFlow(QWidget* context, ProviderContainer& scope);
QCoro::Task<> importBackupFlow(QWidget* context, ProviderContainer& scope);
// The same flows over an explicit environment (none: the flow does nothing).
QCoro::Task<> exportBackupFlow(QWidget* context, std::optional<BackupFlowEnv> env);
QCoro::Task<> importBackupFlow(QWidget* context, std::optional<BackupFlowEnv> env);

// What "Close app" does: closes the backend (engine, database; the settings are written as the
// process ends), then ends the process through `exitProcess` with code 0, also when closing
// failed (the failure goes to standard error).
QCoro::Task<> closeBackendThenExit(std::shared_ptr<AppBackend> backend,
                                   std::function<void(int code)> exitProcess);

// Whether a flow runs now (for tests and for screens that grey their buttons).
bool backupExportRunning();
bool backupImportRunning();

// The failure's text as the flows show it: "FormatException: <message>" for format errors.
QString backupFailureText(std::exception_ptr failure);

// Object names of the dialogs, for tests: "backupOptionsDialog" (checkbox
// "backupIncludePasswords", buttons "cancelButton" and "confirmButton"), "backupProgressDialog",
// "backupStagedDialog" (button "backupQuitButton"); the confirmation is "confirmDialog".

}  // namespace lw
