/*
 * Carries a picked file to its destination: a link in a message, UUE text, a staged attachment or
 * a post of its own. A PickedFile holds either a path or its bytes in memory, and the steps pass
 * it on by value. The composer's entries meet in composeAttachPickedFlow, which offers
 * downscaling, settles the method and then delivers; posting to a group runs through
 * handlePostFile, with the same method dialog and upload flow. The context widget can be destroyed
 * during any wait, so the flows hold it in a QPointer and test it before using it again. An empty
 * result means that the flow stopped.
 */
#include "app/screens/files/attach_flows.h"

#include <QCommandLinkButton>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app/navigation/shell_navigator.h"
#include "app/providers/ui_providers.h"
#include "app/screens/files/uue_post_dialog.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/compose/compose_texts.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/uue/uue_codec.h"
#include "core/uue/uue_posting.h"

namespace lw {

namespace {
namespace attach_flows_detail {

// The most that one read hands to the upload; the last chunk is shorter. 150000 bytes go out as
// 65536, 65536 and 18928.
constexpr qint64 kChunkBytes = 65536;

// A dialog that neither Escape nor the window's close button dismisses: the flow closes it.
class PinnedDialog : public QDialog {
 public:
  explicit PinnedDialog(QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint lets the title bar's parts be chosen one by one: the title stays, the
    // close button goes.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~Qt::WindowCloseButtonHint);
    setModal(true);
  }
  // Escape and a close request both end in reject() in QDialog, so doing nothing here keeps the
  // dialog open. finish() goes past it by calling done() directly.
  void reject() override {}
  void finish() { QDialog::done(QDialog::Accepted); }
};

// The rows of a choice dialog close it with their index (above this base).
constexpr int kChoiceBase = 100;

// The base keeps row results apart from QDialog's own codes, Rejected (0) and Accepted (1): row 0
// closes with 100, row 2 with 102.
void addChoiceRow(QDialog* dialog, QVBoxLayout* column, QPushButton* row, int index) {
  QPointer<QDialog> guard(dialog);
  QObject::connect(row, &QPushButton::clicked, dialog, [guard, index] {
    if (guard) guard->done(kChoiceBase + index);
  });
  column->addWidget(row);
}

// Adds Cancel, shows the dialog and waits: the index of the row chosen, none when dismissed.
QCoro::Task<std::optional<int>> awaitChoice(QPointer<QDialog> dialog, QVBoxLayout* column,
                                            const AppLocalizations& t) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Cancel)->setText(withMnemonic(commonCancel(t)));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
  column->addWidget(buttons);
  // open() returns at once and the event loop keeps running; the coroutine resumes when the dialog
  // has finished.
  dialog->open();
  const int result = co_await dialogFinished(dialog.data());
  // The dialog is a child of the context widget and may have been destroyed with it during the
  // wait.
  if (dialog) dialog->deleteLater();
  // Cancel and Escape reject with 0, below the base, and count as no choice; 102 becomes index 2.
  if (result < kChoiceBase) co_return std::nullopt;
  co_return result - kChoiceBase;
}

void notice(ProviderContainer& scope, QWidget* context, const QString& text) {
  showScreenMessage(scope, context, text);
}

// The file's bytes chunk after chunk: from memory, or read from its path.
UploadChunks chunksOf(const PickedFile& file) {
  if (file.bytes) {
    // The position is shared, not captured by value: copies of the returned function go on from
    // the same place, and a const lambda can still advance it.
    auto at = std::make_shared<qsizetype>(0);
    const QByteArray bytes = *file.bytes;
    return [bytes, at]() -> std::optional<QByteArray> {
      if (*at >= bytes.size()) return std::nullopt;
      const QByteArray chunk = bytes.mid(*at, kChunkBytes);
      *at += chunk.size();
      return chunk;
    };
  }
  auto source = std::make_shared<QFile>(file.path);
  // A file that cannot be opened throws here, before the first chunk is asked for.
  if (!source->open(QIODevice::ReadOnly)) throw Error(source->errorString());
  return [source]() -> std::optional<QByteArray> {
    const QByteArray chunk = source->read(kChunkBytes);
    // An empty read means either the end or a failure. Only the file's error state tells them
    // apart, and taking a failure for the end would pass a cut-off file as complete.
    if (chunk.isEmpty()) {
      if (source->error() != QFileDevice::NoError) throw Error(source->errorString());
      return std::nullopt;
    }
    return chunk;
  };
}

std::optional<QByteArray> readWhole(const PickedFile& file, QString* error) {
  // `error` is written only when none is returned, so callers read it only in that case.
  if (file.bytes) return *file.bytes;
  QFile source(file.path);
  if (!source.open(QIODevice::ReadOnly)) {
    *error = source.errorString();
    return std::nullopt;
  }
  return source.readAll();
}

// The picker of the toolkit's open dialog; `filter` empty for every file.
QCoro::Task<std::optional<PickedFile>> pickWithDialog(QWidget* parent, QString filter) {
  // The filter parameter is a value because the coroutine's frame must own what it uses; the
  // dialog is guarded because its parent may take it down during the wait.
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  dialog->open();
  const int result = co_await dialogFinished(dialog.data());
  std::optional<PickedFile> chosen;
  if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    // Only the path is kept; the bytes are read later by the step that needs them.
    chosen = PickedFile{dialog->selectedFiles().first(), std::nullopt};
  }
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

QCoro::Task<std::optional<ServerConfig>> serverOf(ProviderContainer& scope, qint64 serverId) {
  const std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
  // Without server storage the answer is none, which the callers treat like a server of another
  // kind than ftn: they upload without asking for a method.
  if (!storage || !storage->servers) co_return std::nullopt;
  QCoro::Task<std::optional<ServerConfig>> loading = storage->servers->getById(serverId);
  co_return co_await std::move(loading);
}

// The composer's UUE embedding.
QCoro::Task<> embedUue(QWidget* context, ProviderContainer& scope, const ComposeAttachHooks& hooks,
                       const PickedFile& file) {
  // `hooks` and `file` are references, so the caller has to keep both alive until this task is
  // done; composeAttachPickedFlow does so by awaiting it.
  const AppLocalizations& t = uiTexts(scope);
  const qint64 size = pickedFileLength(file);
  // The limit is tested on the length, before the whole file is read into memory.
  if (size > kComposeUueLimit) {
    notice(scope, context, t.composeUueTooLarge(sizeInKb(size), sizeInKb(kComposeUueLimit)));
    co_return;
  }
  QString error;
  const std::optional<QByteArray> bytes = readWhole(file, &error);
  if (!bytes) {
    notice(scope, context, t.commonError(error));
    co_return;
  }
  QString name = uueBaseName(attachFileName(file));
  // Each run of white space becomes a single underscore, so the name in the frame is one word: "my
  // cat.jpg" turns into "my_cat.jpg".
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  name.replace(blanks, QStringLiteral("_"));
  QString frame;
  try {
    frame = buildUueAttachmentFrame(*bytes, name);
  } catch (const ArgumentError& refused) {
    // The frame builder refuses some names with ArgumentError; the user sees its message and the
    // body stays as it was.
    notice(scope, context, t.uueUnsafeName(refused.message()));
    co_return;
  }
  if (hooks.hideNotice) hooks.hideNotice();
  if (hooks.insertText) hooks.insertText(frame);
}

QCoro::Task<> attachPicked(QWidget* context, ProviderContainer& scope, ComposeAttachHooks hooks,
                           qint64 serverId, QString prefix, const Provider<FilePick>& provider,
                           bool camera) {
  // Shared by the camera and the gallery, which differ in provider, name prefix and failure
  // message. `provider` is a reference held across waits, so it must be a long-lived object such
  // as the providers defined below.
  QPointer<QWidget> self(context);
  const AppLocalizations& t = uiTexts(scope);
  std::optional<PickedFile> picked;
  // The try block covers both calling the picker and waiting for it, as a picker may fail at
  // either point.
  try {
    QCoro::Task<std::optional<PickedFile>> picking = scope.read(provider)(context);
    picked = co_await std::move(picking);
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    if (self) {
      notice(scope, self, camera ? t.composeCameraFailed(error) : t.composeGalleryFailed(error));
    }
    co_return;
  }
  if (!picked || !self) co_return;
  // The picked image gets a new name made from the prefix, the current time and its old name; the
  // path itself is not changed.
  const QString name =
      pickedImageName(prefix, QDateTime::currentDateTime(), attachFileName(*picked));
  QCoro::Task<> flow =
      composeAttachPickedFlow(self, scope, std::move(hooks), serverId, *picked, name);
  co_await std::move(flow);
}

}  // namespace attach_flows_detail
}  // namespace

