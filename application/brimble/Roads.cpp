#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "GetUrl.h"
#include "Gui.h"
#include "platform/WebRequest.h"

#include <QDir>
#include <QFile>

namespace brimble::Module1 {

void RoadAddFavorite(const QString& id) {
  const QString cached = CacheBitmap(id);
  // A download needs the screen: the GUI starts before the rating hit goes out, so that its
  // start does not cut the hit off.
  const bool downloads = !GetUrl::FileExists(cached) && !IsCompleteFavorite(id);
  if (downloads && !Gui::Ensure(Gui::Need::Hidden, QStringLiteral("the screen's size"))) return;
  HttpGetText(platform::ServiceBaseUrl() + QLatin1String("rating.php?id=") + UrlPart(id), true);
  if (GetUrl::FileExists(cached)) {
    if (IsCompleteFavorite(id)) return;
    if (!EnsureFolder(FavoritesFolder())) return;
    const QString bitmap = FavoriteBitmap(id);
    const bool bitmapExisted = GetUrl::FileExists(bitmap);
    // The bitmap first: a store that lists a favourite always has its picture.
    if (!CopyFileReplace(cached, bitmap)) return;
    if (IsFavorite(id)) return;  // its one record stays
    ReadScreenForRecord();
    AppendFavorite(id);
    if (!SaveStore() && !bitmapExisted) QFile::remove(bitmap);
    return;
  }
  DownloadWallpaper(id, kFav);
}

void RoadAddToWall(const QString& id) {
  QDir().mkpath(DataDir() + QLatin1String("wallpapers"));
  // The progress window will be shown: the GUI starts before the rating hit goes out.
  const bool cached = GetUrl::FileExists(FavoriteBitmap(id)) || GetUrl::FileExists(CacheBitmap(id));
  if (!cached && !Gui::Ensure(Gui::Need::Visible, QStringLiteral("the progress window"))) return;
  GetUrl::ReadUrlStart(platform::ServiceBaseUrl() + QLatin1String("rating.php?id=") + UrlPart(id), GetUrl::kNoCacheWrite);
  if (GetUrl::FileExists(FavoriteBitmap(id))) {
    ApplyCenter(FavoriteBitmap(id));
    return;
  }
  if (GetUrl::FileExists(CacheBitmap(id))) {
    ApplyCenter(CacheBitmap(id));
    return;
  }
  if (!ShowPreviewWindow(id)) return;
  if (!DownloadWallpaper(id, QStringLiteral("wall"))) return;
  ApplyCenter(CacheBitmap(id));
  TrimCache();
  UnloadForm2();
}

void RoadAutoChange(const QString& id) {
  // The hidden progress window serves the download only.
  if (GetUrl::FileExists(FavoriteBitmap(id))) {
    ApplyCenter(FavoriteBitmap(id));
    return;
  }
  if (!LoadForm2()) return;
  if (!DownloadWallpaper(id, QStringLiteral("wall"))) return;
  ApplyCenter(CacheBitmap(id));
  TrimCache();
  UnloadForm2();
}

}  // namespace brimble::Module1
