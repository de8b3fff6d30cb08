#include "nodelist/crc16.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace lw {

namespace {
namespace crc16_detail {

using Tables = std::array<std::array<uint16_t, 256>, 8>;

// tables[k][b]: the CRC register after byte b followed by k zero bytes, fed into a zero register.
constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[0][size_t(i)] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint16_t prev = t[k - 1][i];
      t[k][i] = uint16_t((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline uint16_t feed(uint16_t crc, uint8_t byte) {
  return uint16_t((crc << 8) ^ kTables[0][((crc >> 8) ^ byte) & 0xFF]);
}

// Eight bytes at a time.
uint16_t feedAll(uint16_t crc, const uint8_t* p, size_t n) {
  const auto& t = kTables;
  while (n >= 8) {
    crc = uint16_t(t[7][(p[0] ^ (crc >> 8)) & 0xFF] ^ t[6][(p[1] ^ crc) & 0xFF] ^ t[5][p[2]] ^
                   t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--) crc = feed(crc, *p++);
  return crc;
}

}  // namespace crc16_detail
}  // namespace

int crc16Xmodem(QByteArrayView bytes) {
  return crc16_detail::feedAll(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                               size_t(bytes.size()));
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
  qsizetype pos = firstLf + 1;
  while (pos < end) {
    const void* found = std::memchr(p + pos, '\n', size_t(end - pos));
    const qsizetype stop = found ? static_cast<const uint8_t*>(found) - p : end;
    if (stop > pos) {
      crc = crc16_detail::feedAll(crc, p + pos, size_t(stop - pos));
      previous = p[stop - 1];
    }
    if (!found) break;
    // An LF that does not follow a CR is fed as CR LF.
    if (previous != '\r') crc = feed(crc, '\r');
    crc = feed(crc, '\n');
    previous = '\n';
    pos = stop + 1;
  }
  if (previous != '\n') {
    if (previous != '\r') crc = feed(crc, '\r');
    crc = feed(crc, '\n');
  }
  return int(crc);
}

}  // namespace lw
