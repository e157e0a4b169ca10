// Entry point of the agent tests: the engine's settings and the helper object's address
// scheme are set before the application object exists, the engine keeps its files in a
// temporary folder, and every browser is gone before the application object ends.
#include "AgentHarness.h"
#include "bho/QuorrelScheme.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-background-networking", 1);
  // Message boxes are answered and recorded, never shown.
  setenv("PAVLUNE_AUTO_ANSWER", "yes", 1);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const QString dir = home.path() + QLatin1Char('/') + QLatin1String(var);
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv(var, dir.toLocal8Bit().constData(), 1);
  }
  Quorrel::RegisterSchemes();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int rc = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Pavlune Agent"));
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
    agenttest::ReleaseProfile();
  }
  return rc;
}
