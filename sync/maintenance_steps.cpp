/*
 * Tidies up around a server's sync: collects senders into the address book, prunes dupe keys,
 * purges messages, and deletes spent spool files and orphaned attachment directories. The
 * collector acts on received messages, while the purger and the two janitors wait for a
 * SyncCompleted whose result is ok, so a failed session makes their handlers delete nothing.
 * Deletion is decided by age against the injected clock and by what the repositories still refer
 * to. purgeNow() and emptyNow() start from a group instead of an event but go through the same
 * purge() as the handler.
 */
#include "sync/maintenance_steps.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "core/runtime/errors.h"
#include "db/repositories/drift_message_repository.h"
#include "ftn/outbound_spool.h"
#include "sync/outbound_enqueue.h"

namespace lw {

namespace {
namespace maintenance_steps_detail {

// An empty emitter drops the line, so the steps can run with nobody listening.
void log(const SyncEmit& emitEvent, SyncLogLevel level, QString text) {
  if (emitEvent) emitEvent(SyncLog{level, std::move(text)});
}

bool successfulEnd(const SyncEvent& event) {
  const auto* completed = std::get_if<SyncCompleted>(&event);
  return completed && completed->result.ok;
}

// The newest modification of the files below `dir`, else the directory's own.
QDateTime newestChange(const QString& dir, qint64& files) {
  QDateTime newest;
  files = 0;
  // Hidden files count towards the age and the total. Symbolic links are neither counted nor
  // followed, so nothing outside the tree can make it look newer.
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++files;
    const QDateTime changed = it.fileInfo().lastModified();
    if (!newest.isValid() || changed > newest) newest = changed;
  }
  // A tree without files is judged by its own time, so a directory just created, with its files
  // still to be written, doesn't pass for an old one.
  return newest.isValid() ? newest : QFileInfo(dir).lastModified();
}

// Deletes the unreferenced subdirectories of `parent` whose newest file is not later than the
// cutoff; `accept` picks the names looked at and `rel` makes a name the referenced form. A
// directory that cannot be read or removed is skipped. Answers the files removed.
qint64 sweepDirectories(const QString& parent, const QSet<QString>& referenced,
                        const QDateTime& cutoff, const std::function<bool(const QString&)>& accept,
                        const std::function<QString(const QString&)>& rel) {
  qint64 removed = 0;
  const QFileInfoList entries =
      QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo& entry : entries) {
    // A linked directory is passed over, which keeps the recursive removal below `parent`.
    if (entry.isSymLink() || !accept(entry.fileName())) continue;
    if (referenced.contains(rel(entry.fileName()))) continue;
    qint64 files = 0;
    const QDateTime age = newestChange(entry.absoluteFilePath(), files);
    if (age > cutoff) continue;
    // The files are counted only when the whole tree went; after a partial removal the rest is
    // tried again by a later sweep.
    if (QDir(entry.absoluteFilePath()).removeRecursively()) removed += files;
  }
  return removed;
}

// Cuts each path at its last slash: "server_3/17/a.png" gives "server_3/17", and a path without a
// slash gives nothing. Only the directory directly holding a file is named, so a reference
// protects a swept directory only if the file lies right in it, not in a subdirectory.
QSet<QString> directoryParts(const QSet<QString>& rels) {
  QSet<QString> dirs;
  for (const QString& rel : rels) {
    const qsizetype slash = rel.lastIndexOf(u'/');
    if (slash > 0) dirs.insert(rel.left(slash));
  }
  return dirs;
}

}  // namespace maintenance_steps_detail
}  // namespace

// ---- AddressBookCollector

QCoro::Task<> AddressBookCollector::handle(SyncEvent event) {
  const auto* received = std::get_if<SyncMessageReceived>(&event);
  // Only messages without an area are collected from.
  if (!received || received->message.area()) co_return;
  const MessageAddressee& from = received->message.from();
  const QString name = from.name().trimmed();
  if (!from.ftn() || name.isEmpty()) co_return;
  const QString address = from.ftn()->format();
  if (_handled.contains(address)) co_return;
  // Marked before the first co_await, so a second message from this address that arrives while the
  // search is running isn't collected again.
  _handled.insert(address);
  QCoro::Task<QList<AddressBookEntry>> searchTask = _addressBook.search(address);
  const QList<AddressBookEntry> found = co_await searchTask;
  // A search hit alone doesn't count as known: only an entry with exactly this address prevents
  // the insert.
  for (const AddressBookEntry& entry : found)
    if (entry.ftnAddress() == from.ftn()) co_return;
  AddressBookEntry::Fields f;
  f.name = name;
  f.ftnAddress = from.ftn();
  f.routeFlavor = RouteFlavor::normal;
  f.collectedFromTraffic = true;
  QCoro::Task<qint64> upsert = _addressBook.upsert(AddressBookEntry(f));
  co_await upsert;
}

