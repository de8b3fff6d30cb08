// Any bytes as an unpacked nodelist, through the text parser: it never throws, reads no more
// than its cap of data lines, counts every problem once under its kind, computes the CRC-16 the
// header check uses, and reports a mismatch exactly when a declared CRC differs from the computed
// one. Every entry's address numbers, region, hub and speed are within the format's range, every
// resolved endpoint names a host and a port from 1 to 65535, and the zones are distinct. With
// option bit 0 the input gets a first line declaring its own CRC, which then never mismatches,
// so that the fuzzer reaches the entries of well-formed lists as well as hostile ones.
//
// The input: one byte of options (bit 0 a matching header, bit 1 the CP866 charset in place of
// CP437, bits 2-3 the default zone 1 to 4), then the list.
#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "nodelist/crc16.h"
#include "nodelist/parser.h"

namespace {

bool inRange(int value) {
  return value >= 0 && value <= lw::NodelistParser::maxNumber;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const quint8 options = input.first();
  QByteArray bytes = input.rest();
  if (options & 1) {
    const QByteArray body = "\r\n" + bytes;
    const std::optional<int> crc = lw::nodelistCrc16(body);
    const QByteArray header =
        ";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005 : " +
        QByteArray::number(crc.value_or(0));
    bytes = header + body;
  }
  const QString charset = (options & 2) ? QStringLiteral("CP866") : QStringLiteral("CP437");
  const int zone = ((options >> 2) & 3) + 1;
  const lw::NodelistParser parser(charset, zone, QStringLiteral("fidonet"), [] {
    return QDateTime::fromMSecsSinceEpoch(1797209252000LL, QTimeZone::utc());
  });
  const lw::Nodelist list = parser.parse(bytes);

  if (list.entries.size() > lw::NodelistParser::maxDataLines) std::abort();
  if (std::accumulate(list.problemsByKind.begin(), list.problemsByKind.end(), 0) !=
      list.problemCount)
    std::abort();
  if (list.computedCrc != lw::nodelistCrc16(bytes)) std::abort();
  const bool mismatch =
      list.header.declaredCrc && list.computedCrc && *list.header.declaredCrc != *list.computedCrc;
  if (list.problems(lw::NodelistProblemKind::crcMismatch) != (mismatch ? 1 : 0)) std::abort();
  if ((options & 1) && list.header.declaredCrc && mismatch) std::abort();
  if (list.header.declaredCrc && (*list.header.declaredCrc < 0 || *list.header.declaredCrc > 65535))
    std::abort();
  if (list.header.day && (*list.header.day < 1 || *list.header.day > 366)) std::abort();
  if (QSet<int>(list.zones.begin(), list.zones.end()).size() != list.zones.size()) std::abort();

  for (const lw::NodelistEntry& entry : list.entries) {
    const lw::FtnAddress& a = entry.address();
    if (!a.zone() || !inRange(*a.zone()) || !inRange(a.net()) || !inRange(a.node())) std::abort();
    if (a.point() && !inRange(*a.point())) std::abort();
    if (a.point() && entry.kind() != lw::NodelistEntryKind::point) std::abort();
    if (entry.region() && !inRange(*entry.region())) std::abort();
    if (entry.hub() && !inRange(*entry.hub())) std::abort();
    if (entry.speed() < 0) std::abort();
    for (const lw::NodelistEndpoint& endpoint : entry.endpoints()) {
      if (endpoint.host.isEmpty() || endpoint.port < 1 || endpoint.port > 65535) std::abort();
      (void)endpoint.toString();
    }
  }
  return 0;
}
