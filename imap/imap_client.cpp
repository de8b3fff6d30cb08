/*
 * Routes a byte stream to waiting commands: onData frames and parses what the socket brings,
 * handle gives each response to a queued command, and pump writes whatever the queue may send
 * next. Everything turns on _pending, where a command stays from queuing until its tagged reply, a
 * lost connection or the client's end. Hooks, sinks and completions run foreign code that may
 * close or destroy the client, so a function that goes on using members after a hook first checks
 * its own copy of _alive. attach must come before command, which otherwise throws
 * ImapSessionLostError.
 */
#include "imap/imap_client.h"

#include <algorithm>
#include <cassert>

#include "imap/mailbox_name.h"
#include "imap/session.h"
#include "imap/session_guard.h"
#include "net/connect_errors.h"

namespace lw {

ImapKeepBoundError::ImapKeepBoundError(const QByteArray& verb, qint64 limit, bool bytes)
    : Error(QStringLiteral("server answer to %1 exceeded %2 %3 — tearing the session down")
                .arg(QString::fromLatin1(verb), QString::number(limit),
                     bytes ? QStringLiteral("bytes kept") : QStringLiteral("entries"))) {}

ImapKept::ImapKept(QByteArray verb, ImapKeepBound bound, std::shared_ptr<ImapKeptPeak> peak)
    : _verb(std::move(verb)), _bound(bound), _peak(std::move(peak)) {}

// Counts first and compares afterwards, so the limit itself is still allowed: with a bound of
// 500000 entries the 500001st throws. The peak is raised before the check and therefore includes
// the addition that went over.
void ImapKept::add(qint64 bytes, bool newEntry) {
  if (newEntry) ++_entries;
  _bytes += bytes;
  if (_peak) {
    _peak->entries = std::max(_peak->entries, _entries);
    _peak->bytes = std::max(_peak->bytes, _bytes);
  }
  if (_entries > _bound.entries) throw ImapKeepBoundError(_verb, _bound.entries, false);
  if (_bytes > _bound.bytes) throw ImapKeepBoundError(_verb, _bound.bytes, true);
}

ImapClient::ImapClient() = default;

// Clearing the flag comes first, so that an onData or handle still on the stack stops before it
// touches a member. The queue is emptied into a local before the commands fail, so code woken by a
// failure finds nothing pending.
ImapClient::~ImapClient() {
  *_alive = false;
  std::deque<std::shared_ptr<Pending>> pending;
  pending.swap(_pending);
  const auto cause = std::make_exception_ptr(StateError(QStringLiteral("the client was closed")));
  for (const auto& p : pending) p->done.fail(std::make_exception_ptr(ImapSessionLostError(cause)));
}

void ImapClient::attach(std::unique_ptr<BoundedSocket> socket) {
  if (_socket) throw StateError(QStringLiteral("the IMAP client is already attached"));
  _socket = std::move(socket);
  BoundedSocket::Listener listener;
  listener.onData = [this](const QByteArray& chunk) { onData(chunk); };
  listener.onError = [this](std::exception_ptr error) { connectionError(std::move(error)); };
  // _byeText is read when the connection ends, not when the listener is set up, so a BYE received
  // in between is included.
  listener.onDone = [this] {
    connectionError(std::make_exception_ptr(
        SocketError(QStringLiteral("the server closed the connection") +
                    (_byeText ? QStringLiteral(" (BYE ") + *_byeText + u')' : QString()))));
  };
  _socket->listen(std::move(listener));
}

bool ImapClient::hasCapability(const QString& name) const {
  return _capabilities.contains(name.toUpper());
}

void ImapClient::onData(const QByteArray& chunk) {
  if (broken() || _disconnected) return;
  const std::shared_ptr<bool> alive = _alive;
  _framer.feed(chunk);
  // One chunk may hold several responses or only part of one. The conditions are tested on each
  // turn because handling a response may destroy, break or disconnect the client.
  while (*alive && !broken() && !_disconnected) {
    std::optional<QByteArray> bytes;
    ImapResponse response;
    try {
      bytes = _framer.next();
      if (!bytes) return;
      if (!_greeted) {
        // The greeting is the first text received, whatever it holds.
        QByteArray line = bytes->left(bytes->indexOf('\n'));
        if (line.endsWith('\r')) line.chop(1);
        // Set before parsing, so that the greeting hook sees greeted() as true even when the line
        // cannot be parsed. Such a line is still shown to the hook, and the rethrow then breaks
        // the connection.
        _greeted = true;
        try {
          response = parseImapResponse(*bytes);
        } catch (const ImapProtocolError&) {
          onGreeting(imapText(line));
          throw;
        }
        _preauth = response.kind == ImapResponse::Kind::untagged && response.name == "PREAUTH";
        noteCapabilities(response);
        onGreeting(imapText(line));
        // The greeting does not go through handle: it reaches neither onUntagged nor a sink, which
        // is why its capabilities are noted here.
        continue;
      }
      try {
        response = parseImapResponse(*bytes);
      } catch (const ImapProtocolError& e) {
        std::optional<ImapResponse> readable = tolerated(*bytes, e);
        if (!readable) throw;
        response = std::move(*readable);
      }
    } catch (const ImapProtocolError&) {
      if (*alive) connectionError(std::current_exception());
      return;
    }
    handle(std::move(response));
  }
}

// Only the front command is asked, and only once part of it is written. If it names FETCH, an
// unreadable FETCH passes, while an unreadable LIST still breaks the connection.
std::optional<ImapResponse> ImapClient::tolerated(const QByteArray& bytes,
                                                  const ImapProtocolError& error) {
  if (_pending.empty() || _pending.front()->written == 0) return std::nullopt;
  const QByteArray& name = _pending.front()->readsUnreadable;
  if (name.isEmpty()) return std::nullopt;
  std::optional<ImapResponse> r = unreadableImapResponse(bytes, error.message());
  if (!r || r->name != name) return std::nullopt;
  return r;
}

// An announcement replaces the whole list, even with an empty one; a response without one leaves
// it alone. _literalPlus follows each announcement, so it affects only commands encoded later.
void ImapClient::noteCapabilities(const ImapResponse& r) {
  QStringList caps;
  bool announced = false;
  if (r.kind == ImapResponse::Kind::untagged && r.name == "CAPABILITY") {
    announced = true;
    for (const ImapValue& v : r.values)
      if (const auto t = v.text()) caps.append(QString::fromLatin1(*t).toUpper());
  } else if (r.code == "CAPABILITY") {
    announced = true;
    for (const QByteArray& word : r.codeData.split(' '))
      if (!word.isEmpty()) caps.append(QString::fromLatin1(word).toUpper());
  }
  if (!announced) return;
  _capabilities = caps;
  _literalPlus = caps.contains(QStringLiteral("LITERAL+"));
}

void ImapClient::handle(ImapResponse r) {
  noteCapabilities(r);
  // The first non-empty delimiter is kept for the life of the client; an entry without one leaves
  // the question open for the next.
  if (r.kind == ImapResponse::Kind::untagged && (r.name == "LIST" || r.name == "LSUB") &&
      !_delimiter && r.values.size() >= 2) {
    if (const auto d = r.values[1].text(); d && !d->isEmpty()) _delimiter = QString::fromUtf8(*d);
  }
  // Only remembered here: the commands fail when the socket reports its end.
  if (r.kind == ImapResponse::Kind::untagged && r.name == "BYE") _byeText = r.text;
  if (r.kind == ImapResponse::Kind::continuation) {
    // I2: only the front unwritten command can wait for a continuation.
    for (const auto& p : _pending) {
      // Commands sent in full are passed over. The first one with segments left decides: if it has
      // not started, no command is waiting and the continuation is dropped.
      if (p->written >= p->segments.size()) continue;
      if (p->written == 0) break;
      _socket->write(p->segments[p->written++]);
      break;
    }
    pump();
    return;
  }
  if (r.kind == ImapResponse::Kind::untagged) {
    const std::shared_ptr<bool> alive = _alive;
    onUntagged(r);
    if (!*alive) return;
    // I1: untagged data belongs to the oldest written command that claims it, else to the
    // oldest command in flight; with none it is dropped.
    if (_pending.empty() || _pending.front()->written == 0) return;
    // This copy keeps the command alive while its sink runs, even if the sink empties the queue by
    // disconnecting.
    std::shared_ptr<Pending> target = _pending.front();
    // With A5 and A6 both written, data that A6 claims goes to A6; data that neither claims stays
    // with A5.
    for (const auto& p : _pending) {
      if (p->written == 0) break;
      if (p->claim && p->claim(r)) {
        target = p;
        break;
      }
    }
    if (!target->sink) return;
    try {
      target->sink(r);
    } catch (...) {
      connectionError(std::current_exception());
    }
    return;
  }
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    if ((*it)->tag != r.tag) continue;
    const std::shared_ptr<Pending> p = *it;
    // Removed before anything else runs, so the hook and the resumed caller no longer count it as
    // pending. The local pointer keeps its completer.
    _pending.erase(it);
    const std::shared_ptr<bool> alive = _alive;
    onTaggedCompletion(r.firstLine);
    if (!*alive) return;
    pump();  // a command refused while waiting for a continuation lets the next one go
    if (r.name == "OK") {
      ImapCommandResult result{std::move(r)};
      p->done.complete(std::move(result));
    } else {
      // The server's text after the status word (with its response code), never our line.
      const qsizetype at = r.firstLine.indexOf(' ', r.tag.size() + 1);
      const QString serverText = at < 0 ? QString() : imapText(r.firstLine.mid(at + 1)).trimmed();
      p->done.fail(std::make_exception_ptr(
          ImapCommandError(QString::fromLatin1(p->verb), QString::fromLatin1(r.name), serverText)));
    }
    return;
  }
  // A completion of no command of ours: dropped.
}