// ---- RetentionPolicy

RetentionPolicy RetentionPolicy::specialGroups() {
  return {RetentionPurger::specialGroupAge, std::nullopt, false};
}

RetentionPolicy RetentionPolicy::emptying() {
  // An age of zero differs from no age: purge() turns it into a cutoff at the present moment,
  // whereas nullopt would set no cutoff at all.
  return {std::chrono::seconds(0), std::nullopt, false};
}

RetentionPolicy RetentionPolicy::resolve(const ServerConfig& server, const Group& group) {
  // A group's override wins even when it is 0, and a value below 1 sets no limit. With 30 days on
  // the server and an override of 0, the group has no age limit; without the override it gets 30 *
  // 86400 = 2592000 seconds.
  const std::optional<int> days =
      group.keepDaysOverride() ? group.keepDaysOverride() : server.keepDays();
  const std::optional<int> count =
      group.keepCountOverride() ? group.keepCountOverride() : server.keepCount();
  RetentionPolicy policy;
  // Widened before multiplying, since 86400 times 24856 days or more no longer fits a 32-bit int.
  if (days && *days >= 1) policy.maxAge = std::chrono::seconds(qint64(*days) * 86400);
  if (count && *count >= 1) policy.keepCount = *count;
  policy.purgeRead = group.purgeRead();
  return policy;
}

// The window follows the group's effective keep count, so a first sync needn't fetch messages that
// the next purge would drop: a count of 40 gives 40. Without a group or a count limit it is 100.
qint64 RetentionPolicy::firstSyncWindow(const ServerConfig& server,
                                        const std::optional<Group>& group) {
  if (group) {
    const RetentionPolicy policy = resolve(server, *group);
    if (policy.keepCount) return *policy.keepCount;
  }
  return 100;
}

// ---- RetentionPurger

RetentionPurger::RetentionPurger(ServerRepository& servers, GroupRepository& groups,
                                 DriftMessageRepository& messages, DraftRepository& drafts,
                                 DupeIndex& dupes, PurgePeriod purgePeriod, const Clock& clock)
    : _servers(servers),
      _groups(groups),
      _messages(messages),
      _drafts(drafts),
      _dupes(dupes),
      _purgePeriod(std::move(purgePeriod)),
      _clock(clock) {}

// Kinds that get nullopt are left alone by both handle() and purgeNow().
std::optional<RetentionPolicy> RetentionPurger::policyFor(const ServerConfig& server,
                                                          const Group& group) {
  switch (group.kind()) {
    case GroupKind::echo:
      return RetentionPolicy::resolve(server, group);
    case GroupKind::dupes:
    case GroupKind::badMail:
      return RetentionPolicy::specialGroups();
    default:
      return std::nullopt;
  }
}

// Gives, for example, "Dupes: purged 12 message(s) (3 unread)"; the bracket is left out when no
// unread message went.
QString RetentionPurger::describe(const QString& groupName, const PurgeStats& stats) {
  QString text = groupName + QStringLiteral(": purged ") + QString::number(stats.purged()) +
                 QStringLiteral(" message(s)");
  if (stats.unread() >= 1)
    text += QStringLiteral(" (") + QString::number(stats.unread()) + QStringLiteral(" unread)");
  return text;
}

QCoro::Task<PurgeStats> RetentionPurger::purge(const Group& group, const RetentionPolicy& policy,
                                               QDateTime now, QSet<qint64> exempt) {
  std::optional<QDateTime> cutoff;
  if (policy.maxAge) cutoff = now.addSecs(-policy.maxAge->count());
  QCoro::Task<PurgeStats> task = _messages.purgeGroup(group.id(), std::move(exempt),
                                                      policy.keepCount, cutoff, policy.purgeRead);
  const PurgeStats stats = co_await task;
  // Marked even when nothing was purged, because the purge period counts from the last run. If the
  // purge throws, the old time stays and the next successful sync tries the group again.
  QCoro::Task<> mark = _groups.markPurged(group.id(), now);
  co_await mark;
  co_return stats;
}

