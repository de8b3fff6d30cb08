#include "ftn/spool_tosser.h"

#include <QFile>
#include <QFileInfo>

#include "core/charset/charset_registry.h"
#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/safe_join.h"
#include "core/runtime/stream_helpers.h"
#include "ftn/inbound_classify.h"
#include "ftn/message_mapper.h"
#include "ftn/packet_read_ahead.h"
#include "ftn/pkt_reader.h"
#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace spool_tosser_detail {

SyncEvent logLine(SyncLogLevel level, QString text) {
  return SyncLog{level, std::move(text)};
}

QString pktErrorText(const PktFormatError& e) {
  return QString::fromUtf8(e.what());
}
QString zipErrorText(const ZipFormatError& e) {
  return QStringLiteral("ZipFormatException: ") + e.message();
}

}  // namespace spool_tosser_detail
}  // namespace

struct FtnSpoolTosser::Cursor::State {
  FtnSpoolTosser& tosser;
  ServerConfig server;
  QString dir;
  bool started = false;
  QList<SpoolEntry> entries;
  qsizetype entryIndex = 0;
  AreaCharsetFor charsetFor;
  std::deque<SyncEvent> queue;

  // The entry being tossed.
  std::optional<SpoolEntry> entry;
  qint64 skip = 0;
  qint64 nextIndex = 0;
  // The current packet, read and mapped ahead on a thread of its own.
  std::unique_ptr<PacketReadAhead> pkt;
  QString pktLabel;
  std::optional<QString> pktMember;  // the bundle member the packet came from
  std::optional<ZipArchiveReader> bundle;
  int memberIndex = 0;
  QStringList failures;
  // Kind marks still on their way to the store, oldest first. A kind only names what a file is
  // (an entry without one is classified again), so reading the file's messages need not wait
  // behind the writes queued ahead of its mark. The store applies calls in the order they are
  // made; a mark's failure surfaces at a later file start or at the end.
  std::deque<QCoro::Task<>> kindMarks;

  // Takes in the kind marks done so far, or all of them, rethrowing the first failure.
  QCoro::Task<> settleKindMarks(bool all) {
    while (!kindMarks.empty() && (all || kindMarks.front().isReady())) {
      QCoro::Task<> mark = std::move(kindMarks.front());
      kindMarks.pop_front();
      co_await mark;
    }
  }

  // Queues the packet's warnings, as debug lines.
  void logPacketWarnings(const QStringList& warnings) {
    using namespace spool_tosser_detail;
    for (const QString& warning : warnings)
      queue.push_back(logLine(SyncLogLevel::debug, pktLabel + QStringLiteral(": ") + warning));
  }

  // Queues a packet's header warnings and product code and makes it the current packet, read
  // message by message from here on: its messages are read and mapped ahead on a thread of their
  // own, and taken here in packet order. Each arrives at the time it is mapped.
  void startPacket(const QString& label, PktReader reader,
                   std::optional<QString> member = std::nullopt) {
    pktLabel = label;
    pktMember = std::move(member);
    logPacketWarnings(reader.warnings());
    const PktHeader header = reader.header();
    if (header.productCode() != 0) queue.push_back(SyncUplinkProductSeen{header.productCode()});
    PacketReadAhead::Map map = [&clock = tosser._clock, registry = tosser._registry,
                                serverDefault = server.defaultCharset(), charsetFor = charsetFor,
                                header, serverId = server.id()](const PackedMessage& packed) {
      // The instant in UTC: a local date-time costs a time zone look-up (a file check under a
      // process-wide lock) to make and another each time it is read as an instant.
      return mapPackedMessage(packed, clock.nowUtc(), *registry, serverDefault, charsetFor, header,
                              serverId);
    };
    pkt = std::make_unique<PacketReadAhead>(std::move(reader), nextIndex, skip, std::move(map));
  }

  // Takes the current packet's next message not yet stored and queues it after the warnings met
  // on the way; false once the packet is read to its end.
  bool nextMessage() {
    for (;;) {
      PacketReadAhead::Item item = pkt->next();
      logPacketWarnings(item.warnings);
      if (item.end) {
        nextIndex = item.index;
        return false;
      }
      if (!item.message) continue;  // the warnings met before a failure, which next() throws
      queue.push_back(
          SyncMessageReceived{std::move(*item.message), HeldCopy::ignore, entry->id(), item.index});
      return true;
    }
  }

