#pragma once
// What the files of one run share: the data folder's paths, the service's addresses, the
// screen, the locks and the roads that the verb table in Module1.cpp calls.
#include <QString>

namespace brimble::Module1 {

// The run lock every road that changes the favourites or the cache holds.
extern const QString kRunLock;
// The mode of a download into the favourites.
extern const QString kFav;

// Paths in the data folder.
QString DataDir();
QString StorePath();
QString FavoriteBitmap(const QString& id);
QString FavoriteJpeg(const QString& id);
QString CacheBitmap(const QString& id);
QString FavoritesFolder();
QString CacheFolder();
QString FolderOf(const QString& path);
// The name under which this run makes the bitmap `path` before it takes that name under the run
// lock ("<path>.tmp.<pid>.new": the clean-up of other runs leaves it alone while this run lives).
QString StagedBitmap(const QString& path);

// A text placed into a service address as one path segment or query value.
QString UrlPart(const QString& text);
// The address of picture id in size resText.
QString PictureUrl(const QString& resText, const QString& id);

// The screen's size into ScreenWidth and ScreenHeight; false when there is no screen.
bool ReadScreen();
// The screen's size for a favourite's record, without starting the GUI where it can.
void ReadScreenForRecord();

// Locks of the run (given back by GiveBackRunLock and GiveBackDownloadSlot).
void TakeRunLock();
void TakeDownloadSlot();
bool HoldsRunLock();

// The favourites store of the run.
bool IsFavorite(const QString& id);
bool IsCompleteFavorite(const QString& id);
bool SaveStore();
void AppendFavorite(const QString& id);
bool CopyFileReplace(const QString& from, const QString& to);

// The apply; a record of the applied picture that cannot be written is reported.
void Apply(const QString& style, const QString& path);
void ApplyCenter(const QString& path);
// The road's "not available" message (none after a reported write failure).
void NoSizesMessage();

// The roads of the verbs.
void RoadAddFavorite(const QString& id);
void RoadAddToWall(const QString& id);
void RoadAutoChange(const QString& id);

}  // namespace brimble::Module1
