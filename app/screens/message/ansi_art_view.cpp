/*
 * Draws text with ANSI styling as a grid of equal cells on black, inside an area that scrolls
 * sideways only. The view turns the text into lines of styled spans with renderAnsi, and its
 * canvas reads those spans, the font size and the blink phase straight from the view. Sizes are
 * snapped to whole device pixels, so neighbouring cells meet without gaps. New text passes through
 * render(), which settles the blink timer and then calls resnap(). A changed font size or a show
 * event needs resnap() alone.
 */
#include "app/screens/message/ansi_art_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cassert>
#include <cmath>

#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"
#include "core/render/ansi_render.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace ansi_art_view_detail {

constexpr Argb kDefaultInk = 0xFFAAAAAA;
constexpr int kPad = 6;
constexpr int kBlinkHalfMs = 500;

// Rounds halves away from zero.
int roundAway(double v) {
  // Both signs add the half before flooring: 2.5 gives 3 and -2.5 gives -3.
  return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

}  // namespace ansi_art_view_detail
}  // namespace

SnappedCell snapCellSize(double advanceRatio, double pixelRatio, double fontSize) {
  using ansi_art_view_detail::roundAway;
  const double ratio = pixelRatio > 0 ? pixelRatio : 1.0;
  SnappedCell out;
  out.cellDevicePixels = std::max(1, roundAway(fontSize * advanceRatio * ratio));
  out.fontSize = out.cellDevicePixels / (advanceRatio * ratio);
  out.lineDevicePixels = std::max(1, roundAway(ratio * out.fontSize));
  out.heightFactor = out.lineDevicePixels / (ratio * out.fontSize);
  return out;
}

// The callback must measure at font size 100, hence the division. A zero, negative or non-finite
// result falls back to 0.6, because snapCellSize divides by this value.
double measureAdvanceRatio(const std::function<double(const QString&)>& width) {
  const double ratio = width(QStringLiteral("\u2588")) / 100.0;
  return std::isfinite(ratio) && ratio > 0 ? ratio : 0.6;
}

double ansiAdvanceRatio() {
  // Measured on the first call and kept for the life of the process.
  static const double ratio = measureAdvanceRatio([](const QString& s) {
    const QFontMetricsF metrics(monospaceFont(100));
    return metrics.horizontalAdvance(s);
  });
  return ratio;
}

// Colours are forced opaque by setting the alpha byte. Hidden text, either invisible or in the off
// half of a blink, loses its glyphs and underline but keeps its background.
AnsiSpanPaint ansiSpanPaint(const AnsiStyle& style, bool blinkVisible) {
  AnsiSpanPaint p;
  p.foreground = style.fg ? (0xFF000000u | Argb(*style.fg)) : ansi_art_view_detail::kDefaultInk;
  if (style.bg) p.background = 0xFF000000u | Argb(*style.bg);
  p.hidden = style.invisible || (style.blink && !blinkVisible);
  p.bold = style.bold;
  p.italic = style.italic;
  p.underline = style.underline && !p.hidden;
  return p;
}

