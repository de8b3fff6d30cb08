// How a file reaches a message: embedded as UUE text, uploaded with its link in the text, or (FTN
// netmail) sent beside the message as a file attach. The rows of the choice dialog with the reason
// a row cannot be chosen, the refusals of an upload that the upload flow shows before it asks, and
// the line each successful upload leaves in the settings' "upload_history".
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "backend/files/upload_target.h"

namespace lw {

class AppLocalizations;
struct UploadResult;

enum class AttachMethod { uue, upload, fileAttach };

// The largest file the composer embeds as UUE.
inline constexpr qint64 kComposeUueLimit = 102400;

// Byte counts in messages: kilobytes and megabytes rounded up, plain digits ("0" for 0).
QString sizeInKb(qint64 bytes);
QString sizeInMb(qint64 bytes);

struct AttachMethodOption {
  AttachMethod method;
  // The row's object name: "attach-method-file", "attach-method-uue", "attach-method-upload".
  QString key;
  QString title;
  std::optional<QString> subtitle;
  bool enabled = true;
};

// Why `target` does not take the file, checked in this order: no target, a name the host does
// not take, a file over its size limit. None when the upload can go ahead.
std::optional<QString> uploadRefusal(const AppLocalizations& texts,
                                     const std::optional<UploadTarget>& target,
                                     const QString& fileName, qint64 size);

// The rows of the choice dialog, in their order: the file attach (only when allowed), UUE (up to
// `uueCap` bytes, with the size of the block the file becomes in the text, as the UUE chips show
// sizes: "272 B", "1.5 KB"), the upload.
QList<AttachMethodOption> attachMethodOptions(const AppLocalizations& texts,
                                              const QString& fileName, qint64 size,
                                              const std::optional<UploadTarget>& target,
                                              qint64 uueCap, bool allowFileAttach);

// "v1|<time>|<host>|<file>|<link>|token=<t or ->|expires=<time or ->": times as UTC ISO 8601
// with milliseconds and "Z"; "|", CR and LF in the host, file, link and token become "_".
QString uploadHistoryLine(const QDateTime& when, const UploadTarget& target,
                          const QString& fileName, const UploadResult& result);

}  // namespace lw
