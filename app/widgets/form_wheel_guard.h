// The mouse wheel over a scrolled form scrolls the form. A drop-down, spin box or slider inside
// a scroll area's viewport takes the wheel only while it has the keyboard focus (a click or Tab
// gives it); until then the wheel goes on to the scroll area, so scrolling past a control never
// changes it unnoticed. Such a control does not take the focus from the wheel either: where Qt
// gives it Qt::WheelFocus, it gets Qt::StrongFocus once it is shown inside a form. Controls
// anywhere else (a zoom slider in a toolbar) keep Qt's behaviour, and so do scroll bars.
//
//   installFormWheelGuard(app);  // once, after the QApplication is made
#pragma once

#include <QObject>

class QApplication;
class QEvent;

namespace lw {

// The application-wide event filter that applies the rule above. It holds no state.
class FormWheelGuard : public QObject {
  Q_OBJECT

 public:
  explicit FormWheelGuard(QObject* parent = nullptr);

  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the guard on `app`, as its child; a second call does nothing.
void installFormWheelGuard(QApplication& app);

}  // namespace lw
