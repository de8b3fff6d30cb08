// Peak memory of tossing the largest packet the spool accepts (134,217,728 bytes) through the
// spool tosser, which reads the packet message by message: once with 38-byte packed messages
// (3.5 million empty netmails) and once with 2 KiB echomail. The packet is written to a file in
// pieces, so nothing of it is in memory before the toss; the figure is the peak resident memory
// during the toss over the resident memory just before it, against the packet's size. Each size
// runs in a child process of its own, so one peak does not hide the other.
//
//   bench_pkt_stream_memory_bench            both sizes
//   bench_pkt_stream_memory_bench whole      both sizes, each also read the old way (the whole
//                                            packet's message list first) for reference
//   bench_pkt_stream_memory_bench 38|2048 [whole]   one size, in this process
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "core/charset/charset_registry.h"
#include "core/runtime/clock.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "ftn/spool_tosser.h"

namespace {
namespace pkt_stream_memory_bench {

constexpr qint64 kPacketBytes = 134217728;  // FtnSpoolTosser::maxTossBytes

void setWord(QByteArray& b, qsizetype offset, int value) {
  b[offset] = char(value & 0xFF);
  b[offset + 1] = char((value >> 8) & 0xFF);
}

QByteArray header() {
  QByteArray h(58, '\0');
  setWord(h, 0, 1042);
  setWord(h, 2, 1);
  setWord(h, 4, 2024);
  setWord(h, 6, 2);
  setWord(h, 8, 5);
  setWord(h, 18, 2);
  setWord(h, 20, 5020);
  setWord(h, 22, 5020);
  h[24] = char(0xFE);
  setWord(h, 34, 2);
  setWord(h, 36, 2);
  return h;
}

// A packed message of exactly `size` bytes (at least 38): empty names, subject and text for 38,
// else an echomail whose text is filled up to the size.
QByteArray message(qsizetype size) {
  QByteArray m(14, '\0');
  setWord(m, 0, 2);
  setWord(m, 2, 1042);
  setWord(m, 4, 1);
  setWord(m, 6, 5020);
  setWord(m, 8, 5020);
  QByteArray date("05 Mar 24  09:07:03");
  date.append('\0');
  m += date;
  if (size == 38) return m + QByteArray(4, '\0');
  m += QByteArray("All\0Ivan Petrov\0Re: a test of memory\0", 37);
  QByteArray text =
      "AREA:RU.TEST\r\x01MSGID: 2:5020/1042 65a1b2c3\r\x01"
      "CHRS: CP866 2\r";
  const QByteArray line = "Quoted text and the answer to it, a line of ordinary length.\r";
  const QByteArray footer = "--- bench\r * Origin: bench (2:5020/1042)\rSEEN-BY: 5020/1 1042\r";
  while (m.size() + text.size() + line.size() + footer.size() + 1 <= size) text += line;
  text += footer;
  text += QByteArray(size - m.size() - text.size() - 1, 'x');
  return m + text + '\0';
}

// Writes a packet of exactly kPacketBytes of `size`-byte messages (the last one padded) and
// returns the message count.
qint64 writePacket(const QString& path, qsizetype size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  const QByteArray one = message(size);
  f.write(header());
  const qint64 count = (kPacketBytes - 60) / size;
  QByteArray chunk;
  for (int i = 0; i < 4096; ++i) chunk += one;
  qint64 left = count - 1;
  while (left > 0) {
    const qint64 n = std::min<qint64>(left, 4096);
    f.write(chunk.constData(), n * size);
    left -= n;
  }
  // The last message takes the rest, so the packet is exactly the largest the spool accepts.
  const qint64 rest = kPacketBytes - 60 - (count - 1) * size;
  QByteArray last = one.chopped(1) + QByteArray(rest - size, 'x') + '\0';
  if (size == 38) last = one.left(37) + QByteArray(rest - size, 'x') + '\0';
  f.write(last);
  f.write(QByteArray(2, '\0'));
  f.close();
  if (f.size() != kPacketBytes) qFatal("packet is %lld bytes", static_cast<long long>(f.size()));
  return count;
}

// VmRSS or VmHWM of this process in KiB.
qint64 statusKiB(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ')[0].toLongLong();
  }
  return -1;
}

class OneEntryStore : public lw::SpoolTossStore {
 public:
  explicit OneEntryStore(QString name) : _name(std::move(name)) {}
  QCoro::Task<QList<lw::Group>> serverGroups(qint64) override { co_return QList<lw::Group>(); }
  QCoro::Task<QList<lw::SpoolEntry>> pendingToss(qint64) override {
    lw::SpoolEntry::Fields f;
    f.id = 1;
    f.serverId = 1;
    f.filename = _name;
    co_return QList<lw::SpoolEntry>{lw::SpoolEntry(f)};
  }
  QCoro::Task<> markTossed(qint64, QDateTime) override { co_return; }
  QCoro::Task<> markQuarantined(qint64, QString) override { co_return; }
  QCoro::Task<> markKind(qint64, lw::SpoolFileKind) override { co_return; }

