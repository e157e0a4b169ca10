// The tray windows and the tray menu.
#include "AgentHarness.h"
#include "core/Module1Categories.h"
#include "core/mdlFavorites.h"
#include "frmTray.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <gtest/gtest.h>

using namespace agenttest;

TEST(AgentTray, MenuFollowsCategoriesFavouritesAndPhotos) {
  Agent a;
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  // BuildTrayMenu is called again after Start so the checks see the menu as it is built for the
  // state the harness just made.
  f.BuildTrayMenu();
  const int n = Module1::Categories.Count;
  ASSERT_GT(n, 1);
  int visible = 0;
  // Visible actions are counted, not the list's size, so the check holds however many actions
  // mnuCat keeps.
  for (QAction* c : f.mnuCat) visible += c->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, n);
  EXPECT_EQ(f.mnuCat[0]->text(), Module1::Categories.Items[0].Name);
  EXPECT_TRUE(f.mnuCatRandom->isEnabled());
  // No favourites and no photos: their change items are disabled, the others not.
  EXPECT_FALSE(f.mnuChangeFromFav->isEnabled());
  EXPECT_FALSE(f.mnuChangeFromMyPhotos->isEnabled());
  EXPECT_TRUE(f.mnuChangeRandom->isEnabled());
  // Nothing of the site on the desktop: no add item and no default item.
  EXPECT_FALSE(f.mnuBrimble->isVisible());
  EXPECT_FALSE(f.mnuBrimbleSeparator->isVisible());
  EXPECT_EQ(f.mnuTray->defaultAction(), nullptr);
  EXPECT_EQ(f.mnuOpenPV->text(), "Open Pavlune Agent");
  EXPECT_EQ(f.mnuChangeBg->menuAction()->text(), "Change the wallpaper");
}

TEST(AgentTray, AddCurrentWallpaperStartsTheHelper) {
  Agent a({.standInHelper = true});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  // A cached site wallpaper on the desktop that is not a favourite.
  const QString cached = a.DataDir() + "wallpapers/4711.bmp";
  // The folder is made first because QFile::open with WriteOnly does not create missing
  // directories.
  QDir().mkpath(a.DataDir() + "wallpapers");
  QFile bmp(cached);
  ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
  bmp.write("BM");
  bmp.close();
  // cwp.path names the wallpaper now on the desktop; pointing it at the cached file is what makes
  // BuildTrayMenu show the add item and make it the default.
  QFile cwp(a.DataDir() + "cwp.path");
  ASSERT_TRUE(cwp.open(QIODevice::WriteOnly));
  cwp.write(cached.toUtf8());
  cwp.close();
  f.BuildTrayMenu();
  EXPECT_TRUE(f.mnuBrimble->isVisible());
  EXPECT_EQ(f.mnuTray->defaultAction(), f.mnuBrimble);
  EXPECT_EQ(f.mnuBrimble->text(), "Add the current wallpaper to favorites");
  f.mnuBrimble->trigger();
  ASSERT_TRUE(WaitFor([&] { return !a.Runs().isEmpty(); }, 10000));
  // Runs() lists the helper's launches; the single entry carries 4711, the cached file's base
  // name, after brimble:.
  EXPECT_EQ(a.Runs(), QStringList{" brimble:4711"});
}

TEST(AgentTray, LeftClickOpensTheTraySectionAndTakesTheNotices) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "4"}, {"", "winState", "3"}, {"", "chkAutoUpdates", "0"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(f.isHidden());
  // Both notice icons are shown first so the click on the main icon can be seen to take them away.
  modTrayIcon::ShowTrayIcon(f.TrayRss.get(), "news", "Pavlune RSS", 4, 0, 15000);
  modTrayIcon::ShowTrayIcon(f.TrayUpdate.get(), "update", "update", 4, 0, 15000);
  // "4": the site home only while nothing was shown yet.
  modTrayIcon::TrayCallback(f.Tray.get(), 1);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en"));
  EXPECT_FALSE(f.TrayRss->IconShown());
  EXPECT_FALSE(f.TrayUpdate->IconShown());
  EXPECT_TRUE(f.Tray->IconShown());
  EXPECT_EQ(f.WindowState(), 0);  // winState 3 leaves the state as it is
  // A page is loaded so the second click can show whether the window reloads its section.
  ASSERT_EQ(a.Load(a.Url("en/blog")), "complete " + a.Url("en/blog"));
  f.hide();
  // The event count before the second click; opening an already loaded window must add no document
  // event.
  const qsizetype seen = a.log.events.size();
  modTrayIcon::TrayCallback(f.Tray.get(), 1);
  Pump(300);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(a.log.events.size(), seen);  // the page last shown stays
}

TEST(AgentTray, NewsIconClickOpensTheItem) {
  Agent a;
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  // RssUrl is set before the icon is shown, so the click on the news icon has this item to open.
  f.TrayRss->RssUrl = a.Url("en/blog/2");
  modTrayIcon::ShowTrayIcon(f.TrayRss.get(), "news", "Pavlune RSS", 4, 0, 15000);
  f.ShowRss();
  modTrayIcon::TrayCallback(f.TrayRss.get(), 2);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.TrayRss->IconShown());
  // The click also unloads the news tray window and hides the news title strip in the main window.
  EXPECT_FALSE(f.TrayRss->Loaded());
  EXPECT_FALSE(f.lblRSSTitle->isVisibleTo(&f));
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en/blog/2"));
}
