/*
 * Wraps another IMAP session and records which command is in flight. Each method hands track a
 * verb and a callback that starts the matching call on the inner session; results and exceptions
 * pass through unchanged. The state shared between calls is a running call number and the current
 * verb. The verb is cleared on success and kept on failure, until the next command replaces it.
 */
#include "imap/observed_session.h"

namespace lw {

template <typename T>
QCoro::Task<T> ObservedImapSession::track(QString verb, std::function<QCoro::Task<T>()> start) {
  // Numbers the calls so that only the newest can clear the verb. If LOGIN is call 1 and SELECT
  // starts as call 2 before it ends, LOGIN finds _calls at 2 and leaves "SELECT" in place.
  const int mine = ++_calls;
  _inFlight = verb;
  // A QCoro task runs at once up to its first suspension, so start() is called before track
  // returns to the wrapper method. The wrappers' lambdas capture their parameters by reference and
  // depend on this: with a co_await ahead of this line, those parameters could be gone by the time
  // the lambda reads them.
  QCoro::Task<T> call = start();
  // A void result cannot be held in a variable, hence two branches. In both, an exception from
  // co_await leaves the coroutine before the reset.
  if constexpr (std::is_void_v<T>) {
    co_await call;
    if (_calls == mine) _inFlight.reset();
  } else {
    // The value is held back while the verb is cleared, so a caller that resumes with the result
    // no longer sees this command as in flight.
    T value = co_await call;
    if (_calls == mine) _inFlight.reset();
    co_return value;
  }
  // On failure the verb stays, naming the command that failed.
}

QCoro::Task<> ObservedImapSession::login(QString user, QString password) {
  return track<void>(QStringLiteral("LOGIN"),
                     [&, this] { return _inner->login(std::move(user), std::move(password)); });
}

QCoro::Task<ImapFolderState> ObservedImapSession::select(QString path) {
  return track<ImapFolderState>(QStringLiteral("SELECT"),
                                [&, this] { return _inner->select(std::move(path)); });
}

QCoro::Task<ImapFolderState> ObservedImapSession::examine(QString path) {
  return track<ImapFolderState>(QStringLiteral("EXAMINE"),
                                [&, this] { return _inner->examine(std::move(path)); });
}

QCoro::Task<std::optional<ImapNamespaces>> ObservedImapSession::namespaces() {
  return track<std::optional<ImapNamespaces>>(QStringLiteral("NAMESPACE"),
                                              [&, this] { return _inner->namespaces(); });
}

// Shares the verb LIST with listFolders, so after a failure the verb alone does not tell which of
// the two was running.
QCoro::Task<std::optional<QString>> ObservedImapSession::hierarchyDelimiter() {
  return track<std::optional<QString>>(QStringLiteral("LIST"),
                                       [&, this] { return _inner->hierarchyDelimiter(); });
}

QCoro::Task<QList<ImapFolderInfo>> ObservedImapSession::listFolders() {
  return track<QList<ImapFolderInfo>>(QStringLiteral("LIST"),
                                      [&, this] { return _inner->listFolders(); });
}

QCoro::Task<QList<ImapFetchedMessage>> ObservedImapSession::fetchUids(QList<qint64> uids) {
  return track<QList<ImapFetchedMessage>>(QStringLiteral("UID FETCH"),
                                          [&, this] { return _inner->fetchUids(std::move(uids)); });
}

// Flag fetches have a verb of their own, which sets them apart from the other UID fetches that all
// report "UID FETCH".
QCoro::Task<QMap<qint64, ImapMessageFlags>> ObservedImapSession::fetchFlags(qint64 from,
                                                                            qint64 to) {
  return track<QMap<qint64, ImapMessageFlags>>(QStringLiteral("UID FETCH FLAGS"),
                                               [&, this] { return _inner->fetchFlags(from, to); });
}

QCoro::Task<QMap<qint64, ImapHeaderFields>> ObservedImapSession::fetchIdentities(
    QList<qint64> uids) {
  return track<QMap<qint64, ImapHeaderFields>>(
      QStringLiteral("UID FETCH"), [&, this] { return _inner->fetchIdentities(std::move(uids)); });
}

QCoro::Task<QMap<qint64, qint64>> ObservedImapSession::fetchSizes(QList<qint64> uids) {
  return track<QMap<qint64, qint64>>(QStringLiteral("UID FETCH"),
                                     [&, this] { return _inner->fetchSizes(std::move(uids)); });
}

// Asks by count rather than by UID, and so reports "FETCH", as newestUids does. An absent result
// is a success like any other and clears the verb.
QCoro::Task<std::optional<QMap<qint64, qint64>>> ObservedImapSession::newestSizes(qint64 count) {
  return track<std::optional<QMap<qint64, qint64>>>(
      QStringLiteral("FETCH"), [&, this] { return _inner->newestSizes(count); });
}

QCoro::Task<std::optional<QMap<qint64, qint64>>> ObservedImapSession::sizesInRange(qint64 from,
                                                                                   qint64 to) {
  return track<std::optional<QMap<qint64, qint64>>>(
      QStringLiteral("UID FETCH"), [&, this] { return _inner->sizesInRange(from, to); });
}

// Tracks a task that the caller has already started, so the inner session is not called here. The
// callback moves the task out of the parameter and can therefore run only once, which is how track
// uses it.
QCoro::Task<QMap<qint64, ImapMessageFlags>> ObservedImapSession::flagsStarted(
    QCoro::Task<QMap<qint64, ImapMessageFlags>> started) {
  return track<QMap<qint64, ImapMessageFlags>>(QStringLiteral("UID FETCH FLAGS"),
                                               [&started] { return std::move(started); });
}

QCoro::Task<std::optional<ImapHeaderFields>> ObservedImapSession::fetchIdentity(qint64 uid) {
  return track<std::optional<ImapHeaderFields>>(QStringLiteral("UID FETCH"),
                                                [&, this] { return _inner->fetchIdentity(uid); });
}

QCoro::Task<QList<qint64>> ObservedImapSession::uidsInRange(qint64 from, qint64 to) {
  return track<QList<qint64>>(QStringLiteral("UID FETCH"),
                              [&, this] { return _inner->uidsInRange(from, to); });
}

QCoro::Task<QList<qint64>> ObservedImapSession::newestUids(qint64 count) {
  return track<QList<qint64>>(QStringLiteral("FETCH"),
                              [&, this] { return _inner->newestUids(count); });
}

// The three lists are moved into the inner call when the callback runs, so the callback is good
// for a single use. A failed store leaves "UID STORE" as the verb.
QCoro::Task<> ObservedImapSession::storeFlagsMany(QList<qint64> uids, QStringList add,
                                                  QStringList remove) {
  return track<void>(QStringLiteral("UID STORE"), [&, this] {
    return _inner->storeFlagsMany(std::move(uids), std::move(add), std::move(remove));
  });
}

}  // namespace lw
