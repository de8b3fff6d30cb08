// Finding uuencoded files in a message body: runs of data lines with their begin lines, section
// markers, "end" lines and checksum footers, each labelled with what groups it with the other
// sections of its file (a section marker, the SPLIT kludge or a counter in the subject). The
// segmenter then cuts the body into text and parts in reading order. Pure text functions.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "core/runtime/enum_names.h"
#include "core/uue/uue_codec.h"

namespace lw {

struct UueScanInput {
  QString subject;
  // Lines separated by LF.
  QString body;
  // The first SPLIT kludge value of the message, "" when none.
  QString splitKludge;
};

// How a part is grouped with the other sections of its file.
enum class UueGroupKind { split, filename, subject, orphan };

template <>
struct EnumInfo<UueGroupKind> {
  static constexpr const char* typeName = "UueGroupKind";
  static constexpr std::array names{"split", "filename", "subject", "orphan"};
};

struct UuePart {
  // The lower-cased base file name (filename), the normalised subject (subject), the SPLIT key
  // (split), "" (orphan).
  QString key;
  UueGroupKind kind = UueGroupKind::orphan;
  int section = 1;
  // 0 when the total is open.
  int total = 1;
  // From the begin line or the section marker; "" when neither named one.
  QString fileName;
  // From the begin line: 0 and "" without one.
  int mode = 0;
  QString coder;
  // From the start of the first data line to the end of the last line of the run.
  QString payload;
  // Offsets into the body: the topmost header line (or the run), and the end of the run.
  qsizetype start = 0;
  qsizetype end = 0;
  bool endSeen = false;
  std::optional<UueSectionFooter> wholeFileFooter;
  friend bool operator==(const UuePart&, const UuePart&) = default;
};

struct UueSubjectCounter {
  int part = 0;
  int total = 0;
  QString key;
  friend bool operator==(const UueSubjectCounter&, const UueSubjectCounter&) = default;
};

struct UueSplit {
  QString key;
  int part = 0;
  int total = 0;
  friend bool operator==(const UueSplit&, const UueSplit&) = default;
};

struct UueTextSegment {
  QString text;
  qsizetype offset = 0;
  friend bool operator==(const UueTextSegment&, const UueTextSegment&) = default;
};

struct UuePartSegment {
  UuePart part;
  friend bool operator==(const UuePartSegment&, const UuePartSegment&) = default;
};

using UueBodySegment = std::variant<UueTextSegment, UuePartSegment>;

// The parts of the body in body order; empty when it holds no UUE.
QList<UuePart> scanUue(const UueScanInput& input);
// The body cut at the parts that scanUue found in it; one text segment without parts.
QList<UueBodySegment> splitUueSegments(const QString& body, const QList<UuePart>& parts);
// A "(n/m)" or "[n/m]" counter with 1 <= n <= m <= 256 and a non-empty remaining subject.
std::optional<UueSubjectCounter> parseUueSubjectCounter(const QString& subject);
// Without reply prefixes, white space collapsed to single spaces, lower-cased.
QString normalizeUueSubject(const QString& subject);
std::optional<UueSplit> parseUueSplit(const QString& value);
// CR LF, then every remaining CR, become LF.
QString normalizeWireNewlines(const QString& text);

}  // namespace lw
