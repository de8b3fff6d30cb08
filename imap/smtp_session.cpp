/*
 * Speaks the client side of SMTP over an encrypted socket, one command at a time. connectSmtp
 * dials, wraps the socket in a LineSmtpSession and runs hello before handing the session out.
 * Socket signals append bytes to _buffer, which splitLines cuts into _lines; command writes a line
 * and readReply draws the answer from that queue through readLine, which parks a Completer in
 * _waiter when the queue is empty. A line, the end of the stream, the time-out or teardown
 * resolves the waiter, whichever comes first. The public calls share this single reply stream, so
 * each must be awaited before the next.
 */
#include "imap/smtp_session.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QSslSocket>
#include <QStringDecoder>
#include <QStringList>
#include <chrono>
#include <exception>
#include <utility>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "imap/connect_pinned.h"
#include "imap/session_guard.h"
#include "net/connect_errors.h"

namespace lw {

namespace {
namespace smtp_session_detail {

// Counted over the numbered lines of one reply: the 64th is still accepted and the 65th makes
// readReply throw, so continuation lines cannot grow the reply without end.
constexpr int kMaxReplyLines = 64;
constexpr std::chrono::seconds kQuitFlush{5};

// Used when the caller's DialServices bring no timers. There is one service per thread, built on
// the first call and kept until the thread ends, so the reference a session holds outlives the
// function.
TimerService& fallbackTimers() {
  thread_local QtTimerService timers;
  return timers;
}

// The one session over a TLS socket.
//
// States: open → closed (close()). The line stream moves from flowing to ended (the socket
// disconnected or failed); lines already split off stay readable after the end.
// Invariants:
//   I1. At most one reader waits (_waiter); a waiter exists only while _lines is empty and the
//       stream has not ended.
//   I2. Once closed, no byte is written and the socket is gone.
class LineSmtpSession final : public SmtpSession {
 public:
  LineSmtpSession(std::unique_ptr<QSslSocket> socket, std::chrono::milliseconds timeout,
                  TimerService& timers)
      : _socket(std::move(socket)), _timeout(timeout), _timers(timers) {
    QSslSocket* s = _socket.get();
    QObject::connect(s, &QIODevice::readyRead, &_context, [this] { readAvailable(); });
    QObject::connect(s, &QAbstractSocket::disconnected, &_context, [this] { endStream({}); });
    QObject::connect(s, &QAbstractSocket::errorOccurred, &_context,
                     [this](QAbstractSocket::SocketError error) {
                       if (error == QAbstractSocket::RemoteHostClosedError) {
                         endStream({});
                         return;
                       }
                       endStream(std::make_exception_ptr(SocketError(_socket->errorString())));
                     });
    // Bytes that reached the socket before these connections were made were announced to nobody,
    // so a greeting already buffered has to be fetched here.
    readAvailable();
  }

  ~LineSmtpSession() override { teardown(); }

  QCoro::Task<> login(QString user, QString password) override {
    QByteArray plain;
    // The first NUL follows an empty authorisation identity. User "al" with password "pw" gives
    // NUL al NUL pw, 6 bytes before base64.
    plain.append('\0');
    plain.append(user.toUtf8());
    plain.append('\0');
    plain.append(password.toUtf8());
    const QString line = QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(plain.toBase64());
    auto task = command(line);  // named for co_await
    SmtpSubmitResult reply = co_await task;
    if (reply.code != 235)
      throw ImapConnectError(QStringLiteral("SMTP authentication failed: ") + reply.text);
  }

  QCoro::Task<SmtpSubmitResult> submit(QString from, QString to, QString text,
                                       std::function<QCoro::Task<>()> beforeText) override {
    {
      auto rset = command(QStringLiteral("RSET"));  // named for co_await
      // The reply is not judged, but it has to be consumed: left in the queue it would be taken
      // for the answer to MAIL FROM.
      co_await rset;
    }
    QString mail = QStringLiteral("MAIL FROM:<") + from + u'>';
    if (_eightBitMime) mail += QStringLiteral(" BODY=8BITMIME");
    auto mailTask = command(mail);  // named for co_await
    SmtpSubmitResult reply = co_await mailTask;
    // A refusal is a result, not an error. The transaction may be left half open on the server;
    // the RSET that starts the next submit clears it.
    if (reply.code < 200 || reply.code > 299) co_return reply;
    const QString rcpt = QStringLiteral("RCPT TO:<") + to + u'>';
    auto rcptTask = command(rcpt);  // named for co_await
    reply = co_await rcptTask;
    if (reply.code < 200 || reply.code > 299) co_return reply;
    auto dataTask = command(QStringLiteral("DATA"));  // named for co_await
    reply = co_await dataTask;
    if (reply.code != 354) co_return reply;
    if (beforeText) {
      auto before = beforeText();  // named for co_await
      co_await before;
    }
    // The text ends with CR LF, so the "." sent by command below stands alone on its line. That
    // dot must not pass through smtpDataText, which would double it.
    write(smtpDataText(text));
    _awaitingVerdict = true;
    std::exception_ptr lost;
    try {
      auto endTask = command(QStringLiteral("."));  // named for co_await
      reply = co_await endTask;
    } catch (...) {
      lost = std::current_exception();
    }
    // Throwing here skips the reset of _awaitingVerdict, so the flag still tells the caller
    // afterwards that the fate of the message is open.
    if (lost) throw SmtpOutcomeUnknownError(describeFailure(lost));
    _awaitingVerdict = false;
    co_return reply;
  }

