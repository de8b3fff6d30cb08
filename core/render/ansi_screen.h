// A virtual 80-column character screen for ANSI art: replays cursor, erase and colour sequences
// and reads the screen back as rows of styled spans.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace lw {

// The resolved style of a span; colours are 0xRRGGBB, none for the view's default colour.
struct AnsiStyle {
  std::optional<int> fg;
  std::optional<int> bg;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool blink = false;
  bool invisible = false;

  // "AnsiStyle(fg: #ff5555, bg: default, bold)".
  QString toString() const;
  friend bool operator==(const AnsiStyle&, const AnsiStyle&) = default;
};
size_t qHash(const AnsiStyle& style, size_t seed = 0) noexcept;

// The characters of consecutive cells of one style.
struct AnsiSpan {
  QString text;
  AnsiStyle style;

  // "AnsiSpan('it\'s', AnsiStyle(...))".
  QString toString() const;
  friend bool operator==(const AnsiSpan&, const AnsiSpan&) = default;
};
size_t qHash(const AnsiSpan& span, size_t seed = 0) noexcept;

// The screen read back: one list of spans per row (empty for an empty row) and why it was cut.
struct AnsiRendering {
  QList<QList<AnsiSpan>> lines;
  bool rowsClipped = false;      // characters fell below the last row
  bool spansClipped = false;     // the span limit stopped the emission
  bool stylesExhausted = false;  // the style table overflowed
  bool inputTruncated = false;   // the input text was cut before replaying
  bool truncated() const {
    return rowsClipped || spansClipped || stylesExhausted || inputTruncated;
  }
};

// The standard xterm 256-colour palette as 0xRRGGBB.
int xterm256Colour(int index);

class AnsiScreen {
 public:
  static constexpr int width = 80;
  static constexpr int maxRows = 4096;
  static constexpr int maxPens = 16384;

  AnsiScreen();

  // Interprets the text, continuing from the current state.
  void replay(const QString& text);
  // Reads the screen back with at most `maxSpans` spans. (Named so because Qt defines `emit`.)
  AnsiRendering emitRendering(int maxSpans);

  bool rowsClipped() const { return _rowsClipped; }
  bool styleOverflow() const { return _styleOverflow; }
  int penCount() const { return static_cast<int>(_pens.size()); }

 private:
  void put(char32_t codePoint);
  void newline();
  void csi(const QString& params, QChar final);
  void sgr(const QString& params);
  void moveRow(int r);
  void moveCol(int c);
  void ensureRow(int r);
  void eraseRow(int row, int from, int to);
  int extent() const;

 public:
  // The screen's own records, public only so that hashing can see them.
  enum class ColourKind : unsigned char { none, basic, palette256, rgb };
  struct Colour {
    ColourKind kind = ColourKind::none;
    int code = 0;
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
  };
  struct Pen {
    Colour bg, fg;
    bool blink = false, bold = false, faint = false, inverse = false, invisible = false,
         italic = false, strike = false, underline = false;
    friend bool operator==(const Pen&, const Pen&) = default;
    friend size_t qHash(const Pen& p, size_t seed = 0) noexcept {
      auto colour = [](const Colour& c) {
        return (size_t(c.kind) << 56) ^ (size_t(c.code) << 32) ^ (size_t(c.r) << 16) ^
               (size_t(c.g) << 8) ^ size_t(c.b);
      };
      const size_t flags = size_t(p.blink) | size_t(p.bold) << 1 | size_t(p.faint) << 2 |
                           size_t(p.inverse) << 3 | size_t(p.invisible) << 4 |
                           size_t(p.italic) << 5 | size_t(p.strike) << 6 | size_t(p.underline) << 7;
      return qHashMulti(seed, colour(p.bg), colour(p.fg), flags);
    }
  };
  struct Row {
    std::array<int, width> code{};
    std::array<int, width> style{};
  };
  struct Cell {
    int code;
    int style;
  };

 private:
  std::optional<Colour> sgrExtended(const QList<QStringView>& rest, qsizetype& consumed) const;
  Cell eraseCell();
  std::optional<int> intern(const Pen& pen);
  AnsiStyle resolveStyle(const Pen& pen) const;

  std::vector<Row> _rows;
  int _row = 0, _col = 0;
  bool _pendingWrap = false;
  int _savedRow = 0, _savedCol = 0;
  Pen _pen;
  int _curId = 0;
  std::vector<Pen> _pens;
  QHash<Pen, int> _penIds;
  Colour _fill;
  bool _filled = false;
  bool _rowsClipped = false;
  bool _styleOverflow = false;
};

}  // namespace lw
