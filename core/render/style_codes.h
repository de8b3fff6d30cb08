// Style codes in running text: *bold*, /italic/, _underline_ and #inverse#.
#pragma once

#include <QList>
#include <QString>

namespace lw {

// A styled span including its markers; offsets in UTF-16 units. Styles: 1 bold ("*"), 2 italic
// ("/"), 4 underline ("_"), 8 inverse ("#").
struct StylecodeSpan {
  qsizetype start = 0;  // the first opening marker
  qsizetype end = 0;    // just past the last closing marker
  int styles = 0;

  QString toString() const;
  friend bool operator==(const StylecodeSpan&, const StylecodeSpan&) = default;
};
size_t qHash(const StylecodeSpan& span, size_t seed = 0) noexcept;

// The spans in text order; they never overlap.
QList<StylecodeSpan> scanStylecodes(const QString& text);

}  // namespace lw
