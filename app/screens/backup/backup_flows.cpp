/*
 * Runs the export and import of a backup as coroutines on top of a BackupFlowEnv, a set of
 * callbacks for the service, the file dialogs, notices and quitting. The overloads that take a
 * ProviderContainer build that environment from the program's providers and pass it to the ones
 * that do the work. An export asks for options, then a target, and writes under a progress dialog;
 * an import picks a file, reads its manifest, asks for consent, stages the content and ends in a
 * dialog whose button quits. Two flags shared by all callers keep a second run of the same kind
 * out. Failures inside a flow's main steps are caught and shown as one notice.
 */
#include "app/screens/backup/backup_flows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/app_backend.h"
#include "backend/backup/backup_service.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/startup/staged_restore.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace backup_flows_detail {

// Shared by the whole process and not tied to a window, so two windows cannot run the same flow
// side by side. They are plain bools, which calls for use from one thread.
bool exportRunning = false;
bool importRunning = false;

// Kept as a local of a coroutine, it clears the flag on each co_return and on an exception. It
// does not count: a nested guard would clear the flag for the outer one, so callers test the flag
// before they make a guard.
struct FlagGuard {
  bool& flag;
  explicit FlagGuard(bool& f) : flag(f) { flag = true; }
  ~FlagGuard() { flag = false; }
};

// A dialog that neither Escape nor the window's close button dismisses.
class SteadyDialog final : public QDialog {
 public:
  explicit SteadyDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    // Set before the dialog is shown, because setWindowFlags hides a widget that is already
    // visible.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
  }
  // Empty, so a cancel request leaves the dialog open. finish() gets past it by calling
  // QDialog::done() itself, which also emits finished.
  void reject() override {}
  void finish() { QDialog::done(QDialog::Accepted); }

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
  }
};

// Returns null for a null context; a dialog made with that has no parent.
QWidget* topLevelOf(QWidget* context) {
  return context ? context->window() : nullptr;
}

// The options dialog: true or false for "Include passwords", none when cancelled.
QCoro::Task<std::optional<bool>> askExportOptions(QWidget* parent, const AppLocalizations& t) {
  // The parent may delete the dialog while the coroutine waits, so it is held by a QPointer.
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("backupOptionsDialog"));
  dialog->setWindowTitle(t.backupExportAction());
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  auto* include = new QCheckBox(withMnemonic(t.backupIncludePasswords()), dialog);
  include->setObjectName(QStringLiteral("backupIncludePasswords"));
  include->setChecked(true);
  layout->addWidget(include);
  auto* warning = new QLabel(t.backupExportWarning(), dialog);
  warning->setObjectName(QStringLiteral("backupExportWarning"));
  warning->setWordWrap(true);
  QFont small = warning->font();
  // A 10 point label font becomes 9 points here.
  small.setPointSizeF(small.pointSizeF() * 0.9);
  warning->setFont(small);
  layout->addWidget(warning);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* ok =
      buttons->addButton(withMnemonic(t.backupExportConfirmAction()), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("confirmButton"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->open();
  const int result = co_await dialogFinished(dialog.data());
  std::optional<bool> answer;
  // If the dialog was destroyed during the wait, its checkbox went with it; the answer then stays
  // empty and counts as a cancel, not as "without passwords".
  if (dialog) {
    if (result == QDialog::Accepted) answer = include->isChecked();
    dialog->deleteLater();
  }
  co_return answer;
}

// Runs `action` under the progress dialog; the dialog closes however the action ends.
template <typename T>
QCoro::Task<T> withProgress(QWidget* context, const AppLocalizations& t,
                            std::function<QCoro::Task<T>()> action) {
  // The action is taken by value, so its captures live in this coroutine's frame for as long as
  // the task runs. The texts are a reference and must outlive the wait.
  QPointer<QWidget> top = topLevelOf(context);
  QPointer<SteadyDialog> dialog = new SteadyDialog(top);
  dialog->setObjectName(QStringLiteral("backupProgressDialog"));
  dialog->setWindowTitle(t.backupWorking());
  auto* row = new QHBoxLayout(dialog);
  auto* spinner = new QProgressBar(dialog);
  spinner->setRange(0, 0);  // busy, without an end
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(64);
  row->addWidget(spinner);
  row->addSpacing(20);
  auto* label = new QLabel(t.backupWorking(), dialog);
  row->addWidget(label, 1);
  dialog->open();
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    auto running = action();
    result = co_await running;
  } catch (...) {
    // Kept instead of letting it through, so that the dialog is closed before the caller sees the
    // exception.
    failure = std::current_exception();
  }
  if (dialog && top) {
    dialog->finish();
    dialog->deleteLater();
  }
  if (failure) std::rethrow_exception(failure);
  // Reached only without a failure, and then the result has been set. T has to be a value type, as
  // optional cannot hold void.
  co_return std::move(*result);
}

