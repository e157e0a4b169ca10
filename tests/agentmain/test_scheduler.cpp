// The scheduler: the due wallpaper change through the helper program, old downloads, and
// the news notice from the service's feed.
#include "AgentHarness.h"
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1News.h"
#include "Module1Agent.h"
#include "frmTrayRss.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <utime.h>

using namespace agenttest;

TEST(AgentScheduler, TickMakesTheDueChangeThroughTheHelper) {
  Agent a({.settings = {{"", "chkAutoChangeWallpaper", "1"},
                        {"", "txtChangeWallpaperInterval", "1"},
                        {"", "cmbChangeWallpaperInterval", "0"},
                        {"", "optWallpaperFromTheCategory", "1"}},
           .standInHelper = true});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_GT(Module1::Categories.Count, 0);
  Module1::SettingsIni.setValue("SelectedCategories", "count", "1");
  Module1::SettingsIni.setValue("SelectedCategories", "1", QString::number(Module1::Categories.Items[0].Id));

  // Not due yet (one minute after the start): nothing happens.
  f.tmrSheduler_Timer();
  Pump(200);
  EXPECT_TRUE(a.Runs().isEmpty());

  // A stored interval below 5 minutes waits 5 minutes.
  f.LastChange = QDateTime::currentDateTime().addSecs(-61);
  f.tmrSheduler_Timer();
  Pump(200);
  EXPECT_TRUE(a.Runs().isEmpty());

  // Due: the helper gets one "autochange:" run and the interval starts anew.
  f.LastChange = QDateTime::currentDateTime().addSecs(-301);
  f.tmrSheduler_Timer();
  ASSERT_TRUE(WaitFor([&] { return !a.Runs().isEmpty(); }, 10000));
  const QStringList runs = a.Runs();
  ASSERT_EQ(runs.size(), 1);
  EXPECT_TRUE(runs[0].startsWith(" autochange:")) << runs[0].toStdString();
  EXPECT_GT(f.LastChange, QDateTime::currentDateTime().addSecs(-10));
  f.tmrSheduler_Timer();
  Pump(200);
  EXPECT_EQ(a.Runs().size(), 1);

  // Automatic change switched off ("1" exactly counts).
  Module1::SettingsIni.setValue("PavluneSettings", "chkAutoChangeWallpaper", "1.0");
  f.LastChange = QDateTime::currentDateTime().addSecs(-3600);
  f.tmrSheduler_Timer();
  Pump(200);
  EXPECT_EQ(a.Runs().size(), 1);
}

