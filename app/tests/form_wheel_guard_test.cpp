/*
 * Checks what one notch of the mouse wheel does to a combo box, spin box or slider: change its
 * value or scroll the form around it. A table gives each case its control, surroundings, focus,
 * delivery and expected result. For each row a fresh window is built, the focus is placed, one
 * wheel event is delivered, and the value and scroll position are compared with those before. The
 * guard under test is installed on the application beforehand, so it applies to the windows
 * without being told of them.
 */
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPoint>
#include <QPointF>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app/widgets/form_wheel_guard.h"

namespace lw {
namespace {

enum class Control { Combo, SpinBox, Slider };
// How the wheel event arrives: from the window system (at the innermost widget under the mouse,
// handed on to its parents while they ignore it) or sent by the program to the control alone.
enum class WheelDelivery { WindowSystem, Sent };

// The last two fields are the expected results. In each row of the table exactly one of them is
// true: the notch goes either to the control or to the form.
struct WheelCase {
  const char* name;
  Control control;
  bool inScrolledForm;
  bool focused;
  WheelDelivery delivery;
  bool valueChanges;
  bool formScrolls;
};

// A window with the control and a text field to hold the focus when the control does not. In a
// scrolled form, the control sits at the top of a form much taller than the window.
class WheelWindow {
 public:
  explicit WheelWindow(const WheelCase& c) {
    _window.resize(320, 240);
    auto* outer = new QVBoxLayout(&_window);
    QWidget* holder = &_window;
    if (c.inScrolledForm) {
      _area = new QScrollArea(&_window);
      _area->setWidgetResizable(true);
      auto* form = new QWidget;
      // Far taller than the window's 240, so there is room to scroll; otherwise the scroll bar
      // would stay at 0 whatever the wheel did.
      form->setMinimumHeight(2000);
      _area->setWidget(form);
      outer->addWidget(_area);
      holder = form;
    }
    auto* layout = holder == &_window ? outer : new QVBoxLayout(holder);
    _control = makeControl(c.control, holder);
    _field = new QLineEdit(holder);
    layout->addWidget(_control);
    layout->addWidget(_field);
    layout->addStretch();
  }

  QWidget& window() { return _window; }
  QWidget* control() const { return _control; }
  QLineEdit* field() const { return _field; }
  int scrolled() const { return _area ? _area->verticalScrollBar()->value() : 0; }

  int value() const {
    if (auto* combo = qobject_cast<QComboBox*>(_control)) return combo->currentIndex();
    if (auto* spin = qobject_cast<QSpinBox*>(_control)) return spin->value();
    // Whatever is not a combo or spin box is taken for a slider, so a new kind of control needs a
    // branch here as well as in makeControl.
    return qobject_cast<QSlider*>(_control)->value();
  }

  // One notch of the wheel, turned down, with the mouse at the control's centre.
  void turnWheel(WheelDelivery delivery) {
    const QPoint centre = _control->rect().center();
    const QPoint inWindow = _control->mapTo(&_window, centre);
    QWidget* target = _control;
    if (delivery == WheelDelivery::WindowSystem) {
      // The innermost widget can be a child of the control, such as the text field inside a spin
      // box. The position is then mapped into that widget's coordinates.
      if (QWidget* under = _window.childAt(inWindow)) target = under;
    }
    const QPointF at = target->mapFrom(&_window, QPointF(inWindow));
    // An angle of 120 is one notch of a common wheel, and the minus sign turns it down, towards
    // the end of the form.
    QWheelEvent wheel(at, QPointF(_control->mapToGlobal(centre)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    if (delivery == WheelDelivery::WindowSystem) {
      // sendEvent would clear the spontaneous mark, so the marked event goes to notify directly,
      // as one from the window system would.
      QSpontaneKeyEvent::setSpontaneous(&wheel);
      qApp->notify(target, &wheel);
    } else {
      QApplication::sendEvent(target, &wheel);
    }
  }

 private:
  static QWidget* makeControl(Control control, QWidget* parent) {
    switch (control) {
      case Control::Combo: {
        auto* combo = new QComboBox(parent);
        combo->addItems(
            {QStringLiteral("Plain"), QStringLiteral("Quoted"), QStringLiteral("Signed")});
        // Each control starts away from both ends of its range, so a notch can change the value in
        // either direction.
        combo->setCurrentIndex(1);
        return combo;
      }
      case Control::SpinBox: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, 100);
        spin->setValue(50);
        return spin;
      }
      case Control::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setRange(0, 100);
        slider->setValue(50);
        return slider;
      }
    }
    return nullptr;
  }

  QWidget _window;
  QScrollArea* _area = nullptr;
  QWidget* _control = nullptr;
  QLineEdit* _field = nullptr;
};

class FormWheelGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { installFormWheelGuard(*qApp); }
};

TEST_F(FormWheelGuardTest, TheWheelChangesAControlInAScrolledFormOnlyWhileItHasTheFocus) {
  const WheelCase cases[] = {
      {"unfocused combo in a form", Control::Combo, true, false, WheelDelivery::WindowSystem, false,
       true},
      {"unfocused combo in a form, sent", Control::Combo, true, false, WheelDelivery::Sent, false,
       true},
      {"focused combo in a form", Control::Combo, true, true, WheelDelivery::WindowSystem, true,
       false},
      {"unfocused spin box in a form", Control::SpinBox, true, false, WheelDelivery::WindowSystem,
       false, true},
      {"focused spin box in a form", Control::SpinBox, true, true, WheelDelivery::WindowSystem,
       true, false},
      {"unfocused slider in a form", Control::Slider, true, false, WheelDelivery::WindowSystem,
       false, true},
      {"unfocused slider in a form, sent", Control::Slider, true, false, WheelDelivery::Sent, false,
       true},
      {"unfocused combo outside any form", Control::Combo, false, false,
       WheelDelivery::WindowSystem, true, false},
      {"unfocused combo outside any form, sent", Control::Combo, false, false, WheelDelivery::Sent,
       true, false},
  };
  for (const WheelCase& c : cases) {
    SCOPED_TRACE(c.name);
    WheelWindow w(c);
    w.window().show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window()));
    // When the control is not to have the focus, the text field beside it holds it, so the check
    // after the wheel can see whether the focus moved.
    QWidget* holder = c.focused ? w.control() : static_cast<QWidget*>(w.field());
    holder->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(holder->hasFocus());
    const int before = w.value();

    w.turnWheel(c.delivery);

    EXPECT_EQ(w.value() != before, c.valueChanges) << "value " << before << " → " << w.value();
    EXPECT_EQ(w.scrolled() > 0, c.formScrolls) << "scrolled to " << w.scrolled();
    // The wheel gives no focus to a control in a form.
    if (c.inScrolledForm && !c.focused) {
      // Combo and spin boxes accept focus from the wheel by default in Qt. If one took it here,
      // the next notch would change its value.
      EXPECT_TRUE(w.field()->hasFocus());
    }
  }
}

}  // namespace
}  // namespace lw
