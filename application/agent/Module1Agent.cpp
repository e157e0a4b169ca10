#include "Module1Agent.h"

#include "core/Module1Update.h"
#include "frmMain.h"
#include "frmMainWindows.h"
#include "frmTray.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"
#include "mdlHook.h"
#include "platform/NamedEvent.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace Module1 {

bool IsExiting = false;
bool ProcessEnded = false;
std::function<void()> EndProcess = [] { QCoreApplication::exit(0); };

namespace {
std::unique_ptr<platform::NamedEvent> g_runMutex;
QString g_runFolder;
}

bool TakeRunMutex() {
  const QString folder = platform::NamedEvent::LockFolder();
  if (g_runMutex && g_runMutex->held() && g_runFolder == folder) return true;
  auto lock = std::make_unique<platform::NamedEvent>(QStringLiteral("pavlune run"));
  // Without a private folder for the lock nothing can decide: this start is the agent.
  if (lock->isValid() && !lock->tryWait()) return false;
  g_runMutex = std::move(lock);
  g_runFolder = folder;
  return true;
}

void CreateRunMutex() { TakeRunMutex(); }

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerm(int) {
  const int savedErrno = errno;
  // A synchronous request in progress gives the thread back, so that the exit sequence runs.
  platform::InterruptSyncRequests();
  const char c = 1;
  const ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
  (void)ignored;
  errno = savedErrno;
}

// The exit sequence from the deferred exit timer, outside whatever handler runs now.
void ExitSoon() {
  if (IsExiting) return;
  if (frmMain* f = frmMain::Current()) f->Timer1.start();
  else QCoreApplication::exit(0);
}

}  // namespace

void WatchSessionEnd() {
  if (g_signalPipe[0] < 0) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buf[16];
      while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
      }
      ExitSoon();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    // A terminal's Ctrl+C and a closed terminal or session end the agent the same way, unless
    // the agent was started to ignore them (nohup, a background job).
    for (const int s : {SIGINT, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(s, &sa, nullptr);
    }
  }
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
#if QT_CONFIG(sessionmanager)
  QObject::connect(app, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) { ExitSoon(); });
#endif
  // A quit that did not come from the exit sequence runs it before the event loop is left.
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
    if (IsExiting) return;
    EndProcess = nullptr;
    ExitProgram();
  });
}

void ExitProgram() {
  IsExiting = true;
  mdlHook::Remove();
  SyncAutoRun();
  frmMain* f = frmMain::Current();
  if (f) {
    f->Form_Resize();
    if (f->TrayUpdate && f->TrayUpdate->IconShown()) modTrayIcon::RemoveTrayIcon(f->TrayUpdate.get());
    if (f->Tray && f->Tray->IconShown()) modTrayIcon::RemoveTrayIcon(f->Tray.get());
    if (f->TrayRss && f->TrayRss->IconShown()) modTrayIcon::RemoveTrayIcon(f->TrayRss.get());
    if (f->Tray) f->Tray->Unload();
    if (f->TrayRss) f->TrayRss->Unload();
    if (f->TrayUpdate) f->TrayUpdate->Unload();
  }
  frmMainWindows::UnloadLocal();
  frmMainWindows::UnloadSettings();
  if (f) {
    if (f->Browser) f->Browser->Quit();
    f->Unload();
  }
  g_runMutex.reset();
  ProcessEnded = true;
  if (EndProcess) EndProcess();
}

void CenterMainWindow() {
  frmMain* f = frmMain::Current();
  if (!f) return;
  const QSize screen = platform::Screen::Size();
  const int sw = screen.width(), sh = screen.height();
  // The taskbar's rectangle as the system gives it (right and bottom exclusive).
  const QRect t = platform::Screen::TaskbarRect();
  const int rl = t.isNull() ? 0 : t.left(), rt = t.isNull() ? 0 : t.top();
  const int rr = t.isNull() ? 0 : t.left() + t.width(), rb = t.isNull() ? 0 : t.top() + t.height();
  const double tx = platform::Screen::TwipsPerPixelX(), ty = platform::Screen::TwipsPerPixelY();
  f->SetWinWidth(14475);
  f->SetWinHeight(10380);
  const double W = sw * tx, H = sh * ty, w = f->WinWidth(), h = f->WinHeight();
  double left, top;
  if (rt == 0 && rl == 0 && rb == sh) {
    left = (W - w + (rr - rl) * tx) / 2;
    top = (H - h) / 2;
  } else if (rt == 0 && rl != 0 && rb == sh) {
    left = (W - w - (rr - rl) * tx) / 2;
    top = (H - h) / 2;
  } else if (rt != 0 && rl == 0 && rr == sw) {
    left = (W - w) / 2;
    top = (H - h - (rb - rt) * ty) / 2;
  } else {
    left = (W - w) / 2;
    top = (H - h + (rb - rt) * ty) / 2;
  }
  f->SetWinTop(top);
  f->SetWinLeft(left);
}

QByteArray StringToBytes(const QString& text) {
  QByteArray bytes = text.toLatin1();
  bytes.append('\0');
  return bytes;
}

QString BytesToString(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

}  // namespace Module1
