/*
 * Runs a headless X session for the agent tests and answers questions about it. The XSession
 * constructor starts Xvfb and reads the display number it prints. It can then start a window
 * manager, with a private home and, for xfwm4, its own session bus, and after that trayer. Every
 * child is tied to the test process by a parent-death signal and stopped by the destructor. Each
 * query opens a short-lived XConn, reads EWMH properties and closes it again. AgentProcess builds
 * the agent program's environment for a display or for offscreen use.
 */
#include "XSession.h"

#include "AgentHarness.h"
#include "mdlProcWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <sys/prctl.h>

namespace agenttest {

namespace {

// Returning 0 makes Xlib drop the error, so the test goes on when a window is destroyed while it
// is being queried; the default handler would end the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection for one question; errors of windows that vanish meanwhile are ignored.
class XConn {
 public:
  explicit XConn(const QString& display) {
    // The error handler is process-wide, so the previous one is kept in old_ and restored by the
    // destructor. dpy stays null when the display cannot be opened, and every caller checks it.
    old_ = XSetErrorHandler(IgnoreErrors);
    dpy = XOpenDisplay(display.toLocal8Bit().constData());
  }
  ~XConn() {
    if (dpy) XCloseDisplay(dpy);
    XSetErrorHandler(old_);
  }
  Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }
  // The values of a 32-bit property (CARDINAL, ATOM, WINDOW).
  QList<unsigned long> longs(::Window w, const char* name) const {
    QList<unsigned long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 1024 items. Xlib hands format-32 data back as an array of long, so indexing it
    // as unsigned long is correct on 64-bit. Any other format, or a missing property, gives an
    // empty list.
    if (XGetWindowProperty(dpy, w, atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32)
      for (unsigned long i = 0; i < count; ++i) out.append(reinterpret_cast<unsigned long*>(data)[i]);
    if (data) XFree(data);
    return out;
  }
  QString text(::Window w, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    // The length is counted in 32-bit units, so up to 16384 bytes are read. Only 8-bit properties
    // count, and they are decoded as UTF-8 whatever their type.
    if (XGetWindowProperty(dpy, w, atom(name), 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
      out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data) XFree(data);
    return out;
  }
  QStringList atomNames(::Window w, const char* name) const {
    QStringList out;
    for (unsigned long a : longs(w, name)) {
      // Atoms the server cannot name are left out of the list.
      char* n = XGetAtomName(dpy, Atom(a));
      if (n) {
        out.append(QString::fromLatin1(n));
        XFree(n);
      }
    }
    return out;
  }
  // Walks depth first and visits each window before its children, passing the window it was listed
  // under (0 for the start). When XQueryTree fails, for example because the window is gone, its
  // subtree is skipped.
  void walk(::Window w, const std::function<void(::Window, ::Window)>& visit, ::Window parent = 0) const {
    visit(w, parent);
    ::Window root = 0, par = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &par, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) walk(children[i], visit, w);
    if (children) XFree(children);
  }
  Display* dpy = nullptr;

 private:
  XErrorHandler old_ = nullptr;
};

}  // namespace

bool HaveXPrograms(bool windowManager, bool tray) {
  for (const char* p : {"Xvfb", "xdotool"})
    if (QStandardPaths::findExecutable(QLatin1String(p)).isEmpty()) return false;
  if (windowManager && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) return false;
  if (tray && QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) return false;
  return true;
}

bool HaveProgram(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

void StartTied(QProcess& p, const QString& program, const QStringList& args) {
  p.setProgram(program);
  p.setArguments(args);
  // Runs in the child before exec: the kernel sends SIGKILL to the child when its parent dies, so
  // no Xvfb or agent outlives a crashed test.
  p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  p.start();
  // Nothing is returned here; callers check state() afterwards.
  p.waitForStarted(10000);
}

void Stop(QProcess& p, int graceMs) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  // With graceMs 5000 the process gets SIGTERM and up to 5 s to end, then SIGKILL and up to 5 s
  // more.
  if (!p.waitForFinished(graceMs)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

namespace {

// The first line a started program writes (its display number, its bus address), trimmed.
QByteArray FirstLine(QProcess& p) {
  QByteArray out;
  QElapsedTimer t;
  t.start();
  // Waits in 50 ms steps, so an exit is noticed quickly. It stops at a newline, after 20 s, or
  // when the program has ended, and may return a partial or empty line.
  while (!out.contains('\n') && t.elapsed() < 20000 && p.state() == QProcess::Running) {
    p.waitForReadyRead(50);
    out += p.readAllStandardOutput();
  }
  return out.trimmed();
}

}  // namespace

XSession::XSession(Options options) : options_(std::move(options)) {
  xvfb_.setStandardErrorFile(QProcess::nullDevice());
  // -displayfd 1 makes Xvfb pick a free display and write its number to standard output, which
  // FirstLine reads. A screen of "1280x800" becomes "1280x800x24", that is 24-bit depth.
  StartTied(xvfb_, QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
            {"-displayfd", "1", "-screen", "0", options_.screen + "x24", "-nolisten", "tcp", "-noreset"});
  // Every early return leaves display_ empty, so ok() reports the failure.
  if (xvfb_.state() != QProcess::Running) return;
  bool ok = false;
  // For example, the line "7" gives the display ":7".
  const int n = FirstLine(xvfb_).toInt(&ok);
  if (!ok) return;
  const QString display = QStringLiteral(":%1").arg(n);
  {
    // A connection is opened once to confirm that the server accepts clients; the scope closes it
    // again.
    XConn x(display);
    if (!x.dpy) return;
  }
  display_ = display;
  if (options_.windowManager) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    // A new temporary directory serves as HOME and the XDG directories, and the session bus
    // address is removed, so the window manager touches neither the user's settings nor the test's
    // bus.
    wmHome_ = std::make_unique<QTemporaryDir>();
    env.insert("HOME", wmHome_->path());
    env.insert("XDG_CONFIG_HOME", wmHome_->path() + "/.config");
    env.insert("XDG_CACHE_HOME", wmHome_->path() + "/.cache");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("NO_AT_BRIDGE", "1");
    if (options_.windowManagerProgram == QLatin1String("xfwm4")) {
      // xfwm4 reads its settings through xfconfd, which a session bus of its own starts.
      bus_.setProcessEnvironment(env);
      bus_.setStandardErrorFile(QProcess::nullDevice());
      StartTied(bus_, QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                {"--session", "--nofork", "--print-address=1"});
      // --print-address=1 writes the bus address as the first stdout line. If dbus-daemon fails,
      // the variable is set empty.
      env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(FirstLine(bus_)));
    }
    wm_.setProcessEnvironment(env);
    wm_.setStandardOutputFile(QProcess::nullDevice());
    wm_.setStandardErrorFile(QProcess::nullDevice());
    const QString& wm = options_.windowManagerProgram;
    QStringList args;
    if (wm == QLatin1String("openbox")) {
      args = {"--sm-disable"};
    } else if (wm == QLatin1String("xfwm4")) {
      args = {"--compositor=off"};
    } else if (wm == QLatin1String("fluxbox")) {
      // Its tool bar at the bottom, without a notification area of its own: trayer is the one.
      QDir().mkpath(wmHome_->path() + "/.fluxbox");
      QFile init(wmHome_->path() + "/.fluxbox/init");
      if (init.open(QIODevice::WriteOnly))
        init.write("session.screen0.toolbar.tools: prevworkspace, workspacename, nextworkspace, iconbar, clock\n"
                   "session.screen0.toolbar.placement: BottomCenter\n"
                   "session.screen0.toolbar.visible: true\n");
      init.close();
      args = {"-rc", wmHome_->path() + "/.fluxbox/init"};
    }
    StartTied(wm_, QStandardPaths::findExecutable(wm), args);
    // The window manager counts as running once _NET_SUPPORTING_WM_CHECK appears on the root
    // window. If that takes longer than 20 s the session is marked failed, though its processes
    // run on until the destructor.
    if (!WaitFor([this] { return WindowManagerPresent(); }, 20000)) display_.clear();
  }
  // The tray is started only on a session that is still good; its failure also clears display_.
  if (ok && !display_.isEmpty() && options_.tray && !StartTray()) display_.clear();
}

XSession::~XSession() {
  // Clients are stopped first, then the bus the window manager used, and the X server last.
  Stop(tray_, 5000);
  Stop(wm_, 5000);
  Stop(bus_, 5000);
  Stop(xvfb_, 5000);
}

bool XSession::StartTray() {
  // A tray already started counts as success, without waiting for it again.
  if (tray_.state() != QProcess::NotRunning) return true;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  tray_.setProcessEnvironment(env);
  tray_.setStandardOutputFile(QProcess::nullDevice());
  tray_.setStandardErrorFile(QProcess::nullDevice());
  StartTied(tray_, QStandardPaths::findExecutable(QStringLiteral("trayer")),
            {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--transparent",
             "false", "--SetDockType", "true", "--SetPartialStrut", "true"});
  // The tray is ready once some window owns the screen-0 tray selection.
  return WaitFor([this] { return TrayPresent(); }, 20000);
}

void XSession::StopTray() { Stop(tray_, 5000); }

QString XSession::Run(const QString& program, const QStringList& args, int* exitCode) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  p.setProcessEnvironment(env);
  StartTied(p, QStandardPaths::findExecutable(program), args);
  // The client gets 20 s, then SIGTERM with a 1 s grace. A crash or kill reports -1 as the exit
  // code.
  if (!p.waitForFinished(20000)) Stop(p, 1000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<XSession::Window> XSession::Windows(qint64 pid) const {
  QList<Window> out;
  XConn x(display_);
  if (!x.dpy) return out;
  const ::Window root = DefaultRootWindow(x.dpy);
  x.walk(root, [&](::Window w, ::Window parent) {
    const QList<unsigned long> p = x.longs(w, "_NET_WM_PID");
    // Windows without _NET_WM_PID, or with another process's id, are skipped.
    if (p.isEmpty() || qint64(p[0]) != pid) return;
    Window r;
    r.id = w;
    r.parent = parent;
    r.name = x.text(w, "_NET_WM_NAME");
    if (r.name.isEmpty()) r.name = x.text(w, "WM_NAME");
    XWindowAttributes a{};
    if (XGetWindowAttributes(x.dpy, w, &a)) {
      r.viewable = a.map_state == IsViewable;
      r.popup = a.override_redirect;
      int rx = 0, ry = 0;
      ::Window child = 0;
      // Translates the window's origin to root coordinates, because a reparented window's own
      // position is relative to its frame.
      XTranslateCoordinates(x.dpy, w, root, 0, 0, &rx, &ry, &child);
      r.geometry = QRect(rx, ry, a.width, a.height);
      const QList<unsigned long> e = x.longs(w, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
      // Example: geometry (100,50 400x300) with extents 2,2,20,2 gives a frame of (98,30 404x322).
      r.frame = e.size() == 4 ? r.geometry.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3])) : r.geometry;
    }
    r.state = x.atomNames(w, "_NET_WM_STATE");
    r.type = x.atomNames(w, "_NET_WM_WINDOW_TYPE");
    out.append(r);
  });
  return out;
}

