/*
 * Derives a set of contrast-checked colours from the theme and paints segments, toggles and
 * indicators with them, leaving other elements to Fusion. choiceColoursFor fills a ChoiceColours,
 * which the style holds in _c and reads on each paint. A segment is drawn in two parts:
 * drawPrimitive paints its fill, border and focus ring, and drawControl its label. Both ask
 * choiceButton about the widget, so a label in the selected colour goes with a fill painted here.
 */
#include "app/theme/choice_style.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <initializer_list>

#include "app/theme/app_look.h"

namespace lw {

namespace choice_style_detail {

double contrast(const QColor& a, const QColor& b) {
  return contrastRatio(a.rgba(), b.rgba());
}

// `from` moved towards `to` by t (0..1), opaque.
QColor mixed(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                          float(from.greenF() + (to.greenF() - from.greenF()) * t),
                          float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// The first candidate at least `ratio` apart from every background; else the one furthest from
// the nearest of them.
QColor firstApart(std::initializer_list<QColor> candidates,
                  std::initializer_list<QColor> backgrounds, double ratio) {
  QColor best;
  // Below any contrast, so the first candidate always becomes the provisional best and a non-empty
  // list never yields an invalid colour. With a ratio of 3, a candidate at 5 and 2 from two
  // backgrounds counts as 2 and fails; one at 2.5 and 2.6 would then replace it as best.
  double bestWorst = -1;
  for (const QColor& c : candidates) {
    double worst = 100;
    for (const QColor& b : backgrounds) worst = std::min(worst, contrast(c, b));
    if (worst >= ratio) return c;
    if (worst > bestWorst) {
      bestWorst = worst;
      best = c;
    }
  }
  return best;
}

// `colour`, moved towards `towards` until it is at least 3:1 from `background`.
QColor apartFrom(const QColor& colour, const QColor& towards, const QColor& background) {
  // Step 0 is the colour itself, so one that is already far enough apart comes back unchanged.
  // Step 10 is `towards`; if even that stays under 3:1, it is returned all the same.
  for (int step = 0; step <= 10; ++step) {
    const QColor c = mixed(colour, towards, step / 10.0);
    if (contrast(c, background) >= 3) return c;
  }
  return towards;
}

// A checkable button drawn as a segment or toggle (not an expander or toolbar toggle).
const QAbstractButton* choiceButton(const QWidget* widget) {
  const auto* button = qobject_cast<const QAbstractButton*>(widget);
  if (!button || !button->isCheckable()) return nullptr;
  // These are checkable buttons too, but they are drawn through paintIndicator. Counted as
  // segments, they would lose their focus rectangle in drawPrimitive.
  if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button))
    return nullptr;
  if (const auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->autoRaise())
    return nullptr;
  return button;
}

bool isIndicatorWidget(const QWidget* widget) {
  return qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget);
}

// The icon's shape in its On state in one colour, for a label on the selected fill.
QIcon inColour(const QIcon& icon, QSize size, const QColor& colour) {
  if (icon.isNull() || size.isEmpty()) return icon;
  QIcon out;
  // One pixmap for standard and one for double-density screens, so the recoloured icon stays sharp
  // on both.
  for (qreal ratio : {1.0, 2.0}) {
    QImage image = icon.pixmap(size, ratio, QIcon::Normal, QIcon::On)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps the alpha already in the image and replaces its colour, so a multicoloured
    // icon becomes a one-colour silhouette with its soft edges intact.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    // The same pixmap serves several modes and states. Without the Disabled one, QIcon would
    // derive a greyed version from the Normal pixmap and lose the chosen colour.
    out.addPixmap(pixmap, QIcon::Normal, QIcon::On);
    out.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    out.addPixmap(pixmap, QIcon::Active, QIcon::On);
    out.addPixmap(pixmap, QIcon::Disabled, QIcon::On);
  }
  return out;
}

}  // namespace choice_style_detail

using namespace choice_style_detail;

