/*
 * Fetches a nodelist over HTTP, either directly or through a JSON manifest that names the file,
 * its issue and its SHA-256. Control runs from fetch, which checks the address and makes the
 * network manager, to fetchWith, which decides what the first answer is, to get, which follows
 * redirects, to getOnce, which makes one request. In getOnce the reply's signals and one timer
 * work on a shared GetState, and whichever ends the request first settles it. Failures travel up
 * as NodelistFetchException, marked transient or final. The client and the manager are passed by
 * reference through the coroutines, so both must live until the fetch ends.
 */
#include "nodelist/cdn_client.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/runtime/async.h"

namespace lw {

// Not in an anonymous namespace: coroutine frames over these types are templates of core.
namespace nodelist_cdn_detail {

// What one request hands up. Only a 200 fills `body` and only a redirect fills `location`; other
// statuses than these and 304 become exceptions in getOnce.
struct Answer {
  int status = 0;
  QByteArray body;
  std::optional<QString> etag;
  std::optional<QString> location;
  QUrl uri;  // the address that finally answered
};

// Covers failures that may pass, such as timeouts and mismatched downloads; finalFailure is for
// those where the same request would meet the same refusal, such as a disallowed address or an
// oversized body.
NodelistFetchException transientFailure(const QString& message) {
  return NodelistFetchException(message, true);
}

NodelistFetchException finalFailure(const QString& message) {
  return NodelistFetchException(message, false);
}

// Server errors count as transient, the rest as final: 503 is transient, 404 is not. The status
// also goes along as a number, so callers needn't read the text.
NodelistFetchException statusFailure(int status, const QString& text) {
  return NodelistFetchException(QString::number(status) + text, status >= 500, status);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Compares exact names without lowering the case, so callers pass a lowercase host. IPv6 loopback
// is accepted with or without brackets.
bool isLoopback(const QString& host) {
  return host == u"localhost" || host == u"127.0.0.1" || host == u"::1" || host == u"[::1]";
}

// Whole seconds print without a fraction: 30000 ms gives "30", 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds limit) {
  return QString::number(double(limit.count()) / 1000.0);
}

// The failure of a reply that ended with an error of its own (not one we chose).
NodelistFetchException replyFailure(QNetworkReply* reply, bool tlsFailed) {
  const QString text = reply->errorString();
  const QNetworkReply::NetworkError error = reply->error();
  // Checked first because a refused certificate can end the reply with another error code; the
  // flag from sslErrors still marks it as TLS. It is final, unlike the cases below.
  if (tlsFailed || error == QNetworkReply::SslHandshakeFailedError)
    return finalFailure(QStringLiteral("TLS: ") + text);
  switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
      return transientFailure(QStringLiteral("timed out: ") + text);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownServerError:
      return transientFailure(QStringLiteral("HTTP: ") + text);
    default:
      return transientFailure(QStringLiteral("network: ") + text);
  }
}

// Held by a shared pointer because the coroutine, the signal handlers and the delayed completion
// all use it.
struct GetState {
  Completer<Answer> done;
  // Set once by `settle`; after that the handlers do nothing.
  bool settled = false;
  bool headersSeen = false;
  bool tlsFailed = false;
  int status = 0;
  QByteArray body;
  std::optional<QString> etag;
};

// One GET of `url`, redirects not followed. A 200 answer's body is read within the caps; any
// other answer's body is discarded unread (the connection is dropped).
QCoro::Task<Answer> getOnce(QNetworkAccessManager& http, const QUrl& url,
                            const std::optional<QString>& etag, const NodelistCdnClient& client) {
  QNetworkRequest request(url);
  // Redirects come back as plain answers, so get() can check each target before a request goes to
  // it.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       int(QNetworkRequest::ManualRedirectPolicy));
  // Setting this header by hand also turns off Qt's own decompression, so the byte cap, the
  // manifest's size and the SHA-256 apply to the bytes as sent.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setRawHeader("User-Agent", client.userAgent.toUtf8());
  if (etag) request.setRawHeader("If-None-Match", etag->toUtf8());
  if (client.trustedRoots) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's root certificates for this request rather than adding to them.
    tls.setCaCertificates(*client.trustedRoots);
    request.setSslConfiguration(tls);
  }
  QNetworkReply* reply = http.get(request);
  // Limits what the reply holds back between reads, so an oversized body is noticed in readBody
  // instead of piling up in Qt's buffer.
  reply->setReadBufferSize(64 * 1024);
  auto state = std::make_shared<GetState>();
  auto outcome = state->done.task();
  // A child of the reply, so deleting the reply removes the timer too.
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  // The limits are copied to locals so that the handlers capture values and not the client.
  const std::chrono::milliseconds limit = client.timeout;
  const qint64 maxBytes = client.maxBytes;

