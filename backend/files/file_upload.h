// One upload of a file to a file host: a multipart/form-data POST over HTTPS whose body is
// produced part by part while the connection takes it, the file streamed chunk by chunk (Base64
// on the fly for postimages), with progress, cancellation, a 30 s connect time-out and an idle
// timer, and the host's reply read into a link, an optional deletion token and an optional
// expiry. Redirects are not followed: the file and an Authorization header go to the configured
// endpoint and nowhere else, and a 3xx fails as "HTTP 30x: ...".
//
//   startUpload         starts at once; returns the running FileUpload
//   FileUpload          cancel() and result()
//   judgeUploadReply    the three reply parsers over the first 4,096 bytes of a reply
//   UploadResult / UploadException / UploadCancelled   the only outcomes result() gives
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/files/upload_target.h"
#include "core/runtime/errors.h"

namespace lw {

struct UploadResult {
  QUrl link;
  std::optional<QString> deleteToken;
  std::optional<QDateTime> expiresAt;  // UTC
  bool operator==(const UploadResult&) const = default;
};

// A failed upload; the text form is the message itself.
class UploadException : public Error {
 public:
  using Error::Error;
};

// The upload was stopped before it finished. `bodySent`: the whole file had been handed to the
// connection (the host may have published it); `timedOut`: the idle timer stopped it.
class UploadCancelled : public Error {
 public:
  UploadCancelled(bool bodySent, bool timedOut);
  bool bodySent() const { return _bodySent; }
  bool timedOut() const { return _timedOut; }

 private:
  bool _bodySent;
  bool _timedOut;
};

// The file's bytes, chunk after chunk: the next chunk, or nothing at the end. A read failure
// throws; its text becomes the upload's failure.
using UploadChunks = std::function<std::optional<QByteArray>()>;

struct UploadArgs {
  UploadTarget target;
  // The name sent to the host.
  QString filename;
  // The file's exact size in bytes.
  qint64 length = 0;
  // A fresh stream of the file, called once, when the request body is first read.
  std::function<UploadChunks()> open;
  // After each chunk: the file's bytes handed on so far and `length`.
  std::function<void(qint64 sent, qint64 length)> onProgress;
  std::chrono::milliseconds idleTimeout{90000};
  std::chrono::milliseconds connectTimeout{30000};
  // The roots the host's certificate is checked against; absent: the system's.
  std::optional<QList<QSslCertificate>> trustedRoots;
};

class FileUpload {
 public:
  virtual ~FileUpload() = default;
  // Stops the upload unless it already ended; later calls do nothing.
  virtual void cancel() = 0;
  // Completes once with the UploadResult or fails with UploadException or UploadCancelled.
  // Take it once.
  virtual QCoro::Task<UploadResult> result() = 0;
};

// Creates the upload and starts it at once.
std::shared_ptr<FileUpload> startUpload(UploadArgs args);

// The outcome of a reply of `status` with `body` (only its first 4,096 bytes are judged, decoded
// as UTF-8) for a host of `kind`; `header` reads a reply header by its lower-case name (absent
// when missing). Throws UploadException for a failed upload.
UploadResult judgeUploadReply(UploadHostKind kind, int status, const QByteArray& body,
                              const std::function<std::optional<QByteArray>(QByteArray)>& header);

}  // namespace lw
