// The main window's layout in twips and the geometry it records in settings.ini.
#include "AgentHarness.h"
#include "core/Module1Globals.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

// Gives the client area w x h pixels and lays the window out.
void SetClient(frmMain& f, int w, int h) {
  f.resize(w, h + f.MenuBarHeight());
  f.Form_Resize();
}

}  // namespace

TEST(AgentLayout, TwipsAtTwoSizes) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  const struct {
    int w, h;
    double browserWidth, browserHeight, forward, back, refresh, rssClose, toolbarTop, separatorTop, overlayHeight;
  } cases[] = {
      {800, 600, 12060, 8130, 11115, 10215, 9315, 8790, 8100, 8070, 8700},
      {1000, 700, 15060, 9630, 14115, 13215, 12315, 11790, 9600, 9570, 10200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    SetClient(f, c.w, c.h);
    EXPECT_DOUBLE_EQ(f.ScaleWidth(), c.w * 15);
    EXPECT_DOUBLE_EQ(f.ctlBrowser.Left, -30);
    EXPECT_DOUBLE_EQ(f.ctlBrowser.Top, -30);
    EXPECT_DOUBLE_EQ(f.ctlBrowser.Width, c.browserWidth);
    EXPECT_DOUBLE_EQ(f.ctlBrowser.Height, c.browserHeight);
    EXPECT_DOUBLE_EQ(f.ctlForward.Left, c.forward);
    EXPECT_DOUBLE_EQ(f.ctlBack.Left, c.back);
    EXPECT_DOUBLE_EQ(f.ctlRefresh.Left, c.refresh);
    EXPECT_DOUBLE_EQ(f.ctlSaveWallpaper.Left, c.refresh);
    EXPECT_DOUBLE_EQ(f.ctlRSSClose.Left, c.rssClose);
    EXPECT_DOUBLE_EQ(f.contToolbar.Top, c.toolbarTop);
    EXPECT_DOUBLE_EQ(f.contToolbar.Width, c.browserWidth);
    EXPECT_DOUBLE_EQ(f.imgToolbarSeparator.Top, c.separatorTop);
    EXPECT_DOUBLE_EQ(f.contLoading.Height, c.overlayHeight);
    EXPECT_DOUBLE_EQ(f.ctlHome.Left, 0);
    EXPECT_DOUBLE_EQ(f.ctlFavorites.Left, 900);
    EXPECT_DOUBLE_EQ(f.ctlRSS.Left, 1800);
    // The widgets stand where the twips say, at 15 twips per pixel.
    EXPECT_EQ(f.cmdForward->x(), int(c.forward / 15));
    EXPECT_EQ(f.contToolbar.w->y(), int(c.toolbarTop / 15));
    EXPECT_EQ(f.ctlBrowser.w->geometry(), QRect(-2, -2, int(c.browserWidth / 15), int(c.browserHeight / 15)));
    // The geometry of the normal window is in the file.
    EXPECT_EQ(a.FileSetting("winWidth"), QString::number(f.WinWidth()));
    EXPECT_EQ(a.FileSetting("winHeight"), QString::number(f.WinHeight()));
    EXPECT_EQ(a.FileSetting("winLeft"), QString::number(f.WinLeft()));
    EXPECT_EQ(a.FileSetting("winTop"), QString::number(f.WinTop()));
    EXPECT_EQ(a.FileSetting("winState"), "0");
  }
}

TEST(AgentLayout, RestoringAndMaximisedKeepTheNormalGeometry) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  SetClient(f, 800, 600);
  const QString width = a.FileSetting("winWidth");
  const QString height = a.FileSetting("winHeight");

  // While the start-up restores, the file is rewritten but no geometry key changes.
  Module1::SettingsIni.setValue("PavluneSettings", "marker", "1");
  f.RestoringLayout = true;
  SetClient(f, 700, 500);
  f.RestoringLayout = false;
  EXPECT_EQ(a.FileSetting("marker"), "1");
  EXPECT_EQ(a.FileSetting("winWidth"), width);
  EXPECT_EQ(a.FileSetting("winHeight"), height);

  // Maximised: only winState, the normal geometry stays for the next start.
  f.SetWindowState(2);
  ASSERT_TRUE(WaitFor([&] { return f.WindowState() == 2 && a.FileSetting("winState") == "2"; }, 5000));
  f.Form_Resize();
  EXPECT_EQ(a.FileSetting("winState"), "2");
  EXPECT_EQ(a.FileSetting("winWidth"), width);
  EXPECT_EQ(a.FileSetting("winHeight"), height);
}

TEST(AgentLayout, AddressBarOnlyWhenShown) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  SetClient(f, 800, 600);
  EXPECT_FALSE(f.picAdressBar.Visible());
  const QRect before = f.txtAdress->geometry();
  SetClient(f, 900, 600);
  EXPECT_EQ(f.txtAdress->geometry(), before);  // a hidden bar is not touched

  f.ShowAdressBar();
  EXPECT_TRUE(f.picAdressBar.Visible());
  EXPECT_DOUBLE_EQ(f.picAdressBar.Width, f.ctlBrowser.Width);
  EXPECT_DOUBLE_EQ(f.ctlGoToPage.Left, f.picAdressBar.Width - 645);
  EXPECT_DOUBLE_EQ(f.ctlAdress.Left, 675);
  EXPECT_DOUBLE_EQ(f.ctlAdress.Width, f.picAdressBar.Width - 645 - 675);
  EXPECT_GT(f.ctlBrowser.Top, 0);  // the browser starts below the bar
  f.CloseAdressBar();
  EXPECT_FALSE(f.picAdressBar.Visible());
  EXPECT_DOUBLE_EQ(f.ctlBrowser.Top, -30);
  EXPECT_DOUBLE_EQ(f.contToolbar.Top, 9000 - 900);
}

// The news title and date reach up to the close button at any window width, so a title that
// fits there is shown whole; in both languages the texts are the feed's own.
TEST(AgentLayout, NewsTitleRunsUpToItsCloseButton) {
  Agent a(Visible({{"", "winState", "0"}}));
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  const QString title = QStringLiteral("Новые обои недели: горы, море и ночные города в высоком разрешении");
  f.lblRSSTitle->setText(title);
  f.lblRSSDate->setText("13.12.2026");
  f.ShowRss();
  for (int width : {800, 1100, 1500}) {
    SCOPED_TRACE(width);
    f.resize(width, 700);
    Pump(50);
    const QRect label = f.lblRSSTitle->geometry(), close = f.cmdRSSClose->geometry();
    EXPECT_LT(label.right(), close.left());
    EXPECT_GE(label.right(), close.left() - 8);
    EXPECT_EQ(f.lblRSSDate->width(), label.width());
    if (f.lblRSSTitle->fontMetrics().horizontalAdvance(title) < close.left() - label.left() - 8)
      EXPECT_GE(label.width(), f.lblRSSTitle->fontMetrics().horizontalAdvance(title));
  }
}
