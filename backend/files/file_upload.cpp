/*
 * Posts one file to an upload host as a multipart form and turns the answer into a link or an
 * exception. An Upload frames the form for the target's kind and gives the network layer a
 * streaming UploadBody, whose hooks report chunks, the end of the file and read failures back to
 * it. The reply is gathered up to a small cap and judged by a plain, XML or JSON parser. Each
 * ending passes through succeed() or failWith(), which tear down the connection and settle the
 * result once. Timers and signals drive all this, so the starting thread needs a running event
 * loop.
 */
#include "backend/files/file_upload.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

#include "core/model/wire_identity.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace file_upload_detail {

// Only this much of a reply is judged. Upload reads up to one byte more, to notice that a reply is
// longer.
constexpr qsizetype kJudgedBytes = 4096;

// ---- The request body --------------------------------------------------------------------------

struct Field {
  QByteArray name;
  QString value;
};

// What differs between hosts in the form. The text fields are sent in list order, ahead of the
// file part.
struct BodyShape {
  QList<Field> fields;
  QByteArray fileField;
  std::optional<QString> fileName;  // absent: the file part has no filename
  bool base64 = false;
};

// Splits at the last dot and lower-cases only the type: "a.tar.GZ" gives "a.tar" and "gz". Without
// a dot the type is empty.
std::pair<QString, QString> nameAndType(const QString& filename) {
  const qsizetype dot = filename.lastIndexOf(u'.');
  if (dot < 0) return {filename, QString()};
  return {filename.left(dot), filename.mid(dot + 1).toLower()};
}

BodyShape shapeOf(const UploadTarget& target, const QString& filename) {
  switch (target.kind()) {
    case UploadHostKind::catbox:
    case UploadHostKind::custom:
      return {{{"reqtype", QStringLiteral("fileupload")}}, "fileToUpload", filename, false};
    case UploadHostKind::nullPointer:
      return {{{"secret", QString()}}, "file", filename, false};
    case UploadHostKind::imageban:
      return {{{"name", filename}}, "image", filename, false};
    // This kind gets the file as base64 without a filename parameter, so the name and type travel
    // as separate text fields.
    case UploadHostKind::postimages: {
      const auto [name, type] = nameAndType(filename);
      return {{{"key", target.key().value_or(QString())},
               {"o", target.postimagesO()},
               {"m", target.postimagesM()},
               {"version", QStringLiteral("1.0.1")},
               {"portable", QStringLiteral("1")},
               {"name", name},
               {"type", type}},
              "image",
              std::nullopt,
              true};
    }
  }
  return {};
}

bool isAscii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() > 0x7f) return false;
  return true;
}

// A quoted header parameter: a double quote, CR and LF are percent-escaped as browsers send them,
// so a name cannot end the parameter or add header lines.
QByteArray quoted(const QString& text) {
  QByteArray out = text.toUtf8();
  out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  return '"' + out + '"';
}

QByteArray textPart(const QByteArray& boundary, const Field& field) {
  QByteArray out = "--" + boundary + "\r\nContent-Disposition: form-data; name=" +
                   quoted(QString::fromLatin1(field.name)) + "\r\n";
  // A value with non-ASCII characters declares its charset, while a plain ASCII value goes without
  // the extra headers.
  if (!isAscii(field.value))
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: binary\r\n";
  return out + "\r\n" + field.value.toUtf8() + "\r\n";
}

