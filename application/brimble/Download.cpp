#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "FitPicture.h"
#include "GetUrl.h"
#include "Log.h"
#include "platform/Picture.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"
#include "core/mdlFavorites.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brimble::Module1 {

namespace {

// Loads a downloaded picture of the exact size into the work surface and saves it, as it is, as
// a bitmap. A file that is no picture (or beyond the decode budget) makes no bitmap.
bool ConvertToBitmap(const QString& download, const QString& bitmap) {
  if (!Form1.Picture1.load(download)) return false;
  QString error;
  if (Form1.Picture1.saveBmp(bitmap, &error)) return true;
  ReportWriteFailure(FolderOf(bitmap), error);
  return false;
}

bool Fit(Fitting fitting, const QList<ResolutionRecord>& sizes, int count, int W, int H, int handed,
         const QString& id, const QString& mode) {
  const bool logs = fitting == Fitting::NormalToWide;
  const QString procedure = QStringLiteral("ResizeNormalToWide");
  if (logs) WriteLog(QStringLiteral("brimble"), procedure, QStringLiteral("Entering in function"));
  auto failed = [&](const QString& why) {
    if (logs) WriteLog(QStringLiteral("brimble"), procedure, QStringLiteral("Error: ") + why);
    return false;
  };
  const QList<ResolutionRecord> list = sizes.mid(0, count);
  if (handed < 0 || handed >= list.size() || W <= 0 || H <= 0) return failed(QStringLiteral("Subscript out of range"));
  const int best = ChooseFittingEntry(fitting, list, W, H, handed);
  const bool fav = mode == kFav;
  const QString url = PictureUrl(list[best].ResText, id);

  // The download goes into a file of this run's own beside the result, removed at the end.
  const PartFile part(fav ? FavoritesFolder() : CacheFolder(), id);
  const QString jpeg = part.path();
  bool downloaded = part.ok();
  if (downloaded && fitting == Fitting::ToScreen) {
    downloaded = DownloadWithProgress(url, jpeg);
  } else if (downloaded) {
    downloaded = GetUrl::SaveUrlToFile(url, jpeg, GetUrl::kNoCacheWrite, true);
  }
  if (!downloaded) return false;

  // The cache bitmap can be made again: it is replaced without waiting for the disk.
  const QString target = StagedBitmap(fav ? FavoriteBitmap(id) : CacheBitmap(id));
  const platform::Durability durability = fav ? platform::Durability::Synced : platform::Durability::Unsynced;
  QString error;
  const FitResult fitted = FitPictureFile(jpeg, fitting, W, H, target, durability, &error);
  if (fitted == FitResult::InvalidPicture) return failed(QStringLiteral("Invalid picture"));
  if (fitted == FitResult::OutOfMemory) return failed(QStringLiteral("Out of memory"));
  if (fitted != FitResult::Saved) {
    ReportWriteFailure(FolderOf(target), error);
    return failed(QStringLiteral("Path/File access error"));
  }
  return true;
}

// The end of a download that made no bitmap: the road's message where it has one (a missing
// sizes reply on both roads, a missing picture on the favourites road) and no favourite without
// its bitmap. Gives back what the run holds.
bool Failed(const QString& id, bool message, bool removeFavorite) {
  GiveBackDownloadSlot();
  if (message) NoSizesMessage();
  if (removeFavorite) DeleteOneFavorite(id, HoldsRunLock());
  GiveBackRunLock();
  return false;
}

// Under the run lock again: the bitmap made under this run's own name takes its name, a
// favourite's only while the store still lists it (a deletion that came in between wins).
bool Publish(const QString& id, bool fav) {
  GiveBackDownloadSlot();
  const QString target = fav ? FavoriteBitmap(id) : CacheBitmap(id);
  const QString staged = StagedBitmap(target);
  TakeRunLock();
  if (fav) {
    mdlFavorites::LoadFavoritesBase(StorePath());
    if (!IsFavorite(id)) {
      QFile::remove(staged);
      GiveBackRunLock();
      return false;
    }
  }
  if (!GetUrl::FileExists(staged)) return GetUrl::FileExists(target) || Failed(id, fav, fav);
  if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
    ReportWriteFailure(FolderOf(target), QString::fromLocal8Bit(std::strerror(errno)));
    QFile::remove(staged);
    return Failed(id, fav, fav);
  }
  return true;
}

}  // namespace

bool DownloadWallpaper(const QString& id, const QString& mode) {
  const bool fav = mode == kFav;
  if (!EnsureFolder(FavoritesFolder()) || !EnsureFolder(CacheFolder())) return false;
  if (fav && IsCompleteFavorite(id)) return true;
  if (!ReadScreen()) return false;
  if (fav && !IsFavorite(id)) {
    AppendFavorite(id);
    // Nothing is fetched for a favourite that the store could not take.
    if (!SaveStore()) return false;
  }
  GiveBackRunLock();

  const QString reply =
      HttpGetText(platform::ServiceBaseUrl() + QLatin1String("agent/getres.php?wid=") + UrlPart(id), false);
  // A reply that names no size is no reply: the same end as a lost connection.
  const SizeList sizes = ParseSizes(reply);
  const SizeChoice choice = ChooseSize(sizes, ScreenWidth, ScreenHeight);
  if (!reply.contains(QLatin1Char('<')) || choice.fitting == Fitting::None) return Failed(id, true, true);
  TakeDownloadSlot();

  const QString target = fav ? FavoriteBitmap(id) : CacheBitmap(id);
  if (choice.fitting == Fitting::Exact) {
    // An existing bitmap is not fetched again.
    if (GetUrl::FileExists(target)) return Publish(id, fav);
    const QString url = PictureUrl(sizes.entries[choice.index].ResText, id);
    const PartFile part(fav ? FavoritesFolder() : CacheFolder(), id);
    bool made = part.ok() && (fav ? HttpGetFile(url, part.path(), true) : DownloadWithProgress(url, part.path()));
    made = made && ConvertToBitmap(part.path(), StagedBitmap(target));
    return made ? Publish(id, fav) : Failed(id, fav, fav);
  }

  const int count = int(sizes.entries.size());
  bool made = false;
  switch (choice.fitting) {
    case Fitting::ToScreen:
      made = ResizeToScreen(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::NormalToWide:
      made = ResizeNormalToWide(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::WideToNormal:
      made = ResizeWideToNormal(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    default:
      break;
  }
  return made ? Publish(id, fav) : Failed(id, fav, fav);
}

bool ResizeToScreen(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed, const QString& id,
                    const QString& mode) {
  return Fit(Fitting::ToScreen, sizes, count, w, h, handed, id, mode);
}

bool ResizeNormalToWide(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode) {
  return Fit(Fitting::NormalToWide, sizes, count, w, h, handed, id, mode);
}

bool ResizeWideToNormal(const QList<ResolutionRecord>& sizes, int count, int w, int h, int handed,
                        const QString& id, const QString& mode) {
  return Fit(Fitting::WideToNormal, sizes, count, w, h, handed, id, mode);
}

}  // namespace brimble::Module1