QCoro::Task<> RetentionPurger::handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
  if (!maintenance_steps_detail::successfulEnd(event)) co_return;
  QCoro::Task<std::optional<ServerConfig>> serverTask = _servers.getById(serverId);
  const std::optional<ServerConfig> server = co_await serverTask;
  if (!server) co_return;
  const QDateTime now = _clock.now();
  QSet<QString> ownOrigins;
  if (server->identity())
    for (const FtnAddress& a : server->identity()->all()) ownOrigins.insert(a.format());
  QCoro::Task<qint64> pruneTask =
      _dupes.prune(serverId, now.addSecs(-dupeKeyAge.count()), ownOrigins);
  const qint64 pruned = co_await pruneTask;
  if (pruned > 0)
    maintenance_steps_detail::log(emitEvent, SyncLogLevel::debug,
                                  QStringLiteral("dupe index: pruned ") + QString::number(pruned) +
                                      QStringLiteral(" key(s)"));
  const int period = _purgePeriod();
  // A negative period turns off the purging of groups only; the dupe keys have been pruned by now.
  // Zero purges at every successful sync, and a larger value is the least number of hours between
  // two purges of a group.
  if (period < 0) co_return;
  QCoro::Task<QList<Group>> groupsTask = firstValue(_groups.watchByServer(serverId));
  const QList<Group> groups = co_await groupsTask;
  // Filled at the first group that is due, so a sync with nothing to purge skips the query, and
  // then reused for the other groups.
  std::optional<QSet<qint64>> referenced;
  for (const Group& group : groups) {
    const std::optional<RetentionPolicy> policy = policyFor(*server, group);
    if (!policy || policy->purgesNothing()) continue;
    // With a period of 24, a group purged at 10:00 is skipped until 10:00 the next day, when it is
    // due again to the second.
    if (period > 0 && group.purgedAt() && group.purgedAt()->addSecs(qint64(period) * 3600) > now)
      continue;
    if (!referenced) {
      QCoro::Task<QSet<qint64>> refTask = _drafts.referencedMessageIds();
      referenced = co_await refTask;
    }
    QCoro::Task<PurgeStats> task = purge(group, *policy, now, *referenced);
    const PurgeStats stats = co_await task;
    if (stats.purged() > 0 && emitEvent)
      emitEvent(SyncPurged{group.name(), stats.purged(), stats.unread()});
  }
}

// Ignores the purge period but not the policy: a missing server, or a group whose policy purges
// nothing, gives zero counts. As purge() also marks the group, a run by hand puts off the next
// periodic one.
QCoro::Task<PurgeStats> RetentionPurger::purgeNow(Group group) {
  QCoro::Task<std::optional<ServerConfig>> serverTask = _servers.getById(group.serverId());
  const std::optional<ServerConfig> server = co_await serverTask;
  if (!server) co_return PurgeStats(0, 0);
  const std::optional<RetentionPolicy> policy = policyFor(*server, group);
  if (!policy || policy->purgesNothing()) co_return PurgeStats(0, 0);
  QCoro::Task<QSet<qint64>> refTask = _drafts.referencedMessageIds();
  QSet<qint64> referenced = co_await refTask;
  QCoro::Task<PurgeStats> task = purge(group, *policy, _clock.now(), std::move(referenced));
  co_return co_await task;
}

QCoro::Task<PurgeStats> RetentionPurger::emptyNow(Group group) {
  // The check on the kind keeps the zero-age policy away from ordinary groups, which it would
  // empty. Messages that drafts refer to are exempt here too.
  if (group.kind() != GroupKind::dupes && group.kind() != GroupKind::badMail)
    co_return PurgeStats(0, 0);
  QCoro::Task<QSet<qint64>> refTask = _drafts.referencedMessageIds();
  QSet<qint64> referenced = co_await refTask;
  QCoro::Task<PurgeStats> task =
      purge(group, RetentionPolicy::emptying(), _clock.now(), std::move(referenced));
  co_return co_await task;
}

// ---- SpoolJanitor

SpoolJanitor::SpoolJanitor(SpoolRepository& spool, QString spoolRoot, const Clock& clock)
    : _spool(spool), _root(std::move(spoolRoot)), _clock(clock) {}

