// The agent as a person runs it: the real program on a real X server (Xvfb) with a window manager
// (openbox) and a notification area (trayer); what the screen shows is asked of the X server.
#include "AgentHarness.h"
#include "SessionManager.h"
#include "XSession.h"
#include "core/clsINI.h"
#include "mdlProcWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace agenttest;

namespace {

#define REQUIRE_X(wm, tray) \
  if (!HaveXPrograms(wm, tray)) GTEST_SKIP() << "Xvfb, xdotool, openbox or trayer missing"

// Waits until cond holds on two looks a moment apart: the window toolkit may replace a window
// by a new one just after it first appears.
bool WaitSteady(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    WaitFor(cond, int(std::max<qint64>(1, ms - t.elapsed())));
    Pump(300);
    if (cond()) return true;
  }
  return false;
}

// The agent's main window on the screen: a normal window of the process outside the tray.
std::optional<XSession::Window> MainWindow(const XSession& x, qint64 pid) {
  for (const XSession::Window& w : x.Windows(pid))
    if (w.viewable && w.type == QStringList{"_NET_WM_WINDOW_TYPE_NORMAL"} && !x.InTray(w.id) && w.geometry.width() > 100)
      return w;
  return std::nullopt;
}

// The balloon on the screen: a tooltip window of the process.
bool BalloonShown(const XSession& x, qint64 pid, QRect* where = nullptr) {
  for (const XSession::Window& w : x.Windows(pid))
    if (w.viewable && w.type.contains("_NET_WM_WINDOW_TYPE_TOOLTIP")) {
      if (where) *where = w.geometry;
      return true;
    }
  return false;
}

bool IconInTray(const XSession& x, qint64 pid) {
  for (const XSession::Window& w : x.Windows(pid))
    if (w.viewable && x.InTray(w.id)) return true;
  return false;
}

// Closes the active window as a user does, with the window manager's Alt+F4.
void CloseWithKeyboard(const XSession& x, const XSession::Window& w) {
  x.Run("xdotool", {"windowactivate", "--sync", QString::number(w.id)});
  x.Run("xdotool", {"key", "--clearmodifiers", "alt+F4"});
}

// Ends the agent as a user does: a right click on the tray icon, then a click on the menu's
// last item (Exit).
bool ExitFromTrayMenu(const XSession& x, AgentProcess& p) {
  for (int attempt = 0; attempt < 3 && p.Running(); ++attempt) {
    std::optional<XSession::Window> icon;
    for (const XSession::Window& w : x.Windows(p.pid()))
      if (w.viewable && x.InTray(w.id) && w.geometry.width() > 0) icon = w;
    if (!icon) return false;
    const QPoint c = icon->geometry.center();
    x.Run("xdotool", {"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "3"});
    std::optional<XSession::Window> menu;
    WaitSteady(
        [&] {
          menu.reset();
          for (const XSession::Window& w : x.Windows(p.pid()))
            if (w.viewable && w.popup && !w.type.contains("_NET_WM_WINDOW_TYPE_TOOLTIP") && !x.InTray(w.id) &&
                w.geometry.height() > 40)
              menu = w;
          return menu.has_value();
        },
        10000);
    if (!menu) continue;
    const QRect r = menu->geometry;
    x.Run("xdotool", {"mousemove", QString::number(r.center().x()), QString::number(r.bottom() - 10)});
    Pump(200);
    x.Run("xdotool", {"click", "1"});
    if (p.WaitForEnd(15000)) break;
  }
  return !p.Running() && p.process().exitStatus() == QProcess::NormalExit;
}

struct Geometry {
  QString width, height, left, top, state;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width.toStdString() << "x" << g.height.toStdString() << "+" << g.left.toStdString() << "+"
            << g.top.toStdString() << " state " << g.state.toStdString();
}
// A visible start without a page: 800 x 600 pixels (12000 x 9000 twips) with its frame's corner
// at 100, 100, in the given window state.
Options ShownAt800x600(const QString& state) {
  return {.settings = {{"", "optDoNothing", "False"},
                       {"", "cmbStartSection", "9"},
                       {"", "chkAutoUpdates", "0"},
                       {"", "winState", state},
                       {"", "winWidth", "12000"},
                       {"", "winHeight", "9000"},
                       {"", "winLeft", "1500"},
                       {"", "winTop", "1500"}}};
}

Geometry Saved(const Agent& a) {
  return {a.FileSetting("winWidth"), a.FileSetting("winHeight"), a.FileSetting("winLeft"), a.FileSetting("winTop"),
          a.FileSetting("winState")};
}

}  // namespace

// What is saved is what the next start gives back: the same geometry over restarts under a
// window manager that frames the window, whether the window was shown or hidden at the exit.
TEST(AgentX11, GeometryStableOverRestartsWithAFrame) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  Agent a(ShownAt800x600(QStringLiteral("0")));
  ASSERT_TRUE(a.ok());
  const Geometry first = Saved(a);
  for (int round = 0; round < 4; ++round) {
    const bool hiddenAtExit = round % 2 == 1;
    SCOPED_TRACE(hiddenAtExit ? "hidden at exit" : "shown at exit");
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    std::optional<XSession::Window> w;
    ASSERT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry; }, 60000));
    ASSERT_TRUE(w);
    // 12000 x 9000 twips are 800 x 600 pixels; the frame's corner at 1500 twips (100 pixels).
    EXPECT_EQ(w->geometry.size(), QSize(800, 600));
    EXPECT_EQ(w->frame.topLeft(), QPoint(100, 100));
    if (hiddenAtExit) {
      CloseWithKeyboard(x, *w);
      ASSERT_TRUE(WaitFor([&] { return !MainWindow(x, p.pid()); }, 10000));
      ASSERT_TRUE(p.Running());  // closing only hides it while a tray exists
    }
    ASSERT_TRUE(ExitFromTrayMenu(x, p));
    EXPECT_EQ(Saved(a), first);
  }
}

