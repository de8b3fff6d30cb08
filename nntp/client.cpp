/*
 * Turns the chunks of an NNTP connection into lines, and lines into replies. Incoming bytes are
 * cut at each LF; a cut line goes straight to a waiting reader, else into a queue that the read
 * coroutines drain first. A command writes its line, then reads a status line, either the very
 * next one or the first that fits, and after it a dot-terminated block when asked. Breaking a size
 * limit on incoming data or on a block tears the session down, and later reads fail with the
 * stored error.
 */
#include "nntp/client.h"

#include <QRegularExpression>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace client_detail {

constexpr qsizetype kInitialCapacity = 4096;
constexpr qsizetype kStrayLogChars = 60;

NntpError closedError() {
  return NntpError(QStringLiteral("connection closed by server"), std::nullopt,
                   SyncFailureKind::connectionClosed);
}

NntpError malformedStatus(const QString& line) {
  return NntpError(QStringLiteral("malformed status line: \"%1\"").arg(line), std::nullopt,
                   SyncFailureKind::protocolViolation);
}

// The code of a line whose first three characters are digits.
std::optional<int> leadingCode(const QString& line) {
  if (line.size() < 3) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (line[i] < u'0' || line[i] > u'9') return std::nullopt;
  return line.left(3).toInt();
}

// The text starts behind the separator at index 3: "211 10 1 10" gives code 211 and text "10 1
// 10", while "211" and "211 " both give an empty text.
NntpResponse replyOf(int code, const QString& line) {
  return NntpResponse{code, line.size() > 4 ? line.mid(4) : QString(), std::nullopt};
}

// Also true for NUL. A CR LF inside a command would reach the server as the end of one command and
// the start of another, and shift every later reply by one.
bool holdsLineBreak(const QString& line) {
  for (const QChar c : line)
    if (c == u'\r' || c == u'\n' || c == QChar(0)) return true;
  return false;
}

}  // namespace client_detail
}  // namespace

NntpClient::NntpClient(std::unique_ptr<NntpConnection> connection, LogSink onLog)
    : _connection(std::move(connection)), _onLog(std::move(onLog)) {
  NntpIncoming incoming;
  incoming.onData = [this](const QByteArray& chunk) { onBytes(chunk); };
  incoming.onError = [this](const QString& text) { onError(text); };
  incoming.onDone = [this] { onDone(); };
  // Set before listen(), so that a handler clearing the flag during that call would not have its
  // change overwritten.
  _subscribed = true;
  _connection->listen(std::move(incoming));
}

// The handlers capture `this`, so the subscription has to end before the members are destroyed.
NntpClient::~NntpClient() {
  if (_subscribed) _connection->cancelListen();
  _subscribed = false;
  _closed = true;
  // A reader still waiting is failed here (its completer goes away with the client).
}

// Only the subcommand of AUTHINFO is kept: "authinfo pass x" gives "AUTHINFO PASS", so the
// password stays out of the error texts and the verb in flight that are built from this. A blank
// line gives an empty string.
QString NntpClient::verbOf(const QString& line) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty()) return QString();
  const QString first = words[0].toUpper();
  if (first == u"AUTHINFO" && words.size() > 1) return first + u' ' + words[1].toUpper();
  return first;
}

void NntpClient::log(const QString& line) const {
  if (_onLog) _onLog(line);
}

void NntpClient::assertInvariants() const {
  assert(_start <= _scan && _scan <= _end && _end <= _buffer.size());  // I1
  assert(_queuedChars == _lineBytes.size() - _lineStart &&
         (_lineHead < _lineEnds.size() || _queuedChars == 0));  // I2
  assert(!_handoff || _waiter);                                 // I3
  assert(!_fatalError || _closed);                              // I4
}