const Provider<FileUploader> fileUploaderProvider{
    "fileUploader", [](Ref&) -> FileUploader { return &startUpload; }};

const Provider<FilePick> imageCaptureProvider{
    "imageCapture", [](Ref&) -> FilePick { return &captureImageWithCamera; }};

const Provider<FilePick> imageGalleryProvider{
    "imageGallery", [](Ref&) -> FilePick { return &pickImageFromGallery; }};

// A picker without a filter. The flows reach it through the scope and never call the dialog
// directly, so another picker can be supplied there.
const Provider<FilePick> attachFilePickerProvider{
    "attachFilePicker", [](Ref&) -> FilePick {
      return [](QWidget* parent) { return attach_flows_detail::pickWithDialog(parent, {}); };
    }};

QCoro::Task<std::optional<PickedFile>> captureImageWithCamera(QWidget*) {
  throw StateError(QStringLiteral("No camera on this device"));
  // Never reached, but this co_return makes the function a coroutine: the error is stored in the
  // task and thrown where the caller awaits it.
  co_return std::nullopt;
}

QCoro::Task<std::optional<PickedFile>> pickImageFromGallery(QWidget* parent) {
  QCoro::Task<std::optional<PickedFile>> picking = attach_flows_detail::pickWithDialog(
      parent, QFileDialog::tr("Images") +
                  QStringLiteral(" (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.tif *.tiff)"));
  co_return co_await std::move(picking);
}