  // After the last message of the current packet: a packet that stopped short of its terminator
  // is damaged. Alone it is quarantined now (its readable messages were queued before); inside a
  // bundle it becomes one of the bundle's failures. An intact packet alone is done.
  void finishPacket() {
    using namespace spool_tosser_detail;
    std::optional<QString> damage;
    if (const auto& stop = pkt->stop()) {
      damage = QStringLiteral("damaged packet: ") + QString::number(pkt->messagesRead()) +
               QStringLiteral(" message(s) read, reading stopped at offset ") +
               QString::number(stop->offset) + QStringLiteral(": ") + stop->cause;
    }
    const QString label = pktLabel;
    pkt.reset();
    if (bundle) {
      if (damage) {
        failures.append(pktMember.value_or(label) + QStringLiteral(": ") + *damage);
        queue.push_back(logLine(SyncLogLevel::warning, label + QStringLiteral(": ") + *damage));
      }
      return;
    }
    if (damage) {
      queue.push_back(SyncSpoolFileQuarantined{entry->id(), *damage});
      queue.push_back(logLine(SyncLogLevel::warning, QStringLiteral("quarantined ") + label +
                                                         QStringLiteral(": ") + *damage));
    } else {
      queue.push_back(SyncSpoolFileDone{entry->id()});
    }
    entry.reset();
  }

  void finishBundle() {
    using namespace spool_tosser_detail;
    bundle.reset();
    if (failures.isEmpty()) {
      queue.push_back(SyncSpoolFileDone{entry->id()});
    } else {
      const QString reason = QStringLiteral("bundle member(s) failed to parse: ") +
                             failures.join(QStringLiteral("; "));
      queue.push_back(SyncSpoolFileQuarantined{entry->id(), reason});
      queue.push_back(logLine(SyncLogLevel::warning,
                              QStringLiteral("quarantined %1: %2").arg(entry->filename(), reason)));
    }
    entry.reset();
  }

  QCoro::Task<> quarantineZip(QString text) {
    using namespace spool_tosser_detail;
    QCoro::Task<> marked = tosser._store.markQuarantined(
        entry->id(), QStringLiteral("unreadable zip bundle: ") + text);
    co_await marked;
    queue.push_back(logLine(
        SyncLogLevel::error,
        QStringLiteral("unreadable zip bundle %1: %2 — quarantined").arg(entry->filename(), text)));
    bundle.reset();
    entry.reset();
  }

  // Reads the next bundle member into the current packet, or finishes the bundle.
  QCoro::Task<> nextMember() {
    using namespace spool_tosser_detail;
    const int i = memberIndex++;
    std::optional<ZipMember> member;
    std::optional<QString> zipError;
    std::optional<QString> failedMember;
    try {
      member = bundle->next();
    } catch (const ZipFormatError& e) {
      zipError = zipErrorText(e);
      failedMember = e.member();
    }
    if (zipError && failedMember) {
      // A fault of one member's data: the members after it are still read through the central
      // directory, and the bundle is quarantined at its end naming this one.
      failures.append(*failedMember + QStringLiteral(": ") + *zipError);
      queue.push_back(logLine(SyncLogLevel::error, QStringLiteral("unreadable zip member ") +
                                                       entry->filename() + u':' + *failedMember +
                                                       QStringLiteral(": ") + *zipError));
      co_return;
    }
    if (zipError) {
      if (i == 0) {
        QCoro::Task<> q = quarantineZip(*zipError);
        co_await q;
        co_return;
      }
      const QString text = *zipError;
      queue.push_back(
          logLine(SyncLogLevel::error,
                  QStringLiteral("unreadable zip bundle %1: %2").arg(entry->filename(), text)));
      failures.append(
          QStringLiteral("archive unreadable past member %1: %2").arg(QString::number(i), text));
      finishBundle();
      co_return;
    }
    if (!member) {
      finishBundle();
      co_return;
    }
    const QString label = entry->filename() + u':' + member->name;
    try {
      startPacket(label, PktReader(std::move(member->bytes)), member->name);
    } catch (const PktFormatError& e) {
      failures.append(member->name + QStringLiteral(": ") + pktErrorText(e));
      queue.push_back(
          logLine(SyncLogLevel::error,
                  QStringLiteral("unparseable packet %1: %2").arg(label, pktErrorText(e))));
    }
  }

