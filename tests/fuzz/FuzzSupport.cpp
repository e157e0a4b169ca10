/*
 * Sets up what every fuzz target shares, once per process. ScratchDir makes a temporary folder
 * with data, config and common subfolders and points XDG_DATA_HOME, XDG_CONFIG_HOME and
 * PAVLUNE_COMMON_DIR into them. WriteScratch puts input bytes into files there, and Fail aborts
 * the run. LLVMFuzzerInitialize builds the application object and calls Scratch, so the variables
 * are already set before any target reads them.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

QTemporaryDir* ScratchDir() {
  // The lambda runs only on the first call, and the folder object is never deleted, so the same
  // path lasts for the whole run.
  static QTemporaryDir* dir = [] {
    auto* d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/pavlune-fuzz-XXXXXX"));
    if (!d->isValid()) Fail("no scratch folder");
    for (const char* sub : {"data", "config", "common"}) QDir(d->path()).mkpath(QLatin1String(sub));
    setenv("XDG_DATA_HOME", QFile::encodeName(d->path() + QStringLiteral("/data")).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(d->path() + QStringLiteral("/config")).constData(), 1);
    setenv("PAVLUNE_COMMON_DIR", QFile::encodeName(d->path() + QStringLiteral("/common")).constData(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

QString Scratch() { return ScratchDir()->path() + QLatin1Char('/'); }

QString WriteScratch(const QString& name, const QByteArray& bytes) {
  const QString path = Scratch() + name;
  QFile f(path);
  // A short write fails just like a failed open.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) Fail("scratch write");
  return path;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz

// One application object for the whole run (image plugins, codecs).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A platform the caller already chose is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // These are static because QCoreApplication keeps references to argc and argv for its whole
  // lifetime.
  static int n = 1;
  static char* args[] = {(*argv)[0], nullptr};
  (void)argc;
  static QCoreApplication* app = new QCoreApplication(n, args);
  (void)app;
  fuzz::Scratch();
  return 0;
}
