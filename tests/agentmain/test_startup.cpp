// The start sequence: settings copied on the first start, the data folder registered, the
// helper object attached, the start section shown or the agent hidden in the tray.
#include "AgentHarness.h"
#include "Module1Agent.h"
#include "core/Module1Globals.h"
#include "frmTray.h"
#include "mdlHook.h"
#include "mdlProcWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace agenttest;

TEST(AgentStartup, FirstStartCopiesSettingsRegistersAndHidesInTray) {
  Options o;
  o.seedSettings = false;  // no data folder at all
  Agent a(o);
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE(QFileInfo::exists(a.DataDir()));
  // A socket left by an agent that is gone.
  const QString stale = mdlProcWindow::WindowsFolder() + "/999999999";
  QFile(stale).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFileInfo::exists(stale));
  ASSERT_TRUE(a.Start());
  EXPECT_FALSE(QFileInfo::exists(stale));

  // The template was copied and drives the start: hidden in the tray, its welcome check box
  // unchecked, so no balloon.
  EXPECT_TRUE(QFileInfo::exists(a.DataDir() + "settings.ini"));
  EXPECT_EQ(a.FileSetting("optDoNothing"), "True");
  EXPECT_EQ(a.FileSetting("chkWelcomeNotice"), "0");
  QFile list(a.env.commonDir() + "datadirs.bin");
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  EXPECT_TRUE(list.readAll().contains(a.DataDir().toUtf8()));
  EXPECT_NE(a.f->Bho, nullptr);
  EXPECT_TRUE(a.f->isHidden());
  EXPECT_TRUE(a.f->Tray->IconShown());
  EXPECT_EQ(a.f->Tray->Tip(), "Pavlune Agent");
  EXPECT_TRUE(a.f->Tray->BalloonTitle().isEmpty());
  EXPECT_TRUE(a.f->LastChange.isValid());
  // No page before the user opens the window; the scheduler runs.
  EXPECT_TRUE(a.f->Browser->LocationURL().isEmpty());
  EXPECT_TRUE(a.f->tmrSheduler.isActive());
  EXPECT_TRUE(mdlHook::Installed());
  EXPECT_TRUE(QFileInfo::exists(mdlProcWindow::SocketPath(::getpid())));
  // Texts of the language file.
  EXPECT_EQ(a.f->mnuExit->text(), "Exit");
  EXPECT_EQ(a.f->windowTitle(), "Pavlune Agent");
  EXPECT_TRUE(a.Boxes().isEmpty());
}

// The check box "Show a welcome notice when the agent starts in the tray": checked ("1") gives
// the balloon at a hidden start, anything else only the icon.
TEST(AgentStartup, WelcomeBalloonFollowsTheCheckBox) {
  const struct {
    const char* value;
    bool balloon;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Agent a({.settings = {{"", "chkWelcomeNotice", c.value}}});
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(a.f->isHidden());
    EXPECT_TRUE(a.f->Tray->IconShown());
    EXPECT_EQ(a.f->Tray->BalloonTitle(), c.balloon ? "Pavlune Agent" : "");
    EXPECT_EQ(a.f->Tray->BalloonText().startsWith("Pavlune Agent is running"), c.balloon);
  }
}

// The start section of the visible start, and the values that open nothing.
TEST(AgentStartup, VisibleStartOpensTheChosenSection) {
  const struct {
    const char* optDoNothing;
    const char* section;
    const char* path;  // null: nothing is loaded
  } cases[] = {
      {"False", "1", "en/games"},
      {"False", "2", "en/favorites/0"},  // the helper object sends it on to the local count
      {"true", "3", "en/blog"},  // only "True" exactly is the hidden start
      {"False", "4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    Agent a({.settings = {{"", "optDoNothing", c.optDoNothing}, {"", "cmbStartSection", c.section}}});
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(a.f->isVisible());
    EXPECT_TRUE(a.f->Tray->IconShown());
    EXPECT_TRUE(a.f->Tray->BalloonText().isEmpty());  // never a balloon in the visible start
    if (c.path) {
      EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url(c.path));
      EXPECT_EQ(a.f->RefreshUrl, a.Url(c.path));
    } else {
      Pump(300);
      EXPECT_TRUE(a.f->Browser->LocationURL().isEmpty());
      EXPECT_TRUE(a.log.events.isEmpty());
    }
  }
}

TEST(AgentStartup, WithoutNotificationAreaTheHiddenStartShowsTheWindow) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "1"}}, .tray = "none"});
  ASSERT_TRUE(a.Start());
  EXPECT_TRUE(a.f->isVisible());
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en/games"));
}

