// favorites/base.bin: any bytes parse; a parsed store encodes to bytes that parse to the same.
#include "FuzzSupport.h"
#include "core/mdlFavorites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QList<mdlFavorites::FavoriteRecord> recs = mdlFavorites::ParseStore(fuzz::Bytes(data, size));
  fuzz::Check(qsizetype(recs.size()) * mdlFavorites::kMinRecordBytes <= qsizetype(size), "records fit the bytes");
  const QByteArray once = mdlFavorites::EncodeStore(recs);
  const QList<mdlFavorites::FavoriteRecord> again = mdlFavorites::ParseStore(once);
  fuzz::Check(again.size() == recs.size(), "count round trip");
  fuzz::Check(mdlFavorites::EncodeStore(again) == once, "bytes round trip");
  // The file road, with its lock.
  mdlFavorites::LoadFavoritesBase(fuzz::WriteScratch(QStringLiteral("base.bin"), fuzz::Bytes(data, size)));
  fuzz::Check(mdlFavorites::FavCount == mdlFavorites::Favorites.size(), "FavCount");
  return 0;
}
