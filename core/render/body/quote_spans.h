// The runs of one plain text run of a message body as the reader shows it: quoted lines coloured
// by the quoted author's initials, web links, stylecodes (*bold*, /italic/, _underline_, #inverse#),
// pipe colours and search hits layered on top, and inline image placeholders under the lines that
// name pictures. The reflowed view builds its lines from the same pieces.
//
// Layers, from the bottom: line colour and stylecodes, links, pipe colours, search hits.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/render/body/hit_paint.h"
#include "core/render/body/styled_run.h"
#include "core/render/pipe_colours.h"
#include "core/render/style_codes.h"

namespace lw {

class EcmaRegex;

// A link found in a text: [start, end) in UTF-16 units and the address.
struct UrlMatch {
  qsizetype start = 0;
  qsizetype end = 0;
  QString url;
  friend bool operator==(const UrlMatch&, const UrlMatch&) = default;
};

// The colour of each quoted author, in order of first appearance: the n-th new initials take
// colour n of the cycle, wrapping. The empty initials stand for a bare ">".
class QuoteColourTable {
 public:
  // The author's colour, entering the initials when they are new; an empty cycle reads as
  // the default one.
  Argb colourFor(const QString& initials, const QList<Argb>& cycle);
  qsizetype size() const { return _colours.size(); }

 private:
  QHash<QString, Argb> _colours;
};

// How a piece inside a pipe-coloured run is restyled: from its style, the run's foreground and
// background indexes and whether the piece is a link. The theme's pipe palette supplies it.
using PipeStyleFn = std::function<RunStyle(const RunStyle& style, int fg, int bg, bool link)>;

// Splits the runs of one line at the pipe runs' edges and restyles each piece inside a pipe run.
// A run is a link when it has a link target or its style equals `linkStyle`. Pieces keep their
// run's link and hit mark; runs no pipe run touches pass unchanged; no pipe runs, no change.
StyledRuns paintPipeRuns(const StyledRuns& runs, const QList<PipeRun>& pipeRuns,
                         const PipeStyleFn& paint, const RunStyle& linkStyle);

// The upper-cased initials of the line's quote prefix ("" for a bare ">"); none when unquoted.
std::optional<QString> quoteIdentity(const QString& line);

// "(?<![A-Za-z0-9+.\-])(?:https?|ftp|telnet)://[^\s<>"]+", ignoring case.
const EcmaRegex& urlPattern();
// The candidate without trailing punctuation; a ")" stays when the text up to it holds at least
// as many "(" as ")".
QString trimUrl(const QString& candidate);
// The links of the text in order; a scheme with nothing after "://" once trimmed is no link.
QList<UrlMatch> findUrls(const QString& text);
// An http or https address whose path ends in a picture extension (query and fragment aside).
bool isInlineImageUrl(const QString& url);

// The style of a stylecode span: bold (1), italic (2), underline in the text colour (4), inverse
// (8: the text colour as background, `background` as text colour), applied in that order.
RunStyle applyStylecodeStyles(const RunStyle& style, int styles, Argb background);

// The index of the text's tagline: walking up from the end past tearlines, origin lines and blank
// lines, the first other line when it is unquoted and has a tagline's shape; −1 otherwise.
int taglineIndex(const QStringList& lines);

// The runs of one line before pipe colours and hits: links (from `urlOverrides` when given, else
// found in the line) and the stylecode spans that touch no link, in the line style elsewhere.
StyledRuns linkifyRuns(const QString& line, const RunStyle& linkStyle, const LinkMaker& makeLink,
                       Argb background, const RunStyle& lineStyle,
                       const QList<StylecodeSpan>& stylecodes,
                       const std::optional<QList<UrlMatch>>& urlOverrides = std::nullopt);

struct LinkifyOptions {
  // The line's hit ranges when the caller found them already; else the paint finds them.
  std::optional<QList<HitRange>> hitRanges;
  const PipeStyleFn* pipePaint = nullptr;
  QList<PipeRun> pipeRuns;
  std::optional<QList<UrlMatch>> urlOverrides;
};

// The runs of one line with every layer.
StyledRuns linkifyLine(const QString& line, const HitPaint* hitPaint, const RunStyle& linkStyle,
                       const LinkMaker& makeLink, Argb background, const RunStyle& lineStyle,
                       const QList<StylecodeSpan>& stylecodes, const LinkifyOptions& options = {});

struct ColorizeOptions {
  // The text ends the message, so its tagline is looked for.
  bool endsMessage = true;
  // The table to colour authors with, shared by the blocks of one reflowed run; a fresh one when
  // absent.
  QuoteColourTable* identityColors = nullptr;
  // Whether pictures named by links are shown as image runs under their lines.
  bool inlineImages = false;
};

// The runs of a whole text run: lines split at CR LF, CR or LF, each ending in a line feed but
// the last. Pipe lines count only when there is one per line. The hit ranges are found once over
// the whole text.
StyledRuns colorizeQuotes(const RunStyle& bodyStyle, const QString& text, const HitPaint* hitPaint,
                          const RunStyle& linkStyle,
                          const std::optional<QList<PipeLine>>& pipeLines,
                          const PipeStyleFn* pipePaint, const QList<Argb>& quoteCycle,
                          const LinkMaker& makeLink, Argb background,
                          const ColorizeOptions& options = {});

}  // namespace lw
