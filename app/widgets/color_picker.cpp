/*
 * Lets the user choose a colour as hue, saturation and value, with alpha if enabled. The area
 * paints saturation and value at the current hue, but keeps no colour of its own: it reads the
 * picker's fields and changes them through setSaturationValue. Edits by slider, mouse or key end
 * in report(), which refreshes the labels and emits colorChanged, while setColor updates
 * everything without emitting. A colour passed to setColor is also kept as given, and color()
 * returns it until the first edit, so that rounding through HSV does not alter an untouched
 * colour.
 */
#include "app/widgets/color_picker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lw {

namespace {
namespace color_picker_detail {

// One step is one degree. The slider ends at 359, because step 360 would be hue 1.0, the same red
// as step 0.
constexpr int kHueSteps = 360;
constexpr int kMarker = 6;

int percent(double fraction) {
  return int(std::lround(std::clamp(fraction, 0.0, 1.0) * 100));
}

}  // namespace color_picker_detail
}  // namespace

using namespace color_picker_detail;

// ---- The area ----------------------------------------------------------------------------------

ColorPickerArea::ColorPickerArea(ColorPicker* picker) : QWidget(picker), _picker(picker) {
  setObjectName(QStringLiteral("colorPickerArea"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize ColorPickerArea::sizeHint() const {
  return QSize(ColorPicker::kDefaultWidth, ColorPicker::kDefaultWidth);
}

// The inverse of pick(): saturation grows to the right and value grows upwards. In an area of 201
// by 201 pixels, saturation 0.25 and value 0.75 give the point (50, 50).
QPoint ColorPickerArea::pointOf(double saturation, double value) const {
  const int w = std::max(1, width() - 1);
  const int h = std::max(1, height() - 1);
  return QPoint(int(std::lround(saturation * w)), int(std::lround((1 - value) * h)));
}

void ColorPickerArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect all = rect();
  // The three fills together compute HSV: white covers the pure hue by 1 - saturation, then black
  // covers the result by 1 - value. The black has to come last, so that the whole bottom edge is
  // black.
  p.fillRect(all, QColor::fromHsvF(float(_picker->_h), 1, 1));
  QLinearGradient white(all.topLeft(), all.topRight());
  white.setColorAt(0, Qt::white);
  white.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(all, white);
  QLinearGradient black(all.topLeft(), all.bottomLeft());
  black.setColorAt(0, QColor(0, 0, 0, 0));
  black.setColorAt(1, Qt::black);
  p.fillRect(all, black);
  const QPoint at = pointOf(_picker->_s, _picker->_v);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  // A black ring with a white one inside it keeps the marker visible on both light and dark
  // colours.
  p.setPen(QPen(Qt::black, 2));
  p.drawEllipse(at, kMarker, kMarker);
  p.setPen(QPen(Qt::white, 1));
  p.drawEllipse(at, kMarker - 1, kMarker - 1);
  if (hasFocus()) {
    // The focus shows as a ring around the marker in the palette's highlight.
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawEllipse(at, kMarker + 3, kMarker + 3);
  }
}

void ColorPickerArea::keyPressEvent(QKeyEvent* event) {
  double s = _picker->_s;
  double v = _picker->_v;
  // Arrows move by one percent and the page keys by ten; Home and End change the saturation only.
  // Steps past an edge are clamped below.
  switch (event->key()) {
    case Qt::Key_Left:
      s -= 0.01;
      break;
    case Qt::Key_Right:
      s += 0.01;
      break;
    case Qt::Key_Up:
      v += 0.01;
      break;
    case Qt::Key_Down:
      v -= 0.01;
      break;
    case Qt::Key_PageUp:
      v += 0.1;
      break;
    case Qt::Key_PageDown:
      v -= 0.1;
      break;
    case Qt::Key_Home:
      s = 0;
      break;
    case Qt::Key_End:
      s = 1;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  _picker->setSaturationValue(std::clamp(s, 0.0, 1.0), std::clamp(v, 0.0, 1.0));
  event->accept();
}

void ColorPickerArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pick(event->position().toPoint());
}

// A move event names no single button, so the held ones are tested. A drag may leave the widget,
// and pick() clamps such points to the nearest edge.
void ColorPickerArea::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) pick(event->position().toPoint());
}

void ColorPickerArea::pick(const QPoint& at) {
  // The last pixel is width() - 1, so dividing by that lets the right edge reach exactly 1; the
  // minimum of 1 prevents a division by zero in a tiny widget.
  const double w = std::max(1, width() - 1);
  const double h = std::max(1, height() - 1);
  _picker->setSaturationValue(std::clamp(at.x() / w, 0.0, 1.0),
                              std::clamp(1 - at.y() / h, 0.0, 1.0));
}

