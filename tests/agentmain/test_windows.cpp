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
#include "modMsgBox.h"
#include "Module1Windows.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>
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

// The settings, about and update windows open centred over the main window while it is shown,
// and centred on the screen while it is hidden in the tray; never at the screen's corner.
TEST(AgentWindows, WindowsOpenOverTheMainWindowOrCentred) {
  Agent a(Visible({{"", "winState", "0"}, {"", "winLeft", "3000"}, {"", "winTop", "1500"},
                   {"", "winWidth", "15000"}, {"", "winHeight", "12000"}}));
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_TRUE(f.isVisible());
  const QRect screen(0, 0, 1920, 1080);
  struct Row {
    const char* name;
    std::function<void()> open;
    std::function<QWidget*()> window;
    std::function<void()> close;
  };
  const Row rows[] = {
      {"settings", [&] { f.mnuTraySettings->trigger(); }, [] { return frmSettings::Instance().form(); },
       [] { frmSettings::Instance().Unload(); }},
      {"about", [&] { f.mnuAbout->trigger(); }, [] { return frmAbout::Instance().form(); },
       [] { frmAbout::Instance().Unload(); }},
      {"update", [] { frmUpdate::Instance().Show(); }, [] { return frmUpdate::Instance().form(); },
       [] { frmUpdate::Instance().Unload(); }},
  };
  for (bool mainShown : {true, false}) {
    if (!mainShown) f.hide();
    const QPoint centre = mainShown ? f.frameGeometry().center() : screen.center();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (mainShown ? " over the main window" : " centred"));
      r.open();
      QWidget* w = r.window();
      ASSERT_TRUE(w->isVisible());
      EXPECT_LE((w->frameGeometry().center() - centre).manhattanLength(), 3)
          << w->frameGeometry().center().x() << "," << w->frameGeometry().center().y();
      EXPECT_TRUE(screen.contains(w->frameGeometry()));
      r.close();
    }
  }
}

// A message box is wide enough for its whole title beside the window manager's buttons, whether
// the agent's own or the one the helper program shares.
TEST(AgentWindows, MessageBoxTitlesAreNotCut) {
  testsupport::ScopedEnv shown("PAVLUNE_AUTO_ANSWER", "");
  const QString title = QStringLiteral("Download wallpaper error #75");
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int needed = QFontMetrics(bold).horizontalAdvance(title) + 120;
  struct Row {
    const char* name;
    std::function<void()> show;
  };
  const Row rows[] = {
      {"shared box", [&] { modMsgBox::MsgBox(modMsgBox::BoxKind::CriticalOk, "404", title); }},
      {"agent box", [&] { Module1Windows::MsgBox("404", QMessageBox::Ok, QMessageBox::Critical, title); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int width = 0;
    bool seen = false;
    // Looked at once the box runs its own event loop, then answered.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      seen = true;
      width = box->width();
      box->accept();
    });
    poll.start();
    r.show();
    poll.stop();
    EXPECT_TRUE(seen);
    EXPECT_GE(width, needed);
  }
}