namespace {

// The window is laid out for its client area: the browser spans it, the toolbar fills its
// bottom 900 twips.
void ExpectLaidOut(frmMain& f) {
  EXPECT_GT(f.ScaleWidth(), 0);
  EXPECT_DOUBLE_EQ(f.ctlBrowser.Width, f.ScaleWidth() + 60);
  EXPECT_DOUBLE_EQ(f.contToolbar.Top, f.ScaleHeight() - 900);
  EXPECT_DOUBLE_EQ(f.contLoading.Height, f.ScaleHeight() - 300);
}

}  // namespace

TEST(AgentStartup, GeometryRestoredFromSettingsOrCentred) {
  {
    Agent a({.settings = {{"", "winState", "0"},
                          {"", "winWidth", "12000"},
                          {"", "winHeight", "9000"},
                          {"", "winLeft", "1500"},
                          {"", "winTop", "3000"}}});
    ASSERT_TRUE(a.Start());
    EXPECT_DOUBLE_EQ(a.f->WinWidth(), 12000);
    EXPECT_DOUBLE_EQ(a.f->WinHeight(), 9000);
    EXPECT_DOUBLE_EQ(a.f->WinLeft(), 1500);
    EXPECT_DOUBLE_EQ(a.f->WinTop(), 3000);
    ExpectLaidOut(*a.f);
  }
  {
    // Restored while hidden, then shown: the same size and place.
    Agent a({.settings = {{"", "optDoNothing", "False"},
                          {"", "cmbStartSection", "9"},
                          {"", "winState", "0"},
                          {"", "winWidth", "12000"},
                          {"", "winHeight", "9000"},
                          {"", "winLeft", "1500"},
                          {"", "winTop", "3000"}}});
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.f->isVisible());
    EXPECT_TRUE(WaitFor([&] { return a.f->WinWidth() == 12000 && a.f->WinHeight() == 9000; }, 5000))
        << a.f->WinWidth() << " x " << a.f->WinHeight();
    EXPECT_TRUE(WaitFor([&] { return a.FileSetting("winWidth") == "12000"; }, 5000));
  }
  {
    // winState 3: 14475 x 10380 twips in the middle of a 1920 x 1080 screen without taskbar.
    Agent a({.settings = {{"", "winState", "3"}}});
    ASSERT_TRUE(a.Start());
    EXPECT_DOUBLE_EQ(a.f->WinWidth(), 14475);
    EXPECT_DOUBLE_EQ(a.f->WinHeight(), 10380);
    EXPECT_DOUBLE_EQ(a.f->WinLeft(), 7170);  // (28800 - 14475) / 2 = 7162.5, to whole pixels
    EXPECT_DOUBLE_EQ(a.f->WinTop(), 2910);   // (16200 - 10380) / 2
    ExpectLaidOut(*a.f);
  }
}

TEST(AgentStartup, HelperObjectMissingShowsTheMessageAndEnds) {
  Agent a({.registerQuorrel = false});
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a.Start());
  EXPECT_TRUE(a.ended);
  EXPECT_TRUE(Module1::IsExiting);
  const QStringList boxes = a.Boxes();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].startsWith("exclamation\tPavlune Agent\tPavlune Agent could not complete this action."));
  EXPECT_FALSE(a.f->Tray->IconShown());
  EXPECT_TRUE(a.f->Browser->LocationURL().isEmpty());
  EXPECT_FALSE(mdlHook::Installed());
}

TEST(AgentStartup, PostedShowMainOpensTheWindowOnlyWithItsParameter) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "3"}}});
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(a.f->isHidden());
  // Another message, or the message with another wParam, does nothing.
  ASSERT_TRUE(mdlProcWindow::PostToProcessWindows(::getpid(), 0x401, 124, 0));
  ASSERT_TRUE(mdlProcWindow::PostToProcessWindows(::getpid(), 0x402, 123, 0));
  Pump(300);
  EXPECT_TRUE(a.f->isHidden());
  ASSERT_TRUE(mdlProcWindow::PostToProcessWindows(::getpid(), 0x401, 123, 7));  // lParam not examined
  ASSERT_TRUE(WaitFor([&] { return a.f->isVisible(); }, 5000));
  EXPECT_EQ(a.WaitNextDocument(0), "complete " + a.Url("en/blog"));
  // A process without windows gets nothing.
  EXPECT_FALSE(mdlProcWindow::PostToProcessWindows(999999999, 0x401, 123, 0));
}

// The window toolkit's own texts (message box buttons) follow the chosen language.
TEST(AgentStartup, ToolkitTextsInTheChosenLanguage) {
  const struct {
    const char *language, *yes, *no;
  } cases[] = {{"ru", "&Да", "&Нет"}, {"en", "&Yes", "&No"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Agent a({.settings = {{"", "language", c.language}}});
    ASSERT_TRUE(a.Start());
    QMessageBox box(QMessageBox::Question, "Pavlune Agent", "?", QMessageBox::Yes | QMessageBox::No);
    box.show();
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QString::fromUtf8(c.no));
    box.hide();
  }
}