// Copies the picked file's content into the import copy, 0600.
QString copyToImportFile(const PickedBackupFile& picked, const QString& tempDir) {
  if (!picked.open) throw StateError(QStringLiteral("The picked file cannot be read"));
  if (!QDir().mkpath(tempDir)) throw StateError(QStringLiteral("Cannot create ") + tempDir);
  // The directory is closed to other users before the copy is created in it.
  QFile::setPermissions(tempDir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString target = QDir(tempDir).filePath(QStringLiteral("larkwing-import.zip"));
  std::unique_ptr<QIODevice> in = picked.open();
  // The device may come open or closed; one that is already open is read from where it stands.
  if (!in || (!in->isOpen() && !in->open(QIODevice::ReadOnly)))
    throw StateError(QStringLiteral("The picked file cannot be read"));
  // QSaveFile writes to a temporary file and renames it on commit, so an earlier copy under this
  // fixed name is replaced only by a complete write.
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly))
    throw StateError(QStringLiteral("Cannot write ") + target + QStringLiteral(": ") +
                     out.errorString());
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QByteArray chunk;
  // Copies in pieces to keep memory use small: 150 KiB arrives as 64, 64 and 22 KiB, and the empty
  // read after them ends the loop. A failed write leaves the loop early, and commit() then returns
  // false and throws the error below.
  while (!(chunk = in->read(64 * 1024)).isEmpty())
    if (out.write(chunk) != chunk.size()) break;
  if (!out.commit())
    throw StateError(QStringLiteral("Cannot write ") + target + QStringLiteral(": ") +
                     out.errorString());
  return target;
}

// The closing dialog: its one button ends the program.
void showStagedDialog(QWidget* context, const AppLocalizations& t, std::function<void()> quit) {
  // open() returns at once and nobody waits for this dialog, so the import flow ends while it is
  // still on screen. No code here calls finish() on it; it stays until the program quits or its
  // parent is destroyed.
  auto* dialog = new SteadyDialog(topLevelOf(context));
  dialog->setObjectName(QStringLiteral("backupStagedDialog"));
  dialog->setWindowTitle(t.backupImportStagedTitle());
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(t.backupImportStagedTitle(), dialog);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* body = new QLabel(t.backupImportStagedBody(), dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* close =
      buttons->addButton(withMnemonic(t.backupQuitAction()), QDialogButtonBox::AcceptRole);
  close->setObjectName(QStringLiteral("backupQuitButton"));
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, dialog, [quit] {
    if (quit) quit();
  });
  layout->addWidget(buttons);
  dialog->open();
}

// Turns a task without a value into one that yields true, because withProgress stores its result
// in an optional. The parameters are copies, so they stay valid across the wait.
QCoro::Task<bool> runExport(std::function<QCoro::Task<>(QString, bool)> exporter, QString path,
                            bool secrets) {
  auto exporting = exporter(std::move(path), secrets);
  co_await exporting;
  co_return true;
}

// A date as the locale writes it in its medium form: the month abbreviated, with the year.
QString mediumDate(const QDate& date, const QString& localeName) {
  const QLocale locale(localeName);
  // Compares the language alone, so en_GB gets the month first just like en_US, while German gets
  // the day first.
  const bool monthFirst = locale.language() == QLocale::English;
  return locale.toString(date,
                         monthFirst ? QStringLiteral("MMM d, yyyy") : QStringLiteral("d MMM yyyy"));
}

}  // namespace backup_flows_detail
}  // namespace