// The screen itself: every character in its cell.
class AnsiArtCanvas : public QWidget {
 public:
  explicit AnsiArtCanvas(AnsiArtView& owner) : QWidget(nullptr), _owner(owner) {
    // Qt no longer clears the widget before painting, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  void resnap() {
    _cell = snapCellSize(ansiAdvanceRatio(), devicePixelRatioF(), _owner._fontSize);
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // Back to logical units for QPainter: 12 device pixels at ratio 1.25 are 9.6 units, so this
    // must stay fractional.
    _cellWidth = _cell.cellDevicePixels / ratio;
    _lineHeight = _cell.lineDevicePixels / ratio;
    _font = monospaceFont(_cell.fontSize);
    // Fractional sizes go through points; the cell grid, not the glyph advance, places them.
    _font.setPointSizeF(_cell.fontSize * 72.0 / std::max(1, logicalDpiY()));
    _bold = _font;
    _bold.setWeight(QFont::Bold);
    int columns = 0;
    for (const QList<AnsiSpan>& line : _owner._rendering.lines) {
      int c = 0;
      for (const AnsiSpan& span : line)
        for (CodePoint cp : CodePoints(span.text)) c += cp.value == 0 ? 0 : 1;
      columns = std::max(columns, c);
    }
    const int rows = int(_owner._rendering.lines.size());
    // Rounded up so the last column and row are not cut: 80 columns of 9.6 give 768, plus 12 for
    // the padding on both sides.
    setFixedSize(int(std::ceil(columns * _cellWidth)) + 2 * ansi_art_view_detail::kPad,
                 int(std::ceil(rows * _lineHeight)) + 2 * ansi_art_view_detail::kPad);
    update();
  }
  const SnappedCell& cell() const { return _cell; }

 protected:
  void paintEvent(QPaintEvent*) override {
    using namespace ansi_art_view_detail;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QFontMetricsF metrics(_font);
    // Centres the font's height in the line and gives the baseline. A font taller than the line
    // makes the first term negative and spills evenly above and below.
    const double ascentTop = (_lineHeight - metrics.height()) / 2 + metrics.ascent();
    double y = kPad;
    for (const QList<AnsiSpan>& line : _owner._rendering.lines) {
      double x = kPad;
      for (const AnsiSpan& span : line) {
        const AnsiSpanPaint paint = ansiSpanPaint(span.style, _owner._visible);
        // Starting each span from a base font keeps italic and underline from leaking into the
        // next one.
        p.setFont(paint.bold ? _bold : _font);
        QFont f = p.font();
        if (f.italic() != paint.italic || f.underline() != paint.underline) {
          f.setItalic(paint.italic);
          f.setUnderline(paint.underline);
          p.setFont(f);
        }
        p.setPen(toQColor(paint.foreground));
        for (CodePoint cp : CodePoints(span.text)) {
          const QRectF cell(x, y, _cellWidth, _lineHeight);
          // Background goes down before the glyph, and also under hidden text, so a blinking cell
          // keeps its colour block.
          if (paint.background) p.fillRect(cell, toQColor(*paint.background));
          if (!paint.hidden)
            p.drawText(QPointF(x, y + ascentTop), span.text.mid(cp.index, cp.length));
          x += _cellWidth;
        }
      }
      y += _lineHeight;
    }
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu menu(this);
    // The translation context is Qt's own, so the label comes from Qt's translations.
    QAction* copy = menu.addAction(themeIcon(QStringLiteral("edit-copy")),
                                   QApplication::translate("QWidgetTextControl", "&Copy"));
    if (menu.exec(event->globalPos()) == copy)
      QApplication::clipboard()->setText(_owner.plainText());
  }

 private:
  AnsiArtView& _owner;
  SnappedCell _cell;
  double _cellWidth = 1;
  double _lineHeight = 1;
  QFont _font;
  QFont _bold;
};

AnsiArtView::AnsiArtView(const AppLocalizations& texts, const QString& text, double fontSize,
                         bool pipeCodes, std::optional<int> furnitureLine, QWidget* parent)
    : QWidget(parent),
      _texts(texts),
      _text(text),
      _fontSize(fontSize),
      _pipeCodes(pipeCodes),
      _furniture(furnitureLine) {
  setObjectName(QStringLiteral("ansi-art"));
  setAccessibleName(texts.messagesAnsiArtAccessible());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  _scroll = new QScrollArea;
  _scroll->setAccessibleName(texts.messagesAnsiArtAccessible());
  _scroll->setFrameShape(QFrame::NoFrame);
  // resnap() makes the area as tall as the canvas, so there is nothing to scroll vertically.
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette black = _scroll->palette();
  black.setColor(QPalette::Window, Qt::black);
  _scroll->setPalette(black);
  _scroll->setAutoFillBackground(true);
  _scroll->viewport()->setPalette(black);
  _scroll->viewport()->setAutoFillBackground(true);
  _canvas = new AnsiArtCanvas(*this);
  _scroll->setWidget(_canvas);
  _scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _note = new QLabel(texts.messagesAnsiTruncated());
  _note->setObjectName(QStringLiteral("ansi-truncated"));
  _note->setWordWrap(true);
  column->addWidget(_scroll);
  column->addWidget(_note);
  // Must come last, since it uses both the canvas and the note.
  render();
}

