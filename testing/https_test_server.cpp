/*
 * Serves canned HTTP/1.1 responses to a client under test, over TLS or plain TCP, driven by the Qt
 * event loop of the server's thread. A new socket gets a shared Connection; readyRead collects the
 * head and then the announced body, after which the request is recorded and its route's handler
 * picks the Response. The head is written at once and the body is pumped out as the socket drains.
 * start() must succeed before port() and url() are useful, and a test that blocks the event loop
 * also blocks the server.
 */
#include "testing/https_test_server.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace https_test_server_detail {

// An unreadable file gives an empty array rather than an error, so a wrong data path shows up
// later as a null certificate or key.
QByteArray readData(const QString& name) {
  QFile file(sourceDir() + QStringLiteral("/testing/data/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace https_test_server_detail
}  // namespace

using namespace https_test_server_detail;

// State of one connection, shared by the lambdas attached to its socket. Those lambdas live as
// long as the socket, so an owning pointer back to it would form a cycle; the QPointer turns null
// once the socket is deleted.
struct HttpsTestServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray received;
  bool answered = false;
  // Once the head has arrived: the request read so far and the body bytes still expected.
  std::optional<Request> request;
  qint64 bodyLeft = 0;
  // The body still to send and how it goes out.
  Response response;
  // Counts body bytes without chunk framing, and doubles as the read position when the body is
  // repeated.
  qint64 sent = 0;
  bool done = false;
};

HttpsTestServer::HttpsTestServer(bool tls) : _tls(tls) {
  if (tls) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readData("https_server_cert.pem"), QSsl::Pem));
    config.setPrivateKey(QSslKey(readData("https_server_key.pem"), QSsl::Rsa, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    _server = std::move(server);
  } else {
    _server = std::make_unique<QTcpServer>();
  }
  // One signal may stand for several waiting sockets, hence the loop in the handler. With TLS a
  // socket becomes pending after its handshake.
  QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, _server.get(), [this] {
    while (QTcpSocket* s = _server->nextPendingConnection()) onConnection(s);
  });
}

// Aborting emits disconnected, which merely schedules deleteLater, so the child list does not
// change during the loop.
HttpsTestServer::~HttpsTestServer() {
  for (QObject* child : _server->children())
    if (auto* socket = qobject_cast<QTcpSocket*>(child)) socket->abort();
}

bool HttpsTestServer::start() {
  // Port 0 lets the system pick a free port, which port() then reports.
  return _server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsTestServer::port() const {
  return _server->serverPort();
}

QString HttpsTestServer::url(const QString& path) const {
  return (_tls ? QStringLiteral("https://localhost:") : QStringLiteral("http://localhost:")) +
         QString::number(port()) + path;
}

QSslCertificate HttpsTestServer::caCertificate() {
  return QSslCertificate(readData("https_test_ca.pem"), QSsl::Pem);
}

void HttpsTestServer::route(const QByteArray& path, Handler handler) {
  // A second route for the same path replaces the first.
  _routes.insert(path, std::move(handler));
}

void HttpsTestServer::route(const QByteArray& path, Response response) {
  route(path, [response](const Request&) { return response; });
}

void HttpsTestServer::routeFile(const QByteArray& path, QByteArray body, QByteArray etag) {
  route(path, [body, etag](const Request& request) {
    Response r;
    if (!etag.isEmpty()) {
      r.header("ETag", etag);
      // The comparison is byte for byte, so a list of tags or a weak form of the tag counts as
      // changed and gets the full body.
      if (request.header("if-none-match") == etag) {
        r.status = 304;
        return r;
      }
    }
    r.body = body;
    return r;
  });
}

void HttpsTestServer::routeRedirect(const QByteArray& path, QByteArray location, int status) {
  Response r;
  r.status = status;
  r.header("Location", std::move(location));
  route(path, r);
}

int HttpsTestServer::hits(const QByteArray& path) const {
  int n = 0;
  for (const Request& r : _requests)
    if (r.path.split('?').first() == path) ++n;
  return n;
}

void HttpsTestServer::onConnection(QTcpSocket* socket) {
  socket->setParent(_server.get());
  auto connection = std::make_shared<Connection>();
  connection->socket = socket;
  QObject::connect(socket, &QIODevice::readyRead, socket, [this, connection] {
    // Data arriving after the answer has begun is ignored, so a pipelined second request gets no
    // response.
    if (!connection->socket || connection->answered) return;
    const QByteArray data = connection->socket->readAll();
    if (!connection->request) {
      connection->received += data;
      // The blank line may be split between two reads, so the search runs over everything received
      // so far.
      const qsizetype end = connection->received.indexOf("\r\n\r\n");
      if (end < 0) return;
      connection->request = parseHead(connection->received.left(end));
      // Without a Content-Length the value is empty and converts to 0, so the request is answered
      // as soon as its head is complete.
      connection->bodyLeft = connection->request->header("content-length").toLongLong();
      takeBody(*connection, connection->received.mid(end + 4));
      connection->received.clear();
    } else {
      takeBody(*connection, data);
    }
    if (connection->bodyLeft <= 0) answer(connection);
  });
  QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
}

// Splits at line feeds and lets trimmed() drop the carriage returns. "Host: localhost:81" splits
// at its first colon into "host" and "localhost:81"; a repeated header keeps its last value.
HttpsTestServer::Request HttpsTestServer::parseHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  Request request;
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  request.path = requestLine.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                             lines[i].mid(colon + 1).trimmed());
  }
  return request;
}

