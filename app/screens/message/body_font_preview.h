// How message bodies look in the chosen body typeface and size (the look section of the
// settings): a small box-drawn table and a sample sentence on the message background, and a
// warning when the typeface does not keep box-drawing and block characters at the width of a
// letter (tables, ANSI frames and the reflowed view assume it does).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "backend/settings/settings_enums.h"
#include "core/render/argb.h"

class QLabel;

namespace lw {

class AppLocalizations;

// The 28 box-drawing and block characters measured against "x".
inline constexpr char16_t kPseudographicProbes[] = u"─│┌┐└┘├┤┬┴┼═║╔╗╚╝╠╣╦╩╬░▒▓█▀▄";

// Whether a font, given by the laid-out width of a string, shears pseudographics: "x" is not
// above zero wide, or a probe differs from it by more than 2 % of it.
bool fontShearsPseudographics(const std::function<double(const QString&)>& width);
// The same for the typeface itself at size 100, without fallback fonts.
bool measureTypefaceShear(const BodyTypeface& typeface);

// The sample: the table's three lines and the sentence, joined by line feeds.
QString bodyFontSampleText(const AppLocalizations& texts);

class BodyFontPreview : public QWidget {
  Q_OBJECT

 public:
  explicit BodyFontPreview(const AppLocalizations& texts, QWidget* parent = nullptr);

  // Measures the typeface again and redraws the sample.
  void setInputs(const BodyTypeface& typeface, double size, Argb foreground, Argb background);

  QLabel* sample() const { return _sample; }
  // The warning row; hidden when the typeface keeps its widths.
  QWidget* warning() const { return _warning; }
  bool shears() const { return _shears; }

 private:
  const AppLocalizations& _texts;
  QLabel* _sample;
  QWidget* _warning;
  QLabel* _warningText;
  bool _shears = false;
};

}  // namespace lw
