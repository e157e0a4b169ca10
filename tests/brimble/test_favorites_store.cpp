// The favourites store's byte layout, its reader's limits and the writer's round trip.
#include "TestEnv.h"
#include "core/mdlFavorites.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using mdlFavorites::FavoriteRecord;

using testsupport::Le16;
using testsupport::Le32;

namespace {

// Builds one text field as the store lays it out: the Le16 form of its byte count, then the bytes
// themselves, so Text("abc") is 2 + 3 = 5 bytes and Text("") is just the 2-byte length.
QByteArray Text(const QByteArray& t) { return Le16(uint16_t(t.size())) + t; }

// Hand-built bytes of one record in the store's field order: resolution text, width, height, kind,
// id, placement, file name. The kind and placement stay empty. No count goes in front; each case
// adds its own.
QByteArray RecordBytes(const QByteArray& id, const QByteArray& res = "1920x1080", int w = 1920, int h = 1080) {
  return Text(res) + Le32(w) + Le32(h) + Text("") + Text(id) + Text("") + Text("/d/favorites/" + id + ".bmp");
}

// The in-memory twin of RecordBytes' defaults, with kind and placement left at their defaults, so
// EncodeStore of it can be compared with the hand-built bytes.
FavoriteRecord Record(const QString& id) {
  FavoriteRecord f;
  f.Resolution.ResText = "1920x1080";
  f.Resolution.Width = 1920;
  f.Resolution.Height = 1080;
  f.WallpaperId = id;
  f.FileName = "/d/favorites/" + id + ".bmp";
  return f;
}

// Reduces a parsed list to its ids in order, so a reader case is one list comparison and a failure
// shows which records came back.
QStringList Ids(const QList<FavoriteRecord>& list) {
  QStringList out;
  for (const auto& f : list) out << f.WallpaperId;
  return out;
}

}  // namespace

TEST(FavoritesLayout, RecordBytesFieldByField) {
  FavoriteRecord f = Record("1234");
  f.Resolution.Kind = "wide";
  f.Placement = "c";
  // The expected store is a Le32 record count followed by the fields in the same order RecordBytes
  // uses; any reordering in EncodeStore breaks this equality.
  const QByteArray expected = Le32(1) + Text("1920x1080") + Le32(1920) + Le32(1080) + Text("wide") + Text("1234") +
                              Text("c") + Text("/d/favorites/1234.bmp");
  EXPECT_EQ(mdlFavorites::EncodeStore({f}), expected);
}

TEST(FavoritesLayout, EmptyRecordTakesEighteenBytes) {
  // A default record still writes every field: five text lengths of 2 bytes and two Le32 numbers
  // of 4 bytes, 5 × 2 + 2 × 4 = 18, plus the 4-byte count in front.
  const QByteArray store = mdlFavorites::EncodeStore({FavoriteRecord()});
  EXPECT_EQ(store.size(), 4 + mdlFavorites::kMinRecordBytes);
  EXPECT_EQ(mdlFavorites::kMinRecordBytes, 18);
  const auto back = mdlFavorites::ParseStore(store);
  ASSERT_EQ(back.size(), 1);
  EXPECT_TRUE(back[0].WallpaperId.isEmpty());
  EXPECT_TRUE(back[0].FileName.isEmpty());
}

