// The uuencoding of files in message text: data lines, begin lines, "sum -r/size" footers, the
// BSD sum -r checksum and the guard on declared file names. Pure functions; decoding never throws.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/runtime/errors.h"

namespace lw {

// The outcome of decoding one line.
struct UueLineResult {
  QByteArray bytes;              // empty unless the line is a data line
  bool padded = false;           // the line was short and was completed
  bool isData = false;           // the line carried data
  std::optional<QString> error;  // why the line failed to decode
};

// A parsed begin line.
struct UueBegin {
  int mode = 0;   // the octal permission digits
  QString name;   // inner spaces kept
  QString coder;  // a lower-cased word between "begin" and the mode, "" when none
  friend bool operator==(const UueBegin&, const UueBegin&) = default;
};
size_t qHash(const UueBegin& begin, size_t seed = 0) noexcept;

// A parsed "sum -r/size <sum>/<size> ..." line.
struct UueSectionFooter {
  qint64 sum = 0;
  qint64 size = 0;
  bool wholeFile = false;  // over the entire input file, not one section
  friend bool operator==(const UueSectionFooter&, const UueSectionFooter&) = default;
};
size_t qHash(const UueSectionFooter& footer, size_t seed = 0) noexcept;

struct UueDecodeStats {
  int dataLines = 0;
  qint64 bytes = 0;
  int paddedLines = 0;
  int damagedLines = 0;
  bool endSeen = false;
  std::optional<UueSectionFooter> sectionFooter;
  std::optional<UueSectionFooter> wholeFileFooter;
};

struct UueDecodeResult {
  QByteArray bytes;
  UueDecodeStats stats;
};

// Assembled bytes that fail their whole-file footer.
class UueChecksumError : public FormatError {
 public:
  UueChecksumError(QString key, qint64 declaredSum, qint64 declaredSize, qint64 computedSum,
                   qint64 computedSize);
  const QString& key() const { return _key; }
  qint64 declaredSum() const { return _declaredSum; }
  qint64 declaredSize() const { return _declaredSize; }
  qint64 computedSum() const { return _computedSum; }
  qint64 computedSize() const { return _computedSize; }
  QString detail() const;

 private:
  QString _key;
  qint64 _declaredSum, _declaredSize, _computedSum, _computedSize;
};

// Either an accepted name or the reason it was refused; exactly one is set.
struct UueSafeName {
  std::optional<QString> name;
  std::optional<QString> reason;
  bool accepted() const { return name.has_value(); }
};

// The strict test that decides where UUE text starts inside an ordinary body: 12 to 63 declared
// bytes, the exact length, only encoding characters and at least 12 distinct ones.
bool isUueDataLine(const QString& line);
// The lenient decoder used once a block is known; repairs lines that kept at least half.
UueLineResult uueDecodeLine(const QString& line);
bool isUueEnd(const QString& line);
// Decodes the payload of one block or section (without its begin line).
UueDecodeResult uueDecode(const QString& text);
// One data line for at most 63 bytes; more is an ArgumentError.
QString uueEncodeLine(const QByteArray& bytes);
// The data lines of a whole file, 45 bytes a line, and the closing zero-length line.
QStringList uueEncode(const QByteArray& bytes);
QString formatUueBegin(int mode, const QString& name);
std::optional<UueBegin> parseUueBegin(const QString& line);
qint64 uueDeclaredPayloadBytes(const QString& text);
std::optional<UueSectionFooter> parseUueSectionFooter(const QString& line);
// BSD sum -r over the bytes, continuing from `start`.
int uueSumR(const QByteArray& bytes, int start = 0);
// sum -r of a text as it travels: every line end one LF, an LF after a last unterminated line.
int uueSumRText(const QString& text);
QString uueChecksumDetail(qint64 declaredSum, qint64 declaredSize, qint64 computedSum,
                          qint64 computedSize);
bool uueWholeFileMatches(const UueSectionFooter& footer, const QByteArray& bytes);
QString uueBaseName(const QString& path);
// The lower-case extensions a decoded file must not carry (packets, TICs, bundles): 1,010.
const QSet<QString>& uueMailExtensions();
UueSafeName safeUueFileName(const QString& declared);
bool isUueImageName(const QString& name);

}  // namespace lw
