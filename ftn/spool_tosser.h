// Tosses a server's received spool files: classifies each waiting file, reads its packets and
// ZIP bundles, and reports every message as a sync event, lazily, one event per pull.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/sync_events.h"
#include "core/runtime/event_stream.h"
#include "ftn/spool_limits.h"

namespace lw {

class Clock;
class CharsetCodecRegistry;
class ZipArchiveReader;
class PktFile;

// What the tosser needs of the group and spool stores.
class SpoolTossStore {
 public:
  virtual ~SpoolTossStore() = default;
  virtual QCoro::Task<QList<Group>> serverGroups(qint64 serverId) = 0;
  // Inbound entries with status received and kind none, packet or bundle, oldest first.
  virtual QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) = 0;
  virtual QCoro::Task<> markTossed(qint64 entryId, QDateTime at) = 0;
  virtual QCoro::Task<> markQuarantined(qint64 entryId, QString diagnostics) = 0;
  virtual QCoro::Task<> markKind(qint64 entryId, SpoolFileKind kind) = 0;
};

class FtnSpoolTosser {
 public:
  // The largest spool file read into memory.
  static constexpr qint64 maxTossBytes = kSpoolFileMaxBytes;
  static constexpr qint64 bundleBudget = kSpoolBundleBudget;

  FtnSpoolTosser(SpoolTossStore& store, const Clock& clock);
  ~FtnSpoolTosser();

  // Lazy: the next file is read only when the listener takes the next event (and is not
  // paused); cancelling stops it. Format errors quarantine a file; other errors end the stream.
  EventStream<SyncEvent> tossPending(ServerConfig server, QString dir);

  // The same events pulled one at a time: none once everything is tossed.
  class Cursor {
   public:
    Cursor(FtnSpoolTosser& tosser, ServerConfig server, QString dir);
    ~Cursor();
    QCoro::Task<std::optional<SyncEvent>> next();

   private:
    struct State;
    std::unique_ptr<State> _s;
  };

 private:
  SpoolTossStore& _store;
  const Clock& _clock;
  std::shared_ptr<CharsetCodecRegistry> _registry;
};

}  // namespace lw
