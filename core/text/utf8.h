// UTF-8 as the program writes and reads it: a lone surrogate is written as EF BF BD (U+FFFD);
// the strict decoder rejects overlongs, surrogates, values above U+10FFFF and truncated sequences
// and reports where, instead of replacing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace lw {

QByteArray encodeUtf8(QStringView text);
// How many bytes of ASCII the `size` bytes at `bytes` begin with (read eight at a time).
qsizetype asciiPrefixLength(const unsigned char* bytes, qsizetype size);
// Appends the UTF-8 form of one code point (surrogates and values above U+10FFFF as EF BF BD).
void appendUtf8(QByteArray& out, char32_t cp);

struct Utf8Error {
  qsizetype offset;  // byte offset of the first malformed sequence
};

// Strict decoding: the text, or nothing with the offset of the first malformed byte in `error`.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes, Utf8Error* error = nullptr);

// Lenient decoding: each malformed sequence (its longest well-formed-so-far prefix, at least one
// byte) becomes one U+FFFD; every well-formed sequence is kept.
QString decodeUtf8Lenient(QByteArrayView bytes);

// Length in bytes of the well-formed sequence that starts at `pos`, or 0 when the bytes there are
// malformed; `cp` receives the code point.
int utf8SequenceAt(QByteArrayView bytes, qsizetype pos, char32_t* cp);

}  // namespace lw
