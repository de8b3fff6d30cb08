// File request lines (name or mask, "!password", "+time" or "-time") and request file names.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace lw {

class FtnAddress;

class FileRequestLine {
 public:
  explicit FileRequestLine(QString name, std::optional<QString> password = std::nullopt,
                           std::optional<qint64> plusTime = std::nullopt,
                           std::optional<qint64> minusTime = std::nullopt)
      : _name(std::move(name)),
        _password(std::move(password)),
        _plusTime(plusTime),
        _minusTime(minusTime) {}

  const QString& name() const { return _name; }
  const std::optional<QString>& password() const { return _password; }
  const std::optional<qint64>& plusTime() const { return _plusTime; }
  const std::optional<qint64>& minusTime() const { return _minusTime; }

  // None for a blank line; a FormatError with the reason for a bad one.
  static std::optional<FileRequestLine> parse(const QString& line);
  // The errors ("line <n>: <reason>") and the parsed lines of a text.
  static std::pair<QStringList, QList<FileRequestLine>> parseAll(const QString& text);
  static bool isValidName(const QString& name);
  // Every line's format() followed by CR LF.
  static QString render(const QList<FileRequestLine>& lines);
  QString format() const;

  friend bool operator==(const FileRequestLine&, const FileRequestLine&) = default;

 private:
  QString _name;
  std::optional<QString> _password;
  std::optional<qint64> _plusTime;
  std::optional<qint64> _minusTime;
};

// The request file's name for an uplink: net and node in four-digit hexadecimal, ".req".
QString bsoRequestName(const FtnAddress& address);

}  // namespace lw
