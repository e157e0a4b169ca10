/*
 * Keeps the favourites in module state and moves them to and from the store file. ParseStore and
 * EncodeStore hold only the byte layout. LoadFavoritesBase and SaveFavorites wrap them in a
 * whole-file read or an atomic write, each between wait and set of one named event, so the
 * processes that use the store take turns. CanAddCurrentToFavorites reloads the store before it
 * looks, so it replaces Favorites and answers from the file, not from earlier memory.
 */
#include "mdlFavorites.h"

#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/NamedEvent.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFileInfo>

namespace mdlFavorites {

QList<FavoriteRecord> Favorites;
int32_t FavCount = 0;

namespace {

// Every load and save waits on this event and sets it again, so any process that touches the store
// must use the same name.
const QString kStoreLock = QStringLiteral("pavlune favorite base");

// Reads the fields in EncodeStore's order. The caller checks ok() only after the whole record, so
// a record that the file's end cuts short is dropped.
FavoriteRecord ReadRecord(platform::BinReader& r) {
  FavoriteRecord f;
  f.Resolution.ResText = r.readText();
  f.Resolution.Width = r.readInt32();
  f.Resolution.Height = r.readInt32();
  f.Resolution.Kind = r.readText();
  f.WallpaperId = r.readText();
  f.Placement = r.readText();
  f.FileName = r.readText();
  return f;
}

}  // namespace

QList<FavoriteRecord> ParseStore(const QByteArray& data) {
  QList<FavoriteRecord> out;
  platform::BinReader r(data);
  const int32_t count = r.readInt32();
  if (!r.ok() || count <= 0) return out;
  // Never trust the count for the allocation: reserve only what the bytes left can hold.
  const int64_t fit = r.remaining() / kMinRecordBytes;
  // Example: a count of 1000000 with 36 bytes left reserves 36 / 18 = 2 records.
  out.reserve(int(std::min<int64_t>(count, fit)));
  for (int32_t i = 0; i < count; ++i) {
    FavoriteRecord f = ReadRecord(r);
    if (!r.ok()) break;  // the file ends inside this record
    out.append(std::move(f));
  }
  return out;
}

QByteArray EncodeStore(const QList<FavoriteRecord>& records) {
  platform::BinWriter w;
  w.writeInt32(int32_t(records.size()));
  for (const FavoriteRecord& f : records) {
    w.writeText(f.Resolution.ResText);
    w.writeInt32(f.Resolution.Width);
    w.writeInt32(f.Resolution.Height);
    w.writeText(f.Resolution.Kind);
    w.writeText(f.WallpaperId);
    w.writeText(f.Placement);
    w.writeText(f.FileName);
  }
  return w.data();
}

void LoadFavoritesBase(const QString& path) {
  platform::NamedEvent lock(kStoreLock);
  lock.wait();
  // Cleared before the read, so a missing or unreadable store leaves no favourites rather than the
  // previous ones.
  Favorites.clear();
  FavCount = 0;
  bool ok = false;
  const QByteArray data = platform::ReadWholeFile(path, &ok);
  if (ok) Favorites = ParseStore(data);
  FavCount = int32_t(Favorites.size());
  lock.set();
}

bool SaveFavorites(const QString& path, QString* error) {
  // The list is the truth; FavCount follows it.
  FavCount = int32_t(Favorites.size());
  const QByteArray data = EncodeStore(Favorites);
  QDir().mkpath(QFileInfo(path).absolutePath());
  platform::NamedEvent lock(kStoreLock);
  lock.wait();
  const bool written = platform::WriteFileAtomic(path, data, error);
  lock.set();
  return written;
}

bool CanAddCurrentToFavorites() {
  const QString dataDir = mdlDataDir::GetDataDir();
  LoadFavoritesBase(dataDir + "favorites/base.bin");
  const QString current = platform::FromAnsi(platform::ReadWholeFile(dataDir + "cwp.path"));
  const QString wallpapers = dataDir + "wallpapers/";
  const QString favorites = dataDir + "favorites/";
  if (!platform::ContainsNoCase(current, favorites) && !platform::ContainsNoCase(current, wallpapers))
    return false;
  QString id = platform::ReplaceNoCase(current, wallpapers, QString());
  id = platform::ReplaceNoCase(id, favorites, QString());
  id = platform::ReplaceNoCase(id, QStringLiteral(".bmp"), QString());
  for (const FavoriteRecord& f : Favorites)
    if (f.WallpaperId == id) return false;
  return true;
}

}  // namespace mdlFavorites
