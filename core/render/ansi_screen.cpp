/*
 * Keeps a grid of cells that grows downward as characters are put; a cell holds a code point and
 * the id of an interned pen. replay walks the text and hands colour sequences to sgr, which
 * changes the pen, and other CSI sequences to csi, which moves the cursor or erases; put writes
 * with the current pen id. emitRendering then resolves pen ids to visible styles and groups
 * neighbours into spans. A cell with code 0 and style 0 counts as untouched. Cursor, pen and
 * overflow flags persist between replay calls.
 */
#include "core/render/ansi_screen.h"

#include <algorithm>

#include "core/text/text.h"

namespace lw {

namespace {
namespace ansi_screen_detail {

constexpr int kBasicPalette[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                   0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                   0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
constexpr int kXtermLow[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr int kCountCap = 100000;

bool isScreenDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// The leading digits of `s`, capped; -1 when there are none.
int screenLeadingNumber(QStringView s) {
  int value = -1;
  for (QChar c : s) {
    if (!isScreenDigit(c)) break;
    value = std::min(kCountCap, (value < 0 ? 0 : value) * 10 + (c.unicode() - u'0'));
  }
  return value;
}

// Counts and positions in CSI sequences start at 1, so a missing number and 0 both mean 1;
// parseCsiNum keeps 0, which is a mode of its own in J and K.
int csiCount(QStringView s) {
  const int v = screenLeadingNumber(s);
  return v <= 0 ? 1 : v;
}

int parseCsiNum(QStringView s) {
  return std::max(0, screenLeadingNumber(s));
}

// An SGR parameter: empty is 0; more than three characters or a non-digit is unreadable.
std::optional<int> sgrParam(QStringView s) {
  if (s.isEmpty()) return 0;
  if (s.size() > 3) return std::nullopt;
  int v = 0;
  for (QChar c : s) {
    if (!isScreenDigit(c)) return std::nullopt;
    v = v * 10 + (c.unicode() - u'0');
  }
  return v;
}

QString colourText(const std::optional<int>& c) {
  if (!c) return QStringLiteral("default");
  return u'#' + QString::number(*c, 16).rightJustified(6, u'0');
}

}  // namespace ansi_screen_detail
}  // namespace

using namespace ansi_screen_detail;

QString AnsiStyle::toString() const {
  QString s =
      QStringLiteral("AnsiStyle(fg: ") + colourText(fg) + QStringLiteral(", bg: ") + colourText(bg);
  if (bold) s += QStringLiteral(", bold");
  if (italic) s += QStringLiteral(", italic");
  if (underline) s += QStringLiteral(", underline");
  if (blink) s += QStringLiteral(", blink");
  if (invisible) s += QStringLiteral(", invisible");
  return s + u')';
}

size_t qHash(const AnsiStyle& s, size_t seed) noexcept {
  return qHashMulti(seed, s.fg.value_or(-1), s.bg.value_or(-1), s.bold, s.italic, s.underline,
                    s.blink, s.invisible);
}

QString AnsiSpan::toString() const {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("\\'"));
  return QStringLiteral("AnsiSpan('") + quoted + QStringLiteral("', ") + style.toString() + u')';
}

size_t qHash(const AnsiSpan& s, size_t seed) noexcept {
  return qHashMulti(seed, s.text, s.style);
}

int xterm256Colour(int n) {
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  if (n < 16) return kXtermLow[n];
  if (n < 232) {
    const int i = n - 16;
    // Indexes 16 to 231 form a 6x6x6 cube with levels 0, 95, 135, 175, 215 and 255. For 110, i is
    // 94 and the steps are 2, 3 and 4, so the result is 0x87AFD7.
    auto level = [](int k) { return k == 0 ? 0 : 40 * k + 55; };
    return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
  }
  const int v = 10 * (n - 232) + 8;
  return v << 16 | v << 8 | v;
}

AnsiScreen::AnsiScreen() {
  _pens.reserve(64);
  // The default pen must be interned first: zeroed cells and _curId refer to it as id 0.
  intern(Pen{});
}

void AnsiScreen::replay(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == u'\x1b') {
      if (i + 1 < n && text[i + 1] == u'[') {
        qsizetype j = i + 2;
        while (j < n && (isScreenDigit(text[j]) || text[j] == u';')) ++j;
        if (j >= n) return;  // no final character
        const QString params = text.mid(i + 2, j - i - 2);
        if (text[j] == u'm') {
          sgr(params);
          if (_styleOverflow) return;
        } else {
          csi(params, text[j]);
        }
        i = j + 1;
      } else {
        ++i;
      }
      continue;
    }
    if (c == u'\n') {
      newline();
      ++i;
    } else if (c == u'\r') {
      _col = 0;
      _pendingWrap = false;
      ++i;
    } else if (c == u'\t') {
      // An erase in csi can exhaust the style table without stopping the loop, unlike sgr, so the
      // next character or tab stops it.
      if (_styleOverflow) return;
      _col = std::min(width - 1, (_col / 8 + 1) * 8);
      _pendingWrap = false;
      ++i;
    } else {
      if (_styleOverflow) return;
      const CodePoint cp = codePointAt(text, i);
      put(cp.value);
      i += cp.length;
    }
  }
}