QString attachFileName(const PickedFile& file) {
  return pickedFileBaseName(file.path);
}

QCoro::Task<std::optional<AttachMethod>> chooseAttachMethod(QWidget* context,
                                                            const AppLocalizations& t,
                                                            QString fileName, qint64 size,
                                                            std::optional<UploadTarget> target,
                                                            qint64 uueCap, bool allowFileAttach) {
  // `t` is a reference used across the wait and must outlive the dialog; the other parameters are
  // values.
  if (!context) co_return std::nullopt;
  QPointer<QDialog> dialog = new QDialog(context);
  dialog->setObjectName(QStringLiteral("attach-method-dialog"));
  dialog->setWindowTitle(t.attachMethodTitle(fileName));
  auto* column = new QVBoxLayout(dialog);
  const QList<AttachMethodOption> options =
      attachMethodOptions(t, fileName, size, target, uueCap, allowFileAttach);
  bool focused = false;
  // Disabled options get a row too, so a row's index always equals its index in `options`, which
  // the last line relies on.
  for (int i = 0; i < options.size(); ++i) {
    const AttachMethodOption& option = options[i];
    auto* row = new QCommandLinkButton(withMnemonicEscaped(option.title),
                                       option.subtitle.value_or(QString()), dialog);
    row->setObjectName(option.key);
    row->setEnabled(option.enabled);
    // The first option that can be used becomes the default and takes the focus, so Enter picks
    // it.
    if (option.enabled && !focused) {
      row->setDefault(true);
      row->setFocus();
      focused = true;
    }
    attach_flows_detail::addChoiceRow(dialog, column, row, i);
  }
  QCoro::Task<std::optional<int>> waiting = attach_flows_detail::awaitChoice(dialog, column, t);
  const std::optional<int> chosen = co_await std::move(waiting);
  if (!chosen) co_return std::nullopt;
  co_return options[*chosen].method;
}

