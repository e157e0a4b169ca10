// The browser handlers: own-site and foreign pages, the local error page, pictures, the
// language follow and the update notice.
#include "AgentHarness.h"
#include "core/Module1Globals.h"
#include "frmTrayUpdate.h"

#include <QFileInfo>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace agenttest;

TEST(AgentNavigation, GetDomain) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  const struct {
    const char* url;
    const char* domain;
  } cases[] = {
      {"http://127.0.0.1:8471/en/games", "127.0.0.1:8471"},
      {"HTTPS://www.Example.com/a/b", "Example.com"},
      {"http://user@host:1/x?y", "user@host:1"},
      {"ftp://host/x", "ftp:"},
      {"host.www.org", "host.org"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(a.f->GetDomain(c.url), c.domain) << c.url;
}

TEST(AgentNavigation, OwnPageForeignPageAndErrorPage) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;

  // An own page: remembered for refresh, caption from its title, refresh button shown.
  ASSERT_EQ(a.Load(a.Url("en/games")), "complete " + a.Url("en/games"));
  EXPECT_EQ(f.RefreshUrl, a.Url("en/games"));
  EXPECT_TRUE(f.Caption().startsWith("Pavlune wallpapers - ")) << f.Caption().toStdString();
  EXPECT_FALSE(f.contLoading.Visible());
  EXPECT_TRUE(f.cmdRefresh->isVisibleTo(&f));
  EXPECT_FALSE(f.cmdSaveWallpaper->isVisibleTo(&f));
  EXPECT_FALSE(f.picAdressBar.Visible());
  EXPECT_EQ(f.cmdRefresh->toolTip(), "Refresh");

  // The same service under another host name is a foreign site: address bar, no RefreshUrl.
  const QString foreign = QStringLiteral("http://localhost:%1/en/blog").arg(a.service.port());
  ASSERT_EQ(a.Load(foreign), "complete " + foreign);
  EXPECT_EQ(f.RefreshUrl, a.Url("en/games"));
  EXPECT_TRUE(f.picAdressBar.Visible());
  EXPECT_EQ(f.txtAdress->text(), foreign);

  // Back on an own page the bar closes.
  ASSERT_EQ(a.Load(a.Url("en")), "complete " + a.Url("en"));
  EXPECT_FALSE(f.picAdressBar.Visible());

  // A page that the service does not have ends on the installation's error page.
  const qsizetype seen = a.log.events.size();
  f.Browser->Navigate(a.Url("en/no-such-page"));
  ASSERT_TRUE(WaitFor([&] {
    for (qsizetype i = seen; i < a.log.events.size(); ++i)
      if (a.log.events[i].startsWith("complete ") && a.log.events[i].contains("/html/en_error.htm")) return true;
    return false;
  }));
  EXPECT_TRUE(a.log.events.mid(seen).contains("error " + a.Url("en/no-such-page")));
  EXPECT_TRUE(f.picAdressBar.Visible());
  EXPECT_EQ(f.Browser->LocationURL().contains("/html/en_error.htm"), true);

  // Its retry link (the refresh action) goes to RefreshUrl, the failed own page, while the
  // address bar is empty, and to the address bar's text otherwise.
  EXPECT_EQ(f.RefreshUrl, a.Url("en/no-such-page"));
  f.txtAdress->clear();
  qsizetype before = a.log.events.size();
  f.Browser->Navigate(a.Url("refresh"));
  ASSERT_TRUE(WaitFor([&] { return a.log.events.mid(before).contains("error " + a.Url("en/no-such-page")); }));
  ASSERT_TRUE(WaitFor([&] { return f.Browser->LocationURL().contains("/html/en_error.htm"); }));
  Pump(200);
  f.txtAdress->setText(a.Url("en/games"));
  before = a.log.events.size();
  f.Browser->Navigate(a.Url("refresh"));
  ASSERT_TRUE(WaitFor([&] { return a.log.events.mid(before).contains("complete " + a.Url("en/games")); }));
}

TEST(AgentNavigation, PictureShowsTheSaveButtonAndSaves) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_EQ(a.Load(a.Url("en")), "complete " + a.Url("en"));
  const QString picture = a.Url("pictures/186x105/1000.jpg");
  ASSERT_EQ(a.Load(picture), "complete " + picture);
  EXPECT_FALSE(f.cmdRefresh->isVisibleTo(&f));
  EXPECT_TRUE(f.cmdSaveWallpaper->isVisibleTo(&f));
  EXPECT_EQ(f.cmdSaveWallpaper->toolTip(), "Save this wallpaper to a file");

  // Saving: ".jpg" appended (also after ".JPG"), the browser goes back at once.
  const QString target = a.env.root() + "/saved.JPG";
  frmMain::SaveDialogAnswer = [&] { return target; };
  const qsizetype seen = a.log.events.size();
  f.cmdSaveWallpaper_Click();
  frmMain::SaveDialogAnswer = nullptr;
  EXPECT_EQ(f.SavePath, target + ".jpg");
  ASSERT_TRUE(WaitFor([&] { return a.log.events.mid(seen).contains("complete " + a.Url("en")); }));
  ASSERT_TRUE(WaitFor([&] { return !f.SaveFile && QFileInfo(target + ".jpg").size() > 0; }));
  QFile saved(target + ".jpg");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.read(3) == QByteArray("\xFF\xD8\xFF"));  // the JPEG itself
  EXPECT_TRUE(f.cmdRefresh->isVisibleTo(&f));
}

TEST(AgentNavigation, LanguageFollowsTheSite) {
  Agent a(Visible());
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_EQ(a.Load(a.Url("ru")), "complete " + a.Url("ru"));
  ASSERT_TRUE(WaitFor([&] { return Module1::Setting("language") == "ru"; }));
  EXPECT_EQ(a.FileSetting("language"), "ru");
  EXPECT_NE(f.mnuExit->text(), "Exit");
  // A two-letter segment without a language file changes nothing.
  ASSERT_FALSE(a.Load(a.Url("xx")).isEmpty());
  Pump(200);
  EXPECT_EQ(Module1::Setting("language"), "ru");
}

TEST(AgentNavigation, UpdateNoticeFromThePageVersion) {
  {
    Agent a(Visible());
    ASSERT_TRUE(a.Start());
    ASSERT_EQ(a.Load(a.Url("en")), "complete " + a.Url("en"));
    // The service declares 3.2.1.0; this build is another version.
    ASSERT_TRUE(WaitFor([&] { return a.f->TrayUpdate->IconShown(); }, 5000));
    EXPECT_EQ(a.f->TrayUpdate->Tip(), "A new version of Pavlune Agent is available");
    EXPECT_EQ(a.f->TrayUpdate->BalloonText(), "Click here to download and install the new version.");
    EXPECT_TRUE(a.f->LastUpdateNotice.isValid());
    // Within three hours no second notice.
    a.f->TrayUpdate->Unload();
    modTrayIcon::RemoveTrayIcon(a.f->TrayUpdate.get());
    ASSERT_EQ(a.Load(a.Url("en/games")), "complete " + a.Url("en/games"));
    EXPECT_FALSE(a.f->TrayUpdate->IconShown());
  }
  {
    Agent a(Visible({{"", "chkAutoUpdates", "0"}}));
    ASSERT_TRUE(a.Start());
    ASSERT_EQ(a.Load(a.Url("en")), "complete " + a.Url("en"));
    EXPECT_FALSE(a.f->TrayUpdate->IconShown());
    EXPECT_FALSE(a.f->LastUpdateNotice.isValid());
  }
}