TEST(FavoritesLayout, ReaderCases) {
  struct Case {
    const char* name;
    QByteArray data;
    QStringList ids;
  };
  // Three records back to back with no count, so each case below can put its own count before the
  // same bytes.
  const QByteArray three = RecordBytes("1") + RecordBytes("2") + RecordBytes("3");
  // Reading stops at the count, at the end of the data or at the first record that does not fit,
  // whichever comes first; records read before that stop are kept. A count of 0 or below reads
  // nothing, and a huge count over one record gives just that record.
  const Case cases[] = {
      {"count 2 followed by three records", Le32(2) + three, {"1", "2"}},
      {"count 0", Le32(0) + three, {}},
      {"negative count", Le32(-3) + three, {}},
      {"count beyond the file", Le32(5) + three, {"1", "2", "3"}},
      {"huge count, few bytes", Le32(0x7FFFFFFF) + RecordBytes("9"), {"9"}},
      {"last record cut short", Le32(3) + three.left(three.size() - 3), {"1", "2"}},
      {"text length beyond the file", Le32(1) + Le16(60000) + QByteArray("abc"), {}},
      {"short count field", QByteArray("\x01\x00", 2), {}},
      {"empty file", QByteArray(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(mdlFavorites::ParseStore(c.data)), c.ids) << c.name;
}

TEST(FavoritesLayout, FieldsSurviveRoundTrip) {
  FavoriteRecord a = Record("1001");
  FavoriteRecord b = Record("0042");
  // Fields in declaration order: text, width, height, kind.
  b.Resolution = {"1280x1024", 1280, 1024, "normal"};
  b.Placement = "x";
  // A path outside ASCII checks that text fields come back unchanged after the encode and parse.
  b.FileName = QString::fromUtf8("/home/\xc3\xa9l\xc3\xa8ve/favorites/0042.bmp");
  const auto back = mdlFavorites::ParseStore(mdlFavorites::EncodeStore({a, b}));
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back[1].Resolution.ResText, "1280x1024");
  EXPECT_EQ(back[1].Resolution.Width, 1280);
  EXPECT_EQ(back[1].Resolution.Height, 1024);
  EXPECT_EQ(back[1].Resolution.Kind, "normal");
  EXPECT_EQ(back[1].WallpaperId, "0042");
  EXPECT_EQ(back[1].Placement, "x");
  EXPECT_EQ(back[1].FileName, b.FileName);
}

TEST(FavoritesStore, LoadAndSaveUnderTheLock) {
  testsupport::TempEnv env;
  const QString dir = env.dataDir() + "favorites/";
  const QString store = dir + "base.bin";

  // A store that does not exist loads as an empty list with FavCount 0.
  mdlFavorites::LoadFavoritesBase(store);  // missing store
  EXPECT_EQ(mdlFavorites::FavCount, 0);
  EXPECT_TRUE(mdlFavorites::Favorites.isEmpty());

  mdlFavorites::Favorites = {Record("1"), Record("2"), Record("3")};
  // Saving also sets FavCount to the number of records saved.
  mdlFavorites::SaveFavorites(store);  // creates the folder
  ASSERT_TRUE(QFile::exists(store));
  EXPECT_EQ(mdlFavorites::FavCount, 3);

  // A shorter store replaces the file whole: no bytes of the old third record stay.
  mdlFavorites::Favorites = {Record("1"), Record("3")};
  mdlFavorites::SaveFavorites(store);
  EXPECT_EQ(platform::ReadWholeFile(store), mdlFavorites::EncodeStore({Record("1"), Record("3")}));
  // The save leaves only the store itself in the folder.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"base.bin"});  // no temporary left

  mdlFavorites::Favorites.clear();
  // The in-memory list is cleared first so the loaded ids can only come from the file.
  mdlFavorites::LoadFavoritesBase(store);
  EXPECT_EQ(mdlFavorites::FavCount, 2);
  EXPECT_EQ(Ids(mdlFavorites::Favorites), (QStringList{"1", "3"}));

  // Trailing bytes after the counted records are never read.
  platform::WriteFileAtomic(store, Le32(1) + RecordBytes("7") + RecordBytes("8"));
  mdlFavorites::LoadFavoritesBase(store);
  EXPECT_EQ(Ids(mdlFavorites::Favorites), QStringList{"7"});
}

TEST(FavoritesStore, CanAddCurrentToFavorites) {
  testsupport::TempEnv env;
  const QString data = env.dataDir();
  // Only the folder is made here; SaveFavorites writes the store the cases are checked against.
  QDir().mkpath(data + "favorites");
  mdlFavorites::Favorites = {Record("1001"), Record("0042")};
  mdlFavorites::SaveFavorites(data + "favorites/base.bin");
  struct Case {
    QString cwp;
    bool missing;
    bool expected;
  };
  const Case cases[] = {
      {data + "wallpapers/2002.bmp", false, true},
      {data + "wallpapers/1001.bmp", false, false},
      {data + "WALLPAPERS/2002.BMP", false, true},   // folder names matched without regard to case
      {data + "favorites/1001.bmp", false, false},
      {data + "wallpapers/42.bmp", false, true},     // "42" is not "0042"
      {data + "wallpaper.bmp", false, false},        // a local photo
      {QString(), false, false},
      {QString(), true, false},
  };
  for (const Case& c : cases) {
    // Removed each round so the missing case sees no file left from the case before it.
    QFile::remove(data + "cwp.path");
    if (!c.missing) platform::WriteFileAtomic(data + "cwp.path", c.cwp.toUtf8());
    EXPECT_EQ(mdlFavorites::CanAddCurrentToFavorites(), c.expected) << c.cwp.toStdString();
  }
}