// Later colours are built from earlier ones, so the order matters: the outline moves towards the
// text colour, the selected fill may fall back to it, and the hover and disabled colours are mixed
// from the selected fill and the outline.
ChoiceColours choiceColoursFor(const WendrickTheme& theme) {
  const auto& f = theme.fields();
  const QColor window = toQColor(f.messageHeaderBackground);
  const QColor base = toQColor(f.messageBackground);
  const QColor text =
      apartFrom(toQColor(f.messageForeground),
                theme.brightness() == ThemeBrightness::light ? Qt::black : Qt::white, window);
  const QColor black(Qt::black);
  const QColor white(Qt::white);

  ChoiceColours c;
  c.surface = window;
  c.text = text;
  c.outline = apartFrom(toQColor(f.messageFooterForeground), text, window);
  // The selected-row colour where it stands out from both backgrounds (the dark presets' grey),
  // else the link colour (the white preset's cyan is too close to its light grey window).
  c.selected =
      firstApart({toQColor(f.rowSelectedBackground), toQColor(f.link), text}, {window, base}, 3);
  // The bar is 4.5 here rather than 3 because this colour draws label text. Black and white come
  // last, as a fallback for when none of the theme's own colours stands out enough.
  c.onSelected =
      firstApart({toQColor(f.rowSelectedForeground), base, text, black, white}, {c.selected}, 4.5);
  // Just under a fifth of the way to the selected fill: a channel at 240 in the window and 100 in
  // the fill becomes about 215.
  c.hoverFill = mixed(window, c.selected, 0.18);
  c.disabledOutline = mixed(c.outline, window, 0.5);
  c.disabledSelected = c.outline;
  c.onDisabledSelected = firstApart({window, base, black, white}, {c.disabledSelected}, 3);
  return c;
}

ChoiceStyle::ChoiceStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  // QStyleFactory gives the styles it creates their key as object name; the proxy carries the same
  // one, so code that identifies the style by name still finds Fusion.
  setObjectName(QStringLiteral("fusion"));
  // Gives the style valid colours for painting before setColours is first called.
  _c = choiceColoursFor(WendrickTheme::forKind(WendrickThemeKind::white));
}

// Paints the whole segment and returns true, which makes drawPrimitive skip Fusion's panel.
bool ChoiceStyle::paintSegment(const QStyleOption* option, QPainter* painter) const {
  const bool enabled = option->state & State_Enabled;
  const bool on = option->state & State_On;
  const bool hovered = enabled && (option->state & State_MouseOver);
  const bool sunken = enabled && (option->state & State_Sunken);
  const bool focused = enabled && (option->state & State_HasFocus);
  QColor fill = _c.surface;
  QColor border = _c.outline;
  // The order sets the priority: disabled first, then checked, then pressed or hovered. A checked
  // segment therefore keeps its fill under the pointer, and a press tints more strongly (0.35)
  // than a hover (0.18).
  if (!enabled) {
    fill = on ? _c.disabledSelected : _c.surface;
    border = on ? _c.disabledSelected : _c.disabledOutline;
  } else if (on) {
    fill = _c.selected;
    border = _c.selected;
  } else if (hovered || sunken) {
    fill = sunken ? mixed(_c.surface, _c.selected, 0.35) : _c.hoverFill;
    border = _c.selected;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // The half-pixel inset centres the 1-wide border on pixel centres, so its straight edges stay
  // crisp under antialiasing and inside the option's rectangle.
  const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  painter->setPen(QPen(border, 1));
  painter->setBrush(fill);
  painter->drawRoundedRect(r, 3, 3);
  if (focused) {
    painter->setPen(QPen(on ? _c.onSelected : _c.text, 1.5));
    painter->setBrush(Qt::NoBrush);
    // The ring's centre line lies 3 pixels inside the option's rectangle, so its 1.5-wide stroke
    // covers 2.25 to 3.75. The border ends at 1, which leaves a strip of fill between the two.
    painter->drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), 2, 2);
  }
  painter->restore();
  return true;
}

