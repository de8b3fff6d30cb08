// A session wrapper that records the IMAP verb of the call in flight, so that a failure report
// can say what the session was waiting for.
//
// inFlight: the verb of the tracked call in flight, or of the tracked call that failed last;
// only the most recently started call may clear it (the `calls` counter tells).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "imap/session.h"

namespace lw {

class ObservedImapSession final : public ImapSession {
 public:
  explicit ObservedImapSession(std::unique_ptr<ImapSession> inner) : _inner(std::move(inner)) {}

  const std::optional<QString>& inFlight() const { return _inFlight; }
  int calls() const { return _calls; }
  ImapSession& inner() { return *_inner; }

  QCoro::Task<> login(QString user, QString password) override;
  QCoro::Task<ImapFolderState> select(QString path) override;
  QCoro::Task<ImapFolderState> examine(QString path) override;
  bool supportsNamespace() const override { return _inner->supportsNamespace(); }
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
  QCoro::Task<> close() override { return _inner->close(); }
  QCoro::Task<QMap<qint64, qint64>> fetchSizes(QList<qint64> uids) override;
  QCoro::Task<std::optional<QMap<qint64, qint64>>> newestSizes(qint64 count) override;
  QCoro::Task<std::optional<QMap<qint64, qint64>>> sizesInRange(qint64 from, qint64 to) override;
  // Waits for a fetchFlags call started earlier, naming it the call in flight meanwhile.
  QCoro::Task<QMap<qint64, ImapMessageFlags>> flagsStarted(
      QCoro::Task<QMap<qint64, ImapMessageFlags>> started);

 private:
  // Records the verb, then starts the call (a call that throws at once fails the same way).
  template <typename T>
  QCoro::Task<T> track(QString verb, std::function<QCoro::Task<T>()> call);

  std::unique_ptr<ImapSession> _inner;
  std::optional<QString> _inFlight;
  int _calls = 0;
};

}  // namespace lw
