// The theme editor ("/settings/theme"): every colour of the custom theme, a live preview, a
// warning when colours drawn on each other contrast too little, "Start from…" one of the three
// presets, and "Use this theme" while another kind is active. There is no save step: each change
// is stored at once through customThemeProvider, and the screen shows whatever that provider and
// themeKindProvider publish (it keeps no state of its own).
//
//   the rows       17 named colours under three headings, then one row per quote colour and per
//                  editor shade (their number is the length of the theme's lists; the editor
//                  never adds or removes one). Row object names: "theme-color-<field>",
//                  "theme-quote-<n>", "theme-shade-<n>" (n from 1)
//   the warning    "theme-low-contrast", shown while one of the seven contrast pairs is below 3.0
//   a colour       a tap opens ColorPickerDialog; Apply stores the colour (also an unchanged
//                  one), Cancel or closing otherwise stores nothing. Only the editor shades keep
//                  an alpha; every other colour is made opaque
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/settings/settings_enums.h"
#include "backend/theme/wendrick_theme.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class ColorPicker;
class ProviderContainer;
class WidgetWatch;

// The label of a theme kind: "White", "Black", "Blue", "Custom".
QString themeKindLabel(const AppLocalizations& texts, WendrickThemeKind kind);

// Whether any of the theme's contrast pairs is below 3.0 (exactly 3.0 passes).
bool themeHasLowContrast(const WendrickTheme& theme);

// The picker of one colour: the picker widget and a "Hex" field. The picker's changes rewrite the
// field as "#AARRGGBB"; a field text that reads as a colour (six or eight hexadecimal digits, one
// optional "#") becomes the colour and the picker is made anew on it, other text changes
// nothing. Without alpha every colour is made opaque.
class ColorPickerDialog : public QDialog {
  Q_OBJECT

 public:
  ColorPickerDialog(const AppLocalizations& texts, const QString& title, Argb initial,
                    bool alphaEnabled, QWidget* parent = nullptr);

  Argb color() const { return _color; }
  // The colour Apply ended with; none otherwise.
  std::optional<Argb> chosen() const { return _chosen; }
  ColorPicker* picker() const { return _picker; }
  QLineEdit* hexField() const { return _hex; }
  int revision() const { return _revision; }
  QPushButton* applyButton() const { return _apply; }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  Argb clamped(Argb color) const;
  void fromPicker(const QColor& color);
  void fromHex(const QString& text);
  void makePicker();

  bool _alphaEnabled;
  Argb _color;
  std::optional<Argb> _chosen;
  int _revision = 0;
  QVBoxLayout* _pickerSlot;
  ColorPicker* _picker = nullptr;
  QLineEdit* _hex;
  QPushButton* _apply;
  QPushButton* _cancel;
};

// The preview of a theme: five list rows, the split divider band, the header block, a divider
// and the body block with one line per quote colour and a link, in the bundled monospace font.
class ThemePreview : public QWidget {
  Q_OBJECT

 public:
  ThemePreview(const AppLocalizations& texts, QWidget* parent = nullptr);
  void setTheme(const WendrickTheme& theme, HeaderLabelStyle labels);

  // The parts, in the widget's coordinates.
  QRect rowRect(int index) const;
  QRect bandRect() const;
  QRect headerRect() const;
  QRect bodyRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const AppLocalizations& _texts;
  WendrickTheme _theme;
  HeaderLabelStyle _labels = HeaderLabelStyle::regular;
};

class ThemeEditorScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ThemeEditorScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  // Stores `theme` as the custom theme.
  void apply(const WendrickTheme& theme);
  // Copies a preset into the custom theme and tells so; the active kind stays.
  void startFrom(WendrickThemeKind preset);

  ThemePreview* preview() const { return _preview; }
  QToolButton* startFromButton() const { return _startFrom; }
  // The colour dialog open now, if any.
  ColorPickerDialog* colorDialog() const { return _dialog; }
  // The rows' object names, in order.
  QStringList rowNames() const;

  // A copy of `list` with entry `index` replaced.
  static QList<Argb> replaced(const QList<Argb>& list, int index, Argb color);

 private:
  void rebuild();
  void addHeading(const QString& text);
  void addColorRow(const QString& name, const QString& label, Argb color, bool alpha,
                   std::function<WendrickTheme(const WendrickTheme&, Argb)> change);
  void pickColor(const QString& label, Argb color, bool alpha,
                 std::function<WendrickTheme(const WendrickTheme&, Argb)> change);

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  const AppLocalizations& _texts;
  QToolButton* _startFrom;
  ThemePreview* _preview;
  QWidget* _warning;
  QPushButton* _use;
  QWidget* _rows;
  QVBoxLayout* _rowsLayout;
  ColorPickerDialog* _dialog = nullptr;
};

}  // namespace lw