QCoro::Task<> SpoolJanitor::handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
  if (!maintenance_steps_detail::successfulEnd(event)) co_return;
  const QDateTime cutoff = _clock.now().addSecs(-keepTossed.count());
  QCoro::Task<QList<SpoolEntry>> entriesTask = _spool.getByServer(serverId);
  const QList<SpoolEntry> entries = co_await entriesTask;
  const QString dir = _root + u'/' + spoolServerDirName(serverId);
  QSet<QString> ledger;
  qint64 removed = 0;
  for (const SpoolEntry& entry : entries) {
    // Every entry's name is recorded, whatever its status, before any is skipped. The second pass
    // below would otherwise take waiting or quarantined files for strays and delete them once they
    // are old enough.
    ledger.insert(entry.filename());
    if (entry.status() != SpoolStatus::tossed || !entry.tossedAt() || *entry.tossedAt() > cutoff)
      continue;
    // A name that fails the check is never made into a path; its entry is still removed.
    if (isSafeSpoolFilename(entry.filename())) {
      QFile file(dir + u'/' + entry.filename());
      // The file goes before its entry. If the deletion fails, the entry survives and a later sync
      // tries again; if the run stops between the two steps, the next one finds no file and just
      // removes the entry.
      if (file.exists() && !file.remove())
        throw Error(QStringLiteral("Cannot delete ") + file.fileName() + QStringLiteral(": ") +
                    file.errorString());
    }
    QCoro::Task<> removeTask = _spool.remove(entry.id());
    co_await removeTask;
    ++removed;
  }
  if (removed > 0)
    maintenance_steps_detail::log(emitEvent, SyncLogLevel::debug,
                                  QStringLiteral("spool: removed ") + QString::number(removed) +
                                      QStringLiteral(" tossed file(s)"));
  if (!QFileInfo(dir).isDir()) co_return;
  qint64 unledgered = 0;
  // Plain files only, hidden ones excluded: names beginning with "." are the transport's own
  // state files (delivery proofs, committed keys and their temporaries), which no entry names.
  const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks);
  for (const QFileInfo& file : files) {
    if (file.fileName().startsWith(u'.') || ledger.contains(file.fileName())) continue;
    // The age limit protects a file that has been written but has no entry yet, or got one after
    // the entries were read.
    if (file.lastModified() > cutoff) continue;
    // A stray that can't be deleted is left for a later sync without an error, unlike a file with
    // an entry.
    if (QFile::remove(file.absoluteFilePath())) ++unledgered;
  }
  if (unledgered > 0)
    maintenance_steps_detail::log(emitEvent, SyncLogLevel::warning,
                                  QStringLiteral("spool: removed ") + QString::number(unledgered) +
                                      QStringLiteral(" unledgered file(s)"));
}

// ---- AttachmentJanitor

AttachmentJanitor::AttachmentJanitor(AttachmentRepository& attachments, DraftRepository& drafts,
                                     QString attachmentsRoot, const Clock& clock)
    : _attachments(attachments),
      _drafts(drafts),
      _root(std::move(attachmentsRoot)),
      _clock(clock) {}

QCoro::Task<> AttachmentJanitor::handle(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
  if (!maintenance_steps_detail::successfulEnd(event)) co_return;
  QCoro::Task<qint64> task = sweep(serverId);
  const qint64 removed = co_await task;
  if (removed > 0)
    maintenance_steps_detail::log(emitEvent, SyncLogLevel::debug,
                                  QStringLiteral("attachments: removed ") +
                                      QString::number(removed) +
                                      QStringLiteral(" orphaned file(s)"));
}

QCoro::Task<qint64> AttachmentJanitor::sweep(qint64 serverId) {
  const QString server = QStringLiteral("server_") + QString::number(serverId);
  const QString dir = _root + u'/' + server;
  if (!QFileInfo(dir).isDir()) co_return 0;
  QCoro::Task<QSet<QString>> storedTask = _attachments.storedRels();
  // References are read before the directories are scanned. An attachment stored in between is
  // missing from the set, and only its recent file time saves it.
  const QSet<QString> referenced = maintenance_steps_detail::directoryParts(co_await storedTask);
  const QDateTime now = _clock.now();
  qint64 removed = 0;
  const QString drafts = dir + QStringLiteral("/drafts");
  if (QFileInfo(drafts).isDir()) {
    // Drafts have their own references and their own keeping time, so they are swept apart from
    // stored messages. A draft directory is compared in the form "server_3/drafts/<name>".
    QCoro::Task<QSet<QString>> draftTask = _drafts.attachmentRels();
    const QSet<QString> draftDirs = maintenance_steps_detail::directoryParts(co_await draftTask);
    removed += maintenance_steps_detail::sweepDirectories(
        drafts, draftDirs, now.addSecs(-keepDraftOrphans.count()),
        [](const QString&) { return true; },
        [&server](const QString& name) { return server + QStringLiteral("/drafts/") + name; });
  }
  removed += maintenance_steps_detail::sweepDirectories(
      dir, referenced, now.addSecs(-keepOrphans.count()),
      [](const QString& name) {
        // Only names that read as whole numbers are looked at, so "17" may go but "drafts" is
        // never removed as a whole, even when nothing refers to it.
        bool ok = false;
        name.toLongLong(&ok);
        return ok;
      },
      [&server](const QString& name) { return server + u'/' + name; });
  co_return removed;
}

}  // namespace lw
