// A small HTTP/1.1 server for tests of HTTP clients: HTTPS on QSslServer with a certificate for
// "localhost", 127.0.0.1 and ::1 issued by a test CA (testing/data/https_test_ca.pem) that the
// client under test is given as its trusted root, or plain HTTP. Routes answer fixed responses
// or handler functions; faults a real server will not show on request are response options:
// chunked bodies (also endless ones), a Content-Length that does not match the body, and a body
// that stalls. A request body announced by Content-Length is read whole before the answer.
// Every connection closes after its one response. Listens on the loopback only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

namespace lw::testing {

class HttpsTestServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray path;                        // as sent, query included
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    // The body as Content-Length announced it, kept up to keptBodyLimit bytes; bodyLength counts
    // all of it.
    QByteArray body;
    qint64 bodyLength = 0;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
  };

  struct Response {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Sent in chunks of `chunkSize` without a Content-Length.
    bool chunked = false;
    qint64 chunkSize = 65536;
    // With `chunked`: the body is repeated chunk after chunk until this many bytes were sent
    // or the client went away (for clients that must stop reading by themselves).
    qint64 endlessUpTo = 0;
    // Announced in place of the body's length (a wrong length); absent: the body's length.
    std::optional<qint64> contentLength;
    bool omitContentLength = false;
    // Stops after this many body bytes and keeps the connection open, sending nothing more.
    std::optional<qint64> stallAfter;
    // Sends nothing at all, not even the status line, and keeps the connection open.
    bool silent = false;

    Response& header(QByteArray name, QByteArray value) {
      headers.append({std::move(name), std::move(value)});
      return *this;
    }
  };
  using Handler = std::function<Response(const Request&)>;

  // tls false serves plain HTTP.
  explicit HttpsTestServer(bool tls = true);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool start();
  quint16 port() const;
  // "https://localhost:<port><path>" (or "http://..." for a plain server).
  QString url(const QString& path) const;

  // Answers GETs of `path` (without the query); unknown paths get 404.
  void route(const QByteArray& path, Handler handler);
  void route(const QByteArray& path, Response response);
  // A file with an entity tag: 304 (with the tag) when If-None-Match carries it, else 200.
  void routeFile(const QByteArray& path, QByteArray body, QByteArray etag = {});
  // A redirect to `location` (relative or absolute) with the given status.
  void routeRedirect(const QByteArray& path, QByteArray location, int status = 302);

  // A request with a Content-Length is answered once its whole body has arrived; bodies are kept
  // up to this many bytes (a larger one is counted, not kept).
  void setKeptBodyLimit(qint64 bytes) { _keptBodyLimit = bytes; }

  const QList<Request>& requests() const { return _requests; }
  // How many requests asked for `path`.
  int hits(const QByteArray& path) const;
  // Body bytes sent for the last endless or stalled response.
  qint64 lastBodyBytesSent() const { return *_lastBodyBytesSent; }

  // The test CA, to be given to the client as its trusted root.
  static QSslCertificate caCertificate();

 private:
  struct Connection;
  void onConnection(QTcpSocket* socket);
  static Request parseHead(const QByteArray& head);
  void takeBody(Connection& connection, const QByteArray& data);
  void answer(const std::shared_ptr<Connection>& connection);

  bool _tls;
  std::unique_ptr<QTcpServer> _server;
  QHash<QByteArray, Handler> _routes;
  QList<Request> _requests;
  qint64 _keptBodyLimit = 16 * 1024 * 1024;
  std::shared_ptr<qint64> _lastBodyBytesSent = std::make_shared<qint64>(0);
};

}  // namespace lw::testing
