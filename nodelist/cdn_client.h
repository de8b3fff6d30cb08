// The client of the nodelist distribution service. A network's source address answers either a
// small JSON manifest (the current issue, the file's address, SHA-256 and size) or the nodelist
// file itself. Requests are conditional on the last entity tag, redirects are followed by hand
// under strict address rules (HTTPS, plain HTTP only to this machine, never down from HTTPS),
// every wait and every body is bounded, and every failure is one exception type that says
// whether a later attempt may help. Nothing is unpacked, parsed or written here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

#include "core/runtime/errors.h"
#include "nodelist/nodelist_issue.h"

namespace lw {

// What a manifest announces. Compared by value.
struct NodelistManifest {
  NodelistIssue issue;
  QString url;     // the file's address, relative to the manifest's or absolute
  QString sha256;  // lower-case hex
  std::optional<QString> filename;
  std::optional<qint64> size;

  // The manifest in `bytes`, or nothing when they are no manifest (then they are the file).
  static std::optional<NodelistManifest> tryParse(const QByteArray& bytes);
  bool operator==(const NodelistManifest& other) const = default;
};

struct NodelistFetched {
  std::optional<QString> etag;               // to send next time
  QByteArray bytes;                          // the file as served
  QString sha256;                            // of `bytes`, lower-case hex
  std::optional<NodelistManifest> manifest;  // absent when the address served the file itself
  std::optional<QString> fileName;
};

// The service has nothing newer.
struct NodelistUnchanged {
  std::optional<QString> etag;
};

using NodelistFetchOutcome = std::variant<NodelistFetched, NodelistUnchanged>;

// Every failure of a fetch. Text form: "NodelistFetchException: " followed by the message.
class NodelistFetchException : public Error {
 public:
  NodelistFetchException(QString message, bool transient, std::optional<int> status = {});
  bool transient() const noexcept { return _transient; }
  const std::optional<int>& status() const noexcept { return _status; }

 private:
  bool _transient;
  std::optional<int> _status;
};

class NodelistCdnClient {
 public:
  using HttpFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

  // A new QNetworkAccessManager per fetch.
  HttpFactory httpFactory = [] { return std::make_unique<QNetworkAccessManager>(); };
  // Each of connecting, the response headers and the whole body.
  std::chrono::milliseconds timeout{30000};
  qint64 maxBytes = 16777216;
  int maxRedirects = 3;
  QString userAgent = QStringLiteral("LarkwingZireze nodelist");
  // The roots TLS peers are checked against; absent: the system's.
  std::optional<QList<QSslCertificate>> trustedRoots;

  // Fetches the network's nodelist from `uri`. `etag` is sent as If-None-Match on the first
  // request; with `installedIssue`, a manifest announcing no later issue ends the fetch as
  // unchanged. Fails with NodelistFetchException.
  QCoro::Task<NodelistFetchOutcome> fetch(QUrl uri, std::optional<QString> etag,
                                          std::optional<NodelistIssue> installedIssue) const;

  // "https" with a host, or "http" to localhost, 127.0.0.1 or ::1.
  static bool isAllowedUrl(const QUrl& uri);
  // The last non-empty path segment without a final ".gz" (any case); nothing without one.
  static std::optional<QString> lastSegment(const QUrl& uri);
};

}  // namespace lw
