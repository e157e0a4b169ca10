/*
 * Runs a GoogleTest suite inside a QApplication prepared for headless Qt WebEngine: offscreen
 * platform unless already chosen, no sandbox or GPU, and fresh owner-only XDG folders in a
 * temporary home. Profile lazily creates one shared profile that is freed before the application
 * ends. WaitFor and Pump spin nested event loops, so pages keep progressing while a test waits.
 */
#include "WebTestMain.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <gtest/gtest.h>
#include <cstdlib>

namespace webtestmain {

namespace {
QWebEngineProfile* g_profile = nullptr;
}

QWebEngineProfile* Profile() {
  if (!g_profile) g_profile = new QWebEngineProfile();  // off the record
  return g_profile;
}

// True once cond has held; a state that changes again right after (a window manager still
// settling a window) does not turn a met condition into a failure.
bool WaitFor(const std::function<bool()>& cond, int ms) {
  // Polls every 5 ms and checks once more at the end, so a condition met just as the timer fires
  // still counts.
  if (cond()) return true;
  bool met = false;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!met && cond()) {
      met = true;
      loop.quit();
    }
  });
  poll.start(5);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return met || cond();
}

void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

int Main(int argc, char** argv, const std::function<void()>& beforeApp, const std::function<void()>& withApp) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-background-networking", 1);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const QString dir = home.path() + QLatin1Char('/') + QLatin1String(var);
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv(var, dir.toLocal8Bit().constData(), 1);
  }
  if (beforeApp) beforeApp();
  // This attribute must be set before the QApplication is constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int rc = 0;
  {
    QApplication app(argc, argv);
    if (withApp) withApp();
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
    // The shared profile is freed while the QApplication still exists.
    delete g_profile;
    g_profile = nullptr;
  }
  return rc;
}

QString EventLog::WaitNextDocument(qsizetype seen, int ms) const {
  QString found;
  WaitFor(
      [&] {
        // Scans only events from index seen on and returns the first complete or error entry;
        // found stays empty on timeout.
        for (qsizetype i = seen; i < events.size(); ++i) {
          const QString& e = events[i];
          if (e.startsWith("complete ") || e.startsWith("error ")) {
            found = e;
            return true;
          }
        }
        return false;
      },
      ms);
  return found;
}

}  // namespace webtestmain
