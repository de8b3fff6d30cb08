/*
 * Fetches the update manifest and downloads the package, both through one chunked GET whose
 * callback can stop the transfer by throwing. check() gathers the body in memory under a size
 * limit, then decodes and parses it. downloadAndInstall() streams the package into a private
 * directory while counting and hashing it, and hands it to the update channel only after the hash
 * has matched. Each transfer has its own network client, which is gone before the received data is
 * evaluated.
 */
#include "backend/about/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include "core/model/wire_identity.h"
#include "core/runtime/async.h"
#include "core/runtime/json.h"

namespace lw {

namespace {
namespace updater_detail {

// Shared by the reply's handlers, the queued resumption and the waiting coroutine, since the
// resumption may run after the reply is deleted. The first error stored is the outcome; `finished`
// shuts the handlers off.
struct GetState {
  Completer<> done;
  std::exception_ptr error;
  bool statusSeen = false;
  bool finished = false;
};

// GETs `url` without following redirects. `onChunk` sees every piece of a 200 answer's body, in
// order, as it arrives; what it throws aborts the request at once and becomes the outcome.
QCoro::Task<> getInChunks(QNetworkAccessManager& http, QUrl url,
                          std::chrono::milliseconds transferTimeout,
                          std::function<void(const QByteArray&)> onChunk) {
  QNetworkRequest request(url);
  // A redirect therefore arrives as its own status, say 302, and fails the test for 200 below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       int(QNetworkRequest::ManualRedirectPolicy));
  request.setTransferTimeout(int(transferTimeout.count()));
  request.setHeader(QNetworkRequest::UserAgentHeader, appWireIdent());
  QNetworkReply* reply = http.get(request);
  auto state = std::make_shared<GetState>();
  auto outcome = state->done.task();

  auto pump = [reply, state, url, onChunk]() {
    // abort() can emit finished at once, which calls this again from within the catch below; the
    // stored error makes that call do nothing.
    if (state->error || state->finished) return;
    try {
      if (!state->statusSeen) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // There is no status yet, or never will be when the connection failed; in that case the
        // finished handler reports the network error.
        if (!status.isValid()) return;
        state->statusSeen = true;
        if (status.toInt() != 200) throw UpdateHttpError(status.toInt(), url);
      }
      while (reply->bytesAvailable() > 0) onChunk(reply->read(64 * 1024));
    } catch (...) {
      state->error = std::current_exception();
      if (!reply->isFinished()) reply->abort();  // stops reading the body; finished follows
    }
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, pump);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, pump, transferTimeout]() {
    // Takes what is left in the reply, and checks the status of an answer that had no body: an
    // empty 404 thus becomes an UpdateHttpError, not the reply's general error text.
    pump();
    if (state->finished) return;
    state->finished = true;
    // Our own abort() also shows up as OperationCanceledError, so a stored error has to be tested
    // first or an exceeded limit would be reported as a time-out.
    if (!state->error && reply->error() == QNetworkReply::OperationCanceledError) {
      // Only the transfer time-out cancels a request we did not abort ourselves.
      state->error = std::make_exception_ptr(
          TimeoutError(QStringLiteral("the update server sent nothing for %1 s — request abandoned")
                           .arg(QString::number(transferTimeout.count() / 1000.0)),
                       transferTimeout));
    } else if (!state->error && reply->error() != QNetworkReply::NoError) {
      state->error = std::make_exception_ptr(StateError(reply->errorString()));
    }
    reply->deleteLater();
    // Resumed from the event loop, not inside the reply's own signal: the caller closes the
    // client right after.
    QTimer::singleShot(0, [state]() {
      if (state->error) {
        state->done.fail(state->error);
      } else {
        state->done.complete();
      }
    });
  });
  co_await outcome;
}

// Strict UTF-8: malformed bytes are an error, not replacement characters.
QString decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoding happens in this conversion to QString, so hasError() means something only after
  // it.
  QString text = decoder(bytes);
  if (decoder.hasError()) throw FormatError(QStringLiteral("update manifest is not UTF-8"));
  return text;
}

void removeDownload(const QString& directory) {
  // To QDir an empty path is the current directory, which must not be removed.
  if (!directory.isEmpty()) QDir(directory).removeRecursively();
}

}  // namespace updater_detail
}  // namespace

UpdateHttpError::UpdateHttpError(int status, QUrl url)
    : Error(QStringLiteral("HTTP ") + QString::number(status)),
      _status(status),
      _url(std::move(url)) {}

QUrl updateManifestUrl() {
  return QUrl(kProductSite + QStringLiteral("/larkwing-zireze/latest.json"));
}

QUrl updateDownloadPageUrl() {
  return QUrl(kProductSite + QStringLiteral("/larkwing-zireze/"));
}

Updater::Updater(QUrl manifestUrl, HttpClientFactory http,
                 std::shared_ptr<const UpdateChannel> channel, TempDirectory tempDirectory,
                 std::chrono::milliseconds transferTimeout)
    : _manifestUrl(std::move(manifestUrl)),
      _http(std::move(http)),
      _channel(std::move(channel)),
      _tempDirectory(std::move(tempDirectory)),
      _transferTimeout(transferTimeout) {}

