// The program's widget style: Fusion, with the choice controls (segments of a choice row, on/off
// toggles, radio buttons and check boxes) drawn in colours taken from the colour theme, so that
// the current choice reads on dark themes as well as light ones. Fusion derives its pressed and
// checked shades from the window colour alone, which leaves a checked segment on a dark window
// looking like the others.
//
// The label of a selected segment, its icon included, is drawn in the selected text colour.
//
// Scroll bars are painted as Fusion paints them, through a ScrollBarPainter (a tall bar's paint
// costs a fraction of Fusion's own).
//
// What counts as a choice control: a checkable button that is not an auto-raise tool button
// (those are the program's expanders and toolbar toggles, drawn as Fusion draws them), and every
// radio and check indicator.
#pragma once

#include <QColor>
#include <QProxyStyle>

#include "app/theme/scroll_bar_painter.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

// The colours of choice controls on a theme. Every pair that meets on the screen is at least
// 3:1 apart (the selected fill against the window and the message background, its text against
// it, the outline and the hover and focus marks against what they are drawn on).
struct ChoiceColours {
  QColor surface;           // an unselected segment's fill: the window colour
  QColor text;              // its label and the focus ring on it
  QColor outline;           // the border of unselected segments and indicators
  QColor selected;          // the selected segment's fill, a checked indicator's fill
  QColor onSelected;        // text, check mark and focus ring on the selected fill
  QColor hoverFill;         // an unselected segment under the pointer (its border: selected)
  QColor disabledOutline;   // the border of a disabled control
  QColor disabledSelected;  // the fill of a disabled selected segment or checked indicator
  QColor onDisabledSelected;
};

ChoiceColours choiceColoursFor(const WendrickTheme& theme);

class ChoiceStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  // Over a new Fusion style.
  ChoiceStyle();

  void setColours(const ChoiceColours& colours) { _c = colours; }
  const ChoiceColours& colours() const { return _c; }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;

 private:
  bool paintSegment(const QStyleOption* option, QPainter* painter) const;
  void paintIndicator(PrimitiveElement element, const QStyleOption* option,
                      QPainter* painter) const;

  ChoiceColours _c;
  // Its groove pixmaps change as bars are painted.
  mutable ScrollBarPainter _scrollBars;
};

}  // namespace lw
