#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "GetUrl.h"
#include "core/mdlFavorites.h"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace brimble::Module1 {

bool IsFavorite(const QString& id) {
  for (const mdlFavorites::FavoriteRecord& f : mdlFavorites::Favorites)
    if (f.WallpaperId == id) return true;
  return false;
}

// A record whose bitmap is missing (a killed run, a failed write) does not count: the add makes
// the bitmap again and keeps the one record.
bool IsCompleteFavorite(const QString& id) { return IsFavorite(id) && GetUrl::FileExists(FavoriteBitmap(id)); }

// Writes the store; a failure is reported and leaves the file as it was.
bool SaveStore() {
  QString error;
  if (mdlFavorites::SaveFavorites(StorePath(), &error)) return true;
  ReportWriteFailure(FavoritesFolder(), error);
  return false;
}

// The record of a new favourite, appended before its bitmap exists.
void AppendFavorite(const QString& id) {
  mdlFavorites::FavoriteRecord f;
  f.Resolution.ResText = QString::number(ScreenWidth) + QLatin1Char('x') + QString::number(ScreenHeight);
  f.Resolution.Width = ScreenWidth;
  f.Resolution.Height = ScreenHeight;
  f.WallpaperId = id;
  f.FileName = FavoriteBitmap(id);
  mdlFavorites::Favorites.append(std::move(f));
  mdlFavorites::FavCount = int32_t(mdlFavorites::Favorites.size());
}

// Copies a file over another; readers never see a half-written copy. A failed write is
// reported.
bool CopyFileReplace(const QString& from, const QString& to) {
  bool read = false;
  const QByteArray data = platform::ReadWholeFile(from, &read);
  if (!read) return false;
  QString error;
  if (platform::WriteFileAtomic(to, data, &error)) return true;
  ReportWriteFailure(FolderOf(to), error);
  return false;
}

void DeleteOneFavorite(const QString& id, bool alreadyLocked) {
  std::unique_ptr<platform::NamedEvent> ownLock;
  if (!alreadyLocked) {
    ownLock = std::make_unique<platform::NamedEvent>(kRunLock);
    ownLock->wait();
  }
  const QString dataDir = DataDir();
  const QString store = StorePath();
  mdlFavorites::LoadFavoritesBase(store);
  auto deleteFiles = [&] {
    QFile::remove(FavoriteBitmap(id));
    QFile::remove(FavoriteJpeg(id));
    for (const char* size : {"186x105", "186x140", "640x480", "640x360"})
      QFile::remove(dataDir + QLatin1String("favorites/preview/") + QLatin1String(size) + QLatin1Char('/') + id +
                    QLatin1String(".bmp"));
  };
  // The store is changed first; the files go only when it no longer lists the id, so that a
  // store that cannot be written keeps every favourite with its picture.
  auto& favorites = mdlFavorites::Favorites;
  if (mdlFavorites::FavCount < 2) {
    if (QFileInfo::exists(store)) {
      bool storeGone = true;
      if (!(mdlFavorites::FavCount == 1 && favorites[0].WallpaperId != id) &&
          ::unlink(QFile::encodeName(store).constData()) != 0 && errno != ENOENT) {
        ReportWriteFailure(FavoritesFolder(), QString::fromLocal8Bit(std::strerror(errno)));
        storeGone = false;
      }
      if (storeGone) deleteFiles();
    }
  } else if (!IsFavorite(id)) {
    deleteFiles();
  } else {
    QList<mdlFavorites::FavoriteRecord> kept;
    kept.reserve(favorites.size());
    for (const auto& f : favorites)
      if (f.WallpaperId != id) kept.append(f);
    favorites = std::move(kept);
    mdlFavorites::FavCount = int32_t(favorites.size());
    if (SaveStore()) deleteFiles();
  }
  if (ownLock) ownLock->set();
}

}  // namespace brimble::Module1
