// The saved window bounds: their stored text, the fitting to the displays present now, the
// restore at start-up and the debounced saving while the window moves.
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "backend/diagnostics/diagnostics_log.h"
#include "backend/startup/desktop_window.h"
#include "backend/startup/window_bounds.h"
#include "backend/tests/fake_window_facade.h"
#include "core/runtime/errors.h"
#include "testing/virtual_time.h"

namespace window_bounds_test {

using lw::DiagnosticsLog;
using lw::WindowBounds;
using lw::testing::FakeWindowFacade;
using lw::testing::VirtualTime;
using namespace std::chrono_literals;

// Log lines start with a time that differs from run to run; cutting its 8 characters and the space
// leaves text that can be compared exactly.
QStringList linesAfterTime() {
  QStringList found;
  for (const QString& line : DiagnosticsLog::lines()) found << line.mid(9);  // "HH:mm:ss "
  return found;
}

TEST(WindowBounds, DecodesOnlyAFullSizedFiniteRectangle) {
  struct Case {
    const char* text;
    std::optional<WindowBounds> expected;
  };
  // Width and height must be numbers of at least 720 and 480: exactly 720 × 480 passes, 700 or
  // 479.5 fails. A far-off x such as -3000 passes, because displays are not considered here. A
  // flag that is not a JSON boolean reads as false without losing the rectangle. 1e999 does not
  // fit a double, so it gives nothing.
  const Case cases[] = {
      {R"({"x":10.5,"y":20.0,"w":800.0,"h":600.0,"maximized":true})",
       WindowBounds{QRectF(10.5, 20, 800, 600), true}},
      {R"({"x":-3000,"y":50,"w":800,"h":600,"maximized":false})",
       WindowBounds{QRectF(-3000, 50, 800, 600), false}},
      {R"({"x":0,"y":0,"w":720,"h":480})", WindowBounds{QRectF(0, 0, 720, 480), false}},
      {R"({"x":0,"y":0,"w":800,"h":600,"maximized":"true"})",
       WindowBounds{QRectF(0, 0, 800, 600), false}},
      {R"({"x":0,"y":0,"w":800,"h":600,"maximized":1})",
       WindowBounds{QRectF(0, 0, 800, 600), false}},
      {R"({"x":0,"y":0,"w":700,"h":600})", std::nullopt},
      {R"({"x":0,"y":0,"w":800,"h":479.5})", std::nullopt},
      {R"({"x":1e999,"y":0,"w":800,"h":600})", std::nullopt},
      {R"({"x":0,"y":0,"w":"800","h":600})", std::nullopt},
      {R"({"y":0,"w":800,"h":600})", std::nullopt},
      {R"([0,0,800,600])", std::nullopt},
      {R"({"x":0,"y":0,"w":800,)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowBounds::decode(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
  // No stored text at all reads the same as unreadable text.
  EXPECT_EQ(WindowBounds::decode(std::nullopt), std::nullopt);
}

TEST(WindowBounds, EncodesTheKeysInOrderAsFloatingPointNumbersAndReadsBack) {
  // 50.25 is exact in binary, so the text and the comparison after reading back need no tolerance.
  const WindowBounds bounds{QRectF(-3000, 50.25, 800, 600), true};
  // Whole numbers keep their ".0", so the stored text has one form for whole and fractional
  // values.
  EXPECT_EQ(bounds.encode(),
            QStringLiteral(R"({"x":-3000.0,"y":50.25,"w":800.0,"h":600.0,"maximized":true})"));
  EXPECT_EQ(WindowBounds::decode(bounds.encode()), bounds);
  EXPECT_EQ(WindowBounds::decode(WindowBounds{QRectF(1, 2, 1234.5, 987), false}.encode()),
            (WindowBounds{QRectF(1, 2, 1234.5, 987), false}));
  // The printed form gives the edges, not the size: right is -3000 + 800 = -2200 and bottom is
  // 50.25 + 600 = 650.25.
  EXPECT_EQ(bounds.toString(),
            QStringLiteral("WindowBounds((-3000.0, 50.25, -2200.0, 650.25), maximized: true)"));
}

TEST(RestoreRect, FitsTheSavedRectangleToTheDisplaysPresentNow) {
  // A work area 1040 high, which is what the centred cases count on: (1920 - 800) / 2 = 560 and
  // (1040 - 600) / 2 = 220.
  const QRectF single(0, 0, 1920, 1040);
  struct Case {
    const char* what;
    QRectF saved;
    QList<QRectF> displays;
    QRectF expected;
  };
  // A rectangle needs 100 × 100 on some display to be kept there. At x = 1821 only 1920 - 1821 =
  // 99 is visible, so it is centred; at x = 3740 on the second display, which ends at 3840,
  // exactly 100 is, so it moves left to 3840 - 800 = 3040. Vertically only the title bar counts: y
  // = 940 stays although the bottom edge runs off the display.
  const Case cases[] = {
      {"off every display: centred on the work area",
       QRectF(-3000, 50, 800, 600),
       {single},
       QRectF(560, 220, 800, 600)},
      {"wider than the work area: cut to it",
       QRectF(0, 0, 2500, 700),
       {single},
       QRectF(0, 0, 1920, 700)},
      {"on the display: kept", QRectF(300, 200, 900, 600), {single}, QRectF(300, 200, 900, 600)},
      {"99 wide on the display: centred",
       QRectF(1821, 100, 800, 600),
       {single},
       QRectF(560, 220, 800, 600)},
      {"100 × 100 on a second display: kept there, moved in until its title bar is whole",
       QRectF(1820 + 1920, 940, 800, 600),
       {single, QRectF(1920, 0, 1920, 1040)},
       QRectF(3040, 940, 800, 600)},
      {"1× bounds on a 2× display (half the logical size): the title bar moved onto it",
       QRectF(1000, 500, 1600, 1000),
       {single},
       QRectF(320, 500, 1600, 1000)},
      {"title bar above the top edge: moved down to it",
       QRectF(300, -20, 900, 600),
       {single},
       QRectF(300, 0, 900, 600)},
      {"off to the right: moved left until the title bar is whole",
       QRectF(1500, 200, 900, 600),
       {single},
       QRectF(1020, 200, 900, 600)},
      {"title bar whole on the second display: kept",
       QRectF(2000, 100, 800, 600),
       {single, QRectF(1920, 0, 1920, 1040)},
       QRectF(2000, 100, 800, 600)},
  };
  for (const Case& c : cases) {
    // The last argument is the work area used for centring when no display shows enough of the
    // rectangle.
    EXPECT_EQ(lw::restoreRect(WindowBounds{c.saved, false}, c.displays, single), c.expected)
        << c.what;
  }
}

TEST(RestoreRect, AWorkAreaBelowTheMinimumFailsAndTheWindowStaysAsItIs) {
  // 470 is below the minimum window height of 480, so no allowed size fits this work area.
  const QRectF small(0, 0, 1024, 470);
  EXPECT_THROW(lw::restoreRect(WindowBounds{QRectF(0, 0, 800, 600), false}, {small}, small),
               lw::StateError);

  // The log is shared by the whole process; without clearing it the count of one line below would
  // depend on earlier tests.
  DiagnosticsLog::clearForTesting();
  FakeWindowFacade window;
  window.displays = {small};
  window.primary = small;
  const QRectF before = window.rect;
  // The error that restoreRect throws for this display must end in a log line here and not reach
  // start-up.
  lw::applySavedWindowBounds(window, [] {
    return std::optional<QString>(R"({"x":0,"y":0,"w":800,"h":600,"maximized":true})");
  });
  EXPECT_EQ(window.rect, before);
  // The stored flag is true, but a failed fitting must stop the maximizing as well.
  EXPECT_FALSE(window.maximized);
  ASSERT_EQ(linesAfterTime().size(), 1);
  EXPECT_TRUE(linesAfterTime().first().startsWith(QStringLiteral("window: bounds not applied — ")))
      << linesAfterTime().first().toStdString();
  // The minimum size is set even though the saved bounds could not be applied.
  EXPECT_EQ(window.minimumSize, QSizeF(720, 480));
}

TEST(ApplySavedWindowBounds, RestoresTheFittedRectangleAndMaximizesAgain) {
  FakeWindowFacade window;
  lw::applySavedWindowBounds(window, [] {
    return std::optional<QString>(R"({"x":-3000,"y":50,"w":800,"h":600,"maximized":true})");
  });
  EXPECT_EQ(window.minimumSize, QSizeF(720, 480));
  // The saved x of -3000 lies off the fake's default display, so the rectangle is centred as in
  // the first RestoreRect case, and maximizing then comes on top of it.
  EXPECT_EQ(window.rect, QRectF(560, 220, 800, 600));
  EXPECT_TRUE(window.maximized);

  FakeWindowFacade untouched;
  // Unreadable text leaves the fake at its starting rectangle; only the minimum size is set.
  lw::applySavedWindowBounds(untouched, [] { return std::optional<QString>("not json"); });
  EXPECT_EQ(untouched.rect, QRectF(100, 100, 1000, 700));
  EXPECT_EQ(untouched.minimumSize, QSizeF(720, 480));
}

// The persister over a fake window, in virtual time, with the setting as a plain text.
class Persister : public ::testing::Test {
 protected:
  // The persister reads and writes `stored` through these two functions, so a test can seed the
  // setting and see each write in `writes`.
  Persister()
      : persister(
            window, time, [this] { return stored; },
            [this](QString text) -> QCoro::Task<> {
              writes << text;
              stored = text;
              co_return;
            }) {}

  // Decodes the stored text, so the tests compare bounds and not the wording of the JSON.
  std::optional<WindowBounds> storedBounds() const { return WindowBounds::decode(stored); }

  FakeWindowFacade window;
  VirtualTime time;
  std::optional<QString> stored;
  QStringList writes;
  // Declared last on purpose: it is built after the window, clock and store it uses and destroyed
  // before them.
  lw::WindowBoundsPersister persister;
};

TEST_F(Persister, ABurstOfResizesWritesOnce500MsAfterTheLast) {
  persister.attach();
  // The resizes come 300 ms apart, less than the 500 ms delay, so each one restarts the wait.
  // After the loop 300 ms have passed since the last; 199 more make 499 and the next one makes
  // 500.
  for (int i = 0; i < 5; ++i) {
    window.userResize(QSizeF(900 + i * 10, 650));
    time.advance(300ms);
  }
  EXPECT_TRUE(writes.isEmpty());
  time.advance(199ms);
  EXPECT_TRUE(writes.isEmpty());
  time.advance(1ms);
  ASSERT_EQ(writes.size(), 1);
  // The last width is 900 + 4 * 10 = 940; the sizes in between were never written.
  EXPECT_EQ(storedBounds(), (WindowBounds{QRectF(100, 100, 940, 650), false}));
  time.advance(5s);
  EXPECT_EQ(writes.size(), 1);
}

TEST_F(Persister, MaximizeAndRestoreRewriteOnlyTheFlagAndMovesWhileMaximizedAreNotSaved) {
  stored = WindowBounds{QRectF(100, 100, 1000, 700), false}.encode();
  persister.attach();
  window.userMaximize();
  // The flag is written at once, without the delay: no virtual time has passed since maximizing.
  ASSERT_EQ(writes.size(), 1);
  EXPECT_EQ(storedBounds(), (WindowBounds{QRectF(100, 100, 1000, 700), true}));
  window.userMove(QPointF(5, 5));
  time.advance(2s);
  EXPECT_EQ(writes.size(), 1) << "a maximized window's move is not saved";
  window.userUnmaximize();
  time.advance(2s);
  // The rectangle is the one from before maximizing, not the (5, 5) of the move made while
  // maximized.
  EXPECT_EQ(storedBounds(), (WindowBounds{QRectF(100, 100, 1000, 700), false}));
  EXPECT_EQ(writes.size(), 3) << writes.join(u'\n').toStdString();
}

TEST_F(Persister, WithNothingStoredMaximizeKeepsTheLastNormalBounds) {
  persister.attach();
  window.userMove(QPointF(40, 30));
  // Maximizing comes while the move's save is still waiting. With no stored rectangle to keep, the
  // flag is written together with the moved bounds (40, 30).
  window.userMaximize();
  ASSERT_EQ(writes.size(), 1);
  EXPECT_EQ(storedBounds(), (WindowBounds{QRectF(40, 30, 1000, 700), true}));
  time.advance(1s);
  EXPECT_EQ(writes.size(), 1) << "the move's save finds the window maximized";
  // A move and resize after unmaximizing keeps the flag the store has.
  window.userUnmaximize();
  // The position (40, 30) survives the maximizing, and the resize changes only the size.
  window.userResize(QSizeF(800, 600));
  time.advance(500ms);
  EXPECT_EQ(storedBounds(), (WindowBounds{QRectF(40, 30, 800, 600), false}));
}

TEST_F(Persister, DetachDropsAPendingSaveAndStopsListening) {
  persister.attach();
  window.userResize(QSizeF(800, 600));
  persister.detach();
  // Detaching has to cancel the timer itself; one that fired later and did nothing would still
  // count here.
  EXPECT_EQ(time.pendingTimers(), 0);
  time.advance(1s);
  // Maximizing would normally write at once, so this shows that the window's events no longer
  // reach the persister.
  window.userMaximize();
  window.userMove(QPointF(1, 1));
  time.advance(1s);
  EXPECT_TRUE(writes.isEmpty());
  EXPECT_TRUE(window.listeners().isEmpty());
}

TEST_F(Persister, AFailedSaveIsRecorded) {
  DiagnosticsLog::clearForTesting();
  // A second persister on the same window, with a writer that fails. The fixture's own persister
  // is not attached in this test, so the log holds only this one's failures.
  lw::WindowBoundsPersister failing(
      window, time, [] { return std::optional<QString>(); },
      [](QString) -> QCoro::Task<> {
        // The co_return after the throw makes the lambda a coroutine, so the error travels in the
        // task and not out of the call.
        throw lw::StateError(QStringLiteral("settings closed"));
        co_return;
      });
  failing.attach();
  window.userResize(QSizeF(800, 600));
  time.advance(500ms);
  window.userMaximize();
  // The delayed save and the immediate flag write fail separately, each with its own message, and
  // neither throws into the window's event.
  EXPECT_EQ(linesAfterTime(),
            QStringList({QStringLiteral("window: bounds not saved — settings closed"),
                         QStringLiteral("window: maximized flag not saved — settings closed")}));
}

}  // namespace window_bounds_test
