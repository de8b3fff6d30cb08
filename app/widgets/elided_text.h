// A widget that cuts its text on purpose (an ellipsis where it is narrower than its text, the
// whole text in its tooltip or accessible name) says so with the dynamic property "elidesText",
// so that the screen checks of the widget tests do not take its cut text for a fault.
//
//   markElidesText(label);   // where the label is made
#pragma once

#include <QVariant>
#include <QWidget>

namespace lw {

inline constexpr char kElidesTextProperty[] = "elidesText";

inline void markElidesText(QWidget* widget) {
  widget->setProperty(kElidesTextProperty, true);
}

inline bool elidesText(const QWidget* widget) {
  return widget->property(kElidesTextProperty).toBool();
}

}  // namespace lw
