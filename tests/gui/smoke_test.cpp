/*
 * Shows a bare Qt widget, with none of the program's windows.
 */
#include <gtest/gtest.h>

#include <QWidget>

TEST(GuiSmoke, OffscreenPlatformMakesWidgets) {
  QWidget w;
  w.resize(100, 50);
  w.show();
  EXPECT_TRUE(w.isVisible());
}
