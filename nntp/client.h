// The line-based NNTP client over an NntpConnection: turns the incoming bytes into status lines
// and dot-terminated blocks, guards itself with hard limits, and can read a reply in step,
// skipping stray lines a server left behind until the reply of the command arrives.
//
// Wire lines go to the optional log sink: "> " a command (the redaction when given), "< " a
// status line, "? stray line skipped: \"…\"", "! " the reason of a tear-down. Blocks are never
// logged.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/async.h"
#include "nntp/connection.h"
#include "nntp/response.h"

namespace lw {

struct NntpCommandOptions {
  bool multiline = false;  // read a block after a reply below 400
  // With multiline: hand the block over as its bytes (`NntpResponse::block`) instead of lines.
  bool rawBlock = false;
  // Reads the reply in step: asked about each candidate reply below 400.
  std::function<bool(const NntpResponse&)> expect;
  std::optional<QString> redact;  // logged in place of the line
};

// States: open → closed (the incoming stream ended, a limit tore the client down, or close()).
// A client closed by the end of the stream still serves the lines it has queued, then fails
// every read with "connection closed by server"; after a tear-down every read fails with the
// tear-down's error (the queued lines are dropped).
// Invariants (assertInvariants() checks them after every chunk):
//   I1. _start <= _scan <= _end <= _buffer.size().
//   I2. The queued lines are the bytes of _lineBytes from _lineStart on, one after another (each
//       without its end); the one at _lineEnds[i] ends there, for i from _lineHead on, and
//       _queuedChars is their length: _lineBytes.size() - _lineStart.
//   I3. At most one reader waits (_waiter); a line handed to it (_handoff) is not queued.
//   I4. Once _fatalError is set the client is closed and stays so.
// One reader at a time: a caller awaits each operation before it starts the next.
class NntpClient {
 public:
  using LogSink = std::function<void(const QString&)>;

  static constexpr qsizetype maxLineBytes = 1048576;
  static constexpr qsizetype maxUnreadBytes = 8388608;
  static constexpr qsizetype maxBlockLines = 200000;
  static constexpr qsizetype maxBlockBytes = 33554432;

  // Subscribes to the connection's incoming stream at once.
  explicit NntpClient(std::unique_ptr<NntpConnection> connection, LogSink onLog = {});
  ~NntpClient();
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // Reads the greeting with the plain reader ("greeting" in flight meanwhile); not logged.
  QCoro::Task<NntpResponse> readGreeting();
  // Sends one command line and reads its reply (and block). A line holding CR, LF or NUL is
  // refused with a StateError naming the verb, before anything is written.
  QCoro::Task<NntpResponse> command(QString line, NntpCommandOptions options = {});
  // Pipelining: `sendAhead` writes a command line (refused like `command`'s, logged alike)
  // without waiting, and `readReply` later reads the reply of the oldest command sent ahead, in
  // the order they were sent; the caller passes that command's line and options. Read in step,
  // a reply of 400 or more is also taken when the next queued line is a status line (the reply
  // of a later command queued behind it).
  void sendAhead(const QString& line);
  QCoro::Task<NntpResponse> readReply(QString line, NntpCommandOptions options = {});
  // The article after the server's 340 to POST: each line dot-stuffed and ended by CR LF, then
  // ".", written as Latin-1 bytes in one send ("POST article" in flight); logged as
  // "> [article, <n> lines]" and "< " the reply. Returns the final status line.
  QCoro::Task<NntpResponse> sendArticle(QStringList lines);
  // STARTTLS: false when the server answers anything but 382; on 382 the connection is upgraded
  // in place (its failures propagate) and the result is true.
  QCoro::Task<bool> startTls(QString host, std::optional<QString> pin);
  // Sends QUIT (best effort, no wait for the reply), unsubscribes and closes the connection.
  QCoro::Task<> close();

  // The verb whose reply is awaited: "greeting", "GROUP", "AUTHINFO PASS", …; absent when none.
  const std::optional<QString>& verbInFlight() const { return _verbInFlight; }
  // How many stray lines the last in-step read skipped.
  int strayLinesSkipped() const { return _strayLinesSkipped; }
  bool isClosed() const { return _closed; }
  NntpConnection& connection() { return *_connection; }

  // The first word in upper case; "AUTHINFO <second word>" for AUTHINFO.
  static QString verbOf(const QString& line);

 private:
  void onBytes(const QByteArray& chunk);
  void onDone();
  void onError(const QString& text);
  void pushLine(const char* data, qsizetype size);
  void deliver();
  void failPending(std::exception_ptr error);
  void fatal(const QString& text);
  void log(const QString& line) const;
  void assertInvariants() const;
  bool lineQueued() const { return _lineHead < _lineEnds.size(); }
  // The oldest queued line, and its removal; only when one is queued. The view holds until the
  // next change of the queue.
  QByteArrayView queuedLine() const;
  void dropQueuedLine();
  void clearQueuedLines();
  QByteArray dequeueLine();  // the oldest queued line; only when one is queued
  QCoro::Task<QByteArray> readLineBytes();
  QCoro::Task<QString> readLine();  // a line read as Latin-1 (one character per byte)
  QCoro::Task<NntpResponse> readStatus();
  QCoro::Task<NntpResponse> readStatusInStep(std::function<bool(const NntpResponse&)> expect,
                                             bool pipelined);
  QCoro::Task<NntpResponse> readReplyOf(QString line, NntpCommandOptions options, bool pipelined);
  void sendLine(const QString& line, const NntpCommandOptions& options);
  bool nextQueuedIsStatus() const;
  // The block after a reply: its lines, or (raw) its bytes; dot-unstuffed, without the ".".
  QCoro::Task<> readMultiline(NntpResponse& reply, bool raw);

  std::unique_ptr<NntpConnection> _connection;
  LogSink _onLog;
  QByteArray _buffer;
  qsizetype _start = 0;
  qsizetype _end = 0;
  qsizetype _scan = 0;
  // The complete lines not read yet (I2), kept in one array rather than one each, so that the
  // lines of a block cost no allocation each.
  QByteArray _lineBytes;
  QList<qsizetype> _lineEnds;
  qsizetype _lineHead = 0;
  qsizetype _lineStart = 0;
  qsizetype _queuedChars = 0;
  std::optional<Completer<QByteArray>> _waiter;
  std::optional<QByteArray> _handoff;
  bool _closed = false;
  bool _subscribed = false;
  std::exception_ptr _fatalError;
  std::optional<QString> _verbInFlight;
  int _strayLinesSkipped = 0;
};

}  // namespace lw
