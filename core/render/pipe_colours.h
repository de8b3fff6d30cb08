// Pipe colour codes of bulletin-board text ("|" and two digits): translation into SGR sequences
// for ANSI art, and projection of ordinary bodies into plain lines with coloured runs.
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

// Whether the pipe codes of a message are interpreted. (`auto_` is named "auto".)
enum class PipePolicy { auto_, always, never };
template <>
struct EnumInfo<PipePolicy> {
  static constexpr const char* typeName = "PipePolicy";
  static constexpr std::array<const char*, 3> names = {"auto", "always", "never"};
};

// The runs that one body may still produce, shared by all its segments.
struct PipeBudget {
  static constexpr int defaultLimit = 4096;
  int limit = defaultLimit;
  bool exhausted = false;
};

// A coloured run over the projected text of a line; fg 0-15 and bg 0-7 in PC text-mode order.
struct PipeRun {
  qsizetype start = 0;
  qsizetype end = 0;  // exclusive
  int fg = 7;
  int bg = 0;

  // "PipeRun(0, 5, fg: 9, bg: 0)".
  QString toString() const;
  friend bool operator==(const PipeRun&, const PipeRun&) = default;
};
size_t qHash(const PipeRun& run, size_t seed = 0) noexcept;

// A body line after projection: its text without the codes when projected, and its runs.
struct PipeLine {
  QString text;
  QList<PipeRun> runs;
  bool projected = false;

  QString toString() const;
  friend bool operator==(const PipeLine&, const PipeLine&) = default;
};

// Where a UUE part lies in a body (its start and end offsets); the projection of a body leaves
// these stretches, and the footer lines right after them, out.
struct PipeUueSpan {
  qsizetype start = 0;
  qsizetype end = 0;
};

// Whether a colour code ("|" and two digits, 00 to 23) starts at `i` of `s`.
bool isPipeColourCodeAt(QStringView s, qsizetype i);

// The codes of the clean lines (all, or those with an index below `maxLines`) as SGR sequences;
// the input itself when nothing changed.
QString translatePipeColoursToSgr(const QString& text, std::optional<int> maxLines = std::nullopt);
// The text without the display-control codes ("|CL", "|PA" ...) of its leading header.
QString dropPipeDisplayHeader(const QString& text);
// Whether some line looks as if it used pipe colours.
bool hasPipeCodeCandidate(const QString& text);
// The index of the first line of `text` (which starts at `segmentStart` of the body) that starts
// at or after the body's footer offset; none when the footer begins beyond `text`.
std::optional<int> pipeFurnitureFirstLine(const QString& text, qsizetype furnitureOffset,
                                          qsizetype segmentStart);

// One PipeLine per line of `text`, always. Without a budget a fresh one of 4096 runs is used.
QList<PipeLine> projectPipeColours(const QString& text, PipePolicy policy,
                                   PipeBudget* budget = nullptr,
                                   const std::function<bool(int)>& isFurnitureLine = {});
// The projected lines of one text segment, or none when nothing came out projected.
std::optional<QList<PipeLine>> projectSegmentPipeColours(const QString& text, PipePolicy policy,
                                                         PipeBudget* budget,
                                                         qsizetype furnitureOffset,
                                                         qsizetype segmentStart = 0);
// One PipeLine per body line, or none when nothing was projected; `parts` are where the UUE
// parts of the body lie, in body order.
std::optional<QList<PipeLine>> projectBodyPipeColours(const QString& body,
                                                      const QList<PipeUueSpan>& parts,
                                                      PipePolicy policy, PipeBudget* budget,
                                                      qsizetype furnitureOffset);

}  // namespace lw
