// Closing the main window and the exit sequence.
#include "AgentHarness.h"
#include "Module1Agent.h"
#include "frmTray.h"
#include "frmTrayRss.h"
#include "mdlHook.h"
#include "mdlProcWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMenuBar>
#include <QResizeEvent>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace agenttest;

TEST(AgentExit, CloseOnlyHidesAndExitRunsTheSequence) {
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "0"}}});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en"));
  modTrayIcon::ShowTrayIcon(f.TrayRss.get(), "news", "Pavlune RSS", 4, 0, 15000);

  // Closing the window hides it; the agent goes on.
  f.close();
  EXPECT_TRUE(f.isHidden());
  EXPECT_FALSE(f.Unloaded());
  EXPECT_FALSE(a.ended);

  f.show();
  f.resize(700, 500 + f.menuBar->sizeHint().height());
  const QString socket = mdlProcWindow::SocketPath(::getpid());
  ASSERT_TRUE(QFileInfo::exists(socket));

  // The Exit item: the sequence runs from the exit timer, after the handler.
  f.mnuExit_Click();
  EXPECT_FALSE(a.ended);
  ASSERT_TRUE(WaitFor([&] { return a.ended; }, 10000));
  EXPECT_TRUE(Module1::IsExiting);
  EXPECT_TRUE(Module1::ProcessEnded);
  EXPECT_FALSE(mdlHook::Installed());
  EXPECT_FALSE(QFileInfo::exists(socket));
  EXPECT_FALSE(f.Tray->IconShown());
  EXPECT_FALSE(f.TrayRss->IconShown());
  EXPECT_FALSE(f.Tray->Loaded());
  EXPECT_EQ(f.Browser->View(), nullptr);  // quit
  EXPECT_TRUE(f.Unloaded());
  EXPECT_TRUE(f.isHidden());
  EXPECT_FALSE(f.tmrSheduler.isActive());
  // The geometry of that moment is saved.
  EXPECT_EQ(a.FileSetting("winWidth"), QString::number(f.WinWidth()));
  EXPECT_EQ(a.FileSetting("winState"), "0");

  // A resize that still arrives after the exit lays out no control that is gone.
  QResizeEvent late(QSize(640, 480), f.size());
  QCoreApplication::sendEvent(&f, &late);
}

TEST(AgentExit, ExitWhileHiddenSavesTheGeometry) {
  Agent a({.settings = {{"", "winState", "0"}, {"", "winWidth", "9000"}, {"", "winHeight", "6000"}}});
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(a.f->isHidden());
  a.f->resize(500, 400);
  a.f->mnuExit_Click();
  ASSERT_TRUE(WaitFor([&] { return a.ended; }, 10000));
  EXPECT_EQ(a.FileSetting("winWidth"), "7500");
  EXPECT_EQ(a.FileSetting("winHeight"), "6000");
}
