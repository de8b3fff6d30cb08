// The ways a file reaches a message, as screen flows: the choice among UUE, upload and file
// attach; the upload with its confirmation, progress dialog and notices; "Post file…" of the
// message list; and the composer's attach flows, which first offer to shrink a large picture.
//
// Every flow takes the widget it started from and goes on after a wait only while that widget is
// still there; otherwise it ends silently. Notices go to the message area nearest the widget.
//
//   fileUploaderProvider   starts an upload (startUpload); tests hand in a fake
//   imageCaptureProvider   this desktop has no camera: it fails with "No camera on this device"
//   imageGalleryProvider   the toolkit's open dialog filtered to images
//   attachFilePickerProvider  the toolkit's open dialog without a filter
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/compose/compose_staging.h"
#include "backend/files/attach_choice.h"
#include "backend/files/file_upload.h"
#include "backend/files/image_attach.h"
#include "backend/providers/provider_registry.h"
#include "core/model/records.h"

class QWidget;

namespace lw {

class AppLocalizations;

using FileUploader = std::function<std::shared_ptr<FileUpload>(UploadArgs)>;
extern const Provider<FileUploader> fileUploaderProvider;

// A picked file, or none when the user picked nothing; a failure throws (its text is shown).
using FilePick = std::function<QCoro::Task<std::optional<PickedFile>>(QWidget* parent)>;
extern const Provider<FilePick> imageCaptureProvider;
extern const Provider<FilePick> imageGalleryProvider;
extern const Provider<FilePick> attachFilePickerProvider;

// The defaults of the two image providers.
QCoro::Task<std::optional<PickedFile>> captureImageWithCamera(QWidget* parent);
QCoro::Task<std::optional<PickedFile>> pickImageFromGallery(QWidget* parent);

// The name a picked file is known by: its own for an in-memory one, else its path's last part.
QString attachFileName(const PickedFile& file);

// The choice dialog ("attach-method-dialog"); each row a button named by its option's key.
// None when dismissed.
QCoro::Task<std::optional<AttachMethod>> chooseAttachMethod(
    QWidget* context, const AppLocalizations& texts, QString fileName, qint64 size,
    std::optional<UploadTarget> target, qint64 uueCap, bool allowFileAttach = false);

// Uploads with its dialogs; the result, or none when it did not upload (the user was told why).
QCoro::Task<std::optional<UploadResult>> uploadFileFlow(QWidget* context, ProviderContainer& scope,
                                                        PickedFile file);

// "Post file…": picks a file and hands it to handlePostFile.
QCoro::Task<> postFileFlow(QWidget* context, ProviderContainer& scope, Group group);
// The draft opened with the upload's link, or none (UUE posting, declined, failed, gone).
QCoro::Task<std::optional<Draft>> handlePostFile(QWidget* context, ProviderContainer& scope,
                                                 PickedFile file, Group group);

// What the composer hands its attach flows.
struct ComposeAttachHooks {
  // Appends a text (a UUE block, a link) as a part of its own at the end of the message.
  std::function<void(const QString&)> insertText;
  // Stages an FTN file attach; empty unless the draft is an FTN server's netmail.
  std::function<QCoro::Task<>(PickedFile)> stage;
  // Hides the composer's current notice.
  std::function<void()> hideNotice;
};

QCoro::Task<> composeAttachPhotoFlow(QWidget* context, ProviderContainer& scope,
                                     ComposeAttachHooks hooks, qint64 serverId);
QCoro::Task<> composeAttachGalleryFlow(QWidget* context, ProviderContainer& scope,
                                       ComposeAttachHooks hooks, qint64 serverId);
QCoro::Task<> composeAttachFileFlow(QWidget* context, ProviderContainer& scope,
                                    ComposeAttachHooks hooks, qint64 serverId);
QCoro::Task<> composeAttachPickedFlow(QWidget* context, ProviderContainer& scope,
                                      ComposeAttachHooks hooks, qint64 serverId, PickedFile file,
                                      std::optional<QString> renameTo = std::nullopt);

// The size dialog ("image-scale-dialog", rows "image-scale-original" and "image-scale-<px>"):
// none when dismissed, a choice with no long side for the original.
struct ImageScaleChoice {
  std::optional<int> longSide;
};
QCoro::Task<std::optional<ImageScaleChoice>> chooseImageScale(QWidget* context,
                                                              const AppLocalizations& texts,
                                                              QString fileName, int width,
                                                              int height, qint64 bytes);

// The file to attach after the offer to shrink it: none when the size dialog was dismissed or
// the widget went away.
QCoro::Task<std::optional<PickedFile>> downscaleStep(QWidget* context, ProviderContainer& scope,
                                                     PickedFile file,
                                                     std::optional<QString> renameTo);

}  // namespace lw
