// The main window's geometry from settings.ini: bounded by the screen, and the designed size.
#include "AgentHarness.h"

#include <QMenuBar>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

// The screen of the tests: 1920 x 1080 pixels, 28800 x 16200 twips.
const QRect kScreen(0, 0, 1920, 1080);

}  // namespace

// Stored values that no screen holds: the window stays within the screen, and what the exit
// sequence saves is the corrected geometry, never the stored value again.
TEST(AgentGeometry, StoredValuesOutOfRangeKeepTheWindowOnTheScreen) {
  const struct {
    const char *name, *width, *height, *left, *top;
    double expectWidth, expectHeight, expectLeft, expectTop;  // twips; < 0: not checked
  } cases[] = {
      {"huge", "1e9", "1E9", "0", "0", 28800, 16200, 0, 0},
      {"huge and far", "400000", "250000", "9e12", "3e7", 28800, 16200, 0, 0},
      {"negative size", "-12000", "-9000", "1500", "1500", -1, -1, 1500, 1500},
      {"negative place", "12000", "9000", "-30000", "-1e9", 12000, 9000, 0, 0},
      {"off-screen", "12000", "9000", "1e6", "40000", 12000, 9000, 28800 - 12000, 16200 - 9000},
      {"partly off", "12000", "9000", "20000", "15000", 12000, 9000, 28800 - 12000, 16200 - 9000},
      {"non-numeric", "wide", "12x", "left", "", -1, -1, -1, -1},
      {"not finite", "1e999", "-1e999", "nan", "inf", -1, -1, -1, -1},
      {"inside", "12000", "9000", "1500", "3000", 12000, 9000, 1500, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a({.settings = {{"", "winState", "0"},
                          {"", "winWidth", c.width},
                          {"", "winHeight", c.height},
                          {"", "winLeft", c.left},
                          {"", "winTop", c.top}}});
    ASSERT_TRUE(a.Start());
    frmMain& f = *a.f;
    ASSERT_TRUE(f.isHidden());  // the template's hidden start
    const QRect window(f.pos(), f.size());
    EXPECT_TRUE(kScreen.contains(window)) << window.x() << "," << window.y() << " " << window.width() << "x"
                                          << window.height();
    if (c.expectWidth >= 0) EXPECT_DOUBLE_EQ(f.WinWidth(), c.expectWidth);
    if (c.expectHeight >= 0) EXPECT_DOUBLE_EQ(f.WinHeight(), c.expectHeight);
    if (c.expectLeft >= 0) EXPECT_DOUBLE_EQ(f.WinLeft(), c.expectLeft);
    if (c.expectTop >= 0) EXPECT_DOUBLE_EQ(f.WinTop(), c.expectTop);
    // The exit sequence saves what the window has.
    f.mnuExit_Click();
    ASSERT_TRUE(WaitFor([&] { return a.ended; }, 10000));
    const double w = a.FileSetting("winWidth").toDouble(), h = a.FileSetting("winHeight").toDouble();
    const double l = a.FileSetting("winLeft").toDouble(), t = a.FileSetting("winTop").toDouble();
    EXPECT_TRUE(w > 0 && h > 0 && w <= 28800 && h <= 16200) << w << " x " << h;
    EXPECT_TRUE(l >= 0 && t >= 0 && l + w <= 28800 && t + h <= 16200) << l << ", " << t;
    EXPECT_DOUBLE_EQ(w, f.WinWidth());
    EXPECT_DOUBLE_EQ(l, f.WinLeft());
  }
}

// Without a stored geometry the client area is the designed 13260 x 9570 twips, below the menu
// bar as it is laid out with its texts.
TEST(AgentGeometry, DesignedClientArea) {
  Agent a({.settings = {{"", "chkRememberMainWinSize", "0"}, {"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(f.isVisible());
  Pump(100);
  EXPECT_DOUBLE_EQ(f.ScaleWidth(), 13260);
  EXPECT_DOUBLE_EQ(f.ScaleHeight(), 9570);
  EXPECT_EQ(f.client->y(), f.menuBar->height());
  EXPECT_EQ(f.menuBar->height(), f.menuBar->sizeHint().height());
}