  // Ends the request once: stops the timer, drops the connection when the reply is still
  // running, and resumes the caller from the event loop (not inside the reply's own signal).
  auto settle = [state, reply, timer](std::variant<Answer, std::exception_ptr> result) {
    if (state->settled) return;
    // Must come before abort(), which emits finished() from inside the call; the finished handler
    // then sees the flag and returns instead of settling a second time.
    state->settled = true;
    timer->stop();
    if (!reply->isFinished()) reply->abort();
    // Deferred because `settle` often runs inside one of the reply's own signals, where deleting
    // it directly would pull the object from under its caller.
    reply->deleteLater();
    QTimer::singleShot(0, [state, result = std::move(result)]() mutable {
      if (auto* answer = std::get_if<Answer>(&result))
        state->done.complete(std::move(*answer));
      else
        state->done.fail(std::get<std::exception_ptr>(result));
    });
  };
  auto fail = [settle](const NodelistFetchException& e) { settle(std::make_exception_ptr(e)); };

  // Called from metaDataChanged, readyRead and finished, since any of them may be the first to see
  // the status; `headersSeen` lets the work happen once. Without a status there is no HTTP answer
  // yet, and the call changes nothing.
  auto onHeaders = [=]() {
    if (state->settled || state->headersSeen) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    state->headersSeen = true;
    state->status = status.toInt();
    timer->stop();
    if (reply->hasRawHeader("etag")) state->etag = QString::fromLatin1(reply->rawHeader("etag"));
    const int code = state->status;
    if (code == 200) {
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      // Refuses an announced oversize before reading. The header may be absent or too low, so
      // readBody also counts the bytes received.
      if (length.isValid() && length.toLongLong() > maxBytes) {
        fail(finalFailure(
            QStringLiteral("body of %1 bytes exceeds the %2 cap")
                .arg(QString::number(length.toLongLong()), QString::number(maxBytes))));
        return;
      }
      // The timer is reused for the next phase, so its old handler must go first, or a slow body
      // would be reported as missing headers. The limit covers the whole body and isn't renewed by
      // each chunk.
      QObject::disconnect(timer, nullptr, nullptr, nullptr);
      QObject::connect(timer, &QTimer::timeout, reply, [fail] {
        fail(transientFailure(QStringLiteral("timed out reading the body")));
      });
      timer->start(limit);
      return;
    }
    Answer answer;
    answer.status = code;
    answer.etag = state->etag;
    answer.uri = url;
    if (isRedirect(code)) {
      // A missing Location is passed on as none; get() turns it into a failure.
      if (reply->hasRawHeader("location"))
        answer.location = QString::fromUtf8(reply->rawHeader("location"));
      settle(std::move(answer));
    } else if (code == 304) {
      settle(std::move(answer));
    } else {
      fail(statusFailure(code, QStringLiteral(" from ") + url.toString()));
    }
  };
  auto readBody = [=]() {
    // Bodies of other statuses stay unread, and once settled nothing more is added.
    if (state->settled || state->status != 200) return;
    state->body += reply->readAll();
    if (state->body.size() > maxBytes)
      fail(finalFailure(QStringLiteral("body exceeds the %1 cap").arg(maxBytes)));
  };

  // First of three phases, each with the full limit: connecting with the TLS handshake, waiting
  // for headers, reading the body. With a limit of 30 s, each may take up to 30 s.
  QObject::connect(timer, &QTimer::timeout, reply, [=] {
    fail(transientFailure(QStringLiteral("timed out: connecting to %1 took longer than %2 s")
                              .arg(url.authority(), seconds(limit))));
  });
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [=] {
    // The headers may already have been seen when this signal arrives; starting the header timer
    // then would replace the body's timer.
    if (state->settled || state->headersSeen) return;
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    QObject::connect(timer, &QTimer::timeout, reply, [=] {
      fail(transientFailure(QStringLiteral("timed out: no response headers from %1 within %2 s")
                                .arg(url.toString(), seconds(limit))));
    });
    timer->start(limit);
  });
  // Only notes the cause. The errors are not ignored, so Qt ends the reply itself and finished()
  // reports it.
  QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                   [state](const QList<QSslError>&) { state->tlsFailed = true; });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, onHeaders);
  QObject::connect(reply, &QIODevice::readyRead, reply, [=] {
    onHeaders();
    readBody();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
    // Picks up headers and bytes that no earlier signal delivered, before the outcome is judged.
    onHeaders();
    readBody();
    if (state->settled) return;
    // An end without any HTTP status is a failure even if Qt reports no error.
    if (reply->error() != QNetworkReply::NoError || !state->headersSeen) {
      fail(replyFailure(reply, state->tlsFailed));
      return;
    }
    Answer answer;
    answer.status = state->status;
    answer.body = std::move(state->body);
    answer.etag = state->etag;
    answer.uri = url;
    settle(std::move(answer));
  });
  // Started after the handlers are connected; they run from the event loop, which gets its turn
  // once the coroutine suspends below.
  timer->start(limit);
  co_return co_await outcome;
}