// ---- The picker --------------------------------------------------------------------------------

ColorPicker::ColorPicker(const QColor& initial, bool alphaEnabled, QWidget* parent)
    : QWidget(parent), _alphaEnabled(alphaEnabled) {
  setObjectName(QStringLiteral("colorPicker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _area = new ColorPickerArea(this);
  column->addWidget(_area);

  _hue = new QSlider(Qt::Horizontal, this);
  _hue->setObjectName(QStringLiteral("colorPickerHue"));
  _hue->setRange(0, kHueSteps - 1);
  column->addWidget(_hue);
  connect(_hue, &QSlider::valueChanged, this, [this](int step) {
    _h = double(step) / kHueSteps;
    _area->update();
    report();
  });
  if (_alphaEnabled) {
    _alpha = new QSlider(Qt::Horizontal, this);
    _alpha->setObjectName(QStringLiteral("colorPickerAlpha"));
    _alpha->setRange(0, 255);
    column->addWidget(_alpha);
    connect(_alpha, &QSlider::valueChanged, this, [this](int alpha) {
      _a = alpha / 255.0;
      report();
    });
  }
  _rgb = new QLabel(this);
  _rgb->setObjectName(QStringLiteral("colorPickerRgb"));
  _hsv = new QLabel(this);
  _hsv->setObjectName(QStringLiteral("colorPickerHsv"));
  _hsl = new QLabel(this);
  _hsl->setObjectName(QStringLiteral("colorPickerHsl"));
  for (QLabel* label : {_rgb, _hsv, _hsl}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
  }
  setFixedWidth(kDefaultWidth);
  // Comes last, since setColor writes to the sliders, the labels and the area, which must exist by
  // then.
  setColor(initial);
}

QColor ColorPicker::color() const {
  if (_given) {
    QColor c = *_given;
    if (!_alphaEnabled) c.setAlpha(255);
    return c;
  }
  QColor c = QColor::fromHsvF(float(_h), float(_s), float(_v));
  c.setAlpha(_alphaEnabled ? int(std::lround(_a * 255)) : 255);
  return c;
}

void ColorPicker::setColor(const QColor& color) {
  // Qt reports a hue of -1 for a colour without one, which must not reach _h.
  const QColor hsv = color.toHsv();
  float h = 0;
  float s = 0;
  float v = 0;
  hsv.getHsvF(&h, &s, &v);
  // A grey has no hue of its own: keep the one shown.
  if (h >= 0 && s > 0) _h = h;
  _s = s;
  _v = v;
  _a = color.alphaF();
  _given = color.toRgb();
  {
    // Without the blocker the slider's handler would round _h to a whole step, and report() would
    // drop _given and emit colorChanged.
    const QSignalBlocker quiet(_hue);
    // A hue of 0.999 rounds to step 360, which the remainder turns into 0, the same red within the
    // slider's range.
    _hue->setValue(int(std::lround(_h * kHueSteps)) % kHueSteps);
  }
  if (_alpha) {
    const QSignalBlocker quiet(_alpha);
    _alpha->setValue(color.alpha());
  }
  showValues();
  _area->update();
}

// Stores both values as they come; the callers in the area clamp them to 0 to 1 first.
void ColorPicker::setSaturationValue(double saturation, double value) {
  _s = saturation;
  _v = value;
  _area->update();
  report();
}

void ColorPicker::showValues() {
  const QColor c = color();
  _rgb->setText(QStringLiteral("RGB %1, %2, %3").arg(c.red()).arg(c.green()).arg(c.blue()));
  const int hue = int(std::lround(_h * 360)) % 360;
  _hsv->setText(QStringLiteral("HSV %1°, %2%, %3%").arg(hue).arg(percent(_s)).arg(percent(_v)));
  // HSL from HSV.
  const double l = _v * (1 - _s / 2);
  // Saturation 0.5 and value 0.8 give a lightness of 0.6 and an HSL saturation of 0.2 / 0.4 = 0.5.
  // Black and white would divide by zero, so they take 0.
  const double sl = (l <= 0 || l >= 1) ? 0 : (_v - l) / std::min(l, 1 - l);
  _hsl->setText(QStringLiteral("HSL %1°, %2%, %3%").arg(hue).arg(percent(sl)).arg(percent(l)));
}

void ColorPicker::report() {
  // Must go first, or the labels and the signal would still carry the colour from setColor instead
  // of the edited one.
  _given.reset();
  showValues();
  emit colorChanged(color());
}

}  // namespace lw