// Appends the chunk, cuts out the complete lines and wakes the reader last. The unfinished tail
// stays in _buffer from _start on, and _scan remembers how far it was searched, so a long line
// arriving in pieces is not searched again from its beginning.
void NntpClient::onBytes(const QByteArray& chunk) {
  if (_closed) return;
  const qsizetype n = chunk.size();
  if (_end + n > _buffer.size()) {
    // Room is judged by the live bytes, not by the write position. With a 4096-byte buffer, 100
    // live bytes and a chunk of 2000 need 2100, so the live bytes just move to the front; 3000
    // live bytes need 5000, so a buffer of 8192 replaces it.
    qsizetype capacity = _buffer.isEmpty() ? client_detail::kInitialCapacity : _buffer.size();
    const qsizetype needed = _end - _start + n;
    while (capacity < needed) capacity *= 2;
    if (capacity == _buffer.size()) {
      std::memmove(_buffer.data(), _buffer.constData() + _start, size_t(_end - _start));
    } else {
      QByteArray grown(capacity, Qt::Uninitialized);
      std::memcpy(grown.data(), _buffer.constData() + _start, size_t(_end - _start));
      _buffer = std::move(grown);
    }
    // Both offsets shift by the old _start, which therefore has to be zeroed last.
    _scan -= _start;
    _end -= _start;
    _start = 0;
  }
  std::memcpy(_buffer.data() + _end, chunk.constData(), size_t(n));
  _end += n;

  // Counts the raw tail together with the queued lines, so a server that sends faster than replies
  // are read is stopped whether or not it sends line ends.
  const qsizetype unread = (_end - _start) + _queuedChars;
  if (unread > maxUnreadBytes) {
    fatal(QStringLiteral("server flooded %1 unread bytes").arg(unread));
    deliver();
    return;
  }

  const char* data = _buffer.constData();
  while (_scan < _end) {
    const void* found = std::memchr(data + _scan, '\n', size_t(_end - _scan));
    if (!found) break;
    const qsizetype i = static_cast<const char*>(found) - data;
    qsizetype lineEnd = i;
    // The CR belongs to the line end only if it lies within this line; the bound also keeps an LF
    // at index 0 from reading in front of the buffer.
    if (i > _start && data[i - 1] == '\r') lineEnd = i - 1;
    pushLine(data + _start, lineEnd - _start);
    _start = _scan = i + 1;
  }
  _scan = _end;
  // With nothing left over, the offsets return to 0 and the next chunk can use the whole buffer
  // without a move. Otherwise the tail is an unfinished line, and its length is what the line
  // limit measures.
  if (_start == _end) {
    _start = _end = _scan = 0;
  } else if (_end - _start > maxLineBytes) {
    fatal(QStringLiteral("response line exceeds %1 bytes").arg(maxLineBytes));
  }
  assertInvariants();
  // The waiting reader may run on, close and even destroy the client: nothing follows.
  deliver();
}

// Only the first line after a read began to wait is handed over; the ones behind it in the same
// chunk are queued, which keeps their order. The reader is not woken here, because onBytes is
// still walking the buffer.
void NntpClient::pushLine(const char* data, qsizetype size) {
  if (_waiter && !_handoff) {
    _handoff = QByteArray(data, size);  // I3
    return;
  }
  _lineBytes.append(data, size);
  _lineEnds.append(_lineBytes.size());
  _queuedChars += size;  // I2
}

QByteArrayView NntpClient::queuedLine() const {
  return QByteArrayView(_lineBytes.constData() + _lineStart, _lineEnds[_lineHead] - _lineStart);
}

// Advances the head instead of moving bytes, so that reading a line is cheap. The front is cut off
// only once the read part exceeds 65536 bytes and half of the array: with 200000 bytes stored,
// that is when _lineStart passes 100000. Any view from queuedLine() is invalid afterwards.
void NntpClient::dropQueuedLine() {
  const qsizetype end = _lineEnds[_lineHead++];
  _queuedChars -= end - _lineStart;  // I2
  _lineStart = end;
  if (_lineHead == _lineEnds.size()) {
    clearQueuedLines();  // keeps the arrays' room for the next lines
  } else if (_lineStart > 65536 && _lineStart > _lineBytes.size() / 2) {
    // Lines keep coming behind the ones read: the bytes read go, so that the array stays near
    // what is queued.
    _lineBytes.remove(0, _lineStart);
    // The remaining ends are offsets from the old front, so each drops by the bytes removed; an
    // end at 100010 with _lineStart 100001 becomes 9. _lineStart is needed until the loop is done.
    _lineEnds.remove(0, _lineHead);
    for (qsizetype& e : _lineEnds) e -= _lineStart;
    _lineHead = 0;
    _lineStart = 0;
  }
}

void NntpClient::clearQueuedLines() {
  _lineBytes.resize(0);
  _lineEnds.resize(0);
  _lineHead = 0;
  _lineStart = 0;
  _queuedChars = 0;
}

