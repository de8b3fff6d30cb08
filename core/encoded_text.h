/*
 * Keeps a text together with raw bytes, a codec name and a list of warnings; all four are moved in
 * by the constructor, and the accessors give only read access to them.
 */
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
namespace lw {
class EncodedText {
 public:
  EncodedText() = default;
  EncodedText(QString text, QByteArray raw, QString codec, QStringList warnings = {})
      : _text(std::move(text)), _raw(std::move(raw)), _codec(std::move(codec)), _warnings(std::move(warnings)) {}
  const QString& text() const { return _text; }
  const QByteArray& raw() const { return _raw; }
  const QString& codec() const { return _codec; }
  const QStringList& warnings() const { return _warnings; }
 private:
  QString _text;
  QByteArray _raw;
  QString _codec;
  QStringList _warnings;
};
}  // namespace lw