QByteArray fileHead(const QByteArray& boundary, const BodyShape& shape) {
  QByteArray out = "--" + boundary + "\r\nContent-Disposition: form-data; name=" +
                   quoted(QString::fromLatin1(shape.fileField));
  if (shape.fileName) out += "; filename=" + quoted(*shape.fileName);
  return out + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

QByteArray prefixOf(const QByteArray& boundary, const BodyShape& shape) {
  QByteArray out;
  for (const Field& f : shape.fields) out += textPart(boundary, f);
  return out + fileHead(boundary, shape);
}

// The leading CR LF belongs to the delimiter and not to the file, so the host gets the file's
// bytes unchanged.
QByteArray suffixOf(const QByteArray& boundary) {
  return "\r\n--" + boundary + "--\r\n";
}

// Base64 turns each started group of three bytes into four characters: 3 bytes give 4 and 4 bytes
// give 8. This must agree with what nextFileBytes() produces, because the announced content length
// is built on it.
qint64 encodedLength(qint64 length, bool base64) {
  return base64 ? 4 * ((length + 2) / 3) : length;
}

// Four 32-bit numbers, each padded to eight hex digits, make 128 random bits. The file is not
// searched for the boundary; a clash is merely too unlikely to matter.
QByteArray newBoundary() {
  QByteArray out = "LarkwingFormBoundary";
  for (int i = 0; i < 4; ++i)
    out += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
  return out;
}

// The multipart body as a sequential device of exact size: the text parts, the file part's head,
// the file (read from `open` only when the connection first asks for it), the closing boundary.
class UploadBody : public QIODevice {
 public:
  // The hooks run inside readData(), while the network layer is reading, so a handler must not
  // tear down the reply directly.
  struct Hooks {
    std::function<void()> onChunk;                 // a file chunk was handed on
    std::function<void()> onFileEnd;               // the file's stream ended
    std::function<void(QString error)> onFailure;  // the file could not be read as announced
  };

  UploadBody(QByteArray prefix, QByteArray suffix, qint64 length, bool base64,
             std::function<UploadChunks()> open, std::function<void(qint64)> progress, Hooks hooks)
      : _prefix(std::move(prefix)),
        _suffix(std::move(suffix)),
        _length(length),
        _base64(base64),
        _open(std::move(open)),
        _progress(std::move(progress)),
        _hooks(std::move(hooks)),
        _size(_prefix.size() + encodedLength(length, base64) + _suffix.size()) {}

  bool isSequential() const override { return true; }
  qint64 size() const override { return _size; }
  // Counts everything not yet delivered, including file bytes that have not been read from the
  // source.
  qint64 bytesAvailable() const override {
    return _size - _delivered + QIODevice::bytesAvailable();
  }
  qint64 fileBytes() const { return _sent; }

  // Drops the file's stream (the request stopped reading).
  void stop() {
    _chunks = nullptr;
    _stopped = true;
  }

 protected:
  // One call may cross from the prefix into the file and on to the suffix. If the file fails after
  // some bytes were copied, those are returned first and the next call answers -1 through
  // `_stopped`.
  qint64 readData(char* data, qint64 maxSize) override {
    if (_stopped) return -1;
    qint64 n = 0;
    while (n < maxSize) {
      if (_pending.isEmpty() && !refill()) break;
      const qint64 take = std::min<qint64>(maxSize - n, _pending.size() - _pendingAt);
      memcpy(data + n, _pending.constData() + _pendingAt, size_t(take));
      _pendingAt += take;
      n += take;
      if (_pendingAt == _pending.size()) {
        _pending.clear();
        _pendingAt = 0;
      }
    }
    _delivered += n;
    if (n == 0) return -1;  // the end (or a failure): a sequential device says so with -1
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // The phases only move forward. The suffix is reached only when the file gave exactly the
  // announced length, so a failed file is not followed by a closing boundary.
  enum class Phase { prefix, file, suffix, done };

  // Fills `_pending` with the next bytes; false at the end.
  bool refill() {
    // A step can succeed and still leave nothing to send, as with an empty chunk or a base64 chunk
    // of fewer than three bytes. Looping keeps that from looking like the end of the body.
    while (_pending.isEmpty()) {
      switch (_phase) {
        case Phase::prefix:
          _pending = _prefix;
          _phase = Phase::file;
          break;
        case Phase::file:
          if (!nextFileBytes()) return false;
          break;
        case Phase::suffix:
          _pending = _suffix;
          _phase = Phase::done;
          break;
        case Phase::done:
          return false;
      }
    }
    return true;
  }

  // Advances the file by one chunk. True means that reading may go on, even with `_pending` still
  // empty; false means that fail() was called. A chunk without a value marks the end of the file.
  bool nextFileBytes() {
    std::optional<QByteArray> chunk;
    try {
      if (!_opened) {
        // Set before the call, so an opener that throws is not called a second time.
        _opened = true;
        _chunks = _open();
      }
      if (!_chunks) throw StateError(QStringLiteral("the file could not be opened"));
      chunk = _chunks();
    } catch (...) {
      // Exceptions from the file source stop here and become a failure report, since they must not
      // unwind through Qt's reading code.
      fail(exceptionText(std::current_exception()));
      return false;
    }
    if (!chunk) {
      _chunks = nullptr;
      // The content length was announced from `_length`, so a shorter file can no longer make a
      // complete request.
      if (_sent != _length) {
        fail(QStringLiteral("the file ended after %1 of %2 bytes")
                 .arg(QString::number(_sent), QString::number(_length)));
        return false;
      }
      // The last one or two bytes are encoded with padding only now. A file of 4 bytes gives four
      // characters for the first three and four more here, the 8 that encodedLength() announced.
      if (_base64 && !_carry.isEmpty()) _pending = _carry.toBase64();
      _carry.clear();
      _phase = Phase::suffix;
      if (_hooks.onFileEnd) _hooks.onFileEnd();
      return true;
    }
    _sent += chunk->size();
    // Checked before the chunk is handed on, so no byte of a chunk that exceeds the announced
    // length is sent.
    if (_sent > _length) {
      fail(QStringLiteral("the file is longer than the %1 bytes announced")
               .arg(QString::number(_length)));
      return false;
    }
    if (_hooks.onChunk) _hooks.onChunk();
    if (_progress) _progress(_sent);
    if (!_base64) {
      _pending = std::move(*chunk);
      return true;
    }
    // Base64 of whole groups of three; the 0 to 2 bytes left over wait for the next chunk.
    _carry += *chunk;
    // With 2 bytes carried over and a chunk of 5, 6 of the 7 bytes become 8 characters and 1 byte
    // waits. Encoding each chunk by itself would put padding in the middle of the data.
    const qsizetype whole = _carry.size() - _carry.size() % 3;
    _pending = _carry.left(whole).toBase64();
    _carry.remove(0, whole);
    return true;
  }

  void fail(const QString& error) {
    _stopped = true;
    _chunks = nullptr;
    if (_hooks.onFailure) _hooks.onFailure(error);
  }

  QByteArray _prefix;
  QByteArray _suffix;
  qint64 _length;
  bool _base64;
  std::function<UploadChunks()> _open;
  std::function<void(qint64)> _progress;
  Hooks _hooks;
  // Computed in the constructor from `_prefix` and `_suffix`, so it must stay declared after them:
  // members are initialised in the order of declaration.
  qint64 _size;
  Phase _phase = Phase::prefix;
  bool _opened = false;
  bool _stopped = false;
  UploadChunks _chunks;
  QByteArray _pending;
  // The start of the unread part of `_pending`, so a partial read need not shift the remaining
  // bytes.
  qsizetype _pendingAt = 0;
  QByteArray _carry;
  // Counts raw file bytes, for the length check and progress, while `_delivered` counts body bytes
  // with framing and base64.
  qint64 _sent = 0;
  qint64 _delivered = 0;
};

// ---- The replies ------------------------------------------------------------------------------

[[noreturn]] void failWithReply(int status, const QString& text) {
  const QString trimmed = text.trimmed();
  // Other statuses lead with their number, as in "HTTP 413: too big". With status 200 the host's
  // own text becomes the error, which covers hosts that refuse in plain words.
  if (status != 200)
    throw UploadException(
        trimmed.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                          : QStringLiteral("HTTP %1: %2").arg(QString::number(status), trimmed));
  throw UploadException(trimmed.isEmpty() ? QStringLiteral("empty response") : trimmed);
}

// Strict parsing rejects malformed text instead of repairing it, so an error sentence is not taken
// for a link.
std::optional<QUrl> httpsLink(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return std::nullopt;
  return url;
}

UploadResult plainReply(int status, const QString& reply,
                        const std::function<std::optional<QByteArray>(QByteArray)>& header) {
  const QString text = reply.trimmed();
  // Only a single word can be a link. Text with a space or a line break inside falls through and
  // is reported as the host's message.
  if (status == 200 && !text.isEmpty() && !text.contains(u'\n') && !text.contains(u' ')) {
    if (const std::optional<QUrl> link = httpsLink(text)) {
      UploadResult result{*link, std::nullopt, std::nullopt};
      if (const std::optional<QByteArray> token = header("x-token"))
        result.deleteToken = QString::fromUtf8(*token).trimmed();
      if (const std::optional<QByteArray> expires = header("x-expires")) {
        bool ok = false;
        // The expiry is read as milliseconds since the epoch. A value that is no number leaves the
        // expiry out and does not fail the upload, since the link is valid without it.
        const qint64 ms = QString::fromUtf8(*expires).trimmed().toLongLong(&ok, 10);
        if (ok) result.expiresAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
      }
      return result;
    }
  }
  failWithReply(status, reply);
}

std::optional<QString> elementContent(const QString& reply, const QString& name) {
  // The lazy match stops at the first closing tag, and the dot also matches line breaks, so the
  // content may span lines.
  const QRegularExpression re(QStringLiteral("<%1>(.*?)</%1>").arg(name),
                              QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = re.match(reply);
  if (!m.hasMatch()) return std::nullopt;
  QString text = m.captured(1).trimmed();
  // The ampersand must be decoded last: "&amp;lt;" stands for the text "&lt;", and decoding it
  // first would turn that into "<".
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
      .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
      .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
      .replace(QStringLiteral("&#039;"), QStringLiteral("'"))
      .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
      .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return text;
}

UploadResult xmlReply(int status, const QString& reply) {
  static const QRegularExpression dataTag(QStringLiteral("<data\\s[^>]*>"));
  static const QRegularExpression successAttr(QStringLiteral("\\bsuccess=\"([^\"]*)\""));
  static const QRegularExpression statusAttr(QStringLiteral("\\bstatus=\"([^\"]*)\""));
  const QRegularExpressionMatch tag = dataTag.match(reply);
  if (!tag.hasMatch()) failWithReply(status, reply);
  const QString data = tag.captured(0);
  const QRegularExpressionMatch success = successAttr.match(data);
  if (!success.hasMatch()) failWithReply(status, reply);
  if (success.captured(1) == u"1") {
    const std::optional<QString> hotlink = elementContent(reply, QStringLiteral("hotlink"));
    const std::optional<QUrl> link = hotlink ? httpsLink(*hotlink) : std::nullopt;
    // A claimed success still needs status 200 and a usable https link; otherwise the whole reply
    // is reported as the error.
    if (status == 200 && link) {
      std::optional<QString> token = elementContent(reply, QStringLiteral("delete"));
      if (token && token->isEmpty()) token.reset();
      return {*link, token, std::nullopt};
    }
    failWithReply(status, reply);
  }
  const std::optional<QString> error = elementContent(reply, QStringLiteral("error"));
  if (!error || error->isEmpty()) failWithReply(status, reply);
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  // Tags become spaces and runs of white space shrink to one, so "Bad<br>key" reads "Bad key".
  // With status="400" in the data tag the message ends as "Bad key (400)".
  QString message = QString(*error).replace(tags, QStringLiteral(" "));
  message = message.replace(spaces, QStringLiteral(" ")).trimmed();
  const QRegularExpressionMatch code = statusAttr.match(data);
  if (code.hasMatch()) message += QStringLiteral(" (") + code.captured(1) + u')';
  throw UploadException(message);
}

QString codeText(const QJsonValue& code) {
  // JSON numbers arrive as doubles. A whole one such as 403 is printed through an integer, so that
  // a large code does not appear in exponent form.
  if (code.isDouble()) {
    const double d = code.toDouble();
    // Only a whole number within qint64's range converts; 2^63 is the first beyond it.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(qint64(d)))
      return QString::number(qint64(d));
    return QString::number(d);
  }
  if (code.isString()) return code.toString();
  if (code.isBool()) return code.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromUtf8(QJsonDocument(code.toObject()).toJson(QJsonDocument::Compact));
}

UploadResult jsonReply(int status, const QString& reply) {
  const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
  if (doc.isObject()) {
    const QJsonObject top = doc.object();
    // An error object decides the outcome before the status or the data are looked at.
    if (top.value(u"error").isObject()) {
      const QJsonObject error = top.value(u"error").toObject();
      QStringList parts;
      const QJsonValue message = error.value(u"message");
      if (message.isString() && !message.toString().isEmpty()) parts << message.toString();
      if (error.contains(u"code") && !error.value(u"code").isNull())
        parts << QStringLiteral("(") + codeText(error.value(u"code")) + u')';
      throw UploadException(parts.join(u' '));
    }
    QJsonValue data = top.value(u"data");
    // The data may be one object or a list, of which the first item counts. An empty list becomes
    // undefined and so ends as a failure.
    if (data.isArray()) {
      const QJsonArray list = data.toArray();
      data = list.isEmpty() ? QJsonValue(QJsonValue::Undefined) : list.first();
    }
    const QJsonValue success = top.value(u"success");
    // Only an explicit false refuses. A reply without the flag is accepted if it carries a link.
    const bool refused = success.isBool() && !success.toBool();
    if (data.isObject() && status == 200 && !refused) {
      const QJsonObject item = data.toObject();
      const std::optional<QUrl> link =
          item.value(u"link").isString() ? httpsLink(item.value(u"link").toString()) : std::nullopt;
      if (link) {
        std::optional<QString> token;
        const QJsonValue hash = item.value(u"delete_hash");
        if (hash.isString() && !hash.toString().isEmpty()) token = hash.toString();
        return {*link, token, std::nullopt};
      }
    }
  }
  failWithReply(status, reply);
}

// ---- The running upload -----------------------------------------------------------------------

class Upload final : public QObject,
                     public FileUpload,
                     public std::enable_shared_from_this<Upload> {
 public:
  explicit Upload(UploadArgs args) : _args(std::move(args)) {}

  void start();
  void cancel() override;
  QCoro::Task<UploadResult> result() override { return _result.task(); }

 private:
  void restartIdle() {
    // The hooks and reads can come late; without this test they would start the timer again after
    // end() stopped it.
    if (!_finished) _idle.start();
  }
  void onReadyRead();
  void onFinished();
  void failWith(std::exception_ptr error);
  void succeed(UploadResult result);
  void end();
  void releaseLater();

  UploadArgs _args;
  Completer<UploadResult> _result;
  // This reference to itself lets the upload run on when the caller drops its handle.
  // releaseLater() has to give it up, or the object would never be freed.
  std::shared_ptr<Upload> _self;  // alive while running
  std::unique_ptr<QNetworkAccessManager> _http;
  QPointer<QNetworkReply> _reply;
  UploadBody* _body = nullptr;
  QTimer _idle;
  QTimer _connect;
  QByteArray _replyBytes;
  // Set when the file's source has been read to its end, which is no sign that the host received
  // it. UploadCancelled passes it on to the caller.
  bool _bodySent = false;
  bool _timedOut = false;
  bool _cancelled = false;
  bool _cut = false;  // we stopped reading a long reply
  bool _finished = false;
  // Kept beside the deferred failure because the reply may finish first; onFinished() then reports
  // this cause and not the network error that followed from it.
  std::optional<QString> _bodyFailure;
};

void Upload::start() {
  // shared_from_this() works only once a shared_ptr owns the object, so this cannot move into the
  // constructor.
  _self = shared_from_this();
  _http = std::make_unique<QNetworkAccessManager>();
  // Redirects are not followed: a 302 reaches the reply parsers like another failed status.
  _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  _idle.setSingleShot(true);
  _idle.setInterval(_args.idleTimeout);
  // Silence ends through cancel(), so the caller gets UploadCancelled with the timed-out flag. The
  // connect timer below gives an UploadException that names the host instead.
  connect(&_idle, &QTimer::timeout, this, [this] {
    _timedOut = true;
    cancel();
  });
  _connect.setSingleShot(true);
  _connect.setInterval(_args.connectTimeout);
  connect(&_connect, &QTimer::timeout, this, [this] {
    const QString host = _args.target.endpoint().host();
    failWith(std::make_exception_ptr(
        UploadException(QStringLiteral("connecting to %1 timed out after %2 s")
                            .arg(host, QString::number(_args.connectTimeout.count() / 1000)))));
  });
  _idle.start();
  _connect.start();

  const QByteArray boundary = newBoundary();
  const BodyShape shape = shapeOf(_args.target, _args.filename);
  const qint64 length = _args.length;
  auto progress = _args.onProgress;
  // The hooks hold a guarded pointer, which turns null when the Upload is destroyed, so a late
  // call does nothing.
  QPointer<Upload> self(this);
  _body = new UploadBody(prefixOf(boundary, shape), suffixOf(boundary), length, shape.base64,
                         _args.open,
                         [progress, length](qint64 sent) {
                           if (progress) progress(sent, length);
                         },
                         {.onChunk =
                              [self] {
                                if (self) self->restartIdle();
                              },
                          .onFileEnd =
                              [self] {
                                if (self) self->_bodySent = true;
                              },
                          .onFailure =
                              [self](QString error) {
                                if (!self) return;
                                self->_bodyFailure = error;
                                // The failure waits for the next turn of the event loop, because
                                // the hook runs inside a read by the network layer, and failWith()
                                // would abort the reply in the middle of that read.
                                QTimer::singleShot(0, self, [self, error] {
                                  if (self)
                                    self->failWith(std::make_exception_ptr(UploadException(error)));
                                });
                              }});
  _body->setParent(this);
  // Without buffering QIODevice does not read ahead, so progress and the idle timer follow what
  // the network layer actually takes.
  _body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

  QNetworkRequest request(_args.target.endpoint());
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArray("multipart/form-data; boundary=" + boundary));
  request.setHeader(QNetworkRequest::ContentLengthHeader, _body->size());
  request.setHeader(QNetworkRequest::UserAgentHeader, appWireIdent());
  if (_args.target.kind() == UploadHostKind::imageban)
    request.setRawHeader("Authorization",
                         _args.target.authorization().value_or(QString()).toUtf8());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // Lets Qt stream the sequential body instead of holding all of it in memory. This relies on the
  // content length set above.
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  if (_args.trustedRoots) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The given roots replace the default certificate authorities, for this request only.
    tls.setCaCertificates(*_args.trustedRoots);
    request.setSslConfiguration(tls);
  }
  _reply = _http->post(request, _body);
  // Whichever comes first of the finished TLS handshake, the first bytes sent or the reply's
  // headers proves that the connection stands and ends the connect limit. The idle timer goes on
  // running.
  connect(_reply, &QNetworkReply::encrypted, this, [this] { _connect.stop(); });
  connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
    if (sent > 0) _connect.stop();
  });
  connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { _connect.stop(); });
  connect(_reply, &QIODevice::readyRead, this, &Upload::onReadyRead);
  connect(_reply, &QNetworkReply::finished, this, &Upload::onFinished);
}

