// A decoded text together with the bytes it was decoded from, the canonical name of the codec
// that decoded it and the decoder's remarks. Compared by identity (no operator==).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lw {

class EncodedText {
 public:
  EncodedText() = default;
  EncodedText(QString text, QByteArray raw, QString codec, QStringList warnings = {})
      : _text(std::move(text)),
        _raw(std::move(raw)),
        _codec(std::move(codec)),
        _warnings(std::move(warnings)) {}

  // The decoded text.
  const QString& text() const { return _text; }
  // The bytes it was decoded from.
  const QByteArray& raw() const { return _raw; }
  // Canonical name of the codec that decoded it, such as "UTF-8".
  const QString& codec() const { return _codec; }
  // The decoder's remarks in English; empty when the bytes decoded cleanly.
  const QStringList& warnings() const { return _warnings; }

 private:
  QString _text;
  QByteArray _raw;
  QString _codec;
  QStringList _warnings;
};

}  // namespace lw
