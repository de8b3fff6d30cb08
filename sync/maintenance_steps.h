// The steps of the consumer chain after the tosser that keep the stores tidy: the address book
// collector (senders of received netmail), the retention purger (with the retention policy of a
// group), the spool janitor (tossed and stray spool files) and the attachment janitor (attachment
// directories no message or draft refers to). Each looks at the event itself; all but the
// collector act only on the SyncCompleted of a successful session.
#pragma once

#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/ports/repositories.h"
#include "core/ports/sync_steps.h"
#include "core/runtime/clock.h"

namespace lw {

class DriftMessageRepository;

// Adds the FTN senders of received netmail to the address book once per process; an existing
// entry of the address is never changed.
class AddressBookCollector {
 public:
  explicit AddressBookCollector(AddressBookRepository& addressBook) : _addressBook(addressBook) {}
  QCoro::Task<> handle(SyncEvent event);

 private:
  AddressBookRepository& _addressBook;
  QSet<QString> _handled;  // formatted addresses; only grows
};

// How much of one group to keep. Nothing is purged without an age, a count and purgeRead.
struct RetentionPolicy {
  std::optional<std::chrono::seconds> maxAge;
  std::optional<qint64> keepCount;
  bool purgeRead = false;

  bool purgesNothing() const { return !maxAge && !keepCount && !purgeRead; }
  bool operator==(const RetentionPolicy&) const = default;

  // Dupes and BadMail keep 30 days.
  static RetentionPolicy specialGroups();
  // Emptying Dupes or BadMail: everything that arrived before now.
  static RetentionPolicy emptying();
  // The group's override where it is set (a value below 1 then lifts the limit), else the
  // server's limit (below 1: none).
  static RetentionPolicy resolve(const ServerConfig& server, const Group& group);
  // How many of a group's newest messages a first sync fetches: its count limit, else 100.
  static qint64 firstSyncWindow(const ServerConfig& server, const std::optional<Group>& group);
};

// Runs retention after every successful session: prunes the server's dupe index, then purges the
// groups whose purge period has run out.
class RetentionPurger {
 public:
  // The purge period in hours: negative turns periodic purging off, 0 purges after every
  // successful session. Read anew at every use.
  using PurgePeriod = std::function<int()>;

  static constexpr std::chrono::seconds dupeKeyAge{31'536'000};
  static constexpr std::chrono::seconds specialGroupAge{2'592'000};

  RetentionPurger(ServerRepository& servers, GroupRepository& groups,
                  DriftMessageRepository& messages, DraftRepository& drafts, DupeIndex& dupes,
                  PurgePeriod purgePeriod, const Clock& clock = SystemClock::instance());

  QCoro::Task<> handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent);
  // The resolved policy of an echo group, the fixed one of Dupes and BadMail, none otherwise.
  static std::optional<RetentionPolicy> policyFor(const ServerConfig& server, const Group& group);
  QCoro::Task<PurgeStats> purgeNow(Group group);
  // Empties a Dupes or BadMail group (starred messages and those drafts refer to stay); any
  // other kind is left as it is.
  QCoro::Task<PurgeStats> emptyNow(Group group);
  // "<group>: purged <n> message(s)", with " (<u> unread)" when some were unread.
  static QString describe(const QString& groupName, const PurgeStats& stats);

 private:
  QCoro::Task<PurgeStats> purge(const Group& group, const RetentionPolicy& policy, QDateTime now,
                                QSet<qint64> exempt);

  ServerRepository& _servers;
  GroupRepository& _groups;
  DriftMessageRepository& _messages;
  DraftRepository& _drafts;
  DupeIndex& _dupes;
  PurgePeriod _purgePeriod;
  const Clock& _clock;
};

// Removes spool files 48 hours after they were tossed (or delivered), and files in the server's
// spool directory that no entry names once they are 48 hours old. Names beginning with "." are
// the transport's own state files and are never swept.
class SpoolJanitor {
 public:
  static constexpr std::chrono::seconds keepTossed{172'800};

  SpoolJanitor(SpoolRepository& spool, QString spoolRoot,
               const Clock& clock = SystemClock::instance());
  QCoro::Task<> handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent);

 private:
  SpoolRepository& _spool;
  QString _root;
  const Clock& _clock;
};

// Removes attachment directories of a server that no stored file refers to (after 48 hours) and
// draft directories no draft refers to (after 7 days).
class AttachmentJanitor {
 public:
  static constexpr std::chrono::seconds keepOrphans{172'800};
  static constexpr std::chrono::seconds keepDraftOrphans{604'800};

  AttachmentJanitor(AttachmentRepository& attachments, DraftRepository& drafts,
                    QString attachmentsRoot, const Clock& clock = SystemClock::instance());
  QCoro::Task<> handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent);
  // The number of files removed.
  QCoro::Task<qint64> sweep(qint64 serverId);

 private:
  AttachmentRepository& _attachments;
  DraftRepository& _drafts;
  QString _root;
  const Clock& _clock;
};

}  // namespace lw
