// Our asynchronous IMAP4rev1 client over a BoundedSocket: tagged commands with their arguments
// quoted or sent as literals, completions matched by tag, the capabilities the server announces
// (greeting, CAPABILITY responses and codes, the LOGIN reply), the hierarchy delimiter learnt
// from LIST, and the server's untagged data handed, as it arrives, to the command it answers.
// The client itself keeps none of it: a command takes what it uses through its sink and the rest
// is dropped, so that a server cannot fill memory with small responses before a completion.
//
// States: detached → reading (attach) → greeted (first response) → broken (connection error,
// for good) or disconnected (disconnect()).
// Invariants:
//   I1. _pending holds every command not yet completed, in the order they were queued; an
//       untagged response received goes to the oldest written command that claims it, else to
//       the oldest command that was written, so data that answers a command whose caller
//       stopped waiting is consumed by that command and never by a later one. (A server may
//       answer pipelined commands out of order; a FETCH run claims the data of its own UIDs.)
//   I2. Only the front command of _unwritten may have been partly written (it waits for a
//       continuation to send its next literal); no other command's bytes are written before
//       it is complete.
//   I3. Once broken, every pending command has failed and no byte is written.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "imap/bounded_socket.h"
#include "imap/response.h"

namespace lw {

// One argument of a command.
struct ImapArg {
  enum class Kind {
    raw,      // written as it stands (atoms, sequence sets, parenthesised item lists)
    astring,  // quoted, or a literal when it cannot be quoted
    mailbox,  // a folder name: modified UTF-7, then quoted
  };
  Kind kind = Kind::raw;
  QByteArray bytes;
  QString name;  // the mailbox name

  static ImapArg raw(QByteArray b) { return {Kind::raw, std::move(b), {}}; }
  static ImapArg string(QByteArray b) { return {Kind::astring, std::move(b), {}}; }
  static ImapArg mailbox(QString n) { return {Kind::mailbox, {}, std::move(n)}; }
};

// A command's tagged completion (its untagged data went to its sink).
struct ImapCommandResult {
  ImapResponse tagged;
};

// How much of a server's untagged data one call may keep (its entries: UIDs, flags, folders,
// messages; and the bytes they carry).
struct ImapKeepBound {
  qint64 entries = 500000;
  qint64 bytes = 67108864;
};

// A server that sent one call more than it may keep. Text form "server answer to <verb> exceeded
// <n> entries — tearing the session down" (or "<n> bytes kept").
class ImapKeepBoundError : public Error {
 public:
  ImapKeepBoundError(const QByteArray& verb, qint64 limit, bool bytes);
};

// The most that calls of one session kept at once, for a look from outside.
struct ImapKeptPeak {
  qint64 entries = 0;
  qint64 bytes = 0;
};

// What one call keeps of its untagged data, counted against the bound: `add` as an entry is
// kept (or, with `newEntry` false, as one kept entry is replaced), throwing ImapKeepBoundError
// (from the sink, which fails the connection) once past it.
class ImapKept {
 public:
  ImapKept(QByteArray verb, ImapKeepBound bound, std::shared_ptr<ImapKeptPeak> peak);
  void add(qint64 bytes, bool newEntry = true);
  qint64 entries() const { return _entries; }
  qint64 bytes() const { return _bytes; }

 private:
  QByteArray _verb;
  ImapKeepBound _bound;
  std::shared_ptr<ImapKeptPeak> _peak;
  qint64 _entries = 0;
  qint64 _bytes = 0;
};

class ImapClient {
 public:
  // Takes the untagged data of one command as it arrives, in place of collecting it.
  using UntaggedSink = std::function<void(const ImapResponse&)>;
  // Tells whether an untagged response answers this command (while others are in flight).
  using UntaggedClaim = std::function<bool(const ImapResponse&)>;

  ImapClient();
  virtual ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Starts reading the socket; the first response received is the greeting.
  void attach(std::unique_ptr<BoundedSocket> socket);

  // Queues one command "<tag> <verb> <args…>". Completes with the result on a tagged OK; fails
  // with ImapCommandError on NO or BAD (the server's text only), with ArgumentError before
  // anything is written for a mailbox name holding NUL, CR or LF or a string holding NUL, and
  // with ImapSessionLostError once the connection is broken. The untagged data goes to `sink`
  // as it arrives, or is dropped without one; a sink that throws breaks the connection with its
  // error as the cause (every pending command then fails as lost).
  // With `readsUnreadable` named, an untagged response of that name which cannot be read (its
  // framing intact) goes to the sink marked `unreadable` in place of breaking the connection.
  // With `claim`, the untagged responses it accepts go to this command's sink even while older
  // commands are in flight (I1).
  QCoro::Task<ImapCommandResult> command(QByteArray verb, QList<ImapArg> args,
                                         UntaggedSink sink = {}, QByteArray readsUnreadable = {},
                                         UntaggedClaim claim = {});

  // Stops reading and closes the socket; pending commands fail as lost.
  void disconnect();

  bool greeted() const { return _greeted; }
  bool preauthenticated() const { return _preauth; }
  bool broken() const { return _brokenCause != nullptr; }
  // The capabilities last announced, upper case; empty when none were.
  const QStringList& capabilities() const { return _capabilities; }
  bool hasCapability(const QString& name) const;
  // The hierarchy delimiter of the first LIST entry that named one.
  const std::optional<QString>& learntDelimiter() const { return _delimiter; }
  int pendingCommands() const { return int(_pending.size()); }
  BoundedSocket* socket() const { return _socket.get(); }

 protected:
  // Hooks, called after the client's own handling of each event.
  virtual void onGreeting(const QString& line) {}
  virtual void onConnectionError(const std::exception_ptr& error) {}
  // Called before the command completes.
  virtual void onTaggedCompletion(const QByteArray& line) {}
  // Every untagged response, before the command it answers takes it.
  virtual void onUntagged(const ImapResponse& response) {}

 private:
  struct Pending {
    QByteArray tag;
    QByteArray verb;
    QList<QByteArray> segments;  // each but the last ends with a literal's announcement
    int written = 0;             // segments written
    UntaggedSink sink;
    QByteArray readsUnreadable;  // the response name whose unreadable data the sink takes
    UntaggedClaim claim;         // the untagged responses that are this command's (I1)
    Completer<ImapCommandResult> done;
  };

  void onData(const QByteArray& chunk);
  void handle(ImapResponse response);
  // The unreadable form of `bytes` when the command in flight takes it, else absent.
  std::optional<ImapResponse> tolerated(const QByteArray& bytes, const ImapProtocolError& error);
  void noteCapabilities(const ImapResponse& response);
  void connectionError(std::exception_ptr error);
  void pump();
  void assertInvariants() const;
  QList<QByteArray> encode(const QByteArray& tag, const QByteArray& verb,
                           const QList<ImapArg>& args) const;

  std::unique_ptr<BoundedSocket> _socket;
  ImapResponseFramer _framer;
  std::deque<std::shared_ptr<Pending>> _pending;  // I1
  bool _greeted = false;
  bool _preauth = false;
  bool _literalPlus = false;
  bool _disconnected = false;
  std::exception_ptr _brokenCause;
  std::optional<QString> _byeText;  // the text of an untagged BYE, told when the server hangs up
  QStringList _capabilities;
  std::optional<QString> _delimiter;
  quint64 _nextTag = 1;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