// Writes one cell and delays the wrap: a character in column 79 leaves the cursor there, and the
// next one moves down first. A full row of 80 followed by a line feed thus takes one row, since
// newline clears the pending wrap.
void AnsiScreen::put(char32_t codePoint) {
  if (_pendingWrap) {
    _pendingWrap = false;
    _col = 0;
    _row = std::clamp(_row + 1, 0, maxRows);
  }
  // Row index maxRows is a parking place below the last row: characters there are dropped, though
  // a move up makes the cursor usable again.
  if (_row >= maxRows) {
    _rowsClipped = true;
    return;
  }
  ensureRow(_row);
  // Taken after ensureRow, whose resize may move the rows in memory.
  Row& row = _rows[_row];
  row.code[_col] = static_cast<int>(codePoint);
  row.style[_col] = _curId;
  if (_col == width - 1)
    _pendingWrap = true;
  else
    ++_col;
}

void AnsiScreen::newline() {
  _col = 0;
  moveRow(_row + 1);
}

void AnsiScreen::moveRow(int r) {
  _row = std::clamp(r, 0, maxRows);
  _pendingWrap = false;
}

void AnsiScreen::moveCol(int c) {
  _col = std::clamp(c, 0, width - 1);
  _pendingWrap = false;
}

void AnsiScreen::ensureRow(int r) {
  if (static_cast<int>(_rows.size()) <= r) _rows.resize(r + 1);
}

void AnsiScreen::csi(const QString& params, QChar final) {
  const int n = csiCount(params);
  switch (final.unicode()) {
    case u'A':
      moveRow(_row - n);
      break;
    case u'B':
      moveRow(_row + n);
      break;
    case u'C':
      moveCol(_col + n);
      break;
    case u'D':
      moveCol(_col - n);
      break;
    case u'E':
      moveRow(_row + n);
      _col = 0;
      break;
    case u'F':
      moveRow(_row - n);
      _col = 0;
      break;
    case u'G':
      moveCol(n - 1);
      break;
    case u'H':
    case u'f': {
      int row = n, col = 1;
      const qsizetype semi = params.indexOf(u';');
      // "5;10" goes to row index 4 and column index 9; ";10" has no row number and goes to row
      // index 0.
      if (semi >= 0) {
        row = csiCount(QStringView(params).left(semi));
        col = csiCount(QStringView(params).mid(semi + 1));
      }
      moveRow(row - 1);
      moveCol(col - 1);
      break;
    }
    case u'J': {
      const int mode = parseCsiNum(params);
      const int rows = static_cast<int>(_rows.size());
      if (mode == 0) {
        eraseRow(_row, _col, width);
        for (int r = _row + 1; r < rows; ++r) eraseRow(r, 0, width);
      } else if (mode == 1) {
        for (int r = 0; r < std::min(_row, rows); ++r) eraseRow(r, 0, width);
        eraseRow(_row, 0, _col + 1);
      } else if (mode == 2 || mode == 3) {
        _rows.clear();
        _row = 0;
        _col = 0;
        // The cleared rows no longer exist, so the background is remembered and emitRendering
        // paints it under untouched cells.
        _fill = _pen.bg;
        _filled = _fill.kind != ColourKind::none;
      }
      _pendingWrap = false;
      break;
    }
    case u'K': {
      const int mode = parseCsiNum(params);
      if (mode == 0)
        eraseRow(_row, _col, width);
      else if (mode == 1)
        eraseRow(_row, 0, _col + 1);
      else if (mode == 2)
        eraseRow(_row, 0, width);
      _pendingWrap = false;
      break;
    }
    case u's':
      _savedRow = _row;
      _savedCol = _col;
      break;
    case u'u':
      moveRow(_savedRow);
      moveCol(_savedCol);
      break;
    default:
      break;
  }
}