  QCoro::Task<> close() override {
    if (_closed) co_return;
    // Set before the first suspension: a second close then returns at once, and a command started
    // while QUIT is being flushed is refused by write. For the same reason QUIT goes to the socket
    // directly.
    _closed = true;
    try {
      if (_socket && !_ended && _socket->state() == QAbstractSocket::ConnectedState) {
        _socket->write("QUIT\r\n");
        auto flushed = flushQuit();  // named for co_await
        co_await flushed;
      }
    } catch (...) {
      // Closing never fails.
    }
    teardown();
  }

  std::optional<QString> serverName() const override { return _serverName; }
  bool eightBitMime() const override { return _eightBitMime; }
  bool awaitingVerdict() const override { return _awaitingVerdict; }

  // Greeting and EHLO; fills eightBitMime and serverName.
  QCoro::Task<> hello() {
    auto greetingTask = readReply();  // named for co_await
    SmtpSubmitResult greeting = co_await greetingTask;
    if (greeting.code != 220)
      throw ImapConnectError(QStringLiteral("SMTP server refused the session: ") + greeting.text);
    auto ehloTask = command(QStringLiteral("EHLO larkwing.local"));  // named for co_await
    SmtpSubmitResult ehlo = co_await ehloTask;
    if (ehlo.code < 200 || ehlo.code > 299)
      throw ImapConnectError(QStringLiteral("EHLO rejected: ") + ehlo.text);
    // The reply "250-mail ready" and "250 8BITMIME" arrives here as "mail ready\n8BITMIME": the
    // second line sets the flag, and "mail" becomes the server name. The keyword has to fill its
    // line, in upper or lower case.
    const QStringList lines = ehlo.text.split(u'\n');
    for (const QString& line : lines)
      if (line.trimmed().toUpper() == QStringLiteral("8BITMIME")) _eightBitMime = true;
    const QString first = lines.value(0).trimmed();
    const QString word = first.left(first.indexOf(u' ') < 0 ? first.size() : first.indexOf(u' '));
    if (!word.isEmpty()) _serverName = word;
  }

 private:
  void assertInvariants() const {
    assert(!_waiter || (_lines.isEmpty() && !_ended));
    assert(!_closed || !_socket);
  }

  void write(const QByteArray& bytes) {
    if (_closed || !_socket) throw StateError(QStringLiteral("SMTP session is closed"));
    // Nothing is written once the stream has ended: the reply read that follows reports the end.
    if (!_ended) _socket->write(bytes);
  }

  QCoro::Task<SmtpSubmitResult> command(QString line) {
    write(line.toUtf8() + "\r\n");
    auto task = readReply();  // named for co_await
    co_return co_await task;
  }

  QCoro::Task<SmtpSubmitResult> readReply() {
    QStringList texts;
    int code = 0;
    for (;;) {
      auto next = readLine();  // named for co_await
      std::optional<QString> line = co_await next;
      if (!line) throw ImapConnectError(QStringLiteral("SMTP connection closed mid-reply"));
      // Lines without three leading digits are skipped and do not count towards the limit. The
      // digit checks are needed besides toInt, which also accepts forms such as "+25".
      if (line->size() < 3) continue;
      bool ok = false;
      const int number = line->left(3).toInt(&ok);
      if (!ok || !line->at(0).isDigit() || !line->at(1).isDigit() || !line->at(2).isDigit())
        continue;
      texts.append(line->size() > 4 ? line->mid(4) : QString());
      code = number;
      if (texts.size() > kMaxReplyLines)
        throw ImapConnectError(QStringLiteral("SMTP reply exceeds sane length"));
      // A "-" after the code announces another line. "250-a" then "250 b" gives code 250 and the
      // text "a\nb"; a bare "250" ends the reply and adds an empty text.
      if (line->size() > 3 && line->at(3) == u'-') continue;
      co_return SmtpSubmitResult{code, texts.join(u'\n')};
    }
  }