// Waiter and line are moved to locals and the members reset before completing, since the resumed
// reader may wait again at once or destroy the client. No member may be touched after complete().
void NntpClient::deliver() {
  if (!_handoff) return;
  Completer<QByteArray> waiter = std::move(*_waiter);
  _waiter.reset();
  QByteArray line = std::move(*_handoff);
  _handoff.reset();
  waiter.complete(std::move(line));
}

// A reader that already has a line handed over is left alone: it gets that line from deliver(),
// and the failure meets the next read.
void NntpClient::failPending(std::exception_ptr error) {
  if (!_waiter || _handoff) return;
  Completer<QByteArray> waiter = std::move(*_waiter);
  _waiter.reset();
  waiter.fail(std::move(error));
}

// The queue is kept, so replies that arrived before the end can still be read. Bytes after the
// last LF never become a line.
void NntpClient::onDone() {
  _subscribed = false;
  _closed = true;
  failPending(std::make_exception_ptr(client_detail::closedError()));
}

// Fails just the read that waits now. The client stays open and subscribed because the stream goes
// on after an error; with no reader waiting, the error leaves no trace here.
void NntpClient::onError(const QString& text) {
  failPending(std::make_exception_ptr(NntpError(QStringLiteral("socket error: ") + text,
                                                std::nullopt, SyncFailureKind::connectionClosed)));
}

// The closed flag and the stored error are set before the waiting reader fails, so whatever it
// does next already meets the torn-down state. The block reader also calls this and then rethrows
// _fatalError itself, as it is running rather than waiting.
void NntpClient::fatal(const QString& text) {
  const QString failure = text + QStringLiteral(" — tearing the session down");
  _closed = true;
  _fatalError =
      std::make_exception_ptr(NntpError(failure, std::nullopt, SyncFailureKind::protocolViolation));
  log(QStringLiteral("! ") + failure);
  // What is queued belongs to the torn-down exchange: every later read fails alike (I4).
  clearQueuedLines();
  if (_subscribed) _connection->cancelListen();
  _subscribed = false;
  failPending(_fatalError);
}

QByteArray NntpClient::dequeueLine() {
  QByteArray line = queuedLine().toByteArray();
  dropQueuedLine();
  return line;
}

// The queue is asked before _closed, which is what lets lines outlive the end of the stream. A
// second read while one waits is refused, since replacing _waiter would leave the first reader
// without its line.
QCoro::Task<QByteArray> NntpClient::readLineBytes() {
  if (lineQueued()) co_return dequeueLine();
  if (_closed) {
    if (_fatalError) std::rethrow_exception(_fatalError);
    throw client_detail::closedError();
  }
  if (_waiter)
    throw NntpError(QStringLiteral("protocol desync: a previous response is still outstanding"),
                    std::nullopt, SyncFailureKind::protocolViolation);
  QCoro::Task<QByteArray> next;
  {
    Completer<QByteArray> waiter;
    next = waiter.task();
    _waiter = std::move(waiter);  // only the client holds the completer
  }
  co_return co_await next;
}

QCoro::Task<QString> NntpClient::readLine() {
  if (lineQueued()) {
    const QString line = QString::fromLatin1(queuedLine());
    dropQueuedLine();
    co_return line;
  }
  auto read = readLineBytes();
  const QByteArray line = co_await read;
  co_return QString::fromLatin1(line);
}

QCoro::Task<NntpResponse> NntpClient::readStatus() {
  auto read = readLine();
  const QString line = co_await read;
  const std::optional<int> code = client_detail::leadingCode(line);
  if (!code) throw client_detail::malformedStatus(line);
  co_return client_detail::replyOf(*code, line);
}

// Tells whether a later reply seems to follow: "223" and "223 0 <id>" pass, "2234" does not. It
// only peeks and removes nothing.
bool NntpClient::nextQueuedIsStatus() const {
  if (!lineQueued()) return false;
  const QByteArrayView next = queuedLine();
  if (next.size() < 3) return false;
  for (int i = 0; i < 3; ++i)
    if (next[i] < '0' || next[i] > '9') return false;
  return next.size() == 3 || next[3] == ' ';
}

