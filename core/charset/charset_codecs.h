// The charset codecs of message text: a table-driven single-byte codec, UTF-8 and ASCII.
// Decoding and encoding never fail: what cannot be represented is replaced (U+FFFD, the Latin-1
// character or "?") and counted in one English warning text passed to the optional callback.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/charset/charset_tables.h"

namespace lw {

// Receives one warning text.
using CharsetWarningSink = std::function<void(const QString&)>;

class CharsetCodec {
 public:
  virtual ~CharsetCodec() = default;
  // The canonical name, upper case ("CP866").
  virtual const QString& name() const = 0;
  // Further names the registry finds the codec under.
  virtual const QStringList& aliases() const = 0;
  virtual QString decode(QByteArrayView bytes, const CharsetWarningSink& onWarning = {}) const = 0;
  virtual QByteArray encode(QStringView text, const CharsetWarningSink& onWarning = {}) const = 0;
};

using CharsetCodecPtr = std::shared_ptr<const CharsetCodec>;

// A code page with one byte per character: bytes 0x00 to 0x7F are ASCII, bytes 0x80 to 0xFF the
// code points of `high` (U+FFFD marks an undefined byte).
class SingleByteCharsetCodec : public CharsetCodec {
 public:
  SingleByteCharsetCodec(QString name, QStringList aliases, const CharsetHigh& high);
  ~SingleByteCharsetCodec() override;

  const QString& name() const override { return _name; }
  const QStringList& aliases() const override { return _aliases; }
  const CharsetHigh& high() const { return _high; }
  QString decode(QByteArrayView bytes, const CharsetWarningSink& onWarning = {}) const override;
  QByteArray encode(QStringView text, const CharsetWarningSink& onWarning = {}) const override;

  // The byte of a code point at or above 0x80, or 0 when the code page has none. Builds the
  // reverse map on first use (a later byte wins over an earlier one for the same code point).
  unsigned char reverseByte(char32_t cp) const;

 private:
  struct Reverse;
  const Reverse& reverse() const;

  QString _name;
  QStringList _aliases;
  CharsetHigh _high;
  std::array<char16_t, 256> _decoded{};  // every byte's character
  bool _hasUndefined = false;            // whether any byte decodes to U+FFFD
  mutable std::once_flag _reverseOnce;
  mutable std::unique_ptr<Reverse> _reverse;
};

// Strict UTF-8; malformed input is decoded again with one U+FFFD per malformed byte.
class Utf8Codec : public CharsetCodec {
 public:
  Utf8Codec();
  const QString& name() const override { return _name; }
  const QStringList& aliases() const override { return _aliases; }
  QString decode(QByteArrayView bytes, const CharsetWarningSink& onWarning = {}) const override;
  QByteArray encode(QStringView text, const CharsetWarningSink& onWarning = {}) const override;

 private:
  QString _name;
  QStringList _aliases;
};

// Seven-bit ASCII that keeps bytes and characters 0x80 to 0xFF as Latin-1.
class AsciiCodec : public CharsetCodec {
 public:
  AsciiCodec();
  const QString& name() const override { return _name; }
  const QStringList& aliases() const override { return _aliases; }
  QString decode(QByteArrayView bytes, const CharsetWarningSink& onWarning = {}) const override;
  QByteArray encode(QStringView text, const CharsetWarningSink& onWarning = {}) const override;

 private:
  QString _name;
  QStringList _aliases;
};

}  // namespace lw
