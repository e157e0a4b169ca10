// bench_previews <folder>: adds every *.jpg of the folder to an empty photo list and makes
// their previews with the agent's renderer (frmPicRender::render), as the photos window does
// after an add; prints the photos, the seconds and the photos per second.
// bench_previews --cleanup <n>: times the preview clean-up with n photos and 3n preview files.
// The data folder and the screen come from XDG_DATA_HOME and PAVLUNE_SCREEN.
#include "core/frmPicRender.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

namespace {

int Cleanup(int n) {
  const QString lp = mdlDataDir::GetDataDir() + QStringLiteral("lp/");
  QDir().mkpath(lp);
  mdlLocalPics::LocalPics.clear();
  for (int i = 0; i < n; ++i) {
    mdlLocalPics::LocalPic p;
    p.CacheId = QStringLiteral("id%1").arg(i, 8, 10, QLatin1Char('0'));
    for (int k = 1; k <= 3; ++k) {
      QFile f(lp + p.CacheId + QStringLiteral("_%1.bmp").arg(k));
      if (!f.open(QIODevice::WriteOnly)) return 1;
    }
    mdlLocalPics::LocalPics.append(p);
  }
  mdlLocalPics::LocalPicCount = int32_t(mdlLocalPics::LocalPics.size());
  QElapsedTimer t;
  t.start();
  mdlLocalPics::DeleteUnusedCacheFiles();
  std::printf("cleanup %d photos %d files: %.1f ms\n", n, 3 * n, t.nsecsElapsed() / 1e6);
  return QDir(lp).entryList(QDir::Files).size() == 3 * n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--cleanup")) return Cleanup(args[2].toInt());
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: %s <folder> | --cleanup <n>\n", argv[0]);
    return 2;
  }
  QDir().mkpath(mdlDataDir::GetDataDir());
  const QDir folder(args[1]);
  for (const QString& name : folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
    mdlLocalPics::AddLocalPic(folder.filePath(name));
  const int n = mdlLocalPics::LocalPicCount;

  QElapsedTimer t;
  t.start();
  frmPicRender render;
  render.FromId = 1;
  render.render(nullptr);
  const double seconds = t.nsecsElapsed() / 1e9;

  int rendered = 0;
  for (const auto& p : mdlLocalPics::LocalPics) rendered += p.Rendered ? 1 : 0;
  std::printf("%d photos, %d rendered, %.3f s, %.2f photos/s\n", n, rendered, seconds, n / seconds);
  return rendered == n ? 0 : 1;
}
