// Reading and mapping one 128 MiB packet of CP866 echomail of about 2 KB each: the packet read
// into its packed messages, then every message mapped to an incoming message (and dropped, as a
// toss stores them one by one). Prints messages per second for both steps and the peak resident
// memory against the packet's size. The best of a few runs counts, since the machine is shared.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

#include "core/charset/charset_registry.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "ftn/pkt_writer.h"

namespace {
namespace pkt_reader_bench {

// An upper limit, not an exact size: the packet stops at the last whole message that still fits.
constexpr qsizetype kPacketBytes = 128 * 1024 * 1024;
constexpr int kRuns = 3;

// The size test counts UTF-16 units and the lines go in as pairs of 46 and 49, so the body ends at
// 22 pairs, 2,090 units. CP866 takes one byte per character, which makes that about the size in
// the packet too.
lw::OutgoingMessage post() {
  lw::OutgoingMessage::Fields f;
  f.from = lw::FtnAddress(2, 5020, 1042);
  f.to = lw::FtnAddress(2, 5020, 1);
  f.fromName = QString::fromUtf16(u"Иван Петров");
  f.toName = QStringLiteral("All");
  f.subject = QString::fromUtf16(u"Re: Проверка связи");
  QString body;
  while (body.size() < 2000) {
    body += QString::fromUtf16(u"> Цитата из предыдущего письма, строка текста\n");
    body += QString::fromUtf16(u"Ответ на неё, тоже строка текста средней длины.\n\n");
  }
  f.body = body;
  f.writtenAt = lw::NaiveDateTime(2024, 3, 5, 9, 7, 3);
  f.msgId = lw::FtnMsgId(QStringLiteral("2:5020/1042"), QStringLiteral("65a1b2c3"));
  f.area = QStringLiteral("RU.TEST");
  f.charset = QStringLiteral("CP866");
  f.seenBy = {lw::FtnAddress(2, 5020, 1), lw::FtnAddress(2, 5020, 1042),
              lw::FtnAddress(2, 5030, 5)};
  f.path = {lw::FtnAddress(2, 5020, 1042)};
  f.pid = f.tearline = QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)");
  return lw::OutgoingMessage(f);
}

// Linux reports ru_maxrss in KiB. It is a high-water mark that never falls, so a later call
// includes every earlier peak.
double peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

}  // namespace pkt_reader_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace pkt_reader_bench;
  const lw::OutgoingMessage m = post();
  const QByteArray one = lw::writePacket(m.from(), {m}, QStringLiteral("PW"), m.to());
  // Cuts the bare packed message out of a one-message packet: 58 bytes of packet header before it
  // and 2 zero bytes after it, 60 in all.
  const QByteArray message = one.mid(58, one.size() - 60);
  QByteArray packet;
  // Reserved in full so that appending never reallocates; a copy of the growing buffer would raise
  // the peak before the baseline is taken.
  packet.reserve(kPacketBytes + message.size() + 64);
  packet += one.left(58);
  while (packet.size() + message.size() + 2 <= kPacketBytes) packet += message;
  // The closing zero word. The loop above left 2 bytes for it, so the total stays within
  // kPacketBytes.
  packet += QByteArray(2, '\0');
  // Taken with the packet already built, so the baseline contains the packet's own bytes.
  const double baseline = peakMiB();

  const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  const lw::AreaCharsetFor charsetFor = lw::areaCharsetFallback({}, QStringLiteral("CP866"));
  const QDateTime arrived = QDateTime::currentDateTimeUtc();
  double bestRead = 1e18, bestMap = 1e18;
  qsizetype count = 0;
  qint64 checksum = 0;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer t;
    t.start();
    const lw::PktFile file = lw::readPkt(packet);
    // Each step keeps its own minimum, so the two best times may come from different runs.
    bestRead = std::min(bestRead, double(t.nsecsElapsed()) / 1e9);
    count = file.messages().size();
    if (!file.warnings().isEmpty()) std::printf("warning: %s\n", qPrintable(file.warnings()[0]));
    t.restart();
    for (const lw::PackedMessage& pm : file.messages()) {
      const lw::IncomingMessage in = lw::mapPackedMessage(
          pm, arrived, registry, QStringLiteral("CP866"), charsetFor, file.header(), 1);
      // Uses the mapped text so that the work has a visible result. The sum runs on over all kRuns
      // passes, so it changes with kRuns.
      checksum += in.body().text().size();
    }
    bestMap = std::min(bestMap, double(t.nsecsElapsed()) / 1e9);
  }
  const double fileMiB = double(packet.size()) / (1024.0 * 1024.0);
  std::printf("pkt read: %lld messages of %lld bytes in %.3f s: %.0f messages/s (%.0f MiB/s)\n",
              static_cast<long long>(count), static_cast<long long>(message.size()), bestRead,
              double(count) / bestRead, fileMiB / bestRead);
  std::printf("pkt map: %.3f s: %.0f messages/s (checksum %lld)\n", bestMap,
              double(count) / bestMap, static_cast<long long>(checksum));
  // The ratio divides the whole process's peak, packet buffer included, by the packet's size; it
  // is not the growth over the baseline.
  std::printf("pkt peak memory: %.0f MiB for a %.0f MiB packet (%.2fx; %.0f MiB before reading)\n",
              peakMiB(), fileMiB, peakMiB() / fileMiB, baseline);
  return 0;
}
