/*
 * Checks three small pieces of desktop arithmetic that share no state: turning keypad keys into
 * navigation keys, mixing accent tints with a background, and placing a dialog inside its window.
 * Each is a function of its arguments, so the expected values can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "backend/desktop/desktop_dialog_geometry.h"
#include "backend/desktop/desktop_tints.h"
#include "backend/desktop/keypad_navigation.h"

namespace lw {
namespace {

constexpr Qt::KeyboardModifiers keypad = Qt::KeypadModifier;

// No argument states whether NumLock is on. The key's text tells it: empty text means the key
// typed nothing and may navigate, while "2" means it typed a digit. Releases give no key, so one
// press cannot navigate twice.
TEST(KeypadNavigationKey, MapsTheTenKeysOnlyWithNumLockOffAndWithoutAltOrMeta) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool release;
    std::optional<Qt::Key> expected;
  };
  const Case cases[] = {
      {Qt::Key_7, keypad, {}, false, Qt::Key_Home},
      {Qt::Key_1, keypad, {}, false, Qt::Key_End},
      {Qt::Key_9, keypad, {}, false, Qt::Key_PageUp},
      {Qt::Key_3, keypad, {}, false, Qt::Key_PageDown},
      {Qt::Key_8, keypad, {}, false, Qt::Key_Up},
      {Qt::Key_2, keypad, {}, false, Qt::Key_Down},
      {Qt::Key_4, keypad, {}, false, Qt::Key_Left},
      {Qt::Key_6, keypad, {}, false, Qt::Key_Right},
      {Qt::Key_0, keypad, {}, false, Qt::Key_Insert},
      {Qt::Key_Period, keypad, {}, false, Qt::Key_Delete},
      // Shift and Ctrl may be held: Shift with keypad 8 selects upward.
      {Qt::Key_8, keypad | Qt::ShiftModifier, {}, false, Qt::Key_Up},
      {Qt::Key_2, keypad | Qt::ControlModifier, {}, false, Qt::Key_Down},
      // NumLock on: the key typed its digit.
      {Qt::Key_2, keypad, u"2"_qs, false, std::nullopt},
      {Qt::Key_8, keypad | Qt::AltModifier, {}, false, std::nullopt},
      {Qt::Key_8, keypad | Qt::MetaModifier, {}, false, std::nullopt},
      {Qt::Key_8, keypad, {}, true, std::nullopt},
      // Keypad 5, the operators and Enter are not mapped; the digit row is not the keypad.
      {Qt::Key_5, keypad, {}, false, std::nullopt},
      {Qt::Key_Plus, keypad, {}, false, std::nullopt},
      {Qt::Key_Enter, keypad, {}, false, std::nullopt},
      {Qt::Key_8, Qt::NoModifier, {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keypadNavigationKey({c.release, c.key, c.modifiers, c.text}), c.expected)
        << "key " << c.key << " modifiers " << c.modifiers.toInt() << " release " << c.release;
  }
}

// Takes the top byte of the colour, where alpha is stored, and scales it to the range 0 to 1.
double alphaOf(Argb c) {
  return ((c >> 24) & 0xff) / 255.0;
}

TEST(DesktopTints, HoverAndSelectionOpacitiesFollowTheBackground) {
  // 0.08 of 255 is 20.4, which a byte can only hold as 20. The tolerance of half a step allows for
  // that rounding.
  EXPECT_NEAR(alphaOf(desktopHoverTint(0xff336699)), 0.08, 0.5 / 255);
  EXPECT_EQ(desktopHoverTint(0xff336699) & 0xffffff, 0x336699u);
  // Over white at 0.18, over near-black at 0.32, composited: opaque results.
  const Argb accent = 0xff0000ff;
  // The background's brightness picks the opacity: a dark one needs a stronger tint. The result is
  // already mixed, so it can be painted without blending.
  EXPECT_EQ(desktopSelectionTint(accent, 0xffffffff),
            compositeOver(withAlpha(accent, 0.18), 0xffffffff));
  EXPECT_EQ(desktopSelectionTint(accent, 0xff121212),
            compositeOver(withAlpha(accent, 0.32), 0xff121212));
  const Argb overWhite = desktopSelectionTint(accent, 0xffffffff);
  EXPECT_EQ(overWhite >> 24, 0xffu);
  // The accent has no red, so the red left over is white's share, 1 - 0.18 = 0.82.
  EXPECT_NEAR(((overWhite >> 16) & 0xff) / 255.0, 1 - 0.18, 1.0 / 255);
  const Argb overDark = desktopSelectionTint(accent, 0xff121212);
  // Blue comes from both colours: 0.32 from the accent plus 0.68 * 18 / 255 = 0.048 from the
  // background, about 0.368.
  EXPECT_NEAR((overDark & 0xff) / 255.0, 0.32 + (1 - 0.32) * 0x12 / 255.0, 1.0 / 255);

  EXPECT_EQ(shellRowPadding(ShellDensity::compact, 8), 4);
  EXPECT_EQ(shellRowPadding(ShellDensity::comfortable, 8), 8);
}

TEST(DesktopDialogGeometry, KeepsTheMarginAndShrinksInSmallWindows) {
  // The dialog is centred: (1600 - 960) / 2 = 320 and (1000 - 720) / 2 = 140.
  EXPECT_EQ(desktopDialogRect({1600, 1000}, DesktopDialogSize::wide), QRect(320, 140, 960, 720));
  EXPECT_EQ(desktopDialogRect({1600, 1000}, DesktopDialogSize::form), QRect(440, 140, 720, 720));
  // A margin of 24 stays on each side, so the size shrinks to 800 - 48 = 752 by 600 - 48 = 552.
  // The form's width of 720 still fits, so only its height shrinks.
  EXPECT_EQ(desktopDialogRect({800, 600}, DesktopDialogSize::wide), QRect(24, 24, 752, 552));
  EXPECT_EQ(desktopDialogRect({800, 600}, DesktopDialogSize::form), QRect(40, 24, 720, 552));
  // 30 - 48 is negative; the size stops at zero instead.
  EXPECT_EQ(desktopDialogRect({30, 30}, DesktopDialogSize::wide).size(), QSize(0, 0));
}

}  // namespace
}  // namespace lw
