#include "nodelist/crc16.h"

#include <array>
#include <cstdint>

namespace lw {

namespace {
namespace crc16_detail {

constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[size_t(i)] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

inline uint16_t feed(uint16_t crc, uint8_t byte) {
  return uint16_t((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
}

}  // namespace crc16_detail
}  // namespace

int crc16Xmodem(QByteArrayView bytes) {
  uint16_t crc = 0;
  for (char c : bytes) crc = crc16_detail::feed(crc, uint8_t(c));
  return crc;
}

std::optional<int> nodelistCrc16(QByteArrayView bytes) {
  using crc16_detail::feed;
  qsizetype end = bytes.size();
  while (end > 0 && (bytes[end - 1] == '\x1a' || bytes[end - 1] == '\0')) --end;
  const qsizetype firstLf = bytes.first(end).indexOf('\n');
  if (firstLf < 0 || firstLf + 1 >= end) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  uint16_t crc = 0;
  uint8_t previous = '\n';
  for (qsizetype i = firstLf + 1; i < end; ++i) {
    const uint8_t b = p[i];
    if (b == '\n' && previous != '\r') crc = feed(crc, '\r');
    crc = feed(crc, b);
    previous = b;
  }
  if (previous != '\n') {
    if (previous != '\r') crc = feed(crc, '\r');
    crc = feed(crc, '\n');
  }
  return int(crc);
}

}  // namespace lw
