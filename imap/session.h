// What an IMAP session offers the transport: where a server is reached (`ImapEndpoint`), the
// failures of connecting (`ImapConnectError`) and of a refused command (`ImapCommandError`), the
// plain records of its replies, and `ImapSession`, the fifteen exchanges that synchronisation,
// layout discovery, the folder catalogue and flag synchronisation use. The lost-connection and
// response-bound failures are in session_guard.h and bounded_socket.h.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/record_enums.h"
#include "core/runtime/errors.h"
#include "imap/namespace.h"
#include "net/dial_plan.h"

namespace lw {

// Where and how an IMAP (or SMTP) server is reached.
struct ImapEndpoint {
  QString host;
  quint16 port = 993;
  std::optional<QString> tlsCertSha256;  // the certificate pin, as net/tls.h compares it
  AddressFamilyPolicy addressFamily = AddressFamilyPolicy::auto_;
  std::chrono::milliseconds timeout{300000};  // dialling and TLS together
  qint64 responseBound = 67108864;            // bytes one server response may carry
  std::function<void(const DialPlan&)> onPlan;
};

// A failed connect or session set-up. Text form "ImapConnectException: <message>".
class ImapConnectError : public Error {
 public:
  explicit ImapConnectError(QString message, std::exception_ptr cause = nullptr);
  const std::exception_ptr& cause() const noexcept { return _cause; }

 private:
  std::exception_ptr _cause;
};

// A command the server answered with a tagged NO or BAD. Carries the server's text only, never
// the command line (a LOGIN's password must not reach an error text or a log). Text form
// "IMAP <verb> failed: <status> <server text>".
class ImapCommandError : public Error {
 public:
  ImapCommandError(QString verb, QString status, QString serverText);
  const QString& verb() const noexcept { return _verb; }
  const QString& status() const noexcept { return _status; }  // "NO" or "BAD"
  const QString& serverText() const noexcept { return _serverText; }

 private:
  QString _verb;
  QString _status;
  QString _serverText;
};

// The result of select and examine.
struct ImapFolderState {
  std::optional<qint64> uidValidity;
  std::optional<qint64> uidNext;
  qint64 exists = 0;
  std::optional<QString> okText;  // the tagged completion's text after "OK ", trimmed
  // The flags of the PERMANENTFLAGS response code, as the server wrote them; absent when it sent
  // none. A server lists here only the flags this user may change for good: Cyrus answers
  // "* OK [PERMANENTFLAGS (\Seen)]" in a shared folder where the user may keep read marks but no
  // stars, and refuses a STORE of \Flagged alone there ("NO Permission denied").
  std::optional<QStringList> permanentFlags;
  bool operator==(const ImapFolderState&) const = default;
};

// Whether a change of `flag` (such as "\Flagged") lasts in the folder: true when the server sent
// no PERMANENTFLAGS (then every flag can be changed for good, RFC 3501 7.1), else exactly when
// its list names the flag, compared without regard to case ("\*" stands for new keywords only).
bool imapKeepsFlag(const ImapFolderState& state, const QString& flag);

using ImapHeaderFields = QList<QPair<QString, QString>>;

// One message of fetchUids.
struct ImapFetchedMessage {
  qint64 uid = 0;
  ImapHeaderFields headers;        // in order; a field without a value has ""
  QString text;                    // the body as UTF-8, malformed sequences replaced
  std::optional<QByteArray> body;  // the body with its transfer encoding undone
  bool operator==(const ImapFetchedMessage&) const = default;
};

// One folder of listFolders.
struct ImapFolderInfo {
  QString path;
  bool selectable = true;  // false exactly for \Noselect
  bool operator==(const ImapFolderInfo&) const = default;
};

// The flags of fetchFlags.
struct ImapMessageFlags {
  bool read = false;     // \Seen
  bool starred = false;  // \Flagged
  bool operator==(const ImapMessageFlags&) const = default;
};

// The IMAP exchanges of the transport. Every caller puts its own time-out on each call; a
// session applies none of its own except in close (5 s for LOGOUT).
class ImapSession {
 public:
  virtual ~ImapSession() = default;
  virtual QCoro::Task<> login(QString user, QString password) = 0;
  virtual QCoro::Task<ImapFolderState> select(QString path) = 0;
  virtual QCoro::Task<ImapFolderState> examine(QString path) = 0;
  virtual bool supportsNamespace() const = 0;
  virtual QCoro::Task<std::optional<ImapNamespaces>> namespaces() = 0;
  virtual QCoro::Task<std::optional<QString>> hierarchyDelimiter() = 0;
  virtual QCoro::Task<QList<ImapFolderInfo>> listFolders() = 0;
  virtual QCoro::Task<QList<ImapFetchedMessage>> fetchUids(QList<qint64> uids) = 0;
  virtual QCoro::Task<QMap<qint64, ImapMessageFlags>> fetchFlags(qint64 from, qint64 to) = 0;
  virtual QCoro::Task<QMap<qint64, ImapHeaderFields>> fetchIdentities(QList<qint64> uids) = 0;
  virtual QCoro::Task<std::optional<ImapHeaderFields>> fetchIdentity(qint64 uid) = 0;
  virtual QCoro::Task<QList<qint64>> uidsInRange(qint64 from, qint64 to) = 0;
  virtual QCoro::Task<QList<qint64>> newestUids(qint64 count) = 0;
  virtual QCoro::Task<> storeFlagsMany(QList<qint64> uids, QStringList add, QStringList remove) = 0;
  virtual QCoro::Task<> close() = 0;
  // The RFC822.SIZE of each of the messages ("UID FETCH <uids> (UID RFC822.SIZE)"), so that a
  // caller can keep its runs of full messages below the response bound. A session that cannot
  // tell gives no sizes.
  virtual QCoro::Task<QMap<qint64, qint64>> fetchSizes(QList<qint64> uids) {
    Q_UNUSED(uids);
    co_return QMap<qint64, qint64>();
  }
  // The choice of newestUids and uidsInRange with each message's RFC822.SIZE, in one exchange
  // ("FETCH <first>:<exists> (UID RFC822.SIZE)", "UID FETCH <from>:<to> (UID RFC822.SIZE)"): UID
  // to size, 0 where the answer gave none. None from a session that cannot ask so; the caller
  // then asks for the UIDs and their sizes apart.
  virtual QCoro::Task<std::optional<QMap<qint64, qint64>>> newestSizes(qint64 count) {
    Q_UNUSED(count);
    co_return std::nullopt;
  }
  virtual QCoro::Task<std::optional<QMap<qint64, qint64>>> sizesInRange(qint64 from, qint64 to) {
    Q_UNUSED(from);
    Q_UNUSED(to);
    co_return std::nullopt;
  }
};

}  // namespace lw
