/*
 * Turns the pending spool rows of a server into an ordered plan of things to send, and settles the
 * rows as the other side confirms them. Loading sorts the rows, holds back incomplete attach
 * groups, joins file requests, and merges loose packets if asked; rows whose files are gone are
 * marked tossed afterwards. Each planned item keeps the rows it came from, so one confirmation
 * settles all of them. A loose item is finished at once, while an attach group keeps its files
 * until each of its pending rows is acknowledged.
 */
#include "ftn/ftn_send_queue.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "ftn/inbound_sink.h"
#include "ftn/outbound_coalescer.h"

namespace lw {

namespace {
namespace ftn_send_queue_detail {

QString pathIn(const QString& dir, const QString& name) {
  return dir + u'/' + name;
}

// The file's bytes, or the error text of a failed read.
struct ReadResult {
  std::optional<QByteArray> bytes;
  QString error;
};

// An empty file gives a set but empty value, which callers must tell apart from a failure.
// readAll() returns whatever it got even when reading breaks off, so the error state is checked
// after it too.
ReadResult readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
  return {std::move(bytes), {}};
}

SyncLogLevel syncLevelOf(CoalesceLogLevel level) {
  switch (level) {
    case CoalesceLogLevel::debug:
      return SyncLogLevel::debug;
    case CoalesceLogLevel::info:
      return SyncLogLevel::info;
    case CoalesceLogLevel::warning:
      return SyncLogLevel::warning;
    case CoalesceLogLevel::error:
      return SyncLogLevel::error;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a level is added.
  return SyncLogLevel::info;
}

// A row without a kind matches none, so buildPlan treats it like a packet: read into memory and,
// outside a group, open to merging.
bool isKind(const SpoolEntry& e, SpoolFileKind kind) {
  return e.kind() && *e.kind() == kind;
}

// The plan of the pending entries; `dropped` collects the entries whose files are gone.
FtnSendPlan buildPlan(QList<SpoolEntry> entries, const QString& spoolDir, bool packBundles,
                      QList<qint64>& dropped) {
  // Oldest first; rows with equal times keep the order the repository gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const SpoolEntry& a, const SpoolEntry& b) {
    return a.receivedAt() < b.receivedAt();
  });
  FtnSendPlan plan;
  const auto addLog = [&plan](SyncLogLevel level, QString text) {
    plan.log.append(SyncLog{level, std::move(text)});
  };

  // Attach groups: a group without its packet, or with a member missing on disk, stays queued.
  QSet<QString> hasPacket;
  // Lists beside the set, because a QSet has no fixed order and the log lines should follow the
  // order of the rows.
  QStringList groupOrder;
  QStringList blocked;
  for (const SpoolEntry& e : entries) {
    if (!e.groupId()) continue;
    const QString& g = *e.groupId();
    if (!groupOrder.contains(g)) groupOrder.append(g);
    // The row counts here, not the file: a group whose packet row exists but whose file is gone is
    // blocked as missing on disk, not as lacking a packet.
    if (isKind(e, SpoolFileKind::packet)) hasPacket.insert(g);
    if (!QFileInfo::exists(pathIn(spoolDir, e.filename())) && !blocked.contains(g))
      blocked.append(g);
  }
  for (const QString& g : groupOrder)
    if (!hasPacket.contains(g) && !blocked.contains(g)) blocked.append(g);
  for (const QString& g : blocked) {
    addLog(SyncLogLevel::error,
           QStringLiteral("attach group ") + g +
               (hasPacket.contains(g)
                    ? QStringLiteral(": a file of it is missing on disk — the group stays queued, "
                                     "nothing of it was sent")
                    : QStringLiteral(": it has no netmail packet — the group stays queued, nothing "
                                     "of it was sent")));
  }
  const QSet<QString> blockedSet(blocked.begin(), blocked.end());
  auto isBlocked = [&blockedSet](const SpoolEntry& e) {
    return e.groupId() && blockedSet.contains(*e.groupId());
  };

  // File requests, joined per wire name.
  QList<OutboundSendItem> requests;
  for (const SpoolEntry& e : entries) {
    if (!isKind(e, SpoolFileKind::req)) continue;
    const QString path = pathIn(spoolDir, e.filename());
    if (!QFileInfo::exists(path)) {
      // Gone and unreadable are treated differently: a missing file is dropped and its row later
      // marked tossed, while an unreadable one is only skipped, so its row stays pending for
      // another load.
      dropped.append(e.id());
      addLog(SyncLogLevel::error, QStringLiteral("file request ") + e.filename() +
                                      QStringLiteral(" missing on disk — dropped"));
      continue;
    }
    const ReadResult read = readWhole(path);
    if (!read.bytes) {
      addLog(SyncLogLevel::warning, QStringLiteral("file request ") + e.filename() +
                                        QStringLiteral(" unreadable — skipped (") + read.error +
                                        u')');
      continue;
    }
    const QString wire = e.wireName().value_or(e.filename());
    // Two requests with the same wire name, holding "A\r\n" and "B", become one item with the
    // bytes "A\r\nB\r\n" and both rows.
    auto item = std::find_if(requests.begin(), requests.end(),
                             [&wire](const OutboundSendItem& i) { return i.name == wire; });
    if (item == requests.end()) {
      requests.append(OutboundSendItem{wire, {}, std::nullopt, 0, 0, {}});
      // append() may move the list's storage, so the iterator is taken anew.
      item = requests.end() - 1;
    }
    // An empty request adds no bytes, but its row still joins the item and is settled with it.
    if (!read.bytes->isEmpty()) {
      item->bytes += *read.bytes;
      // Without a line end, the first line of the next request would run on from this one.
      if (!read.bytes->endsWith('\n')) item->bytes += "\r\n";
    }
    item->entries.append(e);
  }

