#pragma once
// A real X session for the agent: Xvfb on a display it picks itself, optionally a window manager
// (openbox) and a notification area (trayer), and the agent program as a process on it. The X
// programs xdotool, xprop and xwininfo answer what the user would see. Every process started
// here ends with the object, and with the test process should it die (parent-death signal).
#include <QProcess>
#include <QTemporaryDir>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QList>
#include <memory>
#include <optional>

namespace agenttest {

// Whether the programs an X session needs are installed.
bool HaveXPrograms(bool windowManager, bool tray);
// Whether a program is installed.
bool HaveProgram(const QString& program);

// Starts a program whose end follows the test process's end.
void StartTied(QProcess& p, const QString& program, const QStringList& args);
// Ends a process: SIGTERM, then SIGKILL after a grace time.
void Stop(QProcess& p, int graceMs = 10000);

class XSession {
 public:
  struct Options {
    bool windowManager = true;
    QString windowManagerProgram = QStringLiteral("openbox");  // openbox, xfwm4 or fluxbox
    bool tray = true;
    QString screen = QStringLiteral("1280x800");
  };
  explicit XSession(Options options);
  ~XSession();
  bool ok() const { return !display_.isEmpty(); }
  QString display() const { return display_; }

  bool StartTray();
  void StopTray();
  // The notification area's own window (0 when none).
  QString TrayWindow() const;

  // Runs an X client (xdotool) on the display; its standard output (trimmed).
  QString Run(const QString& program, const QStringList& args, int* exitCode = nullptr) const;

  // What the X server knows of a window of the agent.
  struct Window {
    unsigned long id = 0;
    QString name;           // _NET_WM_NAME, else WM_NAME
    bool viewable = false;  // mapped, and its parents too
    bool popup = false;     // override-redirect: a menu, tooltip or balloon
    QRect geometry;         // on the screen, without the window manager's frame
    QRect frame;            // with the frame (_NET_FRAME_EXTENTS)
    QStringList state;      // _NET_WM_STATE atoms
    QStringList type;       // _NET_WM_WINDOW_TYPE atoms
    unsigned long parent = 0;
  };
  // Every window that carries pid as its _NET_WM_PID.
  QList<Window> Windows(qint64 pid) const;
  // The viewable top-level window of pid with a name (its main or another form), "" if none.
  std::optional<Window> Named(qint64 pid, const QString& name) const;
  // The screen's work area as the window manager gives it (_NET_WORKAREA), else the screen.
  QRect WorkArea() const;
  // Whether a notification area owns the tray selection, and whether a window manager runs.
  bool TrayPresent() const;
  bool WindowManagerPresent() const;
  // Whether window lies inside the tray's window tree (an embedded tray icon).
  bool InTray(unsigned long window) const;

 private:
  Options options_;
  QString display_;
  QProcess xvfb_, bus_, wm_, tray_;
  std::unique_ptr<QTemporaryDir> wmHome_;  // the window manager's own settings, never the user's
};

// The agent program as a process, in the environment of the current test (TempEnv): on an X
// display, or without one offscreen. extraEnv: "NAME=value" entries ("NAME=" empties it).
class AgentProcess {
 public:
  explicit AgentProcess(const QString& display = {}, const QStringList& extraEnv = {});
  ~AgentProcess();
  bool Start();
  qint64 pid() const { return proc_.processId(); }
  QProcess& process() { return proc_; }
  // Sends SIGTERM and waits for the end; true when the process ended by itself.
  bool Terminate(int ms = 30000);
  bool WaitForEnd(int ms);
  bool Running() const { return proc_.state() != QProcess::NotRunning; }
  // Its window socket exists: the agent is ready for a hand-over.
  bool WindowsListen() const;

 private:
  QProcess proc_;
};

}  // namespace agenttest
