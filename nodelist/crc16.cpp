#include "nodelist/crc16.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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
uint16_t feedTables(uint16_t crc, const uint8_t* p, size_t n) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LW_CRC16_CARRYLESS 1

// x^k mod 0x11021, as the register it leaves.
constexpr uint16_t xPowerMod(int k) {
  uint32_t r = 1;
  for (int i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return uint16_t(r);
}

// Sixteen bytes at a time by carry-less multiplication. The bytes, read most significant first,
// form a polynomial M; the register after them is M·x^16 mod P (the incoming register added to
// the top of M). Each step folds the 128 bits held so far onto the next block: with A = H·x^64 +
// L, A·x^128 ≡ H·(x^192 mod P) + L·(x^128 mod P), which fits in 80 bits. What is left at the end
// is 16 bytes that leave the same register as everything folded into them.
// Sixteen bytes reversed: the first one becomes the most significant.
__attribute__((target("ssse3"))) inline __m128i loadReversed(const uint8_t* at) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

// A folded over d bytes, k holding x^(8d+64) mod P and x^(8d) mod P: with A = H·x^64 + L,
// A·x^(8d) ≡ H·(x^(8d+64) mod P) + L·(x^(8d) mod P).
__attribute__((target("pclmul"))) inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

__attribute__((target("pclmul,ssse3"))) uint16_t feedCarryless(uint16_t crc, const uint8_t* p,
                                                               size_t n) {
  const auto load = loadReversed;
  const __m128i k16 = _mm_set_epi64x(xPowerMod(192), xPowerMod(128));
  __m128i a = _mm_xor_si128(load(p), _mm_set_epi64x(int64_t(uint64_t(crc) << 48), 0));
  p += 16;
  n -= 16;
  if (n >= 48) {
    // Four blocks side by side, each folded over the 64 bytes to its next one, then folded
    // into one another in their order.
    const __m128i k64 = _mm_set_epi64x(xPowerMod(576), xPowerMod(512));
    __m128i b = load(p), c = load(p + 16), d = load(p + 32);
    p += 48;
    n -= 48;
    for (; n >= 64; p += 64, n -= 64) {
      a = _mm_xor_si128(fold(a, k64), load(p));
      b = _mm_xor_si128(fold(b, k64), load(p + 16));
      c = _mm_xor_si128(fold(c, k64), load(p + 32));
      d = _mm_xor_si128(fold(d, k64), load(p + 48));
    }
    a = _mm_xor_si128(fold(a, k16), b);
    a = _mm_xor_si128(fold(a, k16), c);
    a = _mm_xor_si128(fold(a, k16), d);
  }
  for (; n >= 16; p += 16, n -= 16) a = _mm_xor_si128(fold(a, k16), load(p));
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a);
  uint8_t held[16];
  const uint64_t hi = __builtin_bswap64(lanes[1]);
  const uint64_t lo = __builtin_bswap64(lanes[0]);
  std::memcpy(held, &hi, 8);
  std::memcpy(held + 8, &lo, 8);
  return feedTables(feedTables(0, held, 16), p, n);
}
#endif

uint16_t feedAll(uint16_t crc, const uint8_t* p, size_t n) {
#if defined(LW_CRC16_CARRYLESS)
  static const bool carryless = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  if (carryless && n >= 64) return feedCarryless(crc, p, n);
#endif
  return feedTables(crc, p, n);
}

}  // namespace crc16_detail
}  // namespace

int crc16Xmodem(QByteArrayView bytes) {
  return crc16_detail::feedAll(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                               size_t(bytes.size()));
}

namespace {
namespace crc16_detail {

// The CRC of the file's bytes after its first line, each LF that follows no CR fed as CR LF:
// `nextBare(from)` gives the first such LF at or after `from` (before `end`), or -1.
template <typename NextBare>
std::optional<int> nodelistCrcOf(QByteArrayView bytes, NextBare nextBare) {
  qsizetype end = bytes.size();
  while (end > 0 && (bytes[end - 1] == '\x1a' || bytes[end - 1] == '\0')) --end;
  const qsizetype firstLf = bytes.first(end).indexOf('\n');
  if (firstLf < 0 || firstLf + 1 >= end) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  uint16_t crc = 0;
  // The bytes go in as they stand up to each LF that does not follow a CR, where a CR is fed
  // first: a file of CR LF line ends is fed in one piece.
  qsizetype from = firstLf + 1;
  for (qsizetype lf; (lf = nextBare(from, end)) >= 0;) {
    crc = feedAll(crc, p + from, size_t(lf - from));
    crc = feed(crc, '\r');
    crc = feed(crc, '\n');
    from = lf + 1;
  }
  crc = feedAll(crc, p + from, size_t(end - from));
  const uint8_t last = p[end - 1];
  if (last != '\n') {
    if (last != '\r') crc = feed(crc, '\r');
    crc = feed(crc, '\n');
  }
  return int(crc);
}

}  // namespace crc16_detail
}  // namespace

std::optional<int> nodelistCrc16(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Every LF after `from` at the latest is one after the first line, whose LF lies before it.
  return crc16_detail::nodelistCrcOf(bytes, [p](qsizetype from, qsizetype end) -> qsizetype {
    for (qsizetype pos = from; pos < end;) {
      const void* found = std::memchr(p + pos, '\n', size_t(end - pos));
      if (!found) return -1;
      const qsizetype lf = static_cast<const uint8_t*>(found) - p;
      if (p[lf - 1] != '\r') return lf;
      pos = lf + 1;
    }
    return -1;
  });
}

std::optional<int> nodelistCrc16(QByteArrayView bytes, std::span<const qsizetype> bareLineFeeds) {
  size_t next = 0;
  return crc16_detail::nodelistCrcOf(bytes, [&](qsizetype from, qsizetype end) -> qsizetype {
    while (next < bareLineFeeds.size() && bareLineFeeds[next] < from) ++next;
    if (next == bareLineFeeds.size() || bareLineFeeds[next] >= end) return -1;
    return bareLineFeeds[next++];
  });
}

}  // namespace lw