  // Every other entry: files of attach groups stay on disk, the rest is read into memory.
  QList<OutboundSendItem> groupFiles;
  QList<OutboundSendItem> groupPackets;
  QList<OutboundSendItem> looseFiles;
  QList<SpoolEntry> looseEntries;
  QList<OutboundSpoolFile> looseBytes;
  for (const SpoolEntry& e : entries) {
    if (isKind(e, SpoolFileKind::req) || isBlocked(e)) continue;
    const QString path = pathIn(spoolDir, e.filename());
    if (isKind(e, SpoolFileKind::file)) {
      // Only the path and length go into the plan, so a large file is not held in memory; bytes
      // stays empty. The time is in whole seconds.
      const QFileInfo info(path);
      if (!info.exists() && !e.groupId()) {
        dropped.append(e.id());
        addLog(SyncLogLevel::error, QStringLiteral("outbound ") + e.filename() +
                                        QStringLiteral(" missing on disk — dropped from the "
                                                       "queue, its message was NOT sent"));
        continue;
      }
      // Reached by a directory, or by a group member that vanished since the check above. The
      // throw ends the whole load before any row is marked.
      if (!info.isFile()) throw SpoolFileError(QStringLiteral("cannot read the length of ") + path);
      OutboundSendItem item{e.wireName().value_or(e.filename()),       {}, path, info.size(),
                            e.receivedAt().toMSecsSinceEpoch() / 1000, {e}};
      (e.groupId() ? groupFiles : looseFiles).append(item);
      continue;
    }
    if (!QFileInfo::exists(path)) {
      dropped.append(e.id());
      addLog(SyncLogLevel::error,
             QStringLiteral("outbound ") + e.filename() +
                 QStringLiteral(" missing on disk — dropped from the queue, its message was NOT "
                                "sent"));
      continue;
    }
    ReadResult read = readWhole(path);
    if (!read.bytes) {
      addLog(SyncLogLevel::warning, QStringLiteral("outbound ") + e.filename() +
                                        QStringLiteral(" unreadable — skipped this session (") +
                                        read.error + u')');
      continue;
    }
    if (e.groupId()) {
      // A group's packet keeps its own name and is not offered for merging, since it has to be
      // acknowledged together with its files.
      groupPackets.append(OutboundSendItem{e.filename(), *read.bytes, std::nullopt, 0, 0, {e}});
    } else {
      // Both lists grow together, so index i means the same file in each; the source indexes of a
      // merged file rely on this.
      looseEntries.append(e);
      looseBytes.append(OutboundSpoolFile{e.filename(), *read.bytes});
    }
  }

  // Loose packets and bundles.
  QList<OutboundSendItem> loose;
  if (packBundles) {
    const QList<CoalescedOutboundFile> merged =
        coalesceOutbound(looseBytes, [&addLog](CoalesceLogLevel level, const QString& text) {
          addLog(syncLevelOf(level), text);
        });
    for (const CoalescedOutboundFile& m : merged) {
      OutboundSendItem item{m.name, m.bytes, std::nullopt, 0, m.timestamp, {}};
      // A merged file with sources 0 and 2 carries those two rows, so its delivery settles both.
      for (qsizetype source : m.sources) item.entries.append(looseEntries[source]);
      loose.append(item);
    }
  } else {
    for (qsizetype i = 0; i < looseEntries.size(); ++i)
      loose.append(OutboundSendItem{
          looseEntries[i].filename(), looseBytes[i].bytes, std::nullopt, 0, 0, {looseEntries[i]}});
  }
  loose += looseFiles;

  // Attach groups: the groups of the files first, then those of the packets; files before the
  // packet within a group.
  QStringList groups;
  // Both lists hold only rows with a group id, so the dereference is valid.
  for (const QList<OutboundSendItem>* list : {&groupFiles, &groupPackets})
    for (const OutboundSendItem& item : *list)
      if (!groups.contains(*item.groupId())) groups.append(*item.groupId());

  // Requests come first, then loose packets, loose files, and the groups. With group G1 of file f1
  // and packet p1, and group G2 of packet p2 alone, the tail is f1, p1, p2, even if G2 is the
  // older one.
  plan.items = requests + loose;
  for (const QString& g : groups) {
    for (const QList<OutboundSendItem>* list : {&groupFiles, &groupPackets})
      for (const OutboundSendItem& item : *list)
        if (*item.groupId() == g) plan.items.append(item);
  }
  return plan;
}

}  // namespace ftn_send_queue_detail
}  // namespace

