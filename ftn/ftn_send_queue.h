// What one FTN exchange offers to the uplink, and the accounting of what the uplink took.
//
// Before the session, load() turns the server's pending outbound spool entries into a send plan:
// file requests (joined per wire name), loose packets and bundles (merged by the coalescer when
// bundling is on), then the attach groups (a netmail packet with its attached files, offered whole
// or not at all). During the session every acknowledged file is reported back: markDelivered()
// marks its entries tossed and deletes their files; markGroupAcked() counts a member of an attach
// group and delivers the group once every member was acknowledged.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_events.h"

namespace lw {

class Clock;

// One file to offer: in memory (`bytes`) or on disk (`path` with `size`), and the spool entries it
// stands for.
struct OutboundSendItem {
  QString name;  // the wire name
  QByteArray bytes;
  std::optional<QString> path;
  qint64 size = 0;       // of a file on disk
  qint64 timestamp = 0;  // Unix seconds
  QList<SpoolEntry> entries;

  qint64 length() const { return path ? size : bytes.size(); }
  // The attach group of the first entry; none without entries.
  std::optional<QString> groupId() const;
  QList<qint64> entryIds() const;
};

struct FtnSendPlan {
  QList<OutboundSendItem> items;  // in the order they are offered
  QList<SyncLog> log;

  // The positions in `items` of every item offered under that wire name, in plan order: two
  // attach groups may each carry a file of one name, so a name alone never picks an item.
  QList<qsizetype> byName(const QString& name) const;
};

class FtnSendQueue {
 public:
  FtnSendQueue(SpoolRepository& spool, const Clock& clock);

  // `spoolDir` is "<spool root>/server_<id>". Missing files drop their entries (marked tossed)
  // with an error line; an unreadable file stays queued with a warning line. Database errors and
  // failures to check a file propagate.
  QCoro::Task<FtnSendPlan> load(ServerConfig server, QString spoolDir, bool packBundles);
  // Marks every entry of the item delivered (one transaction), then deletes their files; the
  // number of entries.
  QCoro::Task<qint64> markDelivered(OutboundSendItem item, QString spoolDir);
  // Records one acknowledged member of an attach group in `acked` and on its rows (acked_at);
  // delivers the whole group once every pending member is in `acked`. The number delivered, 0
  // while the group is open.
  QCoro::Task<qint64> markGroupAcked(OutboundSendItem item, QString spoolDir, QSet<qint64>& acked);
  // Settles the rows of an earlier ND status: pending loose rows are delivered together, grouped
  // rows only get acked_at. The number delivered.
  QCoro::Task<qint64> markDeliveredRows(ServerConfig server, QList<qint64> rows, QString spoolDir);

 private:
  SpoolRepository& _spool;
  const Clock& _clock;
};

}  // namespace lw