void AnsiScreen::eraseRow(int row, int from, int to) {
  if (row < 0 || row >= static_cast<int>(_rows.size())) return;
  from = std::clamp(from, 0, width);
  to = std::clamp(to, 0, width);
  if (from >= to) return;
  const Cell cell = eraseCell();
  Row& r = _rows[row];
  for (int c = from; c < to; ++c) {
    r.code[c] = cell.code;
    r.style[c] = cell.style;
  }
}

// With a background set, an erased cell is a space in a pen that has that background and no other
// attribute, so underline or blink does not spread into it. Without one, the cell becomes
// untouched again.
AnsiScreen::Cell AnsiScreen::eraseCell() {
  if (_pen.bg.kind == ColourKind::none) return {0, 0};
  Pen blank;
  blank.bg = _pen.bg;
  const std::optional<int> id = intern(blank);
  if (!id) {
    _styleOverflow = true;
    return {0, 0};
  }
  return {32, *id};
}

std::optional<int> AnsiScreen::intern(const Pen& pen) {
  const auto it = _penIds.constFind(pen);
  // Looked up before the limit is tested, so pens already known keep working once the table is
  // full. An id is the pen's index in _pens, so entries must never be removed or reordered.
  if (it != _penIds.constEnd()) return *it;
  if (static_cast<int>(_pens.size()) >= maxPens) return std::nullopt;
  const int id = static_cast<int>(_pens.size());
  _pens.push_back(pen);
  _penIds.insert(pen, id);
  return id;
}

void AnsiScreen::sgr(const QString& params) {
  const QList<QStringView> parts = QStringView(params).split(u';');
  // Edits a copy and interns only the end result, so "0;1;31" takes at most one table entry.
  Pen p = _pen;
  for (qsizetype k = 0; k < parts.size(); ++k) {
    const std::optional<int> v = sgrParam(parts[k]);
    // An empty parameter reads as 0, so ESC[m resets the pen; an unreadable one is skipped and the
    // rest still applies.
    if (!v) continue;
    const int x = *v;
    if (x == 0) {
      p = Pen{};
    } else if (x == 1) {
      p.bold = true;
    } else if (x == 2) {
      p.faint = true;
    } else if (x == 3) {
      p.italic = true;
    } else if (x == 4) {
      p.underline = true;
    } else if (x == 5 || x == 6) {
      p.blink = true;
    } else if (x == 7) {
      p.inverse = true;
    } else if (x == 8) {
      p.invisible = true;
    } else if (x == 9) {
      p.strike = true;
    } else if (x == 22) {
      p.bold = p.faint = false;
    } else if (x == 23) {
      p.italic = false;
    } else if (x == 24) {
      p.underline = false;
    } else if (x == 25) {
      p.blink = false;
    } else if (x == 27) {
      p.inverse = false;
    } else if (x == 28) {
      p.invisible = false;
    } else if (x == 29) {
      p.strike = false;
    } else if ((x >= 30 && x <= 37) || (x >= 90 && x <= 97)) {
      p.fg = Colour{ColourKind::basic, x};
    } else if (x == 38 || x == 48) {
      qsizetype consumed = 0;
      const std::optional<Colour> c = sgrExtended(parts.mid(k + 1), consumed);
      if (c) (x == 38 ? p.fg : p.bg) = *c;
      // Steps over the colour's own parameters even when they gave no colour. In "38;5;300;1" the
      // index is out of range, yet 5 and 300 are skipped and 1 still sets bold; read on its own,
      // the 5 would set blink.
      k += consumed;
    } else if (x == 39) {
      p.fg = Colour{};
    } else if ((x >= 40 && x <= 47) || (x >= 100 && x <= 107)) {
      p.bg = Colour{ColourKind::basic, x};
    } else if (x == 49) {
      p.bg = Colour{};
    }
  }
  _pen = p;
  if (const std::optional<int> id = intern(p))
    _curId = *id;
  else
    _styleOverflow = true;
}

std::optional<AnsiScreen::Colour> AnsiScreen::sgrExtended(const QList<QStringView>& rest,
                                                          qsizetype& consumed) const {
  consumed = 0;
  if (rest.isEmpty()) return std::nullopt;
  const std::optional<int> mode = sgrParam(rest[0]);
  consumed = 1;
  if (!mode) return std::nullopt;
  if (*mode == 5) {
    if (rest.size() < 2) return std::nullopt;
    consumed = 2;
    const std::optional<int> index = sgrParam(rest[1]);
    if (!index || *index > 255) return std::nullopt;
    return Colour{ColourKind::palette256, *index};
  }
  if (*mode == 2) {
    if (rest.size() < 4) {
      consumed = rest.size();
      return std::nullopt;
    }
    consumed = 4;
    const std::optional<int> r = sgrParam(rest[1]), g = sgrParam(rest[2]), b = sgrParam(rest[3]);
    if (!r || !g || !b || *r > 255 || *g > 255 || *b > 255) return std::nullopt;
    return Colour{ColourKind::rgb, 0, *r, *g, *b};
  }
  return std::nullopt;
}

