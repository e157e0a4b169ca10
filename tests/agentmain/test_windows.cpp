// The main window's way to the other windows: menu items, the update notice's answer and the
// update window's exit request.
#include "AgentHarness.h"
#include "Module1Agent.h"
#include "core/Module1Language.h"
#include "frmAbout.h"
#include "frmLocal.h"
#include "frmSettings.h"
#include "frmTray.h"
#include "frmTrayUpdate.h"
#include "frmUpdate.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace agenttest;

TEST(AgentWindows, MenuItemsOpenTheWindowsAndExitUnloadsThem) {
  Agent a;
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  f.mnuTraySettings->trigger();
  EXPECT_TRUE(frmSettings::Instance().IsLoaded());
  EXPECT_TRUE(frmSettings::Instance().form()->isVisible());
  f.mnuAbout->trigger();
  EXPECT_TRUE(frmAbout::Instance().IsLoaded());
  f.mnuMyPhotos->trigger();
  EXPECT_TRUE(frmLocal::Instance().IsLoaded());

  // The update window's request to end the agent runs the exit sequence.
  ASSERT_TRUE(frmUpdate::OnInstallerStarted);
  frmUpdate::OnInstallerStarted();
  ASSERT_TRUE(WaitFor([&] { return a.ended; }, 10000));
  EXPECT_FALSE(frmSettings::Instance().IsLoaded());
  EXPECT_FALSE(frmLocal::Instance().IsLoaded());
}

TEST(AgentWindows, UpdateNoticeAnsweredNoMarksTheSettingsLink) {
  Agent a;
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  modTrayIcon::ShowTrayIcon(f.TrayUpdate.get(), "x", "y", 4, 0, 15000);
  {
    testsupport::ScopedEnv no("PAVLUNE_AUTO_ANSWER", "no");
    modTrayIcon::TrayCallback(f.TrayUpdate.get(), 1);
  }
  EXPECT_FALSE(f.TrayUpdate->IconShown());
  EXPECT_FALSE(f.TrayUpdate->Loaded());
  const QStringList boxes = a.Boxes();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith("yesno\tPavlune Agent\tA new version of Pavlune Agent is available."));
  ASSERT_TRUE(frmSettings::Instance().IsLoaded());  // loaded hidden for the label
  EXPECT_EQ(frmSettings::Instance().lblUpdate()->text(), Module1::LangText("frmsettings", "0026"));
  EXPECT_FALSE(frmSettings::Instance().form()->isVisible());
}

TEST(AgentWindows, UpdateWindowGivesTheTrayIconBack) {
  Agent a;
  ASSERT_TRUE(a.Start());
  modTrayIcon::RemoveTrayIcon(a.f->Tray.get());
  ASSERT_TRUE(frmUpdate::ShowMainTrayIcon);
  frmUpdate::ShowMainTrayIcon();
  EXPECT_TRUE(a.f->Tray->IconShown());
  EXPECT_TRUE(a.f->Tray->BalloonText().isEmpty());
}
