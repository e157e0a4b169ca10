#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "FitPicture.h"
#include "GetUrl.h"
#include "Log.h"
#include "platform/Picture.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

namespace brimble::Module1 {

namespace {

// Loads a downloaded picture of the exact screen size into the work surface and saves it as a
// bitmap. A file that is no picture, or one of another size than asked for, makes no bitmap.
bool ConvertToBitmap(const QString& download, const QString& bitmap) {
  // The size in the file's header is compared before anything is decoded.
  if (!Form1.Picture1.loadExact(download, QSize(ScreenWidth, ScreenHeight))) return false;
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
    return true;  // the run goes on without a new bitmap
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
  if (!downloaded) {
    if (fav) {
      NoSizesMessage();
      DeleteOneFavorite(id, false);
    }
    GiveBackDownloadSlot();
    GiveBackRunLock();
    return false;
  }

  // The cache bitmap can be made again: it is replaced without waiting for the disk.
  const QString target = fav ? FavoriteBitmap(id) : CacheBitmap(id);
  QString error;
  const FitResult fitted = FitPictureFile(jpeg, fitting, W, H, target,
                                          fav ? platform::Durability::Synced : platform::Durability::Unsynced, &error);
  if (fitted == FitResult::InvalidPicture) return failed(QStringLiteral("Invalid picture"));
  if (fitted == FitResult::OutOfMemory) return failed(QStringLiteral("Out of memory"));
  if (fitted != FitResult::Saved) {
    ReportWriteFailure(FolderOf(target), error);
    return failed(QStringLiteral("Path/File access error"));
  }
  return true;
}

}  // namespace

bool DownloadWallpaper(const QString& id, const QString& mode) {
  const bool fav = mode == kFav;
  if (!EnsureFolder(FavoritesFolder()) || !EnsureFolder(CacheFolder())) return false;
  if (fav && IsCompleteFavorite(id)) return true;
  if (!ReadScreen()) return false;
  // Under the run lock: what runs killed mid-way left behind.
  RemoveLeftovers(FavoritesFolder(), false);
  RemoveLeftovers(CacheFolder(), true);
  if (fav && !IsFavorite(id)) {
    AppendFavorite(id);
    // Nothing is fetched for a favourite that the store could not take.
    if (!SaveStore()) return false;
  }
  GiveBackRunLock();

  const QString reply =
      HttpGetText(platform::ServiceBaseUrl() + QLatin1String("agent/getres.php?wid=") + UrlPart(id), false);
  if (!reply.contains(QLatin1Char('<'))) {
    NoSizesMessage();
    DeleteOneFavorite(id, false);
    return false;
  }
  const SizeList sizes = ParseSizes(reply);
  TakeDownloadSlot();

  const SizeChoice choice = ChooseSize(sizes, ScreenWidth, ScreenHeight);
  if (choice.fitting == Fitting::Exact) {
    const QString url = PictureUrl(sizes.entries[choice.index].ResText, id);
    if (fav) {
      if (!GetUrl::FileExists(FavoriteBitmap(id))) {
        const PartFile part(FavoritesFolder(), id);
        if (!part.ok() || !HttpGetFile(url, part.path(), true)) {
          NoSizesMessage();
          DeleteOneFavorite(id, false);
          GiveBackDownloadSlot();
          return false;
        }
        ConvertToBitmap(part.path(), FavoriteBitmap(id));
      }
    } else if (!GetUrl::FileExists(CacheBitmap(id))) {
      const PartFile part(CacheFolder(), id);
      if (!part.ok() || !DownloadWithProgress(url, part.path())) {
        GiveBackDownloadSlot();
        return false;
      }
      ConvertToBitmap(part.path(), CacheBitmap(id));
    }
    GiveBackDownloadSlot();
    return true;
  }

  bool goesOn = true;
  const int count = int(sizes.entries.size());
  switch (choice.fitting) {
    case Fitting::ToScreen:
      goesOn = ResizeToScreen(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::NormalToWide:
      goesOn = ResizeNormalToWide(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    case Fitting::WideToNormal:
      goesOn = ResizeWideToNormal(sizes.entries, count, ScreenWidth, ScreenHeight, choice.index, id, mode);
      break;
    default:
      break;  // a reply without a complete pair: nothing to fit
  }
  GiveBackDownloadSlot();
  return goesOn;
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
