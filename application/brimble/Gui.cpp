#include "Gui.h"

#include "Log.h"
#include "platform/DisplayGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <cstdio>
#include <memory>

namespace brimble::Gui {

namespace {

int* g_argc = nullptr;
char** g_argv = nullptr;
std::unique_ptr<QCoreApplication> g_app;
bool g_started = false;
bool g_offscreen = false;  // started without a display, for hidden windows only
int g_exitCode = 0;

bool Set(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

bool Refuse(const QString& what) {
  const QString text = what + QLatin1String(": no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  std::fprintf(stderr, "brimble: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
  WriteLog(QStringLiteral("brimble"), QStringLiteral("Main"), text);
  g_exitCode = 1;
  return false;
}

void StartGui() {
  // Requests that the windowless object owns (fire-and-forget hits) live on; the new object
  // takes them over.
  QList<QPointer<QObject>> owned;
  if (g_app)
    for (QObject* child : g_app->children()) {
      child->setParent(nullptr);
      owned << child;
    }
  g_app.reset();
  // The progress window is placed at absolute screen positions and kept above other windows,
  // which Wayland forbids: under a Wayland session take the X11 platform (XWayland).
  if (!Set("QT_QPA_PLATFORM") && Set("WAYLAND_DISPLAY") && Set("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  // A display that cannot be opened ends the run with one line and exit status 1, logged.
  auto guard = std::make_unique<platform::DisplayGuard>(
      "brimble", [](const QString& text) { WriteLog(QStringLiteral("brimble"), QStringLiteral("Main"), text); });
  auto app = std::make_unique<QApplication>(*g_argc, g_argv);
  guard.reset();
  QApplication::setQuitOnLastWindowClosed(false);
  for (const QPointer<QObject>& o : owned)
    if (o) o->setParent(app.get());
  g_app = std::move(app);
  g_started = true;
}

}  // namespace

void Start(int& argc, char** argv) {
  g_argc = &argc;
  g_argv = argv;
  g_app = std::make_unique<QCoreApplication>(argc, argv);
}

bool Ensure(Need need, const QString& what) {
  if (g_started) return !(g_offscreen && need == Need::Visible) || Refuse(what);
  // An application object that the run did not make (the modules inside a test program).
  if (!g_app && QCoreApplication::instance()) {
    g_started = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    return g_started || Refuse(what);
  }
  if (HasDisplay()) {
    StartGui();
    return true;
  }
  // Hidden windows need no display, but the screen's size must be known.
  if (need == Need::Visible || !Set("PAVLUNE_SCREEN")) return Refuse(what);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  g_offscreen = true;
  StartGui();
  return true;
}

bool Started() { return g_started; }

int ExitCode() { return g_exitCode; }

}  // namespace brimble::Gui