// A saved maximised state comes back maximised, with the normal geometry kept behind it.
TEST(AgentX11, MaximisedStateComesBack) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  Agent a(ShownAt800x600(QStringLiteral("2")));
  ASSERT_TRUE(a.ok());
  const Geometry first = Saved(a);
  const QStringList maximised = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"};
  auto isMaximised = [&](qint64 pid) {
    const auto w = MainWindow(x, pid);
    return w && w->state.contains(maximised[0]) && w->state.contains(maximised[1]);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(WaitSteady([&] { return isMaximised(p.pid()); }, 60000));
    Pump(1500);
    EXPECT_TRUE(isMaximised(p.pid()));
    EXPECT_EQ(a.FileSetting("winState"), "2");
    ASSERT_TRUE(p.Terminate());
    EXPECT_EQ(Saved(a), first);
  }
  // A hidden start opened by a second start: the window is maximised as well.
  {
    clsINI ini;
    ini.setFileName(a.DataDir() + "settings.ini");
    ini.setValue("PavluneSettings", "optDoNothing", "True");
    ini.UpdateFile();
  }
  AgentProcess p(x.display());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(WaitFor([&] { return p.WindowsListen(); }, 60000));
  ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 60000));
  EXPECT_FALSE(MainWindow(x, p.pid()));
  AgentProcess second(x.display());
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.WaitForEnd(60000));
  ASSERT_TRUE(WaitSteady([&] { return isMaximised(p.pid()); }, 30000));
  ASSERT_TRUE(p.Terminate());
  EXPECT_EQ(Saved(a), first);
}

// Stored values beyond the screen under a real window manager: the window stays on the screen
// and is never larger than it.
TEST(AgentX11, OutOfRangeValuesGiveAWindowOnTheScreen) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  const QRect screen(0, 0, 1280, 800);
  const struct {
    const char *width, *height, *left, *top;
  } cases[] = {{"100000", "100000", "-50000", "1e6"}, {"12000", "9000", "90000", "-3000"}, {"x", "-5", "1e9", "1e9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Agent a({.settings = {{"", "optDoNothing", "False"},
                          {"", "cmbStartSection", "9"},
                          {"", "chkAutoUpdates", "0"},
                          {"", "winState", "0"},
                          {"", "winWidth", c.width},
                          {"", "winHeight", c.height},
                          {"", "winLeft", c.left},
                          {"", "winTop", c.top}}});
    ASSERT_TRUE(a.ok());
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    std::optional<XSession::Window> w;
    ASSERT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry; }, 60000));
    ASSERT_TRUE(w);
    EXPECT_LE(w->geometry.width(), screen.width());
    EXPECT_LE(w->geometry.height(), screen.height());
    EXPECT_TRUE(screen.contains(w->geometry.center()));
    EXPECT_TRUE(screen.contains(w->frame.topLeft()));
    ASSERT_TRUE(p.Terminate());
    EXPECT_LE(a.FileSetting("winWidth").toDouble(), 1280 * 15);
    EXPECT_LE(a.FileSetting("winHeight").toDouble(), 800 * 15);
    EXPECT_GE(a.FileSetting("winLeft").toDouble(), 0);
    EXPECT_LT(a.FileSetting("winLeft").toDouble(), 1280 * 15);
    EXPECT_GE(a.FileSetting("winTop").toDouble(), 0);
    EXPECT_LT(a.FileSetting("winTop").toDouble(), 800 * 15);
  }
}

