/*
 * Exercises desktop dialogs, their message areas, the leave guard and the keyboard filters against
 * a live router in a shown window, then checks two widget scopes on their own. The fixture puts a
 * line edit on the desktop route, and the dialog tests push dialogs from it through a coroutine
 * that writes its outcome into a local once the dialog closes. Those tests send events to real
 * widgets and read back geometry, focus, the router's layers and that outcome. Since layers are
 * deleted later rather than at once, a test that looks at what remains after a pop first flushes
 * the deferred deletions.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "app/desktop/desktop_dialog.h"
#include "app/desktop/docked_compose_scope.h"
#include "app/desktop/keyboard_filters.h"
#include "app/desktop/shell_density_scope.h"
#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/widgets/snack_bar_host.h"

namespace lw {
namespace {

struct DesktopFixture : ::testing::Test {
  QWidget window;
  // The router takes the window's address, so the window is declared before it and destroyed after
  // it.
  Router router{&window, [] { return true; }};
  // Null until the route's builder runs inside go(); open() pushes from this widget, so it needs
  // the constructor to have finished.
  QLineEdit* base = nullptr;

  DesktopFixture() {
    router.view()->setParent(&window);
    installKeyboardFilters(router.view());
    router.registerScreen(RouteId::desktop, [this](const RouteState&) {
      base = new QLineEdit;
      return base;
    });
    resize({1600, 1000});
    window.show();
    // Focus checks such as hasFocus() and focusWidget() need an active window.
    QApplication::setActiveWindow(&window);
    router.go(u"/desktop"_qs);
  }
  void resize(QSize size) {
    window.resize(size);
    // The view is sized by hand, because a child widget doesn't follow its parent's size unless a
    // layout makes it.
    router.view()->resize(size);
  }
  // Opens `child` as a dialog; the result lands in `result`.
  QCoro::Task<> open(QWidget* child, DesktopDialogSize size, std::optional<std::any>* result) {
    *result = co_await pushDesktopDialog(base, child, size);
  }
  // The layer pushed last, or null with none open; with a wide and then a form dialog open, it is
  // the form's.
  DesktopDialogLayer* top() const {
    const auto layers = router.dialogs()->layers();
    return layers.isEmpty() ? nullptr : layers.last();
  }
  // Delivers one key press synchronously, with no release. The empty default text stands for a
  // keypad key with NumLock off, and `repeat` marks a held key, which QTest::keyClick can't
  // express.
  static void press(QWidget* to, int key, Qt::KeyboardModifiers modifiers = {},
                    const QString& text = {}, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text, repeat);
    QApplication::sendEvent(to, &event);
  }
};

TEST_F(DesktopFixture, FramesKeepTheMarginAndMessagesFollowTheirArea) {
  // An unset optional means the dialog is still open; a set one holding an empty any means it
  // closed without a result.
  std::optional<std::any> wideResult, formResult;
  auto* wideChild = new QLabel(u"wide"_qs);
  auto wide = open(wideChild, DesktopDialogSize::wide, &wideResult);
  // Centred: (1600 - 960) / 2 = 320 and (1000 - 720) / 2 = 140.
  EXPECT_EQ(top()->frame()->geometry(), QRect(320, 140, 960, 720));
  auto* formChild = new QLineEdit;
  auto form = open(formChild, DesktopDialogSize::form, &formResult);
  EXPECT_EQ(top()->frame()->geometry(), QRect(440, 140, 720, 720));
  resize({800, 600});
  // A margin of 24 leaves 752 by 552. The form's 720 still fits across, so x is (800 - 720) / 2 =
  // 40, while the wide frame below shrinks to 752.
  EXPECT_EQ(top()->frame()->geometry(), QRect(40, 24, 720, 552));
  EXPECT_EQ(router.dialogs()->layers().first()->frame()->geometry(), QRect(24, 24, 752, 552));
  EXPECT_TRUE(formChild->hasFocus());

  // Inside: the dialog's own area, and the main window's one for a message that outlives it.
  EXPECT_TRUE(InDesktopDialog::of(formChild));
  EXPECT_EQ(InDesktopDialog::messengerForPop(formChild), router.messages());
  SnackBarHost* own = SnackBarHost::of(formChild);
  ASSERT_NE(own, router.messages());
  // Turns null when the dialog's own area is destroyed, which the check after the pop relies on.
  QPointer<SnackBarHost> ownArea = own;
  own->showMessage(u"inside"_qs);
  InDesktopDialog::messengerForPop(formChild)->showMessage(u"Saved"_qs);
  router.pop(QString(u"done"_qs));
  // Runs the pending deleteLater() calls now, as no event loop turns here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ownArea.isNull());
  EXPECT_EQ(router.messages()->currentText(), u"Saved");
  EXPECT_EQ(std::any_cast<QString>(**&formResult), u"done");
  // Outside: not in a dialog, and the window's own area.
  EXPECT_FALSE(InDesktopDialog::of(base));
  EXPECT_EQ(InDesktopDialog::messengerForPop(base), router.messages());

  // A click on the barrier beside the frame closes the dialog with no result.
  QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(router.dialogs()->layers().isEmpty());
  ASSERT_TRUE(wideResult);
  EXPECT_FALSE(wideResult->has_value());
}

TEST_F(DesktopFixture, TheWindowsMessagesWaitUnderAnOpenDialog) {
  std::optional<std::any> result;
  auto* child = new QLineEdit;
  auto dialog = open(child, DesktopDialogSize::form, &result);
  // An exchange's outcome told while the dialog is open: under the dialog and its barrier, not
  // over the form.
  router.messages()->showMessage(u"Mail exchange complete"_qs);
  // isVisible() stays true for a covered widget, so the stacking is tested with childAt(), which
  // returns the topmost child at a point.
  ASSERT_TRUE(router.messages()->isVisible());
  const QPoint middle = router.messages()->geometry().center();
  QWidget* atMiddle = router.view()->childAt(middle);
  ASSERT_NE(atMiddle, nullptr);
  EXPECT_FALSE(atMiddle == router.messages() || router.messages()->isAncestorOf(atMiddle));
  EXPECT_TRUE(router.dialogs()->isAncestorOf(atMiddle));
  // Once the dialog is gone the message is there to read.
  router.pop(QString());
  // The closed layer has to be gone before childAt() is asked again, or it could still cover the
  // point.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(router.dialogs()->layers().isEmpty());
  atMiddle = router.view()->childAt(middle);
  EXPECT_TRUE(atMiddle == router.messages() || router.messages()->isAncestorOf(atMiddle));
  // With no dialog open a message shows over the window's content.
  router.messages()->showMessage(u"Saved"_qs);
  atMiddle = router.view()->childAt(middle);
  EXPECT_TRUE(atMiddle == router.messages() || router.messages()->isAncestorOf(atMiddle));
}

TEST_F(DesktopFixture, EscapeClosesATooltipFirstAndHonoursTheLeaveGuard) {
  auto* field = new QLineEdit;
  auto* guard = new UnsavedChangesGuard(field, {u"Discard changes?"_qs, u"Body"_qs, u"Save"_qs},
                                        []() -> QCoro::Task<> { co_return; });
  std::optional<std::any> result;
  auto dialog = open(guard, DesktopDialogSize::form, &result);
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);

  QToolTip::showText(field->mapToGlobal(QPoint(4, 4)), u"tip"_qs, field);
  ASSERT_TRUE(QToolTip::isVisible());
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(QToolTip::isVisible());
  // The first Escape was spent on the tooltip, so the dialog hasn't finished.
  EXPECT_FALSE(result);
  // Modified Escapes and repeats never go back.
  for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
    QTest::keyClick(field, Qt::Key_Escape, modifier);
  }
  press(field, Qt::Key_Escape, {}, {}, true);
  EXPECT_FALSE(result);

  // Dirty: the guard refuses and asks; Cancel keeps the dialog, Discard closes it.
  guard->setDirty(true);
  QTest::keyClick(field, Qt::Key_Escape);
  ASSERT_NE(guard->question(), nullptr);
  EXPECT_FALSE(result);
  guard->question()->findChild<QPushButton*>(u"cancelButton"_qs)->click();
  EXPECT_FALSE(result);
  EXPECT_EQ(router.dialogs()->layers().size(), 1);
  // The form frame starts at (440, 140), so this click lands on the barrier; the guard is still
  // dirty and asks again, as it did for Escape.
  QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_NE(guard->question(), nullptr);
  EXPECT_NE(guard->question()->findChild<QPushButton*>(u"saveButton"_qs), nullptr);
  guard->question()->findChild<QPushButton*>(u"discardButton"_qs)->click();
  ASSERT_TRUE(result);
  EXPECT_TRUE(router.dialogs()->layers().isEmpty());

  // On the first screen nothing is popped, and Escape is still taken.
  base->setFocus();
  // Called directly to read the return value: true means the key is taken even with nothing to
  // pop.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(escapeGoesBack(escape));
  EXPECT_EQ(router.stackRoutes(), QList<RouteId>{RouteId::desktop});
}

TEST_F(DesktopFixture, KeypadKeysNavigateWithNumLockOff) {
  auto* list = new QListWidget;
  list->addItems({u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs});
  // Extended selection lets Shift with an arrow grow the selection, which the keypad 8 check
  // needs.
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  std::optional<std::any> result;
  auto dialog = open(list, DesktopDialogSize::wide, &result);
  list->setCurrentRow(0);
  list->setFocus();
  // Records the keys that reach the list and returns false, so the list still handles them.
  struct Seen : QObject {
    QList<std::tuple<QEvent::Type, int, bool>> keys;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(e);
        keys.append({e->type(), k->key(), k->isAutoRepeat()});
      }
      return false;
    }
  } seen;
  list->installEventFilter(&seen);

  press(list, Qt::Key_2, Qt::KeypadModifier);
  EXPECT_EQ(list->currentRow(), 1);
  press(list, Qt::Key_2, Qt::KeypadModifier, {}, true);  // held down
  EXPECT_EQ(list->currentRow(), 2);
  // The list got Down in place of 2, with the repeat flag kept.
  EXPECT_EQ(seen.keys.last(), std::make_tuple(QEvent::KeyPress, int(Qt::Key_Down), true));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_2, Qt::KeypadModifier);
  QApplication::sendEvent(list, &release);
  // Releases are not translated: the list sees the plain 2.
  EXPECT_EQ(seen.keys.last(), std::make_tuple(QEvent::KeyRelease, int(Qt::Key_2), false));
  // NumLock on (the key typed "2"), Alt held, keypad 5: no navigation.
  press(list, Qt::Key_2, Qt::KeypadModifier, u"2"_qs);
  press(list, Qt::Key_2, Qt::KeypadModifier | Qt::AltModifier);
  press(list, Qt::Key_5, Qt::KeypadModifier);
  // All three presses left row 2 alone; the typed "2" also matches no item in the list's own
  // keyboard search.
  EXPECT_EQ(list->currentRow(), 2);
  // Shift with keypad 8 selects upward.
  press(list, Qt::Key_8, Qt::KeypadModifier | Qt::ShiftModifier);
  EXPECT_EQ(list->currentRow(), 1);
  // Rows 2 and 1: the selection grew from the row where Shift was first held.
  EXPECT_EQ(list->selectedItems().size(), 2);
  press(list, Qt::Key_7, Qt::KeypadModifier);
  EXPECT_EQ(list->currentRow(), 0);
}

TEST(ShellDensityScopeTest, RowPaddingAndMarkers) {
  QWidget outside;
  auto* row = new QLabel;
  ShellDensityScope scope(ShellDensity::compact, row);
  // Compact turns a padding of 8 into 4 inside the scope; a widget outside any scope keeps its 8.
  EXPECT_EQ(ShellDensityScope::rowPadding(row, 8), 4);
  EXPECT_EQ(ShellDensityScope::rowPadding(&outside, 8), 8);
  int changes = 0;
  QObject::connect(&scope, &ShellDensityScope::densityChanged, [&] { ++changes; });
  scope.setDensity(ShellDensity::compact);
  scope.setDensity(ShellDensity::comfortable);
  // Setting the density it already has emits nothing, so only the switch to comfortable counts.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ShellDensityScope::rowPadding(row, 8), 8);

  auto* editor = new QLineEdit;
  DockedComposeScope docked(editor);
  EXPECT_TRUE(DockedComposeScope::contains(editor));
  EXPECT_FALSE(DockedComposeScope::contains(row));
  // A null widget is a valid question, answered with false.
  EXPECT_FALSE(DockedComposeScope::contains(nullptr));
}

}  // namespace
}  // namespace lw
