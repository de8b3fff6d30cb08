// The Look section of the settings screen: the colour theme (and the way into the theme editor),
// the header label style, the date format with its own two patterns, the language, the two text
// sizes, the message font with its preview, the message list's height in the split view and two
// group-list switches. Every control follows its setting provider and writes through it, so a
// change made elsewhere (the theme editor, the split divider) shows at once.
//
//   the message size    while "body_textsize" is unset it follows the list size; minus and plus
//                       work on the size in effect and so set an own size; the link button
//                       removes it again
//   the patterns        shown only for the custom date style; committed trimmed and cut to 64
//                       characters, an empty one removes its key. Their fields keep what was
//                       typed until the custom style is chosen again or Reset is pressed, which
//                       reload them from the store (Reset after removing both keys)
//   the family field    shown only for the font "Other…", which reloads it from the store
//   the split height    four segments (Auto, ¼, ⅓, ½) of which none is selected for a fraction
//                       set by dragging the divider; deselecting a segment stores nothing
//
// With `includeDesktop` (the single list) the Desktop section stands between the split height
// row and the group-list switches.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "app/screens/settings/settings_section.h"
#include "backend/theme/wendrick_theme.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace lw {

class BodyFontPreview;
class DesktopSection;
class PlainField;

class LookSection : public SettingsSection {
  Q_OBJECT

 public:
  LookSection(const SettingsContext& context, bool includeDesktop, QWidget* parent = nullptr);
  DesktopSection* desktop() const { return _desktop; }

  // The split height segments, in order: Auto, ¼, ⅓, ½.
  QList<QToolButton*> splitSegments() const { return _split; }
  PlainField* listPatternField() const { return _listPattern; }
  PlainField* headerPatternField() const { return _headerPattern; }
  PlainField* familyField() const { return _family; }
  BodyFontPreview* preview() const { return _preview; }

  // The segment for a stored fraction: 0 (Auto) for none, else the first of ¼, ⅓ and ½ within
  // 0.005 of it (1 to 3), else -1.
  static int splitSegmentFor(std::optional<double> fraction);
  // The moment every sample and example of the date rows shows (taken when the section is made).
  QDateTime moment() const { return _moment; }

 private:
  void addThemeRows();
  void addDateRows();
  void addSizeRows();
  void addFontRows();
  void addSplitRow();
  void showDateSamples();
  void showDateStyle(DateStyle style);
  void showSizes();
  void showFont();
  void storePattern(bool list, const QString& text);
  QString patternExample(const QString& pattern, bool list) const;

  QDateTime _moment;
  DesktopSection* _desktop = nullptr;
  QComboBox* _theme = nullptr;
  QComboBox* _dateStyle = nullptr;
  PlainField* _listPattern = nullptr;
  PlainField* _headerPattern = nullptr;
  QWidget* _patternHint = nullptr;
  QToolButton* _textSmaller = nullptr;
  QToolButton* _textLarger = nullptr;
  QLabel* _textValue = nullptr;
  QToolButton* _bodyFollow = nullptr;
  QToolButton* _bodySmaller = nullptr;
  QToolButton* _bodyLarger = nullptr;
  QLabel* _bodyValue = nullptr;
  QComboBox* _font = nullptr;
  PlainField* _family = nullptr;
  BodyFontPreview* _preview = nullptr;
  QButtonGroup* _splitGroup = nullptr;
  QList<QToolButton*> _split;
};

}  // namespace lw