// A welcome balloon that the pointer rests on when its time runs out is taken off the screen by
// the balloon tick.
TEST(AgentX11, BalloonLeavesTheScreenAtTheTick) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  Agent a({.settings = {{"", "chkWelcomeNotice", "1"}, {"", "chkAutoUpdates", "0"}}});  // hidden start
  ASSERT_TRUE(a.ok());
  AgentProcess p(x.display());
  ASSERT_TRUE(p.Start());
  QRect balloon;
  ASSERT_TRUE(WaitFor([&] { return BalloonShown(x, p.pid(), &balloon); }, 60000));
  x.Run("xdotool", {"mousemove", QString::number(balloon.center().x()), QString::number(balloon.center().y())});
  // The balloon time is 15 seconds; then the pointer leaves.
  Pump(17000);
  x.Run("xdotool", {"mousemove", "640", "600"});
  EXPECT_TRUE(WaitFor([&] { return !BalloonShown(x, p.pid()); }, 5000));
  Pump(1000);
  EXPECT_FALSE(BalloonShown(x, p.pid()));
  EXPECT_TRUE(IconInTray(x, p.pid()));
}

// Window captions are exactly the system's texts: nothing appended by the window toolkit.
TEST(AgentX11, CaptionIsTheSystemsText) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  Agent a({.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "0"}, {"", "chkAutoUpdates", "0"}}});
  ASSERT_TRUE(a.ok());
  AgentProcess p(x.display());
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(a.service.waitForLog("GET /en 200", 60000));
  std::optional<XSession::Window> w;
  EXPECT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->name == "Pavlune wallpapers - Wallpapers"; }, 30000))
      << (w ? w->name.toStdString() : "no window");
  ASSERT_TRUE(p.Terminate());
}

// Without a notification area the window is the way to the agent: closing it runs the exit
// sequence. A notification area that appears later gets the icon, and closing then hides.
TEST(AgentX11, WithoutTrayClosingExitsAndALaterTrayGetsTheIcon) {
  REQUIRE_X(true, true);
  XSession x({.tray = false});
  ASSERT_TRUE(x.ok());
  Agent a({.settings = {{"", "chkAutoUpdates", "0"}}});  // the template's hidden start
  ASSERT_TRUE(a.ok());
  {
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    std::optional<XSession::Window> w;
    ASSERT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry; }, 60000));  // shown instead
    ASSERT_TRUE(p.WindowsListen());
    const QString socket = mdlProcWindow::SocketPath(p.pid());
    CloseWithKeyboard(x, *w);
    ASSERT_TRUE(p.WaitForEnd(30000));
    EXPECT_EQ(p.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
    EXPECT_EQ(a.FileSetting("winState"), "0");  // the exit sequence saved the geometry
  }
  {
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    std::optional<XSession::Window> w;
    ASSERT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry; }, 60000));
    ASSERT_TRUE(x.StartTray());
    EXPECT_TRUE(WaitFor([&] { return IconInTray(x, p.pid()); }, 30000));
    w = MainWindow(x, p.pid());
    ASSERT_TRUE(w);
    CloseWithKeyboard(x, *w);
    ASSERT_TRUE(WaitFor([&] { return !MainWindow(x, p.pid()); }, 10000));
    Pump(1000);
    EXPECT_TRUE(p.Running());
    EXPECT_TRUE(p.Terminate());
  }
}