void AnsiArtView::setInputs(const QString& text, double fontSize, bool pipeCodes,
                            std::optional<int> furnitureLine) {
  // Font size is left out because it does not affect the spans, only their measurements.
  const bool again = text != _text || pipeCodes != _pipeCodes || furnitureLine != _furniture;
  _text = text;
  _pipeCodes = pipeCodes;
  _furniture = furnitureLine;
  _fontSize = fontSize;
  if (again)
    render();
  else
    resnap();
}

void AnsiArtView::render() {
  _rendering = renderAnsi(_text, _pipeCodes, kAnsiDefaultMaxSpans, _furniture);
  ++_renders;
  _blinks = false;
  for (const QList<AnsiSpan>& line : _rendering.lines)
    for (const AnsiSpan& span : line) _blinks = _blinks || span.style.blink;
  // A timer already running is kept when the new text blinks too, so the phase carries on
  // undisturbed.
  if (_blinks && !_blink) {
    _blink = new QTimer(this);
    _blink->setInterval(ansi_art_view_detail::kBlinkHalfMs);
    connect(_blink, &QTimer::timeout, this, &AnsiArtView::blinkTick);
    _visible = true;
    _blink->start();
  } else if (!_blinks && _blink) {
    delete _blink;
    _blink = nullptr;
    // Without a timer nothing would turn the phase back on, so it is reset here, as I2 demands.
    _visible = true;
  }
  _note->setVisible(_rendering.truncated());
  resnap();
  assertInvariants();
}

void AnsiArtView::resnap() {
  // The canvas goes first, because its new width decides whether room for the scroll bar is
  // needed.
  _canvas->resnap();
  QFont small = font();
  small.setPixelSize(std::max(1, int(_fontSize * 0.8 + 0.5)));
  _note->setFont(small);
  const int bar = _canvas->width() > _scroll->viewport()->width()
                      ? _scroll->horizontalScrollBar()->sizeHint().height()
                      : 0;
  // The bar takes its height from inside the area, so without this extra it would cover the bottom
  // of the art.
  _scroll->setFixedHeight(_canvas->height() + bar);
}

void AnsiArtView::blinkTick() {
  if (!_blinks) return;
  _visible = !_visible;
  _canvas->update();
  assertInvariants();
}

bool AnsiArtView::blinkTimerActive() const {
  return _blink && _blink->isActive();
}

SnappedCell AnsiArtView::cell() const {
  return _canvas->cell();
}

// Joins the rendered lines without a final newline. Styles are dropped, while invisible and
// blinked-off text is included.
QString AnsiArtView::plainText() const {
  QStringList lines;
  for (const QList<AnsiSpan>& line : _rendering.lines) {
    QString text;
    for (const AnsiSpan& span : line) text += span.text;
    lines.append(text);
  }
  return lines.join(u'\n');
}

void AnsiArtView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The device pixel ratio is the screen's, known once shown.
  resnap();
}

void AnsiArtView::assertInvariants() const {
  // I1: a running timer exists exactly while the text blinks. I2: text without blinking is never
  // in the off phase. Call this only once both have been updated.
  assert(_blinks == (_blink != nullptr && _blink->isActive()));  // I1
  assert(_blinks || _visible);                                   // I2
}

}  // namespace lw