TEST(AgentScheduler, OldDownloadsAreDeleted) {
  Agent a;
  ASSERT_TRUE(a.Start());
  const QString dir = a.DataDir() + "favorites/";
  QDir().mkpath(dir);
  auto make = [&](const QString& name, int ageSeconds) {
    QFile f(dir + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const time_t t = time(nullptr) - ageSeconds;
    utimbuf times{t, t};
    utime((dir + name).toLocal8Bit().constData(), &times);
  };
  make("old.jpg", 61 * 60);
  make("young.jpg", 59 * 60);
  make("old.bmp", 2 * 3600);
  a.f->tmrSheduler_Timer();
  EXPECT_FALSE(QFile::exists(dir + "old.jpg"));
  EXPECT_TRUE(QFile::exists(dir + "young.jpg"));
  EXPECT_TRUE(QFile::exists(dir + "old.bmp"));
  EXPECT_TRUE(a.Boxes().isEmpty());
}

TEST(AgentScheduler, NewsNoticeFromTheFeed) {
  Agent a({.settings = {{"", "chkShowNotifications", "1"}, {"rss", "lasturl", "http://old.example/item"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  // The first tick (at the start) asks for the feed at once.
  ASSERT_TRUE(WaitFor([&] { return f.TrayRss->IconShown(); }));
  EXPECT_TRUE(a.service.waitForLog("GET /en/rss/?fromagent=1&isutf=yes 200", 60000));
  EXPECT_EQ(f.TrayRss->Tip(), "Pavlune RSS");
  EXPECT_FALSE(f.TrayRss->BalloonText().isEmpty());
  EXPECT_EQ(f.lblRSSTitle->text(), f.TrayRss->BalloonText());
  EXPECT_TRUE(f.lblRSSTitle->isVisibleTo(&f));
  EXPECT_TRUE(f.cmdRSSClose->isVisibleTo(&f));
  EXPECT_FALSE(f.lblRSSDate->text().isEmpty());
  const QString link = f.RssLink;
  EXPECT_TRUE(link.startsWith(a.Url("en/blog/")));
  EXPECT_EQ(f.TrayRss->RssUrl, link);
  EXPECT_EQ(a.FileSetting("lasturl", "rss"), link);
  EXPECT_TRUE(f.tmrRssIcon.isActive());

  // The same link again: no new notice. Within the hour no second request.
  f.CloseRss();
  EXPECT_FALSE(f.TrayRss->IconShown());
  f.LastRssCheck = QDateTime::currentDateTime().addSecs(-3601);
  f.tmrSheduler_Timer();
  ASSERT_TRUE(WaitFor([&] { return a.service.log().count("/rss/") == 2; }));
  Pump(300);
  EXPECT_FALSE(f.TrayRss->IconShown());
  f.tmrSheduler_Timer();
  Pump(300);
  EXPECT_EQ(a.service.log().count("/rss/"), 2);

  // The title opens the item and closes the strip.
  f.ShowRss();
  f.lblRSSTitle_Click();
  EXPECT_FALSE(f.lblRSSTitle->isVisibleTo(&f));
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + link);
}

TEST(AgentScheduler, FirstFeedOnlyRecordsTheLink) {
  Agent a({.settings = {{"", "chkShowNotifications", "1.0"}}});  // read as a number
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(WaitFor([&] { return a.FileSetting("lasturl", "rss").startsWith("http"); }));
  EXPECT_FALSE(a.f->TrayRss->IconShown());
  EXPECT_FALSE(a.f->lblRSSTitle->isVisibleTo(a.f.get()));
}

TEST(AgentScheduler, TextRoutines) {
  int32_t start = 1;
  EXPECT_EQ(Module1::GetBetween("<a>x</a><a>y</a>", "<a>", "</a>", start), "x");
  start = 5;
  EXPECT_EQ(Module1::GetBetween("<a>x</a><a>y</a>", "<a>", "</a>", start), "y");
  start = 1;
  EXPECT_EQ(Module1::GetBetween("<a>x", "<a>", "</a>", start), "");
  EXPECT_EQ(Module1::GetBetween("x</a>", "<a>", "</a>", start), "");
  const QByteArray bytes("\xD0\x9F\x00\xFF", 4);
  EXPECT_EQ(Module1::StringToBytes(Module1::BytesToString(bytes)), bytes + QByteArray(1, '\0'));
}

// Fault: an interval of 0 (or a negative one) changed the wallpaper at every tick. A stored
// interval below 5 minutes counts as 5 minutes, in either unit.
TEST(AgentScheduler, IntervalBelowFiveMinutesWaitsFiveMinutes) {
  Agent a({.settings = {{"", "chkAutoChangeWallpaper", "1"}, {"", "optWallpaperFromTheCategory", "1"}},
           .standInHelper = true});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_GT(Module1::Categories.Count, 0);
  Module1::SettingsIni.setValue("SelectedCategories", "count", "1");
  Module1::SettingsIni.setValue("SelectedCategories", "1", QString::number(Module1::Categories.Items[0].Id));
  const struct {
    const char* interval;
    const char* unit;
  } cases[] = {{"0", "1"}, {"0", "0"}, {"-3", "1"}, {"4", "0"}};
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + "/" + c.unit);
    Module1::SettingsIni.setValue("PavluneSettings", "txtChangeWallpaperInterval", c.interval);
    Module1::SettingsIni.setValue("PavluneSettings", "cmbChangeWallpaperInterval", c.unit);
    for (int tick = 0; tick < 3; ++tick) {
      f.LastChange = QDateTime::currentDateTime().addSecs(-280);
      f.tmrSheduler_Timer();
    }
    Pump(300);
    EXPECT_EQ(a.Runs().size(), expected);
    f.LastChange = QDateTime::currentDateTime().addSecs(-301);
    f.tmrSheduler_Timer();
    ++expected;
    ASSERT_TRUE(WaitFor([&] { return a.Runs().size() == expected; }, 10000));
  }
  EXPECT_TRUE(a.Boxes().isEmpty());
}

// Fault: a bad stored interval brought its error box back at every tick, even with the automatic
// change off. Each distinct error is shown once while the agent runs.
TEST(AgentScheduler, EachTickErrorIsShownOnce) {
  Agent a({.settings = {{"", "chkAutoChangeWallpaper", "0"}, {"", "txtChangeWallpaperInterval", "abc"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  for (int tick = 0; tick < 4; ++tick) f.tmrSheduler_Timer();
  QStringList boxes = a.Boxes();
  ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
  EXPECT_TRUE(boxes[0].contains("\tPavlune ts error #13\t")) << boxes[0].toStdString();
  // Another error is shown once too; the first one does not come back.
  Module1::SettingsIni.setValue("PavluneSettings", "txtChangeWallpaperInterval", "99999999");
  Module1::SettingsIni.setValue("PavluneSettings", "cmbChangeWallpaperInterval", "1");
  for (int tick = 0; tick < 3; ++tick) f.tmrSheduler_Timer();
  Module1::SettingsIni.setValue("PavluneSettings", "txtChangeWallpaperInterval", "abc");
  for (int tick = 0; tick < 3; ++tick) f.tmrSheduler_Timer();
  boxes = a.Boxes();
  ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
  EXPECT_TRUE(boxes[1].contains("\tPavlune ts error #6\t")) << boxes[1].toStdString();
}
