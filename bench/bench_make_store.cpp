// bench_make_store: fills an agent data folder (XDG_DATA_HOME's "Pavlune Agent") for ui_stall.sh.
//   bench_make_store photos <n> <photo.jpg>   n own photos (links to one photo file, in
//                                             photos/), each with its three previews in lp/
//   bench_make_store favorites <n>            a favourites store of n favourites
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "core/mdlLocalPics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>

namespace {

// Makes the folder before the last '/', then writes through QSaveFile, so the file replaces the
// old one only after all bytes are written and committed.
bool Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
  QSaveFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

int Photos(int n, const QString& photo) {
  const QString data = mdlDataDir::GetDataDir();
  const QString photos = data + QStringLiteral("photos/"), lp = data + QStringLiteral("lp/");
  QDir().mkpath(photos);
  QDir().mkpath(lp);
  QList<mdlLocalPics::LocalPic> list;
  for (int i = 0; i < n; ++i) {
    mdlLocalPics::LocalPic p;
    // Six zero-padded digits, e.g. i = 42 gives photo000042.jpg, so the names sort in index order.
    p.FileName = photos + QStringLiteral("photo%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
    // An existing file is kept, so a rerun with the same n still succeeds. Any failure returns 1
    // before the list is written.
    if (!QFile::exists(p.FileName) && !QFile::link(photo, p.FileName)) return 1;
    p.CacheId = QStringLiteral("lp%1").arg(i, 6, 10, QLatin1Char('0'));
    p.Rendered = true;
    p.Dimensions = QStringLiteral("4000x3000");
    // Creates three empty preview files, cacheId_1.bmp to cacheId_3.bmp, for each photo.
    for (int k = 1; k <= 3; ++k) {
      QFile f(lp + p.CacheId + QStringLiteral("_%1.bmp").arg(k));
      if (!f.open(QIODevice::WriteOnly)) return 1;
    }
    list.append(p);
  }
  // The list is written only after every photo link and preview file exists.
  return Write(data + QStringLiteral("localpic.bin"), mdlLocalPics::EncodeLocalPics(list)) ? 0 : 1;
}

int Favorites(int n) {
  const QString data = mdlDataDir::GetDataDir();
  QList<mdlFavorites::FavoriteRecord> list;
  for (int i = 0; i < n; ++i) {
    mdlFavorites::FavoriteRecord r;
    r.Resolution.ResText = QStringLiteral("1920x1080");
    r.Resolution.Width = 1920;
    r.Resolution.Height = 1080;
    // Ids start at 100000, so n = 3 gives 100000 to 100002. The .bmp files are only named, not
    // created.
    r.WallpaperId = QString::number(100000 + i);
    r.FileName = data + QStringLiteral("favorites/") + r.WallpaperId + QStringLiteral(".bmp");
    list.append(r);
  }
  return Write(data + QStringLiteral("favorites/base.bin"), mdlFavorites::EncodeStore(list)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // atoi gives 0 for a non-number, which makes an empty store.
  if (argc >= 4 && !qstrcmp(argv[1], "photos")) return Photos(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
  if (argc >= 3 && !qstrcmp(argv[1], "favorites")) return Favorites(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: bench_make_store photos <n> <photo.jpg> | favorites <n>\n");
  return 2;
}