// A repeated or late call changes nothing, so the first outcome stands.
void Upload::cancel() {
  if (_cancelled || _finished) return;
  _cancelled = true;
  failWith(std::make_exception_ptr(UploadCancelled(_bodySent, _timedOut)));
}

void Upload::onReadyRead() {
  if (!_reply || _finished || _cut) return;
  // The read is limited to the room left: with 4000 bytes held it asks for at most 97, so the
  // buffer stops at 4097.
  const QByteArray chunk = _reply->read(kJudgedBytes + 1 - _replyBytes.size());
  if (!chunk.isEmpty()) restartIdle();
  _replyBytes += chunk;
  if (_replyBytes.size() > kJudgedBytes) {
    _cut = true;
    // A long reply is judged at once on its beginning, without waiting for the host to finish
    // sending.
    onFinished();
  }
}

void Upload::onFinished() {
  if (_finished || !_reply) return;
  // Collects bytes that no readyRead handled. After a cut the buffer is already full.
  if (!_cut) _replyBytes += _reply->read(kJudgedBytes + 1 - _replyBytes.size());
  const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (_bodyFailure) {
    failWith(std::make_exception_ptr(UploadException(*_bodyFailure)));
    return;
  }
  // Without a status there was no HTTP answer. With one, even an error status goes to the parsers,
  // so the host's explanation is not lost to Qt's generic error text.
  if (!status.isValid()) {
    const QString error = _reply->error() == QNetworkReply::OperationCanceledError
                              ? QStringLiteral("the connection was closed")
                              : _reply->errorString();
    failWith(std::make_exception_ptr(UploadException(error)));
    return;
  }
  // end() clears `_reply`, so the header lookup holds the plain pointer. It is used only within
  // this call, while the reply still exists.
  QNetworkReply* reply = _reply;
  try {
    UploadResult result = judgeUploadReply(_args.target.kind(), status.toInt(), _replyBytes,
                                           [reply](QByteArray name) -> std::optional<QByteArray> {
                                             if (!reply->hasRawHeader(name)) return std::nullopt;
                                             return reply->rawHeader(name);
                                           });
    succeed(std::move(result));
  } catch (...) {
    failWith(std::current_exception());
  }
}