// A GET that follows up to the client's number of redirects under the address rules.
QCoro::Task<Answer> get(QNetworkAccessManager& http, QUrl first, std::optional<QString> etag,
                        const NodelistCdnClient& client) {
  QUrl current = first;
  int redirects = 0;
  for (;;) {
    // Counts redirects, not requests: with a limit of 2, three requests are made, and a third
    // redirect fails here before a fourth goes out.
    if (redirects > client.maxRedirects)
      throw finalFailure(QStringLiteral("more than %1 redirects from %2")
                             .arg(QString::number(client.maxRedirects), first.toString()));
    // The etag belongs to the address the caller asked for, so it isn't sent to redirect targets.
    const std::optional<QString> sent = redirects == 0 ? etag : std::nullopt;
    auto once = getOnce(http, current, sent, client);
    Answer answer = co_await once;
    if (!isRedirect(answer.status)) co_return answer;
    if (!answer.location)
      throw finalFailure(QStringLiteral("redirect without Location from ") + current.toString());
    // Location may be relative: "x.json" from /a/list.json leads to /a/x.json on the same host.
    const QUrl target = current.resolved(QUrl(*answer.location));
    // The second test adds to isAllowedUrl: plain http to localhost is allowed as a start, but not
    // as a step down from https.
    if (!NodelistCdnClient::isAllowedUrl(target) ||
        (current.scheme() == u"https" && target.scheme() == u"http"))
      throw finalFailure(QStringLiteral("redirect to a disallowed URL: ") + target.toString());
    ++redirects;
    current = target;
  }
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A 304 means unchanged. A body that parses as a manifest leads to a second download; any other
// body is taken as the nodelist file itself.
QCoro::Task<NodelistFetchOutcome> fetchWith(QNetworkAccessManager& http, QUrl uri,
                                            std::optional<QString> etag,
                                            std::optional<NodelistIssue> installed,
                                            const NodelistCdnClient& client) {
  auto first = get(http, uri, etag, client);
  Answer answer = co_await first;
  // A 304 may leave out the ETag; the one the caller passed in is then kept for the next fetch.
  if (answer.status == 304) co_return NodelistUnchanged{answer.etag ? answer.etag : etag};
  const std::optional<NodelistManifest> manifest = NodelistManifest::tryParse(answer.body);
  if (!manifest) {
    NodelistFetched fetched;
    fetched.etag = answer.etag;
    fetched.sha256 = sha256Hex(answer.body);
    fetched.bytes = std::move(answer.body);
    // Named after the address that finally answered, so a redirect can change the file name.
    fetched.fileName = NodelistCdnClient::lastSegment(answer.uri);
    co_return fetched;
  }
  // An equal or older issue ends here without downloading the file, but still hands back the
  // manifest's etag.
  if (installed && !manifest->issue.isAfter(*installed)) co_return NodelistUnchanged{answer.etag};
  // Resolved against the address the manifest came from after redirects, then held to the same
  // rules as a redirect target.
  const QUrl fileUri = answer.uri.resolved(QUrl(manifest->url));
  if (!NodelistCdnClient::isAllowedUrl(fileUri) ||
      (answer.uri.scheme() == u"https" && fileUri.scheme() == u"http"))
    throw finalFailure(QStringLiteral("manifest names a disallowed URL: ") + fileUri.toString());
  auto second = get(http, fileUri, std::nullopt, client);
  Answer file = co_await second;
  // No etag was sent, so a 304 makes no sense here and is refused; other failing statuses were
  // thrown by getOnce.
  if (file.status != 200)
    throw statusFailure(file.status, QStringLiteral(" fetching ") + fileUri.toString());
  // A cheap check before hashing, made only when the manifest gives a size.
  if (manifest->size && file.body.size() != *manifest->size)
    throw transientFailure(
        QStringLiteral("size mismatch: manifest %1, got %2")
            .arg(QString::number(*manifest->size), QString::number(file.body.size())));
  const QString digest = sha256Hex(file.body);
  // Both sides are lowercase hex: toHex writes it so, and tryParse lowers the manifest's value.
  if (digest != manifest->sha256)
    throw transientFailure(QStringLiteral("sha256 mismatch — discarded"));
  NodelistFetched fetched;
  // The etag is the manifest's, not the file's, because the next fetch asks for the manifest
  // again.
  fetched.etag = answer.etag;
  fetched.bytes = std::move(file.body);
  fetched.sha256 = digest;
  fetched.manifest = manifest;
  // A name from the manifest is used as it stands; only a name taken from the address loses its
  // ".gz".
  fetched.fileName =
      manifest->filename ? manifest->filename : NodelistCdnClient::lastSegment(fileUri);
  co_return fetched;
}

}  // namespace nodelist_cdn_detail

