/*
 * Converts message bytes to UTF-16 text and back with three kinds of codec. A code page decodes by
 * one array lookup per byte and encodes through a reverse map, which is built from the same table
 * when first needed, so a codec used just for decoding does not pay for it. That map is the one
 * thing that changes after construction, and a once flag guards it. The single-byte and ASCII
 * codecs count their replacements and report them after the loop, while UTF-8 tries a strict
 * decoding and warns when it has to fall back to the lenient one.
 */
#include "core/charset/charset_codecs.h"

#include <algorithm>

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace charset_codecs_detail {

constexpr char16_t kReplacement = 0xFFFD;

// A high surrogate followed by a low one is a single character, and the encoders take both units
// together so that it costs one "?" and not two.
bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace charset_codecs_detail
}  // namespace

// Code point -> byte for the Basic Multilingual Plane, in pages of 256 code points allocated only
// where the code page has characters. 0 means "no byte" (every mapped byte is 0x80 or above).
struct SingleByteCharsetCodec::Reverse {
  std::array<std::unique_ptr<std::array<unsigned char, 256>>, 256> pages;

  unsigned char find(char32_t cp) const {
    // Guards the page index: 0x10000 >> 8 would be 256, one past the last page. Within range,
    // U+0410 is looked up in page 4 at entry 0x10.
    if (cp > 0xFFFF) return 0;
    const auto& page = pages[cp >> 8];
    return page ? (*page)[cp & 0xFF] : 0;
  }
};

SingleByteCharsetCodec::SingleByteCharsetCodec(QString name, QStringList aliases,
                                               const CharsetHigh& high)
    : _name(std::move(name)), _aliases(std::move(aliases)), _high(high) {
  // This check has to come first, because the narrowing to char16_t below and the page index in
  // reverse() both rely on values that fit 16 bits.
  for (char32_t cp : _high) {
    // One UTF-16 unit per byte: a table holds BMP characters other than surrogates.
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      throw ArgumentError(QStringLiteral("high: code point %1 of %2 is not one UTF-16 unit")
                              .arg(QString::number(static_cast<uint>(cp), 16), _name));
  }
  for (int b = 0; b < 256; ++b)
    _decoded[b] = b < 0x80 ? char16_t(b) : static_cast<char16_t>(_high[b - 0x80]);
  // Kept so that decode can skip the counting scan for code pages without undefined bytes.
  _hasUndefined = std::find(_high.begin(), _high.end(),
                            char32_t(charset_codecs_detail::kReplacement)) != _high.end();
}

// Defined here because deleting the unique_ptr needs the complete Reverse, which the header just
// declares.
SingleByteCharsetCodec::~SingleByteCharsetCodec() = default;

const SingleByteCharsetCodec::Reverse& SingleByteCharsetCodec::reverse() const {
  // Threads may share a const codec. The map is filled in a local and stored when finished, and
  // after that it is read without a lock.
  std::call_once(_reverseOnce, [this] {
    auto r = std::make_unique<Reverse>();
    for (size_t i = 0; i < _high.size(); ++i) {
      const char32_t cp = _high[i];
      // Undefined bytes stay out of the map, so U+FFFD in a text encodes as "?" and not as one of
      // them.
      if (cp == charset_codecs_detail::kReplacement) continue;
      auto& page = r->pages[cp >> 8];
      // make_unique zeroes the page, and find() reads those zeros as "no byte".
      if (!page) page = std::make_unique<std::array<unsigned char, 256>>();
      (*page)[cp & 0xFF] = static_cast<unsigned char>(0x80 + i);
    }
    _reverse = std::move(r);
  });
  return *_reverse;
}

unsigned char SingleByteCharsetCodec::reverseByte(char32_t cp) const {
  if (cp < 0x80) return 0;
  return reverse().find(cp);
}

QString SingleByteCharsetCodec::decode(QByteArrayView bytes,
                                       const CharsetWarningSink& onWarning) const {
  const qsizetype n = bytes.size();
  QString out(n, Qt::Uninitialized);
  char16_t* d = reinterpret_cast<char16_t*>(out.data());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (qsizetype i = 0; i < n; ++i) d[i] = _decoded[s[i]];
  // Just undefined bytes decode to U+FFFD, so counting it in the output counts them.
  if (_hasUndefined && onWarning) {
    const qsizetype undefined = std::count(d, d + n, charset_codecs_detail::kReplacement);
    if (undefined > 0)
      onWarning(QStringLiteral("%1: %2 undefined byte(s)").arg(_name, QString::number(undefined)));
  }
  return out;
}