  QCoro::Task<> tossEntry(SpoolEntry e) {
    using namespace spool_tosser_detail;
    auto& store = tosser._store;
    QCoro::Task<> settled = settleKindMarks(false);
    co_await settled;
    const QString& name = e.filename();
    const QString path = safeJoin(dir, name);
    const QFileInfo info(path);
    if (!info.exists()) {
      QCoro::Task<> marked = store.markTossed(e.id(), tosser._clock.now());
      co_await marked;
      queue.push_back(logLine(SyncLogLevel::warning,
                              QStringLiteral("spool file %1 missing on disk — skipped").arg(name)));
      co_return;
    }
    const qint64 length = info.size();
    if (length > maxTossBytes) {
      QCoro::Task<> marked = store.markQuarantined(
          e.id(), QStringLiteral("too large to toss: %1 bytes (limit %2)")
                      .arg(QString::number(length), QString::number(maxTossBytes)));
      co_await marked;
      queue.push_back(logLine(SyncLogLevel::warning,
                              QStringLiteral("quarantined %1: %2 bytes exceeds the toss limit")
                                  .arg(name, QString::number(length))));
      co_return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      throw StateError(
          QStringLiteral("Cannot read spool file %1: %2").arg(name, file.errorString()));
    QByteArray bytes = file.readAll();
    file.close();
    const auto verdict = classifyInboundFile(name, bytes);
    if (verdict.kind == InboundFileKind::tic || verdict.kind == InboundFileKind::file) {
      const auto kind =
          verdict.kind == InboundFileKind::tic ? SpoolFileKind::tic : SpoolFileKind::file;
      QCoro::Task<> marked = store.markKind(e.id(), kind);
      co_await marked;
      const QString shown = e.wireName().value_or(name);
      // The sync log tells the file once, from this event.
      queue.push_back(SyncFileReceived{shown, bytes.size()});
      co_return;
    }
    if (!verdict.tossable()) {
      QCoro::Task<> marked = store.markQuarantined(e.id(), verdict.reason);
      co_await marked;
      queue.push_back(logLine(SyncLogLevel::warning,
                              QStringLiteral("quarantined %1: %2").arg(name, verdict.reason)));
      co_return;
    }
    const bool isPacket = verdict.kind == InboundFileKind::packet;
    if (!e.kind())
      kindMarks.push_back(
          store.markKind(e.id(), isPacket ? SpoolFileKind::packet : SpoolFileKind::bundle));
    skip = e.tossProgress();
    nextIndex = 0;
    failures.clear();
    memberIndex = 0;
    if (skip > 0)
      queue.push_back(
          logLine(SyncLogLevel::info,
                  QStringLiteral("resuming toss of %1 past %2 already-persisted message(s)")
                      .arg(name, QString::number(skip))));
    entry.emplace(e);
    if (isPacket) {
      std::optional<QString> pktError;
      try {
        startPacket(name, PktReader(std::move(bytes)));
      } catch (const PktFormatError& err) {
        pktError = pktErrorText(err);
      }
      if (pktError) {
        const QString text = *pktError;
        QCoro::Task<> marked =
            store.markQuarantined(e.id(), QStringLiteral("unparseable packet: ") + text);
        co_await marked;
        queue.push_back(
            logLine(SyncLogLevel::error,
                    QStringLiteral("unparseable packet %1: %2 — quarantined").arg(name, text)));
        entry.reset();
      }
      co_return;
    }
    std::optional<QString> zipFailure;
    try {
      ZipReaderOptions options;
      options.maxMemberBytes = maxTossBytes;
      bundle.emplace(std::move(bytes), bundleBudget, options);
    } catch (const ZipFormatError& err) {
      zipFailure = zipErrorText(err);
    }
    if (zipFailure) {
      QCoro::Task<> q = quarantineZip(*zipFailure);
      co_await q;
    }
  }
};

FtnSpoolTosser::Cursor::Cursor(FtnSpoolTosser& tosser, ServerConfig server, QString dir)
    : _s(std::make_unique<State>(State{tosser, std::move(server), std::move(dir)})) {}
FtnSpoolTosser::Cursor::~Cursor() = default;

QCoro::Task<std::optional<SyncEvent>> FtnSpoolTosser::Cursor::next() {
  State& s = *_s;
  if (!s.started) {
    s.started = true;
    QCoro::Task<QList<Group>> groupsTask = s.tosser._store.serverGroups(s.server.id());
    const QList<Group> groups = co_await groupsTask;
    s.charsetFor = areaCharsetFallback(groups, s.server.defaultCharset());
    QCoro::Task<QList<SpoolEntry>> pendingTask = s.tosser._store.pendingToss(s.server.id());
    s.entries = co_await pendingTask;
  }
  for (;;) {
    if (!s.queue.empty()) {
      SyncEvent event = std::move(s.queue.front());
      s.queue.pop_front();
      co_return std::optional<SyncEvent>(std::move(event));
    }
    if (s.pkt) {
      if (!s.nextMessage()) s.finishPacket();
      continue;
    }
    if (s.bundle) {
      QCoro::Task<> member = s.nextMember();
      co_await member;
      continue;
    }
    if (s.entryIndex >= s.entries.size()) {
      QCoro::Task<> settled = s.settleKindMarks(true);
      co_await settled;
      co_return std::optional<SyncEvent>();
    }
    QCoro::Task<> tossed = s.tossEntry(s.entries[s.entryIndex++]);
    co_await tossed;
  }
}

FtnSpoolTosser::FtnSpoolTosser(SpoolTossStore& store, const Clock& clock)
    : _store(store),
      _clock(clock),
      _registry(std::make_shared<CharsetCodecRegistry>(CharsetCodecRegistry::standard())) {}
FtnSpoolTosser::~FtnSpoolTosser() = default;

EventStream<SyncEvent> FtnSpoolTosser::tossPending(ServerConfig server, QString dir) {
  // One cursor per subscription, one event per pull.
  return EventStream<SyncEvent>([this, server, dir](StreamSink<SyncEvent> sink) {
    auto cursor = std::make_shared<Cursor>(*this, server, dir);
    pullInto<SyncEvent>(
        sink, [cursor]() { return cursor->next(); }, QStringLiteral("spool tosser"));
  });
}

}  // namespace lw