using namespace nodelist_cdn_detail;

NodelistFetchException::NodelistFetchException(QString message, bool transient,
                                               std::optional<int> status)
    : Error(std::move(message)), _transient(transient), _status(status) {
  // `message` has been moved from by now, so the text is read back from the base class.
  setWhat(QStringLiteral("NodelistFetchException: ") + this->message());
}

// Gives none unless the bytes are a JSON object with text "url" and "sha256" and whole-number
// "year" and "day". "filename" and "size" are optional, and a wrong kind there is skipped without
// refusing the manifest.
std::optional<NodelistManifest> NodelistManifest::tryParse(const QByteArray& bytes) {
  // Looks at the first byte after white space, so an ordinary nodelist is turned away without a
  // JSON parse.
  qsizetype at = 0;
  while (at < bytes.size() &&
         (bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == ' '))
    ++at;
  if (at >= bytes.size() || bytes[at] != '{') return std::nullopt;
  // Malformed UTF-8 is replaced, not refused.
  const QByteArray text = QString::fromUtf8(bytes).toUtf8();
  // The last argument makes bad JSON give a discarded value instead of an exception.
  const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  const nlohmann::json* url = member("url");
  const nlohmann::json* sha = member("sha256");
  const nlohmann::json* year = member("year");
  const nlohmann::json* day = member("day");
  if (!url || !url->is_string() || !sha || !sha->is_string() || !year ||
      !year->is_number_integer() || !day || !day->is_number_integer())
    return std::nullopt;
  // Non-negative numbers are stored unsigned and may exceed qint64: 18446744073709551615 would
  // turn into -1 if read directly, so it gives none.
  const auto integer = [](const nlohmann::json& v) -> std::optional<qint64> {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
      return qint64(u);
    }
    return v.get<qint64>();
  };
  const std::optional<qint64> dayNumber = integer(*day);
  const std::optional<qint64> yearNumber = integer(*year);
  // The year must fit an int before the cast below, or a huge value would be cut to a different
  // year.
  if (!dayNumber || *dayNumber < 1 || *dayNumber > 366 || !yearNumber ||
      *yearNumber < std::numeric_limits<int>::min() ||
      *yearNumber > std::numeric_limits<int>::max())
    return std::nullopt;
  NodelistManifest manifest;
  manifest.issue = NodelistIssue(int(*yearNumber), int(*dayNumber));
  manifest.url = QString::fromStdString(url->get<std::string>());
  manifest.sha256 = QString::fromStdString(sha->get<std::string>()).toLower();
  if (const nlohmann::json* name = member("filename"); name && name->is_string())
    manifest.filename = QString::fromStdString(name->get<std::string>());
  if (const nlohmann::json* size = member("size"); size && size->is_number_integer())
    manifest.size = integer(*size);
  return manifest;
}

// Allows https to any named host, and http only to this machine; other schemes are refused.
bool NodelistCdnClient::isAllowedUrl(const QUrl& uri) {
  const QString scheme = uri.scheme().toLower();
  if (scheme == u"https") return !uri.host().isEmpty();
  return scheme == u"http" && isLoopback(uri.host().toLower());
}

// "/lists/nodelist.123.gz" gives "nodelist.123", and a path of only slashes gives none. Just the
// name changes; the bytes are not unpacked.
std::optional<QString> NodelistCdnClient::lastSegment(const QUrl& uri) {
  const QStringList segments = uri.path().split(u'/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  QString last = segments.last();
  if (last.endsWith(QStringLiteral(".gz"), Qt::CaseInsensitive)) last.chop(3);
  return last;
}

// Runs on `this` until it completes, so the client must outlive the returned task. The address is
// checked before any manager is made, and a refusal reaches the caller when the task is awaited.
QCoro::Task<NodelistFetchOutcome> NodelistCdnClient::fetch(
    QUrl uri, std::optional<QString> etag, std::optional<NodelistIssue> installedIssue) const {
  if (!isAllowedUrl(uri))
    throw finalFailure(QStringLiteral("refusing non-https URL: ") + uri.toString());
  // Made for this fetch and destroyed at its end, which drops any open connection.
  std::unique_ptr<QNetworkAccessManager> http = httpFactory();
  auto work = fetchWith(*http, uri, etag, installedIssue, *this);
  co_return co_await work;
}

}  // namespace lw
