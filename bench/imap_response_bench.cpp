// Reading IMAP responses: a whole folder's flags (1,400,000 "* n FETCH (UID n FLAGS (…))" lines,
// about 62 MiB, just below the response bound) and a run of 50 messages of 1 MiB literals, both fed
// to the framer in 64 KiB reads and tokenized response by response. Prints responses and
// megabytes per second and the peak resident memory. The best of a few runs counts.
#include <QByteArray>
#include <cstdio>
#include <sys/resource.h>

#include "bench/bench_support.h"
#include "imap/response.h"

namespace {
namespace imap_response_bench {

constexpr int kRuns = 3;
constexpr qsizetype kRead = 64 * 1024;

QByteArray flagsResponse(int count) {
  QByteArray wire;
  wire.reserve(qsizetype(count) * 44);
  for (int i = 1; i <= count; ++i) {
    wire += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i + 1000) +
            (i % 3 ? " FLAGS (\\Seen))\r\n" : " FLAGS (\\Seen \\Flagged))\r\n");
  }
  return wire + "A9 OK Fetch completed.\r\n";
}

QByteArray messagesResponse(int count, qsizetype size) {
  QByteArray wire;
  const QByteArray header = "Subject: a test\r\nMessage-ID: <x@y>\r\n\r\n";
  const QByteArray body(size, 'b');
  for (int i = 1; i <= count; ++i) {
    wire += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) +
            " BODY[HEADER] {" + QByteArray::number(header.size()) + "}\r\n" + header +
            " BODY[TEXT] {" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
  }
  return wire + "A9 OK Fetch completed.\r\n";
}

// Frames and tokenizes the wire in reads of kRead bytes; returns the responses read.
qint64 readAll(const QByteArray& wire) {
  lw::ImapResponseFramer framer;
  qint64 responses = 0;
  for (qsizetype at = 0; at < wire.size(); at += kRead) {
    framer.feed(wire.mid(at, kRead));
    while (auto r = framer.next()) {
      const lw::ImapResponse parsed = lw::parseImapResponse(*r);
      if (!parsed.name.isEmpty()) ++responses;
    }
  }
  return responses;
}

void report(const char* what, const QByteArray& wire) {
  qint64 responses = 0;
  const double s = lw::bench::bestSeconds(kRuns, [&] { responses = readAll(wire); });
  const double mib = double(wire.size()) / (1024.0 * 1024.0);
  std::printf(
      "imap_response_bench: %s: %.1f MiB, %lld responses in %.3f s = %.0f responses/s, "
      "%.0f MiB/s\n",
      what, mib, static_cast<long long>(responses), s, double(responses) / s, mib / s);
}

}  // namespace imap_response_bench
}  // namespace

int main() {
  imap_response_bench::report("folder flags", imap_response_bench::flagsResponse(1400000));
  imap_response_bench::report("50 messages of 1 MiB",
                              imap_response_bench::messagesResponse(50, 1024 * 1024));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("imap_response_bench: peak resident memory %.0f MiB\n",
              double(usage.ru_maxrss) / 1024.0);
  return 0;
}
