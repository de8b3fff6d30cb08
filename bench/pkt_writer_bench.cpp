// Writing packets: 20,000 one-message packets of a CP866 echomail of about 2 KB, then of the same
// post with one character no code page carries (so that it falls back to UTF-8), each rendered
// for the wire and laid out in bytes.
// Prints one line per figure; the best of a few runs counts, since the machine is shared.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "ftn/pkt_writer.h"

namespace {
namespace pkt_writer_bench {

constexpr int kPackets = 20000;
constexpr int kRuns = 3;

lw::OutgoingMessage post(bool lossy) {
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
  if (lossy) body += QString::fromUtf16(u"\U0001F600\n");
  f.body = body;
  f.writtenAt = lw::NaiveDateTime(2024, 3, 5, 9, 7, 3);
  f.msgId = lw::FtnMsgId(QStringLiteral("2:5020/1042"), QStringLiteral("65a1b2c3"));
  f.area = QStringLiteral("RU.TEST");
  f.charset = QStringLiteral("CP866");
  f.utf8Fallback = true;
  f.tzOffset = std::chrono::seconds(10800);
  f.seenBy = {lw::FtnAddress(2, 5020, 1), lw::FtnAddress(2, 5020, 1042)};
  f.path = {lw::FtnAddress(2, 5020, 1042)};
  f.pid = f.tearline = QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)");
  return lw::OutgoingMessage(f);
}

}  // namespace pkt_writer_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace pkt_writer_bench;
  for (const bool lossy : {false, true}) {
    const lw::OutgoingMessage m = post(lossy);
    double best = 1e18;
    qint64 bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
      QElapsedTimer t;
      t.start();
      bytes = 0;
      for (int i = 0; i < kPackets; ++i) {
        bytes += lw::writePacket(m.from(), {m}, QStringLiteral("PW"), m.to()).size();
      }
      best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    std::printf("pkt_writer %s: %d packets (%.1f MiB) in %.3f s: %.1f us per packet, %.1f MiB/s\n",
                lossy ? "lossy echomail, UTF-8 fallback" : "CP866 echomail", kPackets,
                double(bytes) / (1 << 20), best, best * 1e6 / kPackets,
                double(bytes) / (1 << 20) / best);
  }
  return 0;
}