// Draws radio buttons and check boxes from the same colours; the element decides only the
// outline's shape and the mark. A partly checked box counts as marked, so it gets the same fill
// and border as a checked one.
void ChoiceStyle::paintIndicator(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter) const {
  const bool enabled = option->state & State_Enabled;
  const bool on = option->state & State_On;
  const bool partial = option->state & State_NoChange;
  const bool hovered = enabled && (option->state & State_MouseOver);
  const bool marked = on || partial;
  QColor border = enabled ? (hovered || marked ? _c.selected : _c.outline) : _c.disabledOutline;
  if (!enabled && marked) border = _c.disabledSelected;
  const QColor fill = marked ? (enabled ? _c.selected : _c.disabledSelected)
                             : (hovered ? _c.hoverFill : option->palette.color(QPalette::Base));
  const QColor mark = enabled ? _c.onSelected : _c.onDisabledSelected;

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // The indicator is a square on the shorter side, centred, so a rectangle that isn't square
  // doesn't stretch it.
  const int side = std::min(option->rect.width(), option->rect.height());
  QRectF box(0, 0, side, side);
  box.moveCenter(QRectF(option->rect).center());
  // Half the 1.5-wide pen, which keeps the stroke inside the square.
  box.adjust(0.75, 0.75, -0.75, -0.75);
  painter->setPen(QPen(border, 1.5));
  painter->setBrush(fill);
  if (element == PE_IndicatorRadioButton) {
    painter->drawEllipse(box);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(mark);
      // 30% off each side leaves a dot 40% as wide as the circle: a 16-pixel indicator has a 14.5
      // box and a 5.8 dot.
      const double inset = box.width() * 0.3;
      painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    }
  } else {
    painter->drawRoundedRect(box, 2, 2);
    // The mark thickens with the indicator: 2 at 16 pixels, and never below 1.5, which is reached
    // at 12.
    painter->setPen(
        QPen(mark, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const QRectF in = box.adjusted(box.width() * 0.22, box.height() * 0.22, -box.width() * 0.22,
                                   -box.height() * 0.22);
    // Tested before the checked state, so an option carrying both flags shows the dash.
    if (partial) {
      painter->drawLine(QPointF(in.left(), in.center().y()), QPointF(in.right(), in.center().y()));
    } else if (on) {
      QPainterPath tick;
      tick.moveTo(in.left(), in.center().y());
      tick.lineTo(in.left() + in.width() * 0.38, in.bottom());
      tick.lineTo(in.right(), in.top());
      painter->drawPath(tick);
    }
  }
  painter->restore();
}

// Elements that aren't handled, and button panels that aren't choice controls, leave the switch
// and reach the base style at the end. The indicators need no check of the widget, as the element
// already says what they are.
void ChoiceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
  switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonTool:
    case PE_PanelButtonBevel:
      if (choiceButton(widget) && paintSegment(option, painter)) return;
      break;
    case PE_IndicatorRadioButton:
    case PE_IndicatorCheckBox:
      paintIndicator(element, option, painter);
      return;
    case PE_FrameFocusRect:
      if (choiceButton(widget)) return;  // the segment draws its own ring
      if (isIndicatorWidget(widget)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(_c.text, 1, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
      }
      break;
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Recolours the label of a choice button by changing a copy of the option, then lets the base
// style lay out and draw text and icon as usual.
void ChoiceStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if ((element == CE_PushButtonLabel || element == CE_ToolButtonLabel) && choiceButton(widget)) {
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const QColor colour =
        on ? (enabled ? _c.onSelected : _c.onDisabledSelected)
           : option->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText);
    // The label in the state's colour; Fusion shifts a pressed label, a checked segment keeps its
    // place.
    const auto drawIn = [&](auto copy) {
      // Only a checked segment's icon is recoloured; otherwise the icon keeps its own colours.
      if (on) copy.icon = inColour(copy.icon, copy.iconSize, colour);
      // setColor without a colour group writes all groups, so a disabled label takes the colour
      // too.
      copy.palette.setColor(QPalette::ButtonText, colour);
      copy.palette.setColor(QPalette::WindowText, colour);
      copy.state &= ~State_Sunken;
      QProxyStyle::drawControl(element, &copy, painter, widget);
    };
    // The copy must have the option's concrete type, or its icon and text would be cut off. An
    // option of neither type goes to the base style unchanged.
    if (const auto* o = qstyleoption_cast<const QStyleOptionButton*>(option)) return drawIn(*o);
    if (const auto* o = qstyleoption_cast<const QStyleOptionToolButton*>(option)) return drawIn(*o);
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void ChoiceStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
  // The painter is given baseStyle(), not this style: it calls drawComplexControl on what it gets,
  // and would otherwise come straight back here. When it returns false it has painted nothing, and
  // the base style draws the bar.
  if (control == CC_ScrollBar)
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option))
      if (_scrollBars.paint(*baseStyle(), *bar, painter, widget)) return;
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace lw