// Logout through the session manager: its request to save for a shutdown, then to die, runs the
// exit sequence, which saves the geometry and removes the window socket.
TEST(AgentX11, SessionManagerLogoutRunsTheExitSequence) {
  REQUIRE_X(false, true);
  XSession x({.windowManager = false});  // with a tray: closing a window only hides it
  ASSERT_TRUE(x.ok());
  SessionManager sm;
  ASSERT_TRUE(sm.ok());
  Agent a({.settings = {{"", "chkAutoUpdates", "0"}}});  // the template: winState 3, the centred window
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.FileSetting("winState"), "3");
  AgentProcess p(x.display(), {"SESSION_MANAGER=" + sm.Address()});
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(WaitFor(
      [&] {
        sm.Pump();
        return sm.Registered() && p.WindowsListen();
      },
      60000));
  ASSERT_TRUE(WaitFor(
      [&] {
        sm.Pump();
        return a.service.log().contains("/agent/getcats.php");
      },
      60000));
  const QString socket = mdlProcWindow::SocketPath(p.pid());
  sm.SaveYourselfForShutdown();
  WaitFor(
      [&] {
        sm.Pump();
        return sm.SaveDone() || !p.Running();
      },
      30000);
  sm.Die();
  EXPECT_TRUE(WaitFor(
      [&] {
        sm.Pump();
        return !p.Running();
      },
      30000));
  EXPECT_EQ(p.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(socket));
  EXPECT_EQ(a.FileSetting("winState"), "0");
  EXPECT_EQ(a.FileSetting("winWidth"), "14475");
  EXPECT_EQ(a.FileSetting("winHeight"), "10380");
}

// ---------------------------------------------------------------------------------------------
// Under the window managers people use with a notification area: openbox, xfwm4 and fluxbox.

namespace {

#define REQUIRE_WM(wm)                                                 \
  if (!HaveXPrograms(false, true) || !HaveProgram(wm))                 \
  GTEST_SKIP() << "Xvfb, xdotool, trayer or " << wm << " missing"

std::optional<XSession::Window> TrayIcon(const XSession& x, qint64 pid) {
  for (const XSession::Window& w : x.Windows(pid))
    if (w.viewable && x.InTray(w.id) && w.geometry.width() > 0) return w;
  return std::nullopt;
}

// Opens the hidden window as a user does: a click on the tray icon (again when an icon that was
// just docked missed it). The window once framed.
std::optional<XSession::Window> OpenFromTray(const XSession& x, AgentProcess& p) {
  std::optional<XSession::Window> icon, w;
  for (int attempt = 0; attempt < 3 && p.Running(); ++attempt) {
    if (!WaitFor([&] { return (icon = TrayIcon(x, p.pid())).has_value(); }, 60000)) return std::nullopt;
    const QPoint c = icon->geometry.center();
    x.Run("xdotool", {"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    if (WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry; }, 15000)) return w;
  }
  return std::nullopt;
}

class AgentX11Wm : public ::testing::TestWithParam<const char*> {};

}  // namespace

// What is saved is what was last seen on the screen: start hidden, open from the tray, close,
// Exit from the tray menu, again and again; the saved geometry never moves.
TEST_P(AgentX11Wm, GeometryKeptOverTrayCycles) {
  REQUIRE_WM(GetParam());
  XSession x({.windowManagerProgram = GetParam()});
  ASSERT_TRUE(x.ok());
  Options o = ShownAt800x600(QStringLiteral("0"));
  o.settings.push_back({"", "optDoNothing", "True"});
  o.settings.push_back({"", "cmbClickFromTraySection", "9"});
  Agent a(o);
  ASSERT_TRUE(a.ok());
  const Geometry first = Saved(a);
  const int cycles = 20;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE(cycle);
    AgentProcess p(x.display());
    ASSERT_TRUE(p.Start());
    const std::optional<XSession::Window> w = OpenFromTray(x, p);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->geometry.size(), QSize(800, 600));
    EXPECT_EQ(w->frame.topLeft(), QPoint(100, 100));
    CloseWithKeyboard(x, *w);
    ASSERT_TRUE(WaitFor([&] { return !MainWindow(x, p.pid()); }, 10000));
    ASSERT_TRUE(ExitFromTrayMenu(x, p));
    ASSERT_EQ(Saved(a), first);
  }
}

