// A colour picker without a text field of its own, laid out in portrait: a square saturation and
// value area (saturation from left to right, value from top to bottom), a hue slider under it,
// an alpha slider only when alpha may be chosen, and the colour's values as RGB, HSV and HSL.
// 300 wide by default; the area is as high as it is wide, with square corners.
//
// From the keyboard the area takes the focus like the sliders: the arrow keys move the marker by
// 1 % (Page Up / Page Down change the value by 10 %, Home / End the saturation to its ends).
//
// Every change the user makes (a press or drag in the area, a key, a slider move) is reported
// through colorChanged; setColor reports nothing. The hue is kept while the colour is grey (saturation or
// value 0), so dragging back out of the grey keeps the chosen hue.
//
//   auto* picker = new ColorPicker(QColor(0xFF336699), /*alpha=*/false, this);
//   connect(picker, &ColorPicker::colorChanged, this, [](QColor c) { ... });
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

class QLabel;
class QSlider;

namespace lw {

class ColorPicker;

// The saturation and value area of a ColorPicker.
class ColorPickerArea : public QWidget {
  Q_OBJECT

 public:
  explicit ColorPickerArea(ColorPicker* picker);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  // The point of the area that stands for a saturation and a value (each 0 to 1).
  QPoint pointOf(double saturation, double value) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void pick(const QPoint& at);
  ColorPicker* _picker;
};

class ColorPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 300;

  ColorPicker(const QColor& initial, bool alphaEnabled, QWidget* parent = nullptr);

  QColor color() const;
  // Shows the colour without reporting it.
  void setColor(const QColor& color);
  bool alphaEnabled() const { return _alphaEnabled; }

  ColorPickerArea* area() const { return _area; }
  QSlider* hueSlider() const { return _hue; }
  // Null when alpha may not be chosen.
  QSlider* alphaSlider() const { return _alpha; }
  QLabel* rgbLabel() const { return _rgb; }
  QLabel* hsvLabel() const { return _hsv; }
  QLabel* hslLabel() const { return _hsl; }

  double hue() const { return _h; }
  double saturation() const { return _s; }
  double value() const { return _v; }

 signals:
  void colorChanged(const QColor& color);

 private:
  friend class ColorPickerArea;
  void setSaturationValue(double saturation, double value);
  void showValues();
  void report();

  bool _alphaEnabled;
  double _h = 0;  // 0 to 1
  double _s = 0;
  double _v = 0;
  double _a = 1;
  // The colour given to setColor, exactly, until the user changes it (the HSV values above only
  // approximate its channels).
  std::optional<QColor> _given;
  ColorPickerArea* _area;
  QSlider* _hue;
  QSlider* _alpha = nullptr;
  QLabel* _rgb;
  QLabel* _hsv;
  QLabel* _hsl;
};

}  // namespace lw