// Counts at most bodyLeft bytes and ignores any beyond. With a limit of 10, 8 bytes kept and a
// final piece of 5, room is 2: the body ends at 10 bytes while bodyLength reaches 13.
void HttpsTestServer::takeBody(Connection& connection, const QByteArray& data) {
  const qint64 n = std::min<qint64>(data.size(), std::max<qint64>(connection.bodyLeft, 0));
  Request& request = *connection.request;
  const qint64 room = std::max<qint64>(_keptBodyLimit - request.body.size(), 0);
  if (room > 0) request.body += data.left(std::min(n, room));
  request.bodyLength += n;
  connection.bodyLeft -= n;
}

void HttpsTestServer::answer(const std::shared_ptr<Connection>& connection) {
  connection->answered = true;
  const Request request = *connection->request;
  // Recorded before the handler runs, so a handler that calls hits() already counts its own
  // request, and silent or unknown paths are counted too.
  _requests.append(request);
  const auto handler = _routes.constFind(request.path.split('?').first());
  Response response;
  if (handler == _routes.constEnd()) {
    response.status = 404;
    response.body = "not found";
  } else {
    response = (*handler)(request);
  }

  if (response.silent) return;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                   reasonOf(response.status) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  const bool bodyless = response.status == 304 || response.status == 204;
  if (response.chunked)
    out += "Transfer-Encoding: chunked\r\n";
  else if (!response.omitContentLength && !bodyless)
    out += "Content-Length: " +
           QByteArray::number(response.contentLength.value_or(response.body.size())) + "\r\n";
  out += "\r\n";
  QTcpSocket* socket = connection->socket;
  socket->write(out);
  if (bodyless) {
    socket->disconnectFromHost();
    return;
  }
  connection->response = response;
  *_lastBodyBytesSent = 0;
  // Reset for each response that reaches this point; silent, 204 and 304 answers leave the
  // previous count. The pump shares the counter instead of capturing the server.
  auto counter = _lastBodyBytesSent;
  // Body bytes go out as the socket drains, so that an endless body is produced only as fast as
  // the client reads it.
  auto pump = [connection, counter]() {
    QTcpSocket* s = connection->socket;
    if (!s || connection->done) return;
    const Response& r = connection->response;
    auto* ssl = qobject_cast<QSslSocket*>(s);
    const auto pending = [s, ssl] {
      return s->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
    };
    // The limit is checked before each piece, so the buffer may exceed 256 KiB by one piece. For
    // TLS it includes bytes already encrypted but not yet sent.
    while (pending() < 256 * 1024) {
      const qint64 total = r.endlessUpTo > 0 ? r.endlessUpTo : r.body.size();
      qint64 limit = total;
      // With a body of 1000 and stallAfter 300, pumping stops at 300 and leaves the socket open. A
      // stallAfter of 1000 or more ends normally.
      if (r.stallAfter) limit = std::min(limit, *r.stallAfter);
      if (connection->sent >= limit) {
        if (r.stallAfter && *r.stallAfter < total) {
          connection->done = true;  // stalls: nothing more, the connection stays open
          return;
        }
        if (r.chunked) s->write("0\r\n\r\n");
        connection->done = true;
        s->disconnectFromHost();
        return;
      }
      // A plain body of 150000 bytes goes out as 65536, 65536 and 18928.
      const qint64 step =
          std::min(r.chunked ? r.chunkSize : qint64(65536), limit - connection->sent);
      QByteArray piece;
      if (r.body.isEmpty()) {
        piece = QByteArray(step, 'x');
      } else {
        // Wraps around the body: "abc" with a step of 7 gives "abcabca", and the next piece starts
        // at 7 % 3 = 1, with "b".
        while (piece.size() < step) {
          const qint64 at = (connection->sent + piece.size()) % r.body.size();
          piece += r.body.mid(at, step - piece.size());
        }
      }
      // Chunk sizes are hexadecimal, so 65536 bytes are announced as "10000".
      const QByteArray out =
          r.chunked ? QByteArray::number(step, 16) + "\r\n" + piece + "\r\n" : piece;
      if (s->state() != QAbstractSocket::ConnectedState || s->write(out) != out.size()) {
        connection->done = true;  // the client went away
        return;
      }
      connection->sent += step;
      *counter = connection->sent;
    }
  };
  QObject::connect(socket, &QIODevice::bytesWritten, socket, pump);
  // Encrypted bytes count towards the pump's limit, so their draining must wake it as well.
  if (auto* ssl = qobject_cast<QSslSocket*>(socket))
    QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, ssl, pump);
  // The first call starts the body; for an empty one it ends the response right away.
  pump();
}

}  // namespace lw::testing
