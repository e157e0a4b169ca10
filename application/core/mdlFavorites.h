#pragma once
// The favourites store favorites/base.bin: a 32-bit count, then one record per favourite
// (resolution record, wallpaper id, placement word, bitmap path), little-endian, texts as a
// 16-bit byte length and file-codec bytes. Every read and write holds the named event
// "pavlune favorite base".
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace mdlFavorites {

struct ResolutionRecord {
  QString ResText;  // "1920x1080"
  int32_t Width = 0;
  int32_t Height = 0;
  QString Kind;     // the service's kind word; stored empty
};

struct FavoriteRecord {
  ResolutionRecord Resolution;
  QString WallpaperId;
  QString Placement;  // stored empty
  QString FileName;   // full path of the favourite's bitmap
};

// Smallest record on disk: five empty texts (2 bytes each) and two 32-bit numbers.
constexpr int kMinRecordBytes = 18;

// Module state, replaced by each load: Favorites[0 .. FavCount-1] are the favourites, oldest
// first (element i+1 of the store). FavCount always equals Favorites.size().
extern QList<FavoriteRecord> Favorites;
extern int32_t FavCount;

// Reads the store at path into Favorites/FavCount under the store's lock. A missing or
// unreadable store gives no favourites; bytes after the counted records are ignored; a count
// that the file cannot hold is read as far as whole records go.
void LoadFavoritesBase(const QString& path);

// Writes FavCount and Favorites to path under the store's lock, replacing the file atomically
// (creates the folder when missing). Only the helper program calls it. False when the file could
// not be written (it then holds what it held before); `error` gets the cause.
bool SaveFavorites(const QString& path, QString* error = nullptr);

// True when cwp.path names a cached or favourite bitmap of the data folder whose id is not a
// favourite yet (the tray menu's add item).
bool CanAddCurrentToFavorites();

// The byte layout, without locking or files.
QList<FavoriteRecord> ParseStore(const QByteArray& data);
QByteArray EncodeStore(const QList<FavoriteRecord>& records);

}  // namespace mdlFavorites
