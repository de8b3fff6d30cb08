// ANSI art in a message body, drawn as a terminal screen: the text replayed by renderAnsi, each
// character painted into its own cell on a black ground, cells and lines snapped to whole device
// pixels so that block and line-drawing characters meet without hairlines at any scale.
// Blinking text shows for the first half of every second; a timer runs only while some span
// blinks. A note follows the art when the renderer had to cut it.
//
// States: still (no blinking span, no timer) ↔ blinking (timer running, phase visible/hidden).
// Invariants:
//   I1. The blink timer runs exactly while the current rendering has a blinking span.
//   I2. Without a blinking span the phase is visible.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/render/ansi_screen.h"
#include "core/render/argb.h"

class QLabel;
class QScrollArea;
class QTimer;

namespace lw {

class AppLocalizations;

// The font size and line-height factor that make a cell a whole number of device pixels wide
// and a line a whole number high: a pixel ratio not above zero counts as 1.
struct SnappedCell {
  double fontSize = 0;
  double heightFactor = 1;
  int cellDevicePixels = 1;
  int lineDevicePixels = 1;
};
SnappedCell snapCellSize(double advanceRatio, double pixelRatio, double fontSize);

// The width of "█" laid out at size 100 by `width`, divided by 100; 0.6 when not above zero.
double measureAdvanceRatio(const std::function<double(const QString&)>& width);
// The advance ratio of the program's monospace font, measured once per process.
double ansiAdvanceRatio();

// How one span is painted in a blink phase.
struct AnsiSpanPaint {
  Argb foreground = 0xFFAAAAAA;
  std::optional<Argb> background;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // Drawn in a transparent colour (the background stays).
  bool hidden = false;
  friend bool operator==(const AnsiSpanPaint&, const AnsiSpanPaint&) = default;
};
AnsiSpanPaint ansiSpanPaint(const AnsiStyle& style, bool blinkVisible);

class AnsiArtCanvas;

class AnsiArtView : public QWidget {
  Q_OBJECT

 public:
  AnsiArtView(const AppLocalizations& texts, const QString& text, double fontSize, bool pipeCodes,
              std::optional<int> furnitureLine, QWidget* parent = nullptr);

  // New inputs: renders again only when the text, the pipe-code flag or the furniture line
  // changed; a new font size alone re-snaps the cells.
  void setInputs(const QString& text, double fontSize, bool pipeCodes,
                 std::optional<int> furnitureLine);

  const AnsiRendering& rendering() const { return _rendering; }
  int renderCount() const { return _renders; }
  bool blinkTimerActive() const;
  bool blinkVisible() const { return _visible; }
  // Flips the blink phase (what the timer does every half second).
  void blinkTick();
  SnappedCell cell() const;
  QLabel* truncationNote() const { return _note; }
  // The art as plain lines.
  QString plainText() const;
  bool isHidden(const AnsiSpan& span) const { return ansiSpanPaint(span.style, _visible).hidden; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend class AnsiArtCanvas;
  void render();
  void resnap();
  void assertInvariants() const;

  const AppLocalizations& _texts;
  QString _text;
  double _fontSize;
  bool _pipeCodes;
  std::optional<int> _furniture;
  AnsiRendering _rendering;
  bool _blinks = false;
  bool _visible = true;
  int _renders = 0;
  QTimer* _blink = nullptr;
  QScrollArea* _scroll;
  AnsiArtCanvas* _canvas;
  QLabel* _note;
};

}  // namespace lw