void Upload::succeed(UploadResult result) {
  if (_finished) return;
  // Finishing comes before completing, since code awaiting the result may run at once and call
  // cancel(), which then finds the upload finished.
  end();
  _result.complete(std::move(result));
  releaseLater();
}

void Upload::failWith(std::exception_ptr error) {
  if (_finished) return;
  end();
  try {
    // Rethrowing sorts the error by type. The two upload exceptions pass unchanged and others are
    // wrapped in UploadException, so a caller has only those two to handle.
    std::rethrow_exception(error);
  } catch (const UploadCancelled&) {
  } catch (const UploadException&) {
  } catch (...) {
    error = std::make_exception_ptr(UploadException(exceptionText(std::current_exception())));
  }
  _result.fail(error);
  releaseLater();
}

// The last reference may be this one: it goes once the current signal has been handled.
void Upload::releaseLater() {
  if (!_self) return;
  // Moving empties `_self`, so a second call returns early. The reference is dropped when the
  // timer's function is destroyed, after the current handler has returned.
  QTimer::singleShot(0, [keep = std::move(_self)] {});
}

// Stops the timers, aborts whatever still runs and drops the connection.
void Upload::end() {
  _finished = true;
  _idle.stop();
  _connect.stop();
  if (_body) _body->stop();
  if (_reply) {
    // The pointer is cleared and the signals are disconnected before abort(), which emits
    // finished() itself and would lead back into onFinished().
    QNetworkReply* reply = _reply;
    _reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  if (_http) {
    _http->clearConnectionCache();
    // The manager is deleted later as well, because end() may be running inside a signal that came
    // from its reply.
    _http.release()->deleteLater();
  }
}

}  // namespace file_upload_detail
}  // namespace

