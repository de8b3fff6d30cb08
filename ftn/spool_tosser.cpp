#include "ftn/spool_tosser.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "core/runtime/async.h"
#include "core/charset/charset_registry.h"
#include "core/runtime/clock.h"
#include "core/runtime/safe_join.h"
#include "ftn/inbound_classify.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace spool_tosser_detail {

SyncEvent logLine(SyncLogLevel level, QString text) {
  return SyncLog{level, std::move(text)};
}

// Resumes on a later turn of the event loop, so a listener holds its subscription before the
// first event arrives.
QCoro::Task<> nextLoopTurn() {
  Completer<void> turn;
  QCoro::Task<> waited = turn.task();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
  co_await waited;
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
  std::optional<PktFile> pkt;
  qsizetype pktMessage = 0;
  std::optional<ZipArchiveReader> bundle;
  int memberIndex = 0;
  QStringList failures;

  // Queues a packet's warnings and product code and makes it the current packet.
  void startPacket(const QString& label, PktFile file) {
    using namespace spool_tosser_detail;
    for (const auto& w : file.warnings())
      queue.push_back(logLine(SyncLogLevel::debug, label + QStringLiteral(": ") + w));
    if (file.header().productCode() != 0)
      queue.push_back(SyncUplinkProductSeen{file.header().productCode()});
    pkt.emplace(std::move(file));
    pktMessage = 0;
  }

  // The next message of the current packet not yet stored, or none at its end.
  std::optional<SyncEvent> nextMessage() {
    const auto& messages = pkt->messages();
    while (pktMessage < messages.size()) {
      const PackedMessage& packed = messages[pktMessage++];
      const qint64 index = nextIndex++;
      if (index < skip) continue;
      IncomingMessage message =
          mapPackedMessage(packed, tosser._clock.now(), *tosser._registry, server.defaultCharset(),
                           charsetFor, pkt->header(), server.id());
      return SyncMessageReceived{std::move(message), HeldCopy::ignore, entry->id(), index};
    }
    return std::nullopt;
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
    try {
      member = bundle->next();
    } catch (const ZipFormatError& e) {
      zipError = zipErrorText(e);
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
      failures.append(QStringLiteral("archive unreadable past member %1: %2").arg(i).arg(text));
      finishBundle();
      co_return;
    }
    if (!member) {
      finishBundle();
      co_return;
    }
    const QString label = entry->filename() + u':' + member->name;
    try {
      startPacket(label, readPkt(member->bytes));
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
          e.id(),
          QStringLiteral("too large to toss: %1 bytes (limit %2)").arg(length).arg(maxTossBytes));
      co_await marked;
      queue.push_back(logLine(
          SyncLogLevel::warning,
          QStringLiteral("quarantined %1: %2 bytes exceeds the toss limit").arg(name).arg(length)));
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
      queue.push_back(SyncFileReceived{shown, bytes.size()});
      queue.push_back(
          logLine(SyncLogLevel::info,
                  QStringLiteral("received file %1 (%2 bytes)").arg(shown).arg(bytes.size())));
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
    if (!e.kind()) {
      QCoro::Task<> marked =
          store.markKind(e.id(), isPacket ? SpoolFileKind::packet : SpoolFileKind::bundle);
      co_await marked;
    }
    skip = e.tossProgress();
    nextIndex = 0;
    failures.clear();
    memberIndex = 0;
    if (skip > 0)
      queue.push_back(
          logLine(SyncLogLevel::info,
                  QStringLiteral("resuming toss of %1 past %2 already-persisted message(s)")
                      .arg(name)
                      .arg(skip)));
    entry.emplace(e);
    if (isPacket) {
      std::optional<QString> pktError;
      try {
        startPacket(name, readPkt(bytes));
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
      if (auto message = s.nextMessage()) co_return std::optional<SyncEvent>(std::move(*message));
      s.pkt.reset();
      if (!s.bundle) {
        s.queue.push_back(SyncSpoolFileDone{s.entry->id()});
        s.entry.reset();
      }
      continue;
    }
    if (s.bundle) {
      QCoro::Task<> member = s.nextMember();
      co_await member;
      continue;
    }
    if (s.entryIndex >= s.entries.size()) co_return std::optional<SyncEvent>();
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
  return EventStream<SyncEvent>([this, server, dir](StreamSink<SyncEvent> sink) {
    auto cursor = std::make_shared<Cursor>(*this, server, dir);
    auto resumed = std::make_shared<std::optional<Completer<void>>>();
    sink.onResume([resumed]() {
      if (*resumed) (*resumed)->complete();
    });
    sink.onCancel([resumed]() {
      if (*resumed) (*resumed)->complete();
    });
    auto pump = [](std::shared_ptr<Cursor> cursor, StreamSink<SyncEvent> sink,
                   std::shared_ptr<std::optional<Completer<void>>> resumed) -> QCoro::Task<> {
      try {
        QCoro::Task<> firstTurn = spool_tosser_detail::nextLoopTurn();
        co_await firstTurn;
        for (;;) {
          while (sink.isPaused() && !sink.isCancelled()) {
            resumed->emplace();
            QCoro::Task<> wait = (*resumed)->task();
            co_await wait;
          }
          if (sink.isCancelled()) co_return;
          QCoro::Task<std::optional<SyncEvent>> pulled = cursor->next();
          std::optional<SyncEvent> event = co_await pulled;
          if (sink.isCancelled()) co_return;
          if (!event) {
            sink.close();
            co_return;
          }
          sink.add(std::move(*event));
        }
      } catch (...) {
        if (!sink.isCancelled()) sink.addError(std::current_exception());
      }
    };
    detach(pump(cursor, sink, resumed), QStringLiteral("spool tosser"));
  });
}

}  // namespace lw