  // The next line, or nothing at the end of the stream.
  QCoro::Task<std::optional<QString>> readLine() {
    // Queued lines come before a failure or the end, so a reply that arrived whole just before a
    // disconnect can still be read.
    if (!_lines.isEmpty()) co_return _lines.dequeue();
    if (_failure) std::rethrow_exception(_failure);
    if (_ended) co_return std::nullopt;
    if (_waiter) throw StateError(QStringLiteral("SMTP reply read while another is pending"));
    _waiter.emplace();
    // The task is taken now because _waiter may be moved away by wake, the timer or teardown
    // before this coroutine continues.
    QCoro::Task<std::optional<QString>> waited = _waiter->task();
    std::weak_ptr<bool> alive = _alive;
    const std::chrono::milliseconds limit = _timeout;
    // The limit runs anew for each line, so a long reply may take longer in total than _timeout.
    // The weak pointer is checked before any member is touched, as the session may be gone when
    // the timer fires.
    _waitTimer = _timers.startSingleShot(limit, [this, alive, limit] {
      if (alive.expired() || !_waiter) return;
      auto waiter = std::move(*_waiter);
      _waiter.reset();
      waiter.fail(std::make_exception_ptr(TimeoutError(limit)));
    });
    assertInvariants();
    co_return co_await waited;
  }

  void wake() {
    if (!_waiter) return;
    _timers.cancel(_waitTimer);
    // The waiter leaves _waiter before it is completed, so the resumed reader finds the slot free
    // when it asks for its next line.
    auto waiter = std::move(*_waiter);
    _waiter.reset();
    if (!_lines.isEmpty()) {
      waiter.complete(_lines.dequeue());
    } else if (_failure) {
      waiter.fail(_failure);
    } else {
      waiter.complete(std::nullopt);
    }
  }

  void readAvailable() {
    if (!_socket) return;
    _buffer += _socket->readAll();
    splitLines(false);
    if (!_lines.isEmpty()) wake();
  }

  // Splits complete lines (CR LF, CR or LF) off the buffer; a CR at the end of the buffer waits
  // for the next chunk unless the stream has ended.
  void splitLines(bool atEnd) {
    // The buffer "250 a\r\n25" yields the line "250 a" and keeps "25". A CR in last place stays
    // unsplit, since a LF opening the next chunk would otherwise count as an extra empty line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < _buffer.size(); ++i) {
      const char c = _buffer.at(i);
      if (c != '\r' && c != '\n') continue;
      if (c == '\r' && i + 1 == _buffer.size() && !atEnd) break;
      pushLine(_buffer.mid(start, i - start));
      if (c == '\r' && i + 1 < _buffer.size() && _buffer.at(i + 1) == '\n') ++i;
      start = i + 1;
    }
    _buffer.remove(0, start);
    if (atEnd && !_buffer.isEmpty()) {
      pushLine(_buffer);
      _buffer.clear();
    }
  }

  void pushLine(const QByteArray& bytes) {
    // After one undecodable line nothing more is queued; lines queued earlier stay readable. The
    // decoder is stateless because each line is complete in itself.
    if (_failure) return;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString line = decoder(bytes);
    if (decoder.hasError()) {
      _failure = std::make_exception_ptr(FormatError(QStringLiteral("SMTP reply is not UTF-8")));
      return;
    }
    _lines.enqueue(std::move(line));
  }

  void endStream(std::exception_ptr error) {
    if (_ended) return;
    // Whatever the socket still holds is taken before _ended is set, and an unterminated last line
    // is pushed too. A second signal for the same end, such as disconnected after errorOccurred,
    // returns above.
    if (_socket) _buffer += _socket->readAll();
    splitLines(true);
    _ended = true;
    if (error && !_failure) _failure = error;
    wake();
  }

  QCoro::Task<> flushQuit() {
    QSslSocket* s = _socket.get();
    if (!s || (s->bytesToWrite() == 0 && s->encryptedBytesToWrite() == 0)) co_return;
    Completer<void> flushed;
    QCoro::Task<> waited = flushed.task();
    // The connections hang on this local object, so they vanish with the coroutine frame and
    // cannot use the raw socket pointer after the wait is over.
    QObject context;
    auto check = [s, flushed]() mutable {
      if (s->bytesToWrite() == 0 && s->encryptedBytesToWrite() == 0) flushed.complete();
    };
    QObject::connect(s, &QSslSocket::encryptedBytesWritten, &context, check);
    QObject::connect(s, &QIODevice::bytesWritten, &context, check);
    QObject::connect(s, &QAbstractSocket::disconnected, &context,
                     [flushed]() mutable { flushed.complete(); });
    auto limited = withTimeout(std::move(waited), kQuitFlush, _timers);  // named for co_await
    try {
      co_await limited;
    } catch (...) {}
  }