void ImapClient::assertInvariants() const {
  assert(!(broken() || _disconnected) || _pending.empty());  // I3
  bool partial = false;  // I2: at most one command partly written, and nothing after it
  for (const auto& p : _pending) {
    assert(!partial || p->written == 0);
    if (p->written > 0 && p->written < p->segments.size()) partial = true;
  }
}

// Commands of one segment go out back to back; the first that needs a continuation stops the rest.
// With A1 and A3 whole and A2 in two segments, A1 and the start of A2 are written, and A3 follows
// once A2 is finished or refused.
void ImapClient::pump() {
  if (broken() || _disconnected || !_socket) return;
  for (const auto& p : _pending) {
    if (p->written >= p->segments.size()) continue;
    if (p->written > 0) return;  // I2: waits for a continuation
    _socket->write(p->segments[p->written++]);
    if (p->written < p->segments.size()) return;
  }
}

void ImapClient::connectionError(std::exception_ptr error) {
  if (broken() || _disconnected) return;
  // Recorded before the hook runs: a second error then returns at once, the first cause stays, and
  // a command issued from the hook is refused.
  _brokenCause = error;
  if (_socket) {
    _socket->cancel();
    _socket->destroy();
  }
  const std::shared_ptr<bool> alive = _alive;
  onConnectionError(error);
  if (!*alive) return;
  // I3
  std::deque<std::shared_ptr<Pending>> pending;
  pending.swap(_pending);
  assertInvariants();
  for (const auto& p : pending) p->done.fail(std::make_exception_ptr(ImapSessionLostError(error)));
}

