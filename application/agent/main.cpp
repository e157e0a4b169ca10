// The agent program: one instance per installation, living in the tray with its main window.
#include "AgentStyle.h"
#include "Module1Agent.h"
#include "bho/QuorrelScheme.h"
#include "frmMain.h"
#include "frmMainWindows.h"
#include "platform/DisplayGuard.h"

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

int main(int argc, char** argv) {
  // The browser engine cannot sandbox itself for the superuser.
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // Global cursor, topmost windows and absolute placement need X11 (XWayland under Wayland).
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  Quorrel::RegisterSchemes();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Without a reachable display: one line on standard error and exit status 1.
  std::optional<platform::DisplayGuard> guard(std::in_place, "pavlune");
  QApplication app(argc, argv);
  guard.reset();
  // The program's title, as its name: a display name would be appended to every caption.
  QApplication::setApplicationName(QStringLiteral("Pavlune Agent"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(new AgentStyle);

  if (frmMain::HandOver()) return 0;
  Module1::WatchSessionEnd();
  int rc = 0;
  {
    auto main = std::make_unique<frmMain>();
    frmMainWindows::WireHooks();
    if (main->Form_Initialize()) rc = app.exec();
    // Every window and web view goes before the application object.
    frmMainWindows::UnloadRemaining();
  }
  return rc;
}
