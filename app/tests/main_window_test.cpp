/*
 * Builds a main window and checks the title it starts with.
 */
#include <gtest/gtest.h>

#include "app/main_window.h"

TEST(MainWindow, IsTitledLarkwing) {
  lw::MainWindow window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Larkwing"));
}