// Stored values beyond the screen: once shown, the whole frame lies within the work area, and
// what is saved gives the same frame at the next start.
TEST_P(AgentX11Wm, OutOfRangeValuesGiveAFrameInsideTheWorkArea) {
  REQUIRE_WM(GetParam());
  XSession x({.windowManagerProgram = GetParam()});
  ASSERT_TRUE(x.ok());
  const struct {
    const char *name, *width, *height, *left, *top;
  } cases[] = {{"huge", "1e9", "1e9", "0", "0"},
               {"partly below", "12000", "9000", "1500", "9000"},
               {"partly right", "15000", "6000", "12000", "1500"},
               {"screen-sized", "19200", "12000", "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a({.settings = {{"", "optDoNothing", "False"},
                          {"", "cmbStartSection", "9"},
                          {"", "chkAutoUpdates", "0"},
                          {"", "winState", "0"},
                          {"", "winWidth", c.width},
                          {"", "winHeight", c.height},
                          {"", "winLeft", c.left},
                          {"", "winTop", c.top}}});
    ASSERT_TRUE(a.ok());
    QRect frame;
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      AgentProcess p(x.display());
      ASSERT_TRUE(p.Start());
      const QRect area = x.WorkArea();
      std::optional<XSession::Window> w;
      EXPECT_TRUE(WaitSteady([&] { return (w = MainWindow(x, p.pid())) && w->frame != w->geometry && area.contains(w->frame); },
                             30000))
          << (w ? QStringLiteral("%1,%2 %3x%4 in %5,%6 %7x%8")
                      .arg(w->frame.x()).arg(w->frame.y()).arg(w->frame.width()).arg(w->frame.height())
                      .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()).toStdString()
                : "no window");
      ASSERT_TRUE(w);
      if (start == 1) EXPECT_EQ(w->frame, frame);
      frame = w->frame;
      ASSERT_TRUE(p.Terminate());
      const double l = a.FileSetting("winLeft").toDouble(), t = a.FileSetting("winTop").toDouble();
      const double wd = a.FileSetting("winWidth").toDouble(), h = a.FileSetting("winHeight").toDouble();
      EXPECT_TRUE(l >= area.left() * 15 && t >= area.top() * 15 && wd <= area.width() * 15 && h <= area.height() * 15)
          << l << "," << t << " " << wd << "x" << h;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, AgentX11Wm, ::testing::Values("openbox", "xfwm4", "fluxbox"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The welcome balloon of a hidden start, asked for as the icon is made, points at the icon in
// the notification area (trayer at the screen's top right), not at the screen's corner.
TEST(AgentX11, BalloonPointsAtTheTrayIcon) {
  REQUIRE_X(true, true);
  XSession x({});
  ASSERT_TRUE(x.ok());
  Agent a({.settings = {{"", "chkWelcomeNotice", "1"}, {"", "chkAutoUpdates", "0"}}});  // hidden start
  ASSERT_TRUE(a.ok());
  AgentProcess p(x.display());
  ASSERT_TRUE(p.Start());
  QRect balloon;
  ASSERT_TRUE(WaitFor([&] { return BalloonShown(x, p.pid(), &balloon); }, 60000));
  std::optional<XSession::Window> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = TrayIcon(x, p.pid())).has_value(); }, 10000));
  const QRect at = icon->geometry;
  // Beside the icon: reaching to within 60 pixels of it across and down.
  EXPECT_GE(balloon.right(), at.left() - 60) << balloon.x() << "," << balloon.y() << " icon " << at.x() << "," << at.y();
  EXPECT_LE(balloon.left(), at.right() + 60);
  EXPECT_LE(balloon.top(), at.bottom() + 60);
  ASSERT_TRUE(p.Terminate());
}

// ---------------------------------------------------------------------------------------------
// Screenshots of the agent's windows under openbox with trayer, in both languages, kept under
// the build tree (tests/screenshots) for a person to look at. Each window is opened by input and
// waited for; each shot also checks what the person would see.