// Calls no hook and leaves broken() as it was. After an earlier break, that cause is the one
// reported.
void ImapClient::disconnect() {
  if (_disconnected) return;
  _disconnected = true;
  if (_socket) {
    _socket->cancel();
    _socket->destroy();
  }
  std::deque<std::shared_ptr<Pending>> pending;
  pending.swap(_pending);
  const auto cause =
      _brokenCause ? _brokenCause
                   : std::make_exception_ptr(StateError(QStringLiteral("the session was closed")));
  for (const auto& p : pending) p->done.fail(std::make_exception_ptr(ImapSessionLostError(cause)));
}

// Splits the line wherever the server must agree to a literal. Without LITERAL+, an unquotable
// argument of 6 bytes ends one segment with {6} and opens the next; with it, {6+} and the bytes
// stay in the same segment.
QList<QByteArray> ImapClient::encode(const QByteArray& tag, const QByteArray& verb,
                                     const QList<ImapArg>& args) const {
  QList<QByteArray> segments;
  QByteArray current = tag + ' ' + verb;
  for (const ImapArg& arg : args) {
    current += ' ';
    switch (arg.kind) {
      case ImapArg::Kind::raw:
        // Joined without quoting or checks, so the caller must pass finished syntax: a line break
        // here would end the command early.
        current += arg.bytes;
        break;
      case ImapArg::Kind::mailbox: {
        for (const QChar c : arg.name)
          if (c == u'\0' || c == u'\r' || c == u'\n')
            throw ArgumentError(QStringLiteral("a mailbox name holding NUL, CR or LF is refused"));
        current += quoteImapString(encodeMailboxName(arg.name));
        break;
      }
      case ImapArg::Kind::astring:
        if (arg.bytes.contains('\0'))
          throw ArgumentError(QStringLiteral("an argument of %1 holds a NUL character")
                                  .arg(QString::fromLatin1(verb)));
        if (quotable(arg.bytes)) {
          current += quoteImapString(arg.bytes);
        } else if (_literalPlus) {
          current += '{' + QByteArray::number(arg.bytes.size()) + "+}\r\n" + arg.bytes;
        } else {
          current += '{' + QByteArray::number(arg.bytes.size()) + "}\r\n";
          segments.append(current);
          current = arg.bytes;
        }
        break;
    }
  }
  segments.append(current + "\r\n");
  return segments;
}

QCoro::Task<ImapCommandResult> ImapClient::command(QByteArray verb, QList<ImapArg> args,
                                                   UntaggedSink sink, QByteArray readsUnreadable,
                                                   UntaggedClaim claim) {
  // Tested before the closed state, so that a client both broken and disconnected reports the
  // original cause.
  if (_brokenCause) throw ImapSessionLostError(_brokenCause);
  if (_disconnected || !_socket)
    throw ImapSessionLostError(
        std::make_exception_ptr(StateError(QStringLiteral("the session was closed"))));
  const QByteArray tag = 'A' + QByteArray::number(_nextTag);
  // A refused argument throws here, before the tag is used up or the queue changes.
  QList<QByteArray> segments = encode(tag, verb, args);  // may refuse before anything is written
  ++_nextTag;
  QCoro::Task<ImapCommandResult> task;
  {
    auto p = std::make_shared<Pending>();
    p->tag = tag;
    p->verb = verb;
    p->segments = std::move(segments);
    p->sink = std::move(sink);
    p->readsUnreadable = std::move(readsUnreadable);
    p->claim = std::move(claim);
    task = p->done.task();
    _pending.push_back(std::move(p));
  }  // only _pending holds the completer
  pump();
  assertInvariants();
  // No member is touched after this wait, because the client may be gone by the time it ends.
  co_return co_await task;
}

}  // namespace lw
