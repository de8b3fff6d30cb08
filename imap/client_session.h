// The production IMAP session: `connectImap` opens a pinned TLS connection, puts the response
// bound between it and our IMAP client, waits for a usable greeting and hands back a
// `ClientImapSession`, whose every client call runs under the connection's loss guard.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "imap/imap_client.h"
#include "imap/session.h"
#include "imap/session_guard.h"
#include "net/dialler.h"

namespace lw {

// Our IMAP client with the greeting as a one-shot completion, the connection's loss guard, the
// text after the tag of the most recent tagged completion, and the message count of the selected
// folder as the server last told it.
class GreetingImapClient : public ImapClient {
 public:
  ConnectionLossGuard& guard() { return _guard; }
  // The greeting line ("* OK …"); take it once.
  QCoro::Task<QString> greeting() { return _greeting.task(); }
  const std::optional<QString>& lastTaggedText() const { return _lastTaggedText; }
  void clearLastTaggedText() { _lastTaggedText.reset(); }
  // The last EXISTS, less one for each EXPUNGE since: a server tells both at any time, Cyrus at
  // the end of a UID FETCH ("* 5 EXPUNGE") when another client removed a message, and then
  // refuses a FETCH of sequence numbers past the new end ("NO No matching messages").
  qint64 messageCount() const { return _messageCount; }
  // Before a SELECT or EXAMINE, which deselects the folder open so far.
  void forgetMessageCount() { _messageCount = 0; }

 protected:
  void onGreeting(const QString& line) override;
  void onConnectionError(const std::exception_ptr& error) override;
  void onTaggedCompletion(const QByteArray& line) override;
  void onUntagged(const ImapResponse& response) override;

 private:
  Completer<QString> _greeting;
  ConnectionLossGuard _guard;
  std::optional<QString> _lastTaggedText;
  qint64 _messageCount = 0;
};

// States: greeted (from connectImap) → logged in (login) → folder open (select/examine, each
// replacing the last) → closed (close, for good). A lost connection fails every pending and
// later call with ImapSessionLostError without reaching the server.
class ClientImapSession final : public ImapSession {
 public:
  ClientImapSession(std::unique_ptr<GreetingImapClient> client, TimerService& timers);
  ~ClientImapSession() override;

  QCoro::Task<> login(QString user, QString password) override;
  QCoro::Task<ImapFolderState> select(QString path) override;
  QCoro::Task<ImapFolderState> examine(QString path) override;
  bool supportsNamespace() const override;
  QCoro::Task<std::optional<ImapNamespaces>> namespaces() override;
  QCoro::Task<std::optional<QString>> hierarchyDelimiter() override;
  QCoro::Task<QList<ImapFolderInfo>> listFolders() override;
  QCoro::Task<QList<ImapFetchedMessage>> fetchUids(QList<qint64> uids) override;
  QCoro::Task<QMap<qint64, ImapMessageFlags>> fetchFlags(qint64 from, qint64 to) override;
  QCoro::Task<QMap<qint64, ImapHeaderFields>> fetchIdentities(QList<qint64> uids) override;
  QCoro::Task<std::optional<ImapHeaderFields>> fetchIdentity(qint64 uid) override;
  QCoro::Task<QList<qint64>> uidsInRange(qint64 from, qint64 to) override;
  QCoro::Task<QList<qint64>> newestUids(qint64 count) override;
  QCoro::Task<> storeFlagsMany(QList<qint64> uids, QStringList add, QStringList remove) override;
  QCoro::Task<> close() override;
  QCoro::Task<QMap<qint64, qint64>> fetchSizes(QList<qint64> uids) override;
  QCoro::Task<std::optional<QMap<qint64, qint64>>> newestSizes(qint64 count) override;
  QCoro::Task<std::optional<QMap<qint64, qint64>>> sizesInRange(qint64 from, qint64 to) override;

  GreetingImapClient& client() { return *_client; }
  // What one call may keep of the server's untagged data; a server that sends more fails the
  // session with ImapKeepBoundError as the cause of the loss.
  void setKeepBound(ImapKeepBound bound) { _keepBound = bound; }
  // The most that one call of this session has kept.
  ImapKeptPeak keptPeak() const { return *_peak; }
  bool closed() const { return _closed; }
  // The message count of the folder open now (GreetingImapClient::messageCount).
  qint64 exists() const { return _client->messageCount(); }

 private:
  QCoro::Task<ImapCommandResult> run(QByteArray verb, QList<ImapArg> args,
                                     ImapClient::UntaggedSink sink = {},
                                     QByteArray readsUnreadable = {},
                                     ImapClient::UntaggedClaim claim = {});
  QCoro::Task<ImapFolderState> open(QByteArray verb, QString path);
  std::shared_ptr<ImapKept> keeper(QByteArray verb) const;
  // What a call may keep for each message of the selected folder, above the session's bound.
  static constexpr qint64 kKeptBytesPerMessage = 64;
  // One UID FETCH of `items` (the sizes, else header fields) for `uids`, each response taken by
  // `add` into a map by UID.
  template <typename V>
  using AddByUid = void (*)(QMap<qint64, V>&, ImapKept&, const ImapResponse&, const QList<qint64>&);
  template <typename V>
  QCoro::Task<QMap<qint64, V>> fetchByUid(QList<qint64> uids, QByteArray items, AddByUid<V> add);
  // The UIDs whose UID (by sequence number with `bySequence`) lies in [from, to], with sizes.
  QCoro::Task<std::optional<QMap<qint64, qint64>>> sizedRange(QByteArray verb, qint64 from,
                                                              qint64 to, bool bySequence);
  QCoro::Task<> quietLogout();
  void teardown();

  std::unique_ptr<GreetingImapClient> _client;
  TimerService& _timers;
  bool _closed = false;
  ImapKeepBound _keepBound;
  std::shared_ptr<ImapKeptPeak> _peak = std::make_shared<ImapKeptPeak>();
};

// Opens a greeted, not yet logged-in session. Fails with the errors of connectPinned, and with
// ImapConnectError "no server greeting" (none within the endpoint's timeout, counted afresh),
// "<cause>" (the connection ended before a greeting) or "server refused the session: <rest of
// the greeting>" (a greeting beginning "* BYE" in any case). A PREAUTH greeting is accepted.
QCoro::Task<std::unique_ptr<ClientImapSession>> connectImap(ImapEndpoint endpoint,
                                                            DialServices services = {});

// "<tag> OK [READ-ONLY] …" → "[READ-ONLY] …"; absent unless the text after the tag begins with
// "OK " (any case).
std::optional<QString> imapOkText(const std::optional<QString>& textAfterTag);
// Header fields of a message header, unfolded, in order.
ImapHeaderFields parseImapHeaderFields(const QByteArray& header);
// The body with the Content-Transfer-Encoding named in the header undone (Base64 and
// quoted-printable; anything else as received).
QByteArray decodeImapBody(const ImapHeaderFields& headers, const QByteArray& body);
// UIDs as an IMAP sequence set, sorted, consecutive runs as ranges ("1:3,7").
QByteArray imapSequenceSet(QList<qint64> uids);

}  // namespace lw