// Returns the last row with a touched cell, or -1 when there is none, so untouched rows at the end
// are not emitted.
int AnsiScreen::extent() const {
  for (int r = static_cast<int>(_rows.size()) - 1; r >= 0; --r) {
    const Row& row = _rows[r];
    for (int c = 0; c < width; ++c)
      if (row.code[c] != 0 || row.style[c] != 0) return r;
  }
  return -1;
}

AnsiStyle AnsiScreen::resolveStyle(const Pen& pen) const {
  auto resolve = [](const Colour& c, bool brighten) -> std::optional<int> {
    switch (c.kind) {
      case ColourKind::none:
        return std::nullopt;
      case ColourKind::basic: {
        // Both ways to bright red give index 9: bold with 31 (31 - 30 + 8) and plain 91 (91 - 82).
        // Bold does not brighten backgrounds; 101 gives 101 - 92 = 9.
        int index = 0;
        if (c.code >= 30 && c.code <= 37)
          index = c.code - 30 + (brighten ? 8 : 0);
        else if (c.code >= 90 && c.code <= 97)
          index = c.code - 82;
        else if (c.code >= 40 && c.code <= 47)
          index = c.code - 40;
        else
          index = c.code - 92;
        return kBasicPalette[std::clamp(index, 0, 15)];
      }
      case ColourKind::palette256:
        return xterm256Colour(c.code);
      case ColourKind::rgb:
        return c.r << 16 | c.g << 8 | c.b;
    }
    return std::nullopt;
  };
  std::optional<int> fg = resolve(pen.fg, pen.bold);
  std::optional<int> bg = resolve(pen.bg, false);
  if (pen.inverse) {
    // The old foreground is kept because the next line overwrites it. A default colour has no
    // value to swap, so black stands in for a missing background and light grey for a missing
    // foreground.
    const std::optional<int> f = fg;
    fg = bg.value_or(0x000000);
    bg = f.value_or(0xAAAAAA);
  }
  return AnsiStyle{fg, bg, pen.bold, pen.italic, pen.underline, pen.blink, pen.invisible};
}

AnsiRendering AnsiScreen::emitRendering(int maxSpans) {
  AnsiRendering out;
  out.rowsClipped = _rowsClipped;
  out.stylesExhausted = _styleOverflow;
  const int last = extent();
  int fillId = 0;
  if (_filled) {
    Pen fill;
    fill.bg = _fill;
    fillId = intern(fill).value_or(0);
  }
  QHash<int, AnsiStyle> resolved;
  auto styleOf = [&](int id) -> const AnsiStyle& {
    auto it = resolved.find(id);
    if (it == resolved.end())
      it = resolved.insert(id, resolveStyle(_pens[std::clamp(id, 0, penCount() - 1)]));
    return *it;
  };
  qint64 spans = 0;
  for (int r = 0; r <= last; ++r) {
    const Row& row = _rows[r];
    int cells = width;
    // Without a fill, untouched cells at the row's end are cut; with one, the row keeps its 80
    // cells so the background reaches the edge.
    if (!_filled)
      while (cells > 0 && row.code[cells - 1] == 0 && row.style[cells - 1] == 0) --cells;
    QList<AnsiSpan> line;
    int c = 0;
    while (c < cells) {
      auto shownStyle = [&](int at) {
        return row.code[at] == 0 && row.style[at] == 0 ? fillId : row.style[at];
      };
      const int id = shownStyle(c);
      // The reference points into `resolved`, so no other id may be looked up until the span is
      // finished: an insertion could move the entry.
      const AnsiStyle& style = styleOf(id);
      QString text;
      for (; c < cells && shownStyle(c) == id; ++c) {
        // Invisible characters leave as spaces, so their text reaches neither the rendering nor a
        // quote made from it.
        if (style.invisible || row.code[c] == 0)
          text += u' ';
        else
          appendCodePoint(text, static_cast<char32_t>(row.code[c]));
      }
      line.append(AnsiSpan{std::move(text), style});
    }
    // A row is emitted whole or not at all: with a limit of 10 and 8 spans so far, a row of 3 ends
    // the output.
    if (spans + line.size() > maxSpans) {
      out.spansClipped = true;
      break;
    }
    spans += line.size();
    out.lines.append(std::move(line));
  }
  return out;
}

}  // namespace lw