QCoro::Task<UpdateInfo> Updater::check() {
  std::unique_ptr<QNetworkAccessManager> http = _http();
  QByteArray body;
  std::function<void(const QByteArray&)> collect = [&body](const QByteArray& chunk) {
    // Tested before appending, so the body in memory never grows beyond the limit, however much
    // the server sends.
    if (body.size() + chunk.size() > kManifestLimit) {
      throw FormatError(
          QStringLiteral("update manifest exceeds %1 bytes").arg(QString::number(kManifestLimit)));
    }
    body.append(chunk);
  };
  auto get = updater_detail::getInChunks(*http, _manifestUrl, _transferTimeout, collect);
  co_await get;  // a failure closes the client as the frame unwinds
  http.reset();
  const QString text = updater_detail::decodeUtf8Strict(body);
  const Json json = parseJson(text);
  // Names the kind of JSON that came, where fromJson() would only call the manifest malformed.
  if (!json.is_object()) {
    throw FormatError(QStringLiteral("update manifest is a JSON ") + jsonKindName(json) +
                      QStringLiteral(", not an object"));
  }
  co_return UpdateInfo::fromJson(json);
}

QCoro::Task<QString> Updater::downloadAndInstall(
    UpdateInfo info, std::function<void(qint64 received, qint64 total)> onProgress) {
  // The size and hash checked below belong to this one package, so the choice is made once, before
  // the transfer.
  const UpdateArtifact artifact = info.artifactFor(supportedAbis(*_channel));
  QTemporaryDir privateDir(
      QDir(_tempDirectory()).filePath(QStringLiteral("larkwing-update-XXXXXX")));
  if (!privateDir.isValid()) {
    throw StateError(QStringLiteral("cannot create a download directory: ") +
                     privateDir.errorString());
  }
  privateDir.setAutoRemove(false);  // the package must outlive this call
  QFile::setPermissions(privateDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString directory = privateDir.path();
  const QString finalPath =
      QDir(directory).filePath(QStringLiteral("larkwing-update-%1.apk").arg(info.build));
  // The final name appears only by the rename after all checks; until then the data is under the
  // ".part" name.
  const QString partPath = finalPath + QStringLiteral(".part");

  std::exception_ptr failure;
  try {
    QFile file(partPath);
    // NewOnly makes the open fail if something already has this name, instead of writing into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFile::ReadOwner | QFile::WriteOwner)) {
      throw StateError(QStringLiteral("cannot write ") + partPath + QStringLiteral(": ") +
                       file.errorString());
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 received = 0;
    std::function<void(const QByteArray&)> write = [&](const QByteArray& chunk) {
      // Counted before writing: with a declared size of 100, chunks of 64 and 40 bytes make 104,
      // and the second is refused unwritten. A download that ends too short passes here and is
      // caught by the hash.
      received += chunk.size();
      if (received > artifact.size) {
        throw StateError(QStringLiteral("download exceeds the declared %1 > %2 bytes")
                             .arg(QString::number(received), QString::number(artifact.size)));
      }
      if (file.write(chunk) != chunk.size()) {
        throw StateError(QStringLiteral("cannot write ") + partPath + QStringLiteral(": ") +
                         file.errorString());
      }
      // Only bytes that were written are hashed. The progress callback runs inside the transfer,
      // so an exception from it aborts the download as a write error does.
      sha.addData(chunk);
      if (onProgress) onProgress(received, artifact.size);
    };
    {
      std::unique_ptr<QNetworkAccessManager> http = _http();
      auto get = updater_detail::getInChunks(*http, QUrl(artifact.apk), _transferTimeout, write);
      co_await get;
    }
    // Buffered bytes may reach the disk only now, so a full disk can show up here although every
    // write() succeeded.
    if (!file.flush()) {
      throw StateError(QStringLiteral("cannot write ") + partPath + QStringLiteral(": ") +
                       file.errorString());
    }
    file.close();
    const QString digest = QString::fromLatin1(sha.result().toHex());
    if (digest != artifact.sha256) {
      throw StateError(
          QStringLiteral("checksum mismatch: expected %1, got %2").arg(artifact.sha256, digest));
    }
    if (!QFile::rename(partPath, finalPath)) {
      throw StateError(QStringLiteral("cannot rename the download to ") + finalPath);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Auto-remove is off, so a failed download has to clear its directory, with any partial file,
    // itself.
    updater_detail::removeDownload(directory);
    std::rethrow_exception(failure);
  }
  QVariantMap arguments;
  arguments.insert(QStringLiteral("path"), finalPath);
  // Reached only after the rename, so the path names a complete package whose hash matched the
  // manifest.
  _channel->invokeMethod(QStringLiteral("installApk"), arguments);
  co_return finalPath;
}

}  // namespace lw