QCoro::Task<std::optional<UploadResult>> uploadFileFlow(QWidget* context, ProviderContainer& scope,
                                                        PickedFile file) {
  using namespace attach_flows_detail;
  // The checks below run from cheap to costly and each ends the flow with its own message; no
  // upload starts before the user has confirmed.
  QPointer<QWidget> self(context);
  if (!self) co_return std::nullopt;
  const AppLocalizations& t = uiTexts(scope);
  const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
  const std::optional<UploadTarget> target = UploadTarget::fromPrefs(*prefs);
  const QString name = attachFileName(file);
  // No target can be made from the preferences, so there is nowhere to upload to.
  if (!target) {
    notice(scope, self, t.uploadCustomNotConfigured());
    co_return std::nullopt;
  }
  const QString host = target->displayName();
  if (!target->acceptsFile(name)) {
    notice(scope, self, t.uploadImagesOnlyHost(host));
    co_return std::nullopt;
  }
  const qint64 size = pickedFileLength(file);
  // A negative length means that the size could not be found. It has to be caught here, before the
  // length reaches the confirmation, the progress range and the upload.
  if (size < 0) {
    notice(scope, self,
           t.uploadFailed(QFileInfo(file.path).exists() ? QFile(file.path).errorString()
                                                        : QStringLiteral("the file is gone")));
    co_return std::nullopt;
  }
  if (const std::optional<QString> refusal = uploadRefusal(t, target, name, size)) {
    notice(scope, self, *refusal);
    co_return std::nullopt;
  }
  ConfirmOptions options;
  options.body = t.uploadConfirmBody(name, sizeInKb(size), host);
  options.cancelLabel = commonCancel(t);
  options.filledConfirm = true;
  QCoro::Task<bool> asking =
      confirm(self, t.uploadConfirmAction(), t.uploadConfirmTitle(host), options);
  const bool yes = co_await std::move(asking);
  // Declining ends silently: the user needs no message about their own choice.
  if (!self || !yes) co_return std::nullopt;

  // The progress dialog: a bar and Cancel, which alone stops the upload.
  QPointer<PinnedDialog> progress = new PinnedDialog(self);
  progress->setObjectName(QStringLiteral("upload-progress"));
  progress->setWindowTitle(t.uploadInProgress(name));
  auto* column = new QVBoxLayout(progress);
  auto* title = new QLabel(t.uploadInProgress(name), progress);
  column->addWidget(title);
  auto* bar = new QProgressBar(progress);
  bar->setObjectName(QStringLiteral("upload-progress-bar"));
  // The bar counts in thousandths. For an empty file the range is 0 to 0, which Qt shows as a busy
  // bar.
  bar->setRange(0, size > 0 ? 1000 : 0);
  bar->setValue(0);
  bar->setTextVisible(false);
  column->addWidget(bar);
  auto* buttons = new QDialogButtonBox(progress);
  QPushButton* cancel = buttons->addButton(commonCancel(t), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("upload-cancel"));
  column->addWidget(buttons);
  progress->setMinimumWidth(360);

  UploadArgs args{.target = *target, .filename = name, .length = size};
  // Every call builds a new reader from the captured file, so a second opening would start again
  // at the first byte.
  args.open = [file] { return chunksOf(file); };
  // Progress can still be reported after the dialog and its bar are gone.
  QPointer<QProgressBar> barGuard(bar);
  args.onProgress = [barGuard](qint64 sent, qint64 total) {
    if (!barGuard) return;
    if (total <= 0) {
      barGuard->setRange(0, 0);
      return;
    }
    // Thousandths fit the bar's int range whatever the file size: 300000 of 1200000 bytes gives
    // 250. The multiplication is done in qint64, and a total of zero or less has returned above,
    // so there is no division by zero.
    barGuard->setValue(static_cast<int>(sent * 1000 / total));
  };
  std::shared_ptr<FileUpload> upload;
  // Starting the upload can itself throw. The dialog has not been opened yet, so it is deleted at
  // once without being closed.
  try {
    upload = scope.read(fileUploaderProvider)(std::move(args));
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    delete progress.data();
    DiagnosticsLog::record(QStringLiteral("upload failed: %1: %2").arg(name, error));
    if (self) notice(scope, self, t.uploadFailed(error));
    co_return std::nullopt;
  }
  // Connected only now because Cancel needs the running upload. The lambda's shared pointer keeps
  // the upload alive as long as the connection exists. The click does not close the dialog; that
  // happens when the result arrives.
  QObject::connect(cancel, &QPushButton::clicked, progress.data(), [upload] { upload->cancel(); });
  progress->open();

  std::optional<UploadResult> result;
  // The failure is kept aside so that the dialog is closed at one place for success, error and
  // cancelling alike, before any message is shown.
  std::exception_ptr failure;
  try {
    QCoro::Task<UploadResult> waiting = upload->result();
    result = co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (progress) progress->finish();
  if (progress) progress->deleteLater();
  // A finished upload is logged and returned even if the context widget is gone, because the file
  // is already on the host. Callers test their own guard.
  if (result) {
    const QString line = uploadHistoryLine(QDateTime::currentDateTimeUtc(), *target, name, *result);
    // The history is written in the background; the link does not wait for it.
    detach(prefs->addUploadHistory(line), QStringLiteral("upload history"));
    DiagnosticsLog::record(QStringLiteral("upload: %1 -> %2").arg(name, result->link.toString()));
    co_return result;
  }
  // Without a result the wait must have thrown, so `failure` is set. Rethrowing it lets the
  // handlers separate a cancelled upload from a real error.
  try {
    std::rethrow_exception(failure);
  } catch (const UploadCancelled& cancelled) {
    if (self) {
      notice(scope, self,
             cancelled.bodySent()   ? t.uploadMaybePublishedSnack()
             : cancelled.timedOut() ? t.uploadTimedOutSnack()
                                    : t.uploadCancelledSnack());
    }
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    DiagnosticsLog::record(QStringLiteral("upload failed: %1: %2").arg(name, error));
    if (self) notice(scope, self, t.uploadFailed(error));
  }
  co_return std::nullopt;
}

QCoro::Task<> postFileFlow(QWidget* context, ProviderContainer& scope, Group group) {
  QPointer<QWidget> self(context);
  QCoro::Task<std::optional<PickedFile>> picking = scope.read(attachFilePickerProvider)(context);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  // Dismissing the picker ends the flow without a message.
  if (!picked || !self) co_return;
  QCoro::Task<std::optional<Draft>> posting = handlePostFile(self, scope, *picked, group);
  co_await std::move(posting);
}

QCoro::Task<std::optional<Draft>> handlePostFile(QWidget* context, ProviderContainer& scope,
                                                 PickedFile file, Group group) {
  using namespace attach_flows_detail;
  // The draft comes back only on the upload path; the UUE path posts through its own dialog and
  // returns none, as does every stop on the way.
  QPointer<QWidget> self(context);
  QCoro::Task<std::optional<ServerConfig>> loading = serverOf(scope, group.serverId());
  const std::optional<ServerConfig> server = co_await std::move(loading);
  if (!self) co_return std::nullopt;
  const QString name = attachFileName(file);
  // Upload is the method unless an ftn server is found, where the user is asked. A server that
  // cannot be loaded therefore also means upload.
  AttachMethod method = AttachMethod::upload;
  if (server && server->kind() == ServerKind::ftn) {
    const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
    // The last argument leaves out the file attachment, as there is no open draft here to stage
    // the file with. The UUE limit is the one for posts, not the composer's.
    QCoro::Task<std::optional<AttachMethod>> asking =
        chooseAttachMethod(self, uiTexts(scope), name, pickedFileLength(file),
                           UploadTarget::fromPrefs(*prefs), kUueMaxPostBytes, false);
    const std::optional<AttachMethod> chosen = co_await std::move(asking);
    if (!chosen || !self) co_return std::nullopt;
    method = *chosen;
  }
  if (method == AttachMethod::uue) {
    QString error;
    std::optional<QByteArray> bytes = readWhole(file, &error);
    if (!bytes) {
      notice(scope, self, uiTexts(scope).commonError(error));
      co_return std::nullopt;
    }
    QCoro::Task<> posting = postUueFile(self, scope, std::move(*bytes), group, name);
    co_await std::move(posting);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<UploadResult>> uploading = uploadFileFlow(self, scope, file);
  const std::optional<UploadResult> uploaded = co_await std::move(uploading);
  // uploadFileFlow has already told the user why there is no result, so nothing is added here.
  if (!uploaded || !self) co_return std::nullopt;
  const std::shared_ptr<ComposeService> compose = scope.read(composeServiceProvider);
  if (!compose) co_return std::nullopt;
  QCoro::Task<Draft> preparing = compose->prepareNew(group.id());
  const Draft prepared = co_await std::move(preparing);
  if (!self) co_return std::nullopt;
  // The link goes into a copy of the prepared draft; if no navigator is found, the draft is still
  // returned to the caller.
  const Draft draft = prefillDraftBody(prepared, uploaded->link.toString(), name);
  if (std::optional<ShellNavigator> navigator = ShellNavigator::of(self, scope)) {
    navigator->openComposer(draft);
  }
  co_return draft;
}

QCoro::Task<std::optional<ImageScaleChoice>> chooseImageScale(QWidget* context,
                                                              const AppLocalizations& t,
                                                              QString fileName, int width,
                                                              int height, qint64 bytes) {
  // None means dismissed. Keeping the original is a choice of its own: an ImageScaleChoice without
  // a long side.
  if (!context) co_return std::nullopt;
  QPointer<QDialog> dialog = new QDialog(context);
  dialog->setObjectName(QStringLiteral("image-scale-dialog"));
  // A long file name is shortened in the middle to 320 pixels, so its start and its extension stay
  // visible.
  dialog->setWindowTitle(QFontMetrics(dialog->font()).elidedText(fileName, Qt::ElideMiddle, 320));
  auto* column = new QVBoxLayout(dialog);
  const QList<ImageScaleOption> options = imageScaleOptions(t, width, height, bytes);
  for (int i = 0; i < options.size(); ++i) {
    auto* row = new QPushButton(options[i].text, dialog);
    row->setObjectName(options[i].longSide
                           ? QStringLiteral("image-scale-%1").arg(*options[i].longSide)
                           : QStringLiteral("image-scale-original"));
    // Buttons in a dialog are auto-default, so without this Enter could press a size row the user
    // did not mean to choose.
    row->setAutoDefault(false);
    attach_flows_detail::addChoiceRow(dialog, column, row, i);
  }
  QCoro::Task<std::optional<int>> waiting = attach_flows_detail::awaitChoice(dialog, column, t);
  const std::optional<int> chosen = co_await std::move(waiting);
  if (!chosen) co_return std::nullopt;
  co_return ImageScaleChoice{options[*chosen].longSide};
}

// Returns the file to go on with, scaled or not; none means that the user dismissed the question
// or the widget is gone. Files that are not images, are too large or cannot be read pass through
// without a question.
QCoro::Task<std::optional<PickedFile>> downscaleStep(QWidget* context, ProviderContainer& scope,
                                                     PickedFile file,
                                                     std::optional<QString> renameTo) {
  using namespace attach_flows_detail;
  QPointer<QWidget> self(context);
  const QString name = renameTo.value_or(attachFileName(file));
  if (!looksLikeImageName(name)) co_return file;
  const qint64 size = pickedFileLength(file);
  if (size < 0 || size > kDownscaleMaxFileBytes) co_return file;
  QString error;
  const std::optional<QByteArray> bytes = readWhole(file, &error);
  if (!bytes) co_return file;
  // A renamed file is carried as bytes in memory, because no file exists on disk under the new
  // name.
  const PickedFile unchanged = renameTo ? PickedFile{*renameTo, *bytes} : file;
  const std::optional<QSize> shown = probeImageSize(*bytes);
  if (!shown) co_return unchanged;
  // The product is computed in 64 bits: 50000 by 50000 pixels is 2500000000, more than an int
  // holds. Images over the pixel limit are not decoded for scaling, and those no larger than the
  // smallest preset gain nothing from it.
  if (static_cast<qint64>(shown->width()) * shown->height() > kDownscaleMaxPixels ||
      std::max(shown->width(), shown->height()) <= kSmallestPreset) {
    co_return unchanged;
  }
  QCoro::Task<std::optional<ImageScaleChoice>> asking =
      chooseImageScale(self, uiTexts(scope), name, shown->width(), shown->height(), size);
  const std::optional<ImageScaleChoice> choice = co_await std::move(asking);
  if (!self || !choice) co_return std::nullopt;
  if (!choice->longSide) co_return unchanged;

  const AppLocalizations& t = uiTexts(scope);
  // The dialog cannot be dismissed, since the scaling running behind it has no way to be
  // cancelled.
  QPointer<PinnedDialog> working = new PinnedDialog(self);
  working->setObjectName(QStringLiteral("image-scale-working"));
  working->setWindowModality(Qt::ApplicationModal);
  auto* column = new QVBoxLayout(working);
  auto* spinner = new QProgressBar(working);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  column->addWidget(spinner);
  column->addWidget(new QLabel(t.imageScaleWorking(), working));
  working->open();

  DownscaleRequest request{.bytes = *bytes, .longSide = *choice->longSide};
  // The smallest preset also carries a limit in bytes; the other sizes are bound only by the long
  // side.
  if (*choice->longSide == kSmallestPreset) request.maxBytes = kDownscaleBudget;
  QFuture<std::optional<QByteArray>> running =
      QtConcurrent::run([request]() -> std::optional<QByteArray> {
        try {
          return downscaleToJpeg(request);
        } catch (...) {
          return std::nullopt;
        }
      });
  const std::optional<QByteArray> jpeg = co_await running;
  if (working) {
    working->finish();
    working->deleteLater();
  }
  if (!self) co_return std::nullopt;
  // A failed scaling does not stop the attaching: the user is told and the image goes on at its
  // original size.
  if (!jpeg) {
    notice(scope, self, t.imageScaleFailed());
    co_return unchanged;
  }
  // The scaled image exists only in memory, under a name from jpegBaseName because its content is
  // now JPEG.
  co_return PickedFile{jpegBaseName(name), *jpeg};
}

QCoro::Task<> composeAttachPhotoFlow(QWidget* context, ProviderContainer& scope,
                                     ComposeAttachHooks hooks, qint64 serverId) {
  // The final argument does not change the flow; it selects the camera's failure message over the
  // gallery's.
  QCoro::Task<> flow =
      attach_flows_detail::attachPicked(context, scope, std::move(hooks), serverId,
                                        QStringLiteral("photo_"), imageCaptureProvider, true);
  co_await std::move(flow);
}

QCoro::Task<> composeAttachGalleryFlow(QWidget* context, ProviderContainer& scope,
                                       ComposeAttachHooks hooks, qint64 serverId) {
  QCoro::Task<> flow =
      attach_flows_detail::attachPicked(context, scope, std::move(hooks), serverId,
                                        QStringLiteral("image_"), imageGalleryProvider, false);
  co_await std::move(flow);
}

QCoro::Task<> composeAttachFileFlow(QWidget* context, ProviderContainer& scope,
                                    ComposeAttachHooks hooks, qint64 serverId) {
  QPointer<QWidget> self(context);
  QCoro::Task<std::optional<PickedFile>> picking = scope.read(attachFilePickerProvider)(context);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked || !self) co_return;
  // No new name is passed, so unlike photos and gallery images a picked file keeps its own.
  QCoro::Task<> flow = composeAttachPickedFlow(self, scope, std::move(hooks), serverId, *picked);
  co_await std::move(flow);
}

QCoro::Task<> composeAttachPickedFlow(QWidget* context, ProviderContainer& scope,
                                      ComposeAttachHooks hooks, qint64 serverId, PickedFile file,
                                      std::optional<QString> renameTo) {
  using namespace attach_flows_detail;
  QPointer<QWidget> self(context);
  // Scaling comes before the choice of method, so the sizes and limits in that dialog apply to the
  // file that will really be sent. A large photo may fit the UUE limit only after it.
  QCoro::Task<std::optional<PickedFile>> scaling = downscaleStep(self, scope, file, renameTo);
  const std::optional<PickedFile> attached = co_await std::move(scaling);
  if (!attached || !self) co_return;
  QCoro::Task<std::optional<ServerConfig>> loading = serverOf(scope, serverId);
  const std::optional<ServerConfig> server = co_await std::move(loading);
  if (!self) co_return;
  AttachMethod method = AttachMethod::upload;
  if (server && server->kind() == ServerKind::ftn) {
    const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
    QCoro::Task<std::optional<AttachMethod>> asking = chooseAttachMethod(
        self, uiTexts(scope), attachFileName(*attached), pickedFileLength(*attached),
        UploadTarget::fromPrefs(*prefs), kComposeUueLimit, static_cast<bool>(hooks.stage));
    const std::optional<AttachMethod> chosen = co_await std::move(asking);
    if (!chosen || !self) co_return;
    method = *chosen;
  }
  switch (method) {
    case AttachMethod::fileAttach: {
      if (!hooks.stage) co_return;
      QCoro::Task<> staging = hooks.stage(*attached);
      // The stage hook does the rest; no text is inserted into the body.
      co_await std::move(staging);
      co_return;
    }
    case AttachMethod::upload: {
      QCoro::Task<std::optional<UploadResult>> uploading = uploadFileFlow(self, scope, *attached);
      const std::optional<UploadResult> uploaded = co_await std::move(uploading);
      if (!uploaded || !self) co_return;
      // The hooks belong to the composer, so they are called only after the guard has shown that
      // its widget still exists. Either may be empty.
      if (hooks.hideNotice) hooks.hideNotice();
      if (hooks.insertText) hooks.insertText(uploaded->link.toString());
      co_return;
    }
    case AttachMethod::uue: {
      QCoro::Task<> embedding = embedUue(self, scope, hooks, *attached);
      co_await std::move(embedding);
      co_return;
    }
  }
}

}  // namespace lw