// Skips lines until one can be the reply to the current command. Below 400 `expect` decides. From
// 400 on there is no such test, so the line must be the last one queued, or, when pipelined, have
// another status line right behind it; a line such as "430 apples" within a leftover block
// normally has more text behind it and is passed over.
QCoro::Task<NntpResponse> NntpClient::readStatusInStep(
    std::function<bool(const NntpResponse&)> expect, bool pipelined) {
  int skipped = 0;
  bool afterTerminator = false;
  for (;;) {
    auto read = readLine();
    const QString line = co_await read;
    const std::optional<int> code = client_detail::leadingCode(line);
    if (code && (line.size() == 3 || line[3] == u' ')) {
      const NntpResponse reply = client_detail::replyOf(*code, line);
      const bool accepted =
          *code < 400 ? expect(reply) : !lineQueued() || (pipelined && nextQueuedIsStatus());
      if (accepted) {
        _strayLinesSkipped = skipped;
        co_return reply;
      }
    }
    // A lone "." ends a leftover block, so from then on the reply may still be on its way and the
    // loop waits for it. Before that, an unfitting line with nothing queued behind it is an error:
    // "foo", ".", "211 ..." skips two lines and succeeds, while "foo" alone throws.
    if (line == u".") afterTerminator = true;
    if (!afterTerminator && !lineQueued()) throw client_detail::malformedStatus(line);
    if (++skipped > maxBlockLines)
      throw NntpError(
          QStringLiteral("protocol desync: no in-step reply within %1 lines (last: \"%2\")")
              .arg(QString::number(maxBlockLines), line),
          std::nullopt, SyncFailureKind::protocolViolation);
    const QString shown = line.size() > client_detail::kStrayLogChars
                              ? line.left(client_detail::kStrayLogChars) + u'…'
                              : line;
    log(QStringLiteral("? stray line skipped: \"%1\"").arg(shown));
  }
}

QCoro::Task<> NntpClient::readMultiline(NntpResponse& reply, bool raw) {
  QStringList lines;
  QByteArray block;
  qsizetype count = 0;
  qsizetype total = 0;
  if (raw) {
    // Sized once for what of the block is queued already (mostly all of it), so that the bytes
    // are copied once and the message that keeps them holds no slack.
    qsizetype queued = 0;
    // Measures up to the terminator without consuming anything. Two bytes are added per line for
    // its CR LF, and the reserve is capped at the block limit.
    qsizetype from = _lineStart;
    for (qsizetype i = _lineHead; i < _lineEnds.size(); ++i) {
      const qsizetype size = _lineEnds[i] - from;
      if (size == 1 && _lineBytes.at(from) == '.') break;
      queued += size + 2;
      from = _lineEnds[i];
    }
    block.reserve(std::min(queued, maxBlockBytes));
  }
  for (;;) {
    // Lines already queued are taken without a suspension or a copy each (most of a block
    // arrives before its reader runs); the view holds until the queue next changes, below.
    QByteArray waited;
    QByteArrayView line;
    const bool queuedAlready = lineQueued();
    if (queuedAlready) {
      line = queuedLine();
    } else {
      auto read = readLineBytes();
      waited = co_await read;
      line = waited;
    }
    // Tested before unstuffing, so that a text line "." sent as ".." is not taken for the end: it
    // loses one dot and stays in the block.
    const bool terminator = line.size() == 1 && line[0] == '.';
    if (terminator) {
      if (queuedAlready) dropQueuedLine();
      break;
    }
    const qsizetype skip = line.startsWith('.') ? 1 : 0;
    // Checked before the line is stored: 200000 lines pass and the next one tears the session
    // down. The rest of the block would otherwise be read as replies to later commands.
    if (count >= maxBlockLines) {
      fatal(QStringLiteral("multiline block exceeds %1 lines").arg(maxBlockLines));
      std::rethrow_exception(_fatalError);
    }
    total += line.size() - skip + 2;
    if (total > maxBlockBytes) {
      fatal(QStringLiteral("multiline block exceeds %1 bytes").arg(maxBlockBytes));
      std::rethrow_exception(_fatalError);
    }
    if (raw) {
      // The separator goes in front of each line but the first, so "a", "..b", "." gives "a", CR
      // LF, ".b" with no line end at the close.
      if (count > 0) block.append("\r\n", 2);
      block.append(line.constData() + skip, line.size() - skip);
    } else {
      lines.append(QString::fromLatin1(line.constData() + skip, line.size() - skip));
    }
    // Dropped only after its bytes were copied, because `line` points into the queue.
    if (queuedAlready) dropQueuedLine();
    ++count;
  }
  if (raw)
    reply.block = std::move(block);
  else
    reply.lines = std::move(lines);
}