 private:
  QString _name;
};

// The reference: the whole packet read into its list of packed messages first, then mapped.
int runWhole(qsizetype size) {
  QTemporaryDir dir;
  const qint64 written = writePacket(dir.filePath(QStringLiteral("big.pkt")), size);
  const qint64 before = statusKiB("VmRSS:");
  QFile f(dir.filePath(QStringLiteral("big.pkt")));
  if (!f.open(QIODevice::ReadOnly)) return 1;
  const lw::PktFile pkt = lw::readPkt(f.readAll());
  const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  const lw::AreaCharsetFor charsetFor = lw::areaCharsetFallback({}, QStringLiteral("CP866"));
  qint64 mapped = 0;
  for (const lw::PackedMessage& m : pkt.messages()) {
    const lw::IncomingMessage in =
        lw::mapPackedMessage(m, QDateTime::currentDateTime(), registry, QStringLiteral("CP866"),
                             charsetFor, pkt.header(), 1);
    mapped += in.rawBytes() ? 1 : 0;
  }
  const double grownMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
  const double packetMiB = double(kPacketBytes) / (1024.0 * 1024.0);
  std::printf(
      "reference, whole packet read first, %lld-byte messages: %lld of %lld messages; peak memory "
      "%.0f MiB over the %.0f MiB before for a %.0f MiB packet: %.2fx the packet\n",
      static_cast<long long>(size), static_cast<long long>(mapped), static_cast<long long>(written),
      grownMiB, double(before) / 1024.0, packetMiB, grownMiB / packetMiB);
  return 0;
}

int runOne(qsizetype size) {
  QTemporaryDir dir;
  const qint64 written = writePacket(dir.filePath(QStringLiteral("big.pkt")), size);
  const qint64 before = statusKiB("VmRSS:");
  const qint64 peakBefore = statusKiB("VmHWM:");

  OneEntryStore store(QStringLiteral("big.pkt"));
  lw::FtnSpoolTosser tosser(store, lw::SystemClock::instance());
  lw::ServerConfig::Fields sf;
  sf.id = 1;
  sf.defaultCharset = QStringLiteral("CP866");
  qint64 messages = 0;
  bool done = false, failed = false, finished = false;
  QEventLoop loop;
  QElapsedTimer timer;
  timer.start();
  lw::Subscription<lw::SyncEvent> sub =
      tosser.tossPending(lw::ServerConfig(sf), dir.path())
          .listen(
              [&](const lw::SyncEvent& e) {
                if (const auto* m = std::get_if<lw::SyncMessageReceived>(&e)) {
                  messages += m->message.rawBytes() ? 1 : 0;
                } else if (const auto* log = std::get_if<lw::SyncLog>(&e)) {
                  if (log->level != lw::SyncLogLevel::debug)
                    std::printf("%s\n", qPrintable(log->text));
                } else if (std::holds_alternative<lw::SyncSpoolFileDone>(e)) {
                  done = true;
                }
              },
              [&](std::exception_ptr) {
                failed = true;
                loop.quit();
              },
              [&] {
                finished = true;
                loop.quit();
              });
  if (!finished && !failed) loop.exec();
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  const qint64 peak = statusKiB("VmHWM:");
  const double packetMiB = double(kPacketBytes) / (1024.0 * 1024.0);
  // Writing the packet peaked below the toss (8 MiB pieces); should it not, the figure only grows.
  const double grownMiB = double(std::max(peak, peakBefore) - before) / 1024.0;
  std::printf(
      "pkt stream toss, %lld-byte messages: %lld of %lld messages in %.1f s (%.0f messages/s)%s; "
      "peak memory %.0f MiB over the %.0f MiB before the toss for a %.0f MiB packet: %.2fx the "
      "packet (bound 1.5x)\n",
      static_cast<long long>(size), static_cast<long long>(messages),
      static_cast<long long>(written), seconds, double(messages) / seconds,
      failed ? " FAILED" : (done ? "" : " NOT DONE"), grownMiB, double(before) / 1024.0, packetMiB,
      grownMiB / packetMiB);
  return failed || !done || messages != written || grownMiB / packetMiB > 1.5 ? 1 : 0;
}

}  // namespace pkt_stream_memory_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace pkt_stream_memory_bench;
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() == 2 && args[1] == u"whole") return runWhole(args[0].toLongLong());
  if (args.size() == 1 && args[0] != u"whole") return runOne(args[0].toLongLong());
  const bool reference = args == QStringList{QStringLiteral("whole")};
  int status = 0;
  for (const char* size : {"38", "2048"}) {
    QStringList modes{QString::fromLatin1(size)};
    for (const QStringList& childArgs :
         reference ? QList<QStringList>{modes, modes + QStringList{QStringLiteral("whole")}}
                   : QList<QStringList>{modes}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(QCoreApplication::applicationFilePath(), childArgs);
      child.waitForFinished(-1);
      status |= child.exitCode();
    }
  }
  return status;
}