namespace {

class AgentX11Shots : public ::testing::TestWithParam<const char*> {};

QString ShotFolder() {
  const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

bool Shot(const XSession& x, const QString& name) {
  const QString file = ShotFolder() + "/" + name + ".png";
  QFile::remove(file);
  int rc = -1;
  x.Run("import", {"-window", "root", file}, &rc);
  return rc == 0 && QFileInfo(file).size() > 0;
}

// Chooses the n-th item of the tray menu (from the top) by keyboard.
bool TrayMenuItem(const XSession& x, AgentProcess& p, int n) {
  std::optional<XSession::Window> icon;
  if (!WaitFor([&] { return (icon = TrayIcon(x, p.pid())).has_value(); }, 30000)) return false;
  const QPoint c = icon->geometry.center();
  x.Run("xdotool", {"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "3"});
  const bool open = WaitSteady(
      [&] {
        for (const XSession::Window& w : x.Windows(p.pid()))
          if (w.viewable && w.popup && !w.type.contains("_NET_WM_WINDOW_TYPE_TOOLTIP") && !x.InTray(w.id) &&
              w.geometry.height() > 40)
            return true;
        return false;
      },
      10000);
  if (!open) return false;
  for (int i = 0; i < n; ++i) x.Run("xdotool", {"key", "Down"});
  x.Run("xdotool", {"key", "Return"});
  return true;
}

std::optional<XSession::Window> NormalWindowOtherThan(const XSession& x, qint64 pid, unsigned long main) {
  for (const XSession::Window& w : x.Windows(pid))
    if (w.viewable && w.id != main && !w.popup && w.type.contains("_NET_WM_WINDOW_TYPE_NORMAL") && !x.InTray(w.id) &&
        w.geometry.width() > 100 && w.frame != w.geometry)
      return w;
  return std::nullopt;
}

}  // namespace

TEST_P(AgentX11Shots, WindowsAsAPersonSeesThem) {
  REQUIRE_X(true, true);
  const QString lang = GetParam();
  XSession x({});
  ASSERT_TRUE(x.ok());
  Options o = ShownAt800x600(QStringLiteral("0"));
  o.settings.push_back({"", "language", lang});
  o.settings.push_back({"", "chkShowNotifications", "1"});
  o.settings.push_back({"rss", "lasturl", "http://old.example/item"});
  Agent a(o);
  ASSERT_TRUE(a.ok());
  AgentProcess p(x.display());
  ASSERT_TRUE(p.Start());
  std::optional<XSession::Window> main;
  ASSERT_TRUE(WaitSteady([&] { return (main = MainWindow(x, p.pid())) && main->frame != main->geometry; }, 60000));
  // The news strip and the news balloon beside the tray icon.
  QRect balloon;
  ASSERT_TRUE(WaitFor([&] { return BalloonShown(x, p.pid(), &balloon); }, 60000));
  std::optional<XSession::Window> icon = TrayIcon(x, p.pid());
  ASSERT_TRUE(icon);
  EXPECT_GE(balloon.right(), icon->geometry.left() - 60);
  Pump(500);  // the strip painted
  EXPECT_TRUE(Shot(x, "main-news-" + lang));

  // Settings from the tray menu: over the main window.
  ASSERT_TRUE(TrayMenuItem(x, p, 2));
  std::optional<XSession::Window> settings;
  ASSERT_TRUE(WaitSteady([&] { return (settings = NormalWindowOtherThan(x, p.pid(), main->id)).has_value(); }, 30000));
  EXPECT_LE((settings->frame.center() - main->frame.center()).manhattanLength(), 40);
  EXPECT_TRUE(x.WorkArea().contains(settings->frame));
  EXPECT_TRUE(Shot(x, "settings-" + lang));
  CloseWithKeyboard(x, *settings);
  ASSERT_TRUE(WaitFor([&] { return !NormalWindowOtherThan(x, p.pid(), main->id); }, 10000));

  // The photos window from the tray menu.
  ASSERT_TRUE(TrayMenuItem(x, p, 7));
  std::optional<XSession::Window> photos;
  ASSERT_TRUE(WaitSteady([&] { return (photos = NormalWindowOtherThan(x, p.pid(), main->id)).has_value(); }, 30000));
  EXPECT_TRUE(Shot(x, "photos-" + lang));
  CloseWithKeyboard(x, *photos);
  ASSERT_TRUE(WaitFor([&] { return !NormalWindowOtherThan(x, p.pid(), main->id); }, 10000));

  // About from the main window's menu bar: its first menu, then the next one.
  x.Run("xdotool", {"windowactivate", "--sync", QString::number(main->id)});
  x.Run("xdotool", {"mousemove", QString::number(main->geometry.x() + 20), QString::number(main->geometry.y() + 8),
                    "click", "1"});
  Pump(300);
  x.Run("xdotool", {"key", "Right"});
  x.Run("xdotool", {"key", "Down"});
  x.Run("xdotool", {"key", "Return"});
  std::optional<XSession::Window> about;
  ASSERT_TRUE(WaitSteady([&] { return (about = NormalWindowOtherThan(x, p.pid(), main->id)).has_value(); }, 30000));
  EXPECT_LE((about->frame.center() - main->frame.center()).manhattanLength(), 40);
  EXPECT_TRUE(Shot(x, "about-" + lang));
  CloseWithKeyboard(x, *about);
  ASSERT_TRUE(p.Terminate());
}

INSTANTIATE_TEST_SUITE_P(Languages, AgentX11Shots, ::testing::Values("en", "ru"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });
