// What one stored message body turns into below the header: text runs, ANSI-art pieces and UUE
// tiles in text order, then the pipe-code note and the footer band's lines. All text runs of one
// plan share one budget of 4096 pipe-coloured runs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "core/render/body/pipe_note.h"
#include "core/render/pipe_colours.h"
#include "core/uue/uue_scan.h"

namespace lw {

// The five reader settings the body depends on.
struct BodySettings {
  bool processUue = true;         // "process_uue"
  bool showInlineImages = false;  // "show_images_inline"
  bool reflow = false;            // "reflow_body"
  bool footerBand = true;         // "message_footer_band"
  bool ansiArt = true;            // "ansi_art"
};

// A plain text run: its shown text (the pipe-coloured lines without their codes), where it starts
// in the shown body, and its pipe lines when some came out coloured.
struct BodyTextRun {
  QString text;
  qsizetype start = 0;
  std::optional<QList<PipeLine>> pipeLines;
  bool reflow = false;
  bool showInlineImages = false;
};

// Text drawn as an ANSI screen.
struct BodyAnsiPiece {
  QString text;
  qsizetype start = 0;
  bool pipeCodes = false;
  // The line at which pipe furniture starts; none when it begins after the piece.
  std::optional<int> furnitureFirstLine;
};

// A UUE-encoded file shown as a tile.
struct BodyUueTile {
  UuePart part;
  bool showInlineImages = false;
};

using BodyPiece = std::variant<BodyTextRun, BodyAnsiPiece, BodyUueTile>;

struct BodyPlan {
  QList<BodyPiece> pieces;
  std::optional<PipeCodesNote> note;
  // The lines for the footer band; empty with the band off.
  QStringList footerLines;
  // Where the footer starts in the text, band on or off; projections and note stop here.
  qsizetype bodyLength = 0;
  QList<PipeRunOutcome> outcomes;
};

// The plan of a body. `text` is the decoded body (CR LF and CR are read as LF), `splitKludge` the
// SPLIT kludge's value ("" without one), `policy` the message's pipe policy.
BodyPlan planBody(qint64 messageId, const QString& subject, const QString& text,
                  const QString& splitKludge, const BodySettings& settings, PipePolicy policy);

}  // namespace lw
