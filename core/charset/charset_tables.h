// The code-page tables of the single-byte codecs: the code point of each byte 0x80 to 0xFF, with
// U+FFFD where the code page leaves the byte undefined. Bytes below 0x80 are ASCII everywhere.
// Every table is built once and never changes.
#pragma once

#include <array>

namespace lw {

using CharsetHigh = std::array<char32_t, 128>;

// Byte value = code point.
const CharsetHigh& latin1High();
// latin1High with the Windows-1252 assignments at 0x80 to 0x9F.
const CharsetHigh& cp1252High();
const CharsetHigh& cp866High();
const CharsetHigh& cp1251High();
const CharsetHigh& cp850High();
const CharsetHigh& cp1125High();
const CharsetHigh& koi8rHigh();
const CharsetHigh& cp437High();
const CharsetHigh& iso88592High();
const CharsetHigh& iso885915High();

}  // namespace lw