using namespace backup_flows_detail;

// The shared pointer is taken by value and keeps the backend alive until its close has finished. A
// null backend, or one without a close function, goes straight to the exit.
QCoro::Task<> closeBackendThenExit(std::shared_ptr<AppBackend> backend,
                                   std::function<void(int)> exitProcess) {
  if (backend && backend->close) {
    try {
      auto closing = backend->close();
      co_await closing;
    } catch (...) {
      // A failed close is written to stderr and does not stop the exit, which still reports code
      // 0; otherwise the quit button would seem to do nothing.
      writeStderrLine(QStringLiteral("larkwing: closing the backend failed: ") +
                      exceptionText(std::current_exception()));
    }
  }
  if (exitProcess) exitProcess(0);
}

bool backupExportRunning() {
  return exportRunning;
}
bool backupImportRunning() {
  return importRunning;
}

// Rethrows to find the type, so the pointer must not be null. A FormatError with the message "bad
// header" becomes "FormatException: bad header"; other exceptions get the general text.
QString backupFailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FormatError& e) {
    return QStringLiteral("FormatException: ") + e.message();
  } catch (...) {
    return exceptionText(std::current_exception());
  }
}

BackupFileDialogs toolkitBackupFileDialogs() {
  BackupFileDialogs d;
  d.saveFile = [](QWidget* parent, const QString& suggested) -> std::optional<QString> {
    const QString path =
        QFileDialog::getSaveFileName(parent, QString(), QDir::home().filePath(suggested));
    // The toolkit returns an empty path when the user cancels; the flows expect an empty optional
    // for that.
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  d.openFile = [](QWidget* parent) -> std::optional<PickedBackupFile> {
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QDir::homePath(),
                                                      QStringLiteral("Larkwing backup (*.zip)"));
    if (path.isEmpty()) return std::nullopt;
    PickedBackupFile picked;
    picked.path = path;
    // Each call makes a new QFile that is not yet open; copyToImportFile opens it when the path
    // cannot be used directly.
    picked.open = [path]() -> std::unique_ptr<QIODevice> { return std::make_unique<QFile>(path); };
    return picked;
  };
  return d;
}

// Empty without a backup service, which makes both flows return without a notice. The callbacks
// hold shared pointers to the service and the backend, so these live as long as the environment
// does.
std::optional<BackupFlowEnv> programBackupFlowEnv(QWidget* context, ProviderContainer& scope) {
  const std::shared_ptr<BackupService> service = scope.read(backupServiceProvider);
  if (!service) return std::nullopt;
  BackupFlowEnv env;
  env.suggestedFilename = [service] { return service->suggestedFilename(); };
  env.exportToFile = [service](QString target, bool secrets) {
    return service->exportToFile(std::move(target), secrets);
  };
  env.inspectFile = [service](QString path) { return service->inspectFile(path); };
  env.stageImportFile = [service](QString path) {
    return service->stageImportFile(std::move(path));
  };
  env.dialogs = toolkitBackupFileDialogs();
  const NoticeSink notice = scope.read(noticeProvider);
  // The widget can be gone when a notice comes, for example after a long export; the sink then
  // receives a null widget instead of a dangling one.
  QPointer<QWidget> from = context;
  env.notify = [notice, from](const QString& text) {
    if (notice) notice(from, text);
  };
  const std::shared_ptr<AppBackend> backend = scope.read(appBackendProvider);
  env.quit = [backend] {
    // quit is a plain callback and cannot be awaited, so the closing coroutine is detached and
    // ends the event loop itself.
    detach(closeBackendThenExit(backend, [](int code) { QCoreApplication::exit(code); }),
           QStringLiteral("backup quit"));
  };
  env.tempDir = ownTempDir(QDir::tempPath());
  env.texts = &uiTexts(scope);
  return env;
}

QCoro::Task<> exportBackupFlow(QWidget* context, ProviderContainer& scope) {
  // Spares building the environment when an export is running; the overload below tests the flag
  // again for callers that bring their own.
  if (exportRunning) co_return;
  auto flow = exportBackupFlow(context, programBackupFlowEnv(context, scope));
  co_await flow;
}