UploadCancelled::UploadCancelled(bool bodySent, bool timedOut)
    : Error(timedOut ? QStringLiteral("upload timed out") : QStringLiteral("upload cancelled")),
      _bodySent(bodySent),
      _timedOut(timedOut) {}

// The request is under way when this returns. The handle is needed only to cancel or to await the
// result.
std::shared_ptr<FileUpload> startUpload(UploadArgs args) {
  auto upload = std::make_shared<file_upload_detail::Upload>(std::move(args));
  upload->start();
  return upload;
}

// Works without a connection, from the status, the bytes and a header lookup, which only the plain
// parser uses. It returns a result or throws UploadException.
UploadResult judgeUploadReply(UploadHostKind kind, int status, const QByteArray& body,
                              const std::function<std::optional<QByteArray>(QByteArray)>& header) {
  // The cut may fall inside a UTF-8 character; the decoder then puts a replacement character there
  // and does not fail.
  const QString text = QString::fromUtf8(body.left(file_upload_detail::kJudgedBytes));
  switch (kind) {
    case UploadHostKind::imageban:
      return file_upload_detail::jsonReply(status, text);
    case UploadHostKind::postimages:
      return file_upload_detail::xmlReply(status, text);
    case UploadHostKind::catbox:
    case UploadHostKind::nullPointer:
    case UploadHostKind::custom:
      break;
  }
  return file_upload_detail::plainReply(status, text, header);
}

}  // namespace lw