  void teardown() {
    _closed = true;
    QObject::disconnect(&_context, nullptr, nullptr, nullptr);
    if (_waiter) {
      _timers.cancel(_waitTimer);
      auto waiter = std::move(*_waiter);
      _waiter.reset();
      waiter.fail(std::make_exception_ptr(ImapConnectError(QStringLiteral("SMTP session closed"))));
    }
    if (_socket) {
      // Ownership moves to the event loop: teardown can run below one of the socket's own signals,
      // where deleting it directly would pull the object from under its caller. Signals are cut
      // first, so that disconnecting does not call back into this session.
      QSslSocket* s = _socket.release();
      QObject::disconnect(s, nullptr, &_context, nullptr);
      // A stream that has ended needs no closing: aborting it would free the TLS state that a
      // flush still queued for the socket (the QUIT written by close) then reaches.
      if (!_ended) s->disconnectFromHost();
      s->deleteLater();
    }
  }

  std::unique_ptr<QSslSocket> _socket;
  std::chrono::milliseconds _timeout;
  TimerService& _timers;
  QObject _context;
  QByteArray _buffer;
  QQueue<QString> _lines;
  std::optional<Completer<std::optional<QString>>> _waiter;
  TimerId _waitTimer = 0;
  std::exception_ptr _failure;
  bool _ended = false;
  bool _closed = false;
  bool _eightBitMime = false;
  bool _awaitingVerdict = false;  // set for good when the verdict never came
  std::optional<QString> _serverName;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

std::unique_ptr<SmtpSession> makeSession(std::unique_ptr<QSslSocket> socket,
                                         std::chrono::milliseconds timeout, TimerService& timers) {
  return std::make_unique<LineSmtpSession>(std::move(socket), timeout, timers);
}

QCoro::Task<> hello(SmtpSession& session) {
  // The cast is valid only for sessions built by makeSession, which connectSmtp guarantees. It
  // keeps hello out of the public interface.
  auto task = static_cast<LineSmtpSession&>(session).hello();  // named for co_await
  co_await task;
}

}  // namespace smtp_session_detail
}  // namespace

SmtpOutcomeUnknownError::SmtpOutcomeUnknownError(QString failure) : Error(std::move(failure)) {
  setWhat(QStringLiteral("SmtpOutcomeUnknown: ") + message());
}

QByteArray smtpDataText(const QString& text) {
  // The text ".a\nb" becomes "..a\r\nb\r\n". "a\n" splits into "a" and an empty line, so the join
  // already ends with CR LF and no second one is added; an empty text gives a single CR LF.
  QString unified = text;
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = unified.split(u'\n');
  for (QString& line : lines)
    if (line.startsWith(u'.')) line.prepend(u'.');
  QString out = lines.join(QStringLiteral("\r\n"));
  if (!out.endsWith(QStringLiteral("\r\n"))) out += QStringLiteral("\r\n");
  return out.toUtf8();
}

QCoro::Task<std::unique_ptr<SmtpSession>> connectSmtp(ImapEndpoint endpoint,
                                                      DialServices services) {
  TimerService& timers = services.timers ? *services.timers : smtp_session_detail::fallbackTimers();
  auto pinned = connectPinned(endpoint, QStringLiteral("SMTP "), services);  // named for co_await
  std::unique_ptr<QSslSocket> tls = co_await pinned;
  std::unique_ptr<SmtpSession> session =
      smtp_session_detail::makeSession(std::move(tls), endpoint.timeout, timers);
  // The failure is carried out of the handler because closing needs co_await, which C++ does not
  // allow inside a catch block.
  std::exception_ptr failure;
  try {
    auto hello = smtp_session_detail::hello(*session);
    auto limited = withTimeout(std::move(hello), endpoint.timeout, timers);  // named for co_await
    co_await limited;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto closing = session->close();  // named for co_await
    co_await closing;
    try {
      std::rethrow_exception(failure);
    } catch (const ImapConnectError&) {
      // These already carry a text meant for the caller and pass unchanged. Anything else, such as
      // a TimeoutError, is wrapped below with the original as its cause.
      throw;
    } catch (...) {
      // The cause goes along, as it does for IMAP: it tells a time-out or a closed connection
      // from other failures.
      throw ImapConnectError(
          QStringLiteral("SMTP session setup failed: ") + describeFailure(std::current_exception()),
          std::current_exception());
    }
  }
  co_return session;
}

}  // namespace lw
