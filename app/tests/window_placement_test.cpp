// Where a window opens: its frame inside the screen's available area, centred on its parent.
#include <QRect>
#include <gtest/gtest.h>
#include <optional>

#include "backend/desktop/window_placement.h"

namespace lw {
namespace {

TEST(WindowPlacement, FramesLandInsideTheAvailableArea) {
  // A screen whose available area leaves a panel of 30 at the top.
  const QRect area(0, 30, 1280, 870);
  struct Case {
    const char* what;
    QSize size;
    std::optional<QRect> parent;
    QRect want;
  };
  const Case cases[] = {
      {"centred on the parent", {400, 300}, QRect(100, 100, 800, 600), QRect(300, 250, 400, 300)},
      {"centred on the screen without one", {400, 300}, std::nullopt, QRect(440, 315, 400, 300)},
      {"a parent high up: the title bar stays below the panel",
       {962, 745},
       QRect(0, 0, 1100, 745),
       QRect(69, 30, 962, 745)},
      {"a parent at the right edge",
       {600, 400},
       QRect(1000, 300, 600, 400),
       QRect(680, 300, 600, 400)},
      {"larger than the screen: shrunk to it", {1600, 1000}, QRect(0, 0, 800, 600), area},
  };
  for (const Case& c : cases) EXPECT_EQ(centredFrame(c.size, c.parent, area), c.want) << c.what;

  // Remembered bounds: moved the least way in, shrunk only when larger.
  EXPECT_EQ(fittedFrame(QRect(200, -320, 962, 745), area), QRect(200, 30, 962, 745));
  EXPECT_EQ(fittedFrame(QRect(-3000, 50, 800, 600), area), QRect(0, 50, 800, 600));
  EXPECT_EQ(fittedFrame(QRect(900, 800, 800, 600), area), QRect(480, 300, 800, 600));
  EXPECT_EQ(fittedFrame(QRect(100, 100, 400, 300), area), QRect(100, 100, 400, 300));
}

}  // namespace
}  // namespace lw