QByteArray SingleByteCharsetCodec::encode(QStringView text,
                                          const CharsetWarningSink& onWarning) const {
  const qsizetype n = text.size();
  // One UTF-16 unit yields at most one byte, so n bytes suffice; a surrogate pair yields one byte
  // for two units, hence the truncate at the end.
  QByteArray out(n, Qt::Uninitialized);
  char* d = out.data();
  const char16_t* s = text.utf16();
  const Reverse* rev = nullptr;
  qsizetype written = 0, unmappable = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s[i];
    if (u < 0x80) {
      d[written++] = static_cast<char>(u);
      continue;
    }
    if (charset_codecs_detail::isHigh(u) && i + 1 < n && charset_codecs_detail::isLow(s[i + 1])) {
      // A code point above the BMP: no code page has it.
      ++i;
      d[written++] = '?';
      ++unmappable;
      continue;
    }
    // Fetched at the first non-ASCII character, so pure ASCII text does not build the map. A lone
    // surrogate also gets here and finds nothing, since the constructor refuses surrogates in the
    // table.
    if (!rev) rev = &reverse();
    const unsigned char b = rev->find(u);
    if (b) {
      d[written++] = static_cast<char>(b);
    } else {
      d[written++] = '?';
      ++unmappable;
    }
  }
  out.truncate(written);
  if (unmappable > 0 && onWarning)
    onWarning(
        QStringLiteral("%1: %2 unmappable character(s)").arg(_name, QString::number(unmappable)));
  return out;
}

Utf8Codec::Utf8Codec() : _name(QStringLiteral("UTF-8")), _aliases{QStringLiteral("UTF8")} {}

QString Utf8Codec::decode(QByteArrayView bytes, const CharsetWarningSink& onWarning) const {
  if (std::optional<QString> strict = decodeUtf8Strict(bytes)) return *std::move(strict);
  if (onWarning) onWarning(QStringLiteral("UTF-8: invalid sequences replaced"));
  return decodeUtf8Lenient(bytes);
}

QByteArray Utf8Codec::encode(QStringView text, const CharsetWarningSink&) const {
  return encodeUtf8(text);
}

AsciiCodec::AsciiCodec() : _name(QStringLiteral("ASCII")), _aliases{QStringLiteral("US-ASCII")} {}

QString AsciiCodec::decode(QByteArrayView bytes, const CharsetWarningSink& onWarning) const {
  // Gives an empty string that is not null, even when the view has a null data pointer.
  if (bytes.isEmpty()) return QString(0, Qt::Uninitialized);
  // High bytes are kept as Latin-1, so Qt's widening does the whole text.
  QString out = QString::fromLatin1(bytes);
  if (!onWarning) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  // Each high byte ends a run of ASCII.
  qsizetype high = 0;
  // For the bytes 41 E9 42 the first step moves i to 1, where E9 is counted; the next run starts
  // at 2 and reaches the end, so high is 1.
  for (qsizetype i = 0; (i += asciiPrefixLength(s + i, n - i)) < n; ++i) ++high;
  if (high > 0) onWarning(QStringLiteral("ASCII: %1 high byte(s), kept as Latin-1").arg(high));
  return out;
}

QByteArray AsciiCodec::encode(QStringView text, const CharsetWarningSink& onWarning) const {
  const qsizetype n = text.size();
  QByteArray out(n, Qt::Uninitialized);
  char* d = out.data();
  const char16_t* s = text.utf16();
  qsizetype written = 0, latin1 = 0, unmappable = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s[i];
    // The reverse of decode's widening: bytes that went through decode come back unchanged.
    if (u <= 0xFF) {
      d[written++] = static_cast<char>(u);
      latin1 += (u > 0x7F);
      continue;
    }
    if (charset_codecs_detail::isHigh(u) && i + 1 < n && charset_codecs_detail::isLow(s[i + 1]))
      ++i;
    d[written++] = '?';
    ++unmappable;
  }
  out.truncate(written);
  // Kept and lost characters are reported apart: "é€" gives E9 and "?", and one warning of each
  // kind.
  if (onWarning) {
    if (latin1 > 0)
      onWarning(QStringLiteral("ASCII: %1 non-ASCII character(s), kept as Latin-1").arg(latin1));
    if (unmappable > 0)
      onWarning(QStringLiteral("ASCII: %1 unmappable character(s)").arg(unmappable));
  }
  return out;
}

}  // namespace lw