std::optional<XSession::Window> XSession::Named(qint64 pid, const QString& name) const {
  for (const Window& w : Windows(pid))
    if (w.viewable && w.name == name) return w;
  return std::nullopt;
}

QRect XSession::WorkArea() const {
  XConn x(display_);
  if (!x.dpy) return {};
  const ::Window root = DefaultRootWindow(x.dpy);
  const QList<unsigned long> a = x.longs(root, "_NET_WORKAREA");
  // _NET_WORKAREA holds x, y, width and height per desktop; only the first desktop's four values
  // are used.
  if (a.size() >= 4) return QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3]));
  return QRect(0, 0, DisplayWidth(x.dpy, DefaultScreen(x.dpy)), DisplayHeight(x.dpy, DefaultScreen(x.dpy)));
}

bool XSession::TrayPresent() const {
  XConn x(display_);
  return x.dpy && XGetSelectionOwner(x.dpy, x.atom("_NET_SYSTEM_TRAY_S0")) != None;
}

bool XSession::WindowManagerPresent() const {
  XConn x(display_);
  return x.dpy && !x.longs(DefaultRootWindow(x.dpy), "_NET_SUPPORTING_WM_CHECK").isEmpty();
}

bool XSession::InTray(unsigned long window) const {
  XConn x(display_);
  if (!x.dpy || tray_.state() != QProcess::Running) return false;
  // An embedded icon has the notification area's window among its ancestors.
  const qint64 trayPid = tray_.processId();
  ::Window w = window;
  // Climbs at most 16 levels and answers false on reaching the root or when a query fails.
  for (int i = 0; i < 16 && w; ++i) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x.dpy, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (!parent || parent == root) return false;
    const QList<unsigned long> p = x.longs(parent, "_NET_WM_PID");
    if (!p.isEmpty() && qint64(p[0]) == trayPid) return true;
    // The parent also counts as the tray when its WM_CLASS names trayer, whether or not it carries
    // a pid.
    if (x.text(parent, "WM_CLASS").contains(QLatin1String("trayer"), Qt::CaseInsensitive)) return true;
    w = parent;
  }
  return false;
}

