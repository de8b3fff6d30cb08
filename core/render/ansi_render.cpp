/*
 * Runs the chain from raw message text to styled rows: cut to the input limit, normalise,
 * translate pipe codes, rejoin broken rows, replay on an AnsiScreen and read it back. The width
 * and glyph helpers step over CSI sequences with startsCsi and sequenceEnd, so they measure what
 * is seen. Quoting uses the same chain and then drops the styles.
 */
#include "core/render/ansi_render.h"

#include <QStringList>

#include "core/render/ansi_detect.h"
#include "core/render/pipe_colours.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace ansi_render_detail {

constexpr char16_t kArtEsc = 0x1B;

// The end (exclusive) of the CSI sequence at i: up to the first final character or the text end.
qsizetype sequenceEnd(QStringView s, qsizetype i) {
  qsizetype j = i + 2;
  while (j < s.size() && !(s[j] >= u'\x40' && s[j] <= u'\x7e')) ++j;
  return j < s.size() ? j + 1 : s.size();
}

bool startsCsi(QStringView s, qsizetype i) {
  return s[i] == QChar(kArtEsc) && i + 1 < s.size() && s[i + 1] == u'[';
}

// A missing or zero count moves one column, as csiCount has it for the screen; the two must agree
// or measured widths differ from replayed ones.
int moveRightCount(QStringView params) {
  int v = 0;
  for (QChar c : params) {
    if (c < u'0' || c > u'9') break;
    v = std::min(100000, v * 10 + (c.unicode() - u'0'));
  }
  return v == 0 ? 1 : v;
}

bool isSpacesOnly(QStringView line) {
  bool space = false;
  for (qsizetype i = 0; i < line.size();) {
    if (startsCsi(line, i)) {
      i = sequenceEnd(line, i);
    } else if (line[i] == u' ') {
      space = true;
      ++i;
    } else {
      return false;
    }
  }
  return space;
}

}  // namespace ansi_render_detail
}  // namespace

using namespace ansi_render_detail;

bool blockGlyphHeavy(const QString& text) {
  qint64 visible = 0, glyphs = 0;
  for (qsizetype i = 0; i < text.size();) {
    if (startsCsi(text, i)) {
      i = sequenceEnd(text, i);
      continue;
    }
    const CodePoint cp = codePointAt(text, i);
    i += cp.length;
    if (cp.value == u'\n' || cp.value == u' ') continue;
    ++visible;
    if (cp.value >= 0x2500 && cp.value <= 0x259F) ++glyphs;
  }
  // Multiplying avoids rounding: 3 glyphs among 30 visible characters pass, 2 do not. Text with
  // nothing visible never passes.
  return visible > 0 && glyphs * 10 >= visible;
}

int ansiDisplayWidth(const QString& line) {
  qint64 width = 0;
  for (qsizetype i = 0; i < line.size();) {
    if (startsCsi(line, i)) {
      const qsizetype e = sequenceEnd(line, i);
      if (e - 1 > i + 1 && line[e - 1] == u'C')
        width += moveRightCount(QStringView(line).mid(i + 2, e - 1 - (i + 2)));
      i = e;
      continue;
    }
    const CodePoint cp = codePointAt(line, i);
    i += cp.length;
    // A tab goes to the next multiple of 8: from column 5 to 8, from column 8 to 16.
    width = cp.value == u'\t' ? (width / 8 + 1) * 8 : width + 1;
  }
  return static_cast<int>(std::min<qint64>(width, 1 << 30));
}

QString reflowAnsiArt(const QString& text) {
  QStringList rows;
  QString row;
  qint64 width = 0;
  auto endRow = [&] {
    if (!row.isEmpty()) rows << row;
    row.clear();
    width = 0;
  };
  for (const QString& line : text.split(u'\n')) {
    if (line.isEmpty()) {
      endRow();
      rows << QString();
      continue;
    }
    const int w = ansiDisplayWidth(line);
    // A line of spaces starts a new row but can still be filled up: 10 spaces followed by a
    // 70-column line make one 80-column row.
    if (isSpacesOnly(line)) {
      endRow();
      row = line;
      width = w;
      continue;
    }
    // Widths 50, 30 and 40 give a row of 80 and a new row of 40. Zero width means the row holds at
    // most sequences, so whatever follows joins them, even when wider than the screen.
    if (width == 0 || width + w <= AnsiScreen::width) {
      row += line;
      width += w;
    } else {
      endRow();
      row = line;
      width = w;
    }
  }
  endRow();
  return rows.join(u'\n');
}

AnsiRendering renderAnsi(const QString& text, bool pipeCodes, int maxSpans,
                         std::optional<int> pipeFurnitureFrom) {
  QString input = text;
  bool cut = false;
  if (input.size() > kAnsiInputLimit) {
    qsizetype at = kAnsiInputLimit;
    // Cutting between the halves of a surrogate pair would leave a broken character at the end.
    if (input[at - 1].isHighSurrogate() && input[at].isLowSurrogate()) --at;
    input.truncate(at);
    cut = true;
  }
  AnsiScan scan = normalizeAnsi(input);
  QString prepared = std::move(scan.text);
  if (scan.hasSgr) {
    prepared = dropPipeDisplayHeader(prepared);
    if (pipeCodes) prepared = translatePipeColoursToSgr(prepared, pipeFurnitureFrom);
  }
  // Cursor moves count rows, so joining lines of positioned art would send them to the wrong
  // place.
  if (!scan.positioned && blockGlyphHeavy(prepared)) prepared = reflowAnsiArt(prepared);
  AnsiScreen screen;
  screen.replay(prepared);
  AnsiRendering rendering = screen.emitRendering(maxSpans);
  rendering.inputTruncated = cut;
  return rendering;
}

QString ansiPlainTextForQuote(const QString& text, bool pipeCodes) {
  if (!looksAnsi(text)) return text;
  const AnsiRendering rendering = renderAnsi(text, pipeCodes, kAnsiQuoteMaxSpans);
  QStringList lines;
  for (const QList<AnsiSpan>& row : rendering.lines) {
    QString line;
    for (const AnsiSpan& span : row) line += span.text;
    lines << trimRight(line);
  }
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  if (rendering.truncated()) lines << QStringLiteral("[ANSI art clipped]");
  QString out = lines.join(u'\n');
  // The joined rows carry no final line end, so the one the text had is put back.
  if (text.endsWith(u'\n') || text.endsWith(u'\r')) out += u'\n';
  return out;
}

}  // namespace lw
