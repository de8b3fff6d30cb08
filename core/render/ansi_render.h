// ANSI art from message text to styled rows: rejoining rows an editor broke, the whole rendering
// chain, and plain lines of the art for quoting in a reply.
#pragma once

#include <QString>
#include <optional>

#include "core/render/ansi_screen.h"

namespace lw {

inline constexpr qsizetype kAnsiInputLimit = 1048576;  // UTF-16 units rendered at most
inline constexpr int kAnsiDefaultMaxSpans = 16384;
inline constexpr int kAnsiQuoteMaxSpans = 327680;

// Whether at least a tenth of the visible characters are box-drawing or block glyphs.
bool blockGlyphHeavy(const QString& text);
// The screen columns one line occupies (sequences take none, except the moves right of "C").
int ansiDisplayWidth(const QString& line);
// Rejoins 80-column art that an editor broke into shorter lines.
QString reflowAnsiArt(const QString& text);
// Normalises, translates pipe codes (when `pipeCodes`, above `pipeFurnitureFrom`), reflows and
// replays the text on an 80-column screen.
AnsiRendering renderAnsi(const QString& text, bool pipeCodes, int maxSpans = kAnsiDefaultMaxSpans,
                         std::optional<int> pipeFurnitureFrom = std::nullopt);
// The art as plain lines for quoting; a text that is no ANSI art comes back unchanged.
QString ansiPlainTextForQuote(const QString& text, bool pipeCodes);

}  // namespace lw