AgentProcess::AgentProcess(const QString& display, const QStringList& extraEnv) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // On a display the agent uses xcb; without one it uses the offscreen platform.
  if (!display.isEmpty()) {
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("PAVLUNE_SCREEN");  // the real screen
    env.remove("PAVLUNE_TRAY");    // the real notification area
  } else {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  }
#ifdef __SANITIZE_ADDRESS__
  // No leak check in agent processes: on a display Mesa's GL driver is unloaded before the
  // check and its leaks come without a module name, and the checker's own thread stop often
  // crashes on the browser engine's threads when a signal ends the agent. The agent's code is
  // leak-checked in the test programs that run it in-process.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
  for (const QString& kv : extraEnv) {
    const qsizetype eq = kv.indexOf('=');
    // Entries without '=' or starting with it are ignored. "NAME=" sets an empty value, and later
    // entries override earlier ones.
    if (eq > 0) env.insert(kv.left(eq), kv.mid(eq + 1));
  }
  proc_.setProcessEnvironment(env);
  // The agent's errors go to the test's stderr; its standard output is discarded.
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc_.setStandardOutputFile(QProcess::nullDevice());
}

bool AgentProcess::WindowsListen() const {
  // The window socket's path is derived from the agent's process id.
  return Running() && QFileInfo::exists(mdlProcWindow::SocketPath(proc_.processId()));
}

AgentProcess::~AgentProcess() { Stop(proc_, 10000); }

bool AgentProcess::Start() {
  StartTied(proc_, testsupport::StagePath("pavlune"), {});
  return proc_.state() == QProcess::Running;
}

// Returns true at once when the process is not running.
bool AgentProcess::WaitForEnd(int ms) { return proc_.state() == QProcess::NotRunning || proc_.waitForFinished(ms); }

bool AgentProcess::Terminate(int ms) {
  if (proc_.state() == QProcess::NotRunning) return true;
  proc_.terminate();
  // Returns false on a timeout, or when the process ended through a crash or a signal it did not
  // handle.
  return proc_.waitForFinished(ms) && proc_.exitStatus() == QProcess::NormalExit;
}

}  // namespace agenttest