QCoro::Task<> importBackupFlow(QWidget* context, ProviderContainer& scope) {
  if (importRunning) co_return;
  auto flow = importBackupFlow(context, programBackupFlowEnv(context, scope));
  co_await flow;
}

QCoro::Task<> exportBackupFlow(QWidget* context, std::optional<BackupFlowEnv> env) {
  if (exportRunning || !env || !env->texts) co_return;
  const AppLocalizations& t = *env->texts;
  QPointer<QWidget> ctx = context;
  auto asking = askExportOptions(topLevelOf(context), t);
  const std::optional<bool> includeSecrets = co_await asking;
  // The flag goes up only after this question, so two option dialogs can be open at once. While
  // the first one answered is exporting, the second ends here.
  if (!includeSecrets || !ctx || exportRunning) co_return;
  FlagGuard running(exportRunning);
  std::exception_ptr failure;
  try {
    const std::optional<QString> target =
        env->dialogs.saveFile(topLevelOf(ctx), env->suggestedFilename());
    // The file dialog runs its own event loop, during which the widget can be destroyed, hence the
    // second test of ctx.
    if (!target || !ctx) co_return;
    const QString path = *target;
    const bool secrets = *includeSecrets;
    auto exporter = env->exportToFile;
    auto exporting = withProgress<bool>(
        ctx, t, [exporter, path, secrets] { return runExport(exporter, path, secrets); });
    co_await exporting;
    env->notify(t.backupExportedSnack(path));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reported outside the try block, after the progress dialog has been closed. The notice needs no
  // test of ctx, because the program's notify callback follows the widget itself.
  if (failure) env->notify(t.backupFailed(backupFailureText(failure)));
}

QCoro::Task<> importBackupFlow(QWidget* context, std::optional<BackupFlowEnv> env) {
  if (importRunning || !env || !env->texts) co_return;
  // Raised before the file picker opens, unlike in the export, so a second import cannot even get
  // as far as choosing a file.
  FlagGuard running(importRunning);
  const AppLocalizations& t = *env->texts;
  QPointer<QWidget> ctx = context;
  std::exception_ptr failure;
  try {
    const std::optional<PickedBackupFile> picked = env->dialogs.openFile(topLevelOf(context));
    if (!picked || !ctx) co_return;
    QString path;
    // A regular file on disk is read in place. A pick without a path, or whose path is no regular
    // file, is first copied into the temporary directory, as the service works on paths.
    if (picked->path && QFileInfo(*picked->path).isFile())
      path = *picked->path;
    else
      path = copyToImportFile(*picked, env->tempDir);
    // Read before the question, because the question quotes the manifest; a file that cannot be
    // inspected fails here, before anything is staged.
    const BackupManifest manifest = env->inspectFile(path);
    if (!ctx) co_return;
    // The day is that of the local time zone: a backup made at 23:30 UTC shows the next day at
    // UTC+2, where it was 01:30.
    const QString created = mediumDate(manifest.createdAt.toLocalTime().date(), t.localeName());
    const QString body =
        t.backupImportConfirmBody(manifest.appVersion, manifest.appBuild, created,
                                  manifest.includesSecrets ? t.backupImportWithPasswords()
                                                           : t.backupImportWithoutPasswords());
    auto asking = confirm(
        topLevelOf(ctx), t.backupImportConfirmAction(), t.backupImportConfirmTitle(),
        ConfirmOptions{.body = body, .cancelLabel = commonCancel(t), .filledConfirm = true});
    const bool yes = co_await asking;
    // Consent is the last point where the import can be cancelled; the progress dialog that
    // follows has no cancel button.
    if (!yes || !ctx) co_return;
    auto stager = env->stageImportFile;
    // The lambda holds copies of the stager and the path, so the task does not depend on this
    // function's locals.
    auto staging = withProgress<BackupManifest>(ctx, t, [stager, path] { return stager(path); });
    co_await staging;
    if (!ctx) co_return;
    showStagedDialog(ctx, t, env->quit);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) env->notify(t.backupFailed(backupFailureText(failure)));
}

}  // namespace lw