QCoro::Task<NntpResponse> NntpClient::readGreeting() {
  _verbInFlight = QStringLiteral("greeting");
  auto read = readStatus();
  NntpResponse greeting = co_await read;
  _verbInFlight.reset();
  co_return greeting;
}

// The refusal comes before logging and sending, and names only the verb, so a rejected password
// line does not appear in the error.
void NntpClient::sendLine(const QString& line, const NntpCommandOptions& options) {
  if (client_detail::holdsLineBreak(line))
    throw StateError(
        QStringLiteral("refusing to send %1: the command holds CR, LF or NUL").arg(verbOf(line)));
  log(QStringLiteral("> ") + (options.redact ? *options.redact : line));
  _verbInFlight = verbOf(line);
  _connection->send((line + QStringLiteral("\r\n")).toUtf8());
}

void NntpClient::sendAhead(const QString& line) {
  sendLine(line, {});
}

QCoro::Task<NntpResponse> NntpClient::command(QString line, NntpCommandOptions options) {
  sendLine(line, options);
  auto read = readReplyOf(line, std::move(options), false);
  co_return co_await read;
}

QCoro::Task<NntpResponse> NntpClient::readReply(QString line, NntpCommandOptions options) {
  auto read = readReplyOf(line, std::move(options), true);
  co_return co_await read;
}

QCoro::Task<NntpResponse> NntpClient::readReplyOf(QString line, NntpCommandOptions options,
                                                  bool pipelined) {
  // Commands sent ahead have each overwritten the verb, so it is set again to the one whose reply
  // is read now. If a read throws, the verb stays set and still names what was awaited.
  _verbInFlight = verbOf(line);
  _strayLinesSkipped = 0;
  NntpResponse reply;
  if (options.expect) {
    auto read = readStatusInStep(options.expect, pipelined);
    reply = co_await read;
  } else {
    auto read = readStatus();
    reply = co_await read;
  }
  log(QStringLiteral("< ") + reply.toString());
  // An error reply carries no block; waiting for one would swallow the replies that follow or
  // hang.
  if (options.multiline && reply.code < 400) {
    auto block = readMultiline(reply, options.rawBlock);
    co_await block;
  }
  _verbInFlight.reset();
  co_return reply;
}

QCoro::Task<NntpResponse> NntpClient::sendArticle(QStringList lines) {
  QByteArray block;
  for (const QString& line : lines) {
    // A leading dot is doubled, so ".sig" goes out as "..sig" and a line "." cannot end the
    // article early.
    if (line.startsWith(QLatin1Char('.'))) block += '.';
    block += line.toLatin1();
    block += "\r\n";
  }
  block += ".\r\n";
  log(QStringLiteral("> [article, %1 lines]").arg(lines.size()));
  _verbInFlight = QStringLiteral("POST article");
  _strayLinesSkipped = 0;
  _connection->send(block);
  auto read = readStatus();
  NntpResponse reply = co_await read;
  log(QStringLiteral("< ") + reply.toString());
  _verbInFlight.reset();
  co_return reply;
}

QCoro::Task<bool> NntpClient::startTls(QString host, std::optional<QString> pin) {
  const QString verb = QStringLiteral("STARTTLS");
  auto sent = command(verb);
  const NntpResponse reply = co_await sent;
  if (reply.code != 382) co_return false;
  auto upgrade = _connection->startTls(std::move(host), std::move(pin));
  co_await upgrade;
  co_return true;
}

// Errors from sending and closing are swallowed, so that closing completes on a broken connection
// too. As the subscription is cancelled first, onDone will not come, and a waiting reader has to
// be failed here.
QCoro::Task<> NntpClient::close() {
  try {
    _connection->send(QByteArrayLiteral("QUIT\r\n"));
  } catch (...) {}
  if (_subscribed) _connection->cancelListen();
  _subscribed = false;
  _closed = true;
  failPending(std::make_exception_ptr(client_detail::closedError()));
  try {
    auto closing = _connection->close();
    co_await closing;
  } catch (...) {}
}

}  // namespace lw
