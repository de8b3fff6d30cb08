// The update check over HTTP: fetching the manifest and, on platforms that install packages
// themselves, downloading and verifying the package and handing it to the native host. Built
// afresh for every check; it keeps no state between calls.
//
// Every request: GET, redirects never followed (a 3xx answer fails like any status other than
// 200), a transfer time-out (30 s by default: no byte for that long aborts the request), and the
// client closed when the call ends, in success and in failure.
#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "backend/about/update_manifest.h"
#include "core/runtime/errors.h"

namespace lw {

// An answer other than 200. The message is "HTTP " and the status ("HTTP 301").
class UpdateHttpError : public Error {
 public:
  UpdateHttpError(int status, QUrl url);
  int status() const { return _status; }
  const QUrl& url() const { return _url; }

 private:
  int _status;
  QUrl _url;
};

// The product site that serves the manifest, the download page and the privacy page.
inline const QString kProductSite = QStringLiteral("https://larkwing.kesrel.net");
// kProductSite + "/larkwing-zireze/latest.json".
QUrl updateManifestUrl();
// kProductSite + "/larkwing-zireze/".
QUrl updateDownloadPageUrl();

class Updater {
 public:
  using HttpClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;
  // The directory under which the download gets its own private directory.
  using TempDirectory = std::function<QString()>;

  static constexpr std::chrono::milliseconds kTransferTimeout{30'000};
  // A manifest is a few hundred bytes; more than this is refused.
  static constexpr qint64 kManifestLimit = 64 * 1024;

  Updater(QUrl manifestUrl, HttpClientFactory http, std::shared_ptr<const UpdateChannel> channel,
          TempDirectory tempDirectory,
          std::chrono::milliseconds transferTimeout = kTransferTimeout);

  // Fetches and reads the manifest. Fails with UpdateHttpError for a status other than 200, a
  // FormatError for a body over kManifestLimit, one that is not UTF-8, not JSON, not an object
  // or not a manifest ("malformed update manifest"), a TimeoutError when the transfer stalls, and
  // a StateError naming the network error otherwise.
  QCoro::Task<UpdateInfo> check();

  // Downloads the package for the host's ABIs into a new private (0700) directory under the
  // temporary directory, as "larkwing-update-<build>.apk.part", checking that it never exceeds
  // the declared size (StateError "download exceeds the declared <n> > <size> bytes", as soon as
  // the chunk arrives) and that its SHA-256 matches (StateError "checksum mismatch: expected
  // <sha256>, got <digest>"); only then is it renamed to "larkwing-update-<build>.apk" and handed
  // to the channel's "installApk". A failure leaves no file behind. Returns the package's path.
  QCoro::Task<QString> downloadAndInstall(
      UpdateInfo info, std::function<void(qint64 received, qint64 total)> onProgress);

 private:
  QUrl _manifestUrl;
  HttpClientFactory _http;
  std::shared_ptr<const UpdateChannel> _channel;
  TempDirectory _tempDirectory;
  std::chrono::milliseconds _transferTimeout;
};

}  // namespace lw