std::optional<QString> OutboundSendItem::groupId() const {
  // The first row speaks for the item. Items of attach groups are built from one row each, and
  // merged ones only from rows without a group.
  if (entries.isEmpty()) return std::nullopt;
  return entries.first().groupId();
}

QList<qint64> OutboundSendItem::entryIds() const {
  QList<qint64> ids;
  for (const SpoolEntry& e : entries) ids.append(e.id());
  return ids;
}

// Gives positions, not one item, because names can repeat in a plan. They hold only while items is
// unchanged.
QList<qsizetype> FtnSendPlan::byName(const QString& name) const {
  QList<qsizetype> found;
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].name == name) found.append(i);
  return found;
}

FtnSendQueue::FtnSendQueue(SpoolRepository& spool, const Clock& clock)
    : _spool(spool), _clock(clock) {}

QCoro::Task<FtnSendPlan> FtnSendQueue::load(ServerConfig server, QString spoolDir,
                                            bool packBundles) {
  const QList<SpoolEntry> entries = co_await _spool.pendingSend(server.id());
  QList<qint64> dropped;
  FtnSendPlan plan = ftn_send_queue_detail::buildPlan(entries, spoolDir, packBundles, dropped);
  const QDateTime now = _clock.now();
  // Done after the plan is complete, so an exception while building it leaves these rows pending.
  for (qint64 id : dropped) co_await _spool.markTossed(id, now);
  co_return plan;
}

QCoro::Task<qint64> FtnSendQueue::markDelivered(OutboundSendItem item, QString spoolDir) {
  const QList<qint64> ids = item.entryIds();
  const QDateTime now = _clock.now();
  // The rows are settled before the files go. If deleting fails or the process stops in between, a
  // stray file is left but nothing is sent twice; the other way round, a delivered row would still
  // be pending and be logged as missing and not sent.
  co_await _spool.markTossedAll(ids, now);
  for (const SpoolEntry& e : item.entries) {
    const QString path = ftn_send_queue_detail::pathIn(spoolDir, e.filename());
    QFile file(path);
    // A file that is already gone is no error. A failed delete throws and leaves the later files
    // in place, with all rows already settled.
    if (file.exists() && !file.remove())
      throw SpoolFileError(QStringLiteral("cannot delete the delivered ") + path +
                           QStringLiteral(": ") + file.errorString());
  }
  co_return qint64(item.entries.size());
}

QCoro::Task<qint64> FtnSendQueue::markGroupAcked(OutboundSendItem item, QString spoolDir,
                                                 QSet<qint64>& acked) {
  // A group id implies at least one row, so entries.first() below is valid.
  const std::optional<QString> group = item.groupId();
  if (!group) throw StateError(QStringLiteral("markGroupAcked of an item without an attach group"));
  const QDateTime now = _clock.now();
  for (const SpoolEntry& e : item.entries) {
    // Entered before the await, so another acknowledgement that runs while this one is suspended
    // already sees it. The set belongs to the caller and must outlive the coroutine.
    acked.insert(e.id());
    co_await _spool.markAcked(e.id(), now);
  }
  const QList<SpoolEntry> pending = co_await _spool.pendingSend(item.entries.first().serverId());
  OutboundSendItem whole{item.name, {}, std::nullopt, 0, 0, {}};
  for (const SpoolEntry& e : pending) {
    if (e.groupId() != group) continue;
    // One row not in the set means the group is incomplete and no file is deleted. For a group of
    // f1, f2 and a packet, the first two acknowledgements return 0 and the third settles all three
    // rows and returns 3.
    if (!acked.contains(e.id())) co_return qint64(0);
    whole.entries.append(e);
  }
  co_return co_await markDelivered(whole, spoolDir);
}

QCoro::Task<qint64> FtnSendQueue::markDeliveredRows(ServerConfig server, QList<qint64> rows,
                                                    QString spoolDir) {
  const QSet<qint64> wanted(rows.begin(), rows.end());
  const QList<SpoolEntry> pending = co_await _spool.pendingSend(server.id());
  OutboundSendItem loose;
  const QDateTime now = _clock.now();
  for (const SpoolEntry& e : pending) {
    // Goes through the pending rows, so ids that are no longer pending are passed over.
    if (!wanted.contains(e.id())) continue;
    if (e.groupId()) {
      // A group row is only marked acknowledged here; its file stays on disk and it is not in the
      // returned count. Rows 1 and 2 loose and 3 in a group give 2.
      co_await _spool.markAcked(e.id(), now);
    } else {
      if (loose.entries.isEmpty()) loose.name = e.filename();
      // Loose rows are gathered into one item and settled with a single call after the loop.
      loose.entries.append(e);
    }
  }
  if (loose.entries.isEmpty()) co_return qint64(0);
  co_return co_await markDelivered(loose, spoolDir);
}

}  // namespace lw
