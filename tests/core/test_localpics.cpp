// The local-photos list: the byte layout of localpic.bin, loading, saving and the clean-up of
// preview bitmaps.
#include "core/mdlLocalPics.h"
#include "core/clsINI.h"
#include "platform/SharedFile.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using mdlLocalPics::LocalPic;
using testsupport::TempEnv;

namespace {

// Reads the file through the same platform call the module uses.
QByteArray ReadAll(const QString& path) { return platform::ReadWholeFile(path); }

// An ASSERT in this void helper ends only the helper, not the test that calls it.
void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// A record with only the fields the tests vary; the rest keep LocalPic's defaults.
LocalPic Pic(const QString& file, int32_t position = 1, const QString& cacheId = {}) {
  LocalPic p;
  p.Position = position;
  p.FileName = file;
  p.CacheId = cacheId;
  return p;
}

// Sets the module state to exactly these records.
void SetList(QList<LocalPic> pics) {
  // The module keeps a separate count beside the list, so both are set together.
  mdlLocalPics::LocalPics = std::move(pics);
  mdlLocalPics::LocalPicCount = int32_t(mdlLocalPics::LocalPics.size());
}

QStringList FileNames() {
  QStringList out;
  for (const LocalPic& p : mdlLocalPics::LocalPics) out << p.FileName;
  return out;
}

// A list fixture in a temporary data folder.
class LocalPics : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(env.dataDir());
    SetList({});
  }
  void TearDown() override {
    SetList({});
    // Restores the default file test, so a replacement made in one test does not leak into the
    // next.
    mdlLocalPics::SetFileTest(nullptr);
  }
  QString listPath() const { return env.dataDir() + "localpic.bin"; }
  TempEnv env;
};

}  // namespace

// The record layout is: int32 count, int32 Position, then each string as a 16-bit byte length plus
// its bytes, each double as 8 little-endian bytes, and each boolean as 16 bits of -1 or 0.
TEST(LocalPicsLayout, RecordBytesInDeclarationOrder) {
  LocalPic p;
  p.Position = 2;
  p.FileName = QString::fromUtf8("/p/\xC3\xA4.jpg");  // 9 bytes in the file codec
  p.CropX = 0.125;
  p.CropY = -0.5;
  p.Selected = true;
  p.CacheId = "ab";
  p.Rendered = false;
  p.Dimensions = "4x3";
  const QByteArray bytes = mdlLocalPics::EncodeLocalPics({p});
  const QByteArray expected = QByteArray::fromHex(
      "01000000"                    // count
      "02000000"                    // Position
      "0900" "2f702fc3a42e6a7067"   // FileName, length in bytes
      "000000000000c03f"            // CropX 0.125
      "000000000000e0bf"            // CropY -0.5
      "ffff"                        // Selected
      "0200" "6162"                 // CacheId
      "0000"                        // Rendered
      "0300" "347833");             // Dimensions
  // Compared as hex strings, so a mismatch prints readable bytes.
  EXPECT_EQ(bytes.toHex().toStdString(), expected.toHex().toStdString());

  const QList<LocalPic> back = mdlLocalPics::ParseLocalPics(bytes);
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].Position, 2);
  EXPECT_EQ(back[0].FileName, p.FileName);
  EXPECT_EQ(back[0].CropX, 0.125);
  EXPECT_EQ(back[0].CropY, -0.5);
  EXPECT_TRUE(back[0].Selected);
  EXPECT_EQ(back[0].CacheId, "ab");
  EXPECT_FALSE(back[0].Rendered);
  EXPECT_EQ(back[0].Dimensions, "4x3");
  // Encoding the parsed records again gives the same bytes, so no field is lost either way.
  EXPECT_EQ(mdlLocalPics::EncodeLocalPics(back), bytes);
}

TEST(LocalPicsLayout, CountsThatTheBytesDoNotBear) {
  LocalPic a = Pic("/a.jpg"), b = Pic("/b.jpg");
  const QByteArray two = mdlLocalPics::EncodeLocalPics({a, b});
  // Puts an arbitrary count in front of the records, so the stated count can disagree with the
  // data.
  auto withCount = [&](int32_t count, QByteArray body) {
    platform::BinWriter w;
    w.writeInt32(count);
    return w.data() + body;
  };
  // Skips the 4-byte count, leaving just the two records.
  const QByteArray body = two.mid(4);
  struct Case {
    const char* name;
    QByteArray data;
    int records;
  } cases[] = {
      {"huge count, two records", withCount(2000000000, body), 2},
      {"count 3, two records", withCount(3, body), 2},
      {"count 1 of two", withCount(1, body), 1},
      {"last record cut short", withCount(2, body.left(body.size() - 1)), 1},
      {"negative count", withCount(-5, body), 0},
      {"count 0", withCount(0, body), 0},
      {"no count", QByteArray("\x01\x00", 2), 0},
      {"empty", QByteArray(), 0},
  };
  // The parser yields as many complete records as both the count and the bytes allow. A negative
  // count, or fewer than 4 bytes, gives none, and a record cut short is dropped.
  for (const Case& c : cases) EXPECT_EQ(mdlLocalPics::ParseLocalPics(c.data).size(), c.records) << c.name;
}

TEST_F(LocalPics, LoadDropsMissingPhotosAndClearsMarks) {
  const QString a = env.root() + "/a.jpg", c = env.root() + "/c.jpg";
  Touch(a);
  Touch(c);
  QList<LocalPic> stored{Pic(a, 1, "one"), Pic(env.root() + "/gone.jpg", 2, "two"), Pic(c, 3, "three")};
  // Marks are stored as set, so the test can see that loading clears them.
  for (LocalPic& p : stored) p.Selected = true;
  const QByteArray bytes = mdlLocalPics::EncodeLocalPics(stored);
  ASSERT_TRUE(platform::WriteFileAtomic(listPath(), bytes));

  mdlLocalPics::LoadLocalPics();
  // gone.jpg is dropped, so three stored records give two.
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 2);
  EXPECT_EQ(FileNames(), QStringList({a, c}));
  for (const LocalPic& p : mdlLocalPics::LocalPics) EXPECT_FALSE(p.Selected);
  // The kept records keep their fields: c moves to index 1 with its id "three".
  EXPECT_EQ(mdlLocalPics::LocalPics[1].CacheId, "three");
  EXPECT_EQ(ReadAll(listPath()), bytes);  // the file keeps all three until the next save

  // Both programs count plain files only; a program's own test can replace that.
  QDir().mkpath(env.root() + "/folder.jpg");
  ASSERT_TRUE(platform::WriteFileAtomic(listPath(), mdlLocalPics::EncodeLocalPics({Pic(env.root() + "/folder.jpg")})));
  mdlLocalPics::LoadLocalPics();
  // The default test rejects the folder, so nothing loads.
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 0);
  // A test that takes anything that exists lets the folder through. TearDown restores the default.
  mdlLocalPics::SetFileTest([](const QString& path) { return QFileInfo::exists(path); });
  mdlLocalPics::LoadLocalPics();
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 1);
}

// Only an existing regular file is a photo: what the folder scan adds and what a load keeps,
// in the agent and the helper program alike. The test never opens the file (a pipe would
// block).
TEST_F(LocalPics, OnlyExistingRegularFilesArePhotos) {
  const QString root = env.root();
  Touch(root + "/plain.jpg");
  ASSERT_TRUE(QFile::link(root + "/plain.jpg", root + "/link.jpg"));
  ASSERT_TRUE(QFile::link(root + "/gone.jpg", root + "/dangling.jpg"));
  // Creating a link to itself may fail, so any symbolic link already at that path is accepted.
  ASSERT_TRUE(QFile::link(root + "/loop.jpg", root + "/loop.jpg") || QFileInfo(root + "/loop.jpg").isSymLink());
  QDir().mkpath(root + "/folder.jpg");
  // Mode 0600 makes a named pipe; opening it would wait for a writer.
  ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.jpg").constData(), 0600), 0);
  struct Case {
    const char* name;
    bool photo;
  } cases[] = {{"/plain.jpg", true}, {"/link.jpg", true},    {"/dangling.jpg", false}, {"/loop.jpg", false},
               {"/folder.jpg", false}, {"/pipe.jpg", false}, {"/missing.jpg", false}};
  QList<LocalPic> stored;
  QStringList kept;
  for (const Case& c : cases) {
    EXPECT_EQ(mdlLocalPics::IsPhotoFile(root + c.name), c.photo) << c.name;
    stored << Pic(root + c.name);
    if (c.photo) kept << root + c.name;
  }
  // A device file exists but is not a regular file.
  EXPECT_FALSE(mdlLocalPics::IsPhotoFile("/dev/null"));
  EXPECT_FALSE(mdlLocalPics::IsPhotoFile(""));
  ASSERT_TRUE(platform::WriteFileAtomic(listPath(), mdlLocalPics::EncodeLocalPics(stored)));
  mdlLocalPics::LoadLocalPics();
  // Loading keeps only the paths that pass, in their stored order.
  EXPECT_EQ(FileNames(), kept);
}

TEST_F(LocalPics, UnreadableFileLeavesTheListAsItWas) {
  SetList({Pic("/kept.jpg")});
  // Without a file, the load returns before touching the list or the count.
  mdlLocalPics::LoadLocalPics();  // no file
  EXPECT_EQ(FileNames(), QStringList{"/kept.jpg"});
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 1);
}

TEST_F(LocalPics, SaveReplacesTheFileAndRoundTrips) {
  SetList({});
  mdlLocalPics::SaveLocalPics();
  // An empty list still writes its 4-byte zero count.
  EXPECT_EQ(ReadAll(listPath()).toHex(), "00000000");

  const QString a = env.root() + "/a.bmp";
  Touch(a);
  LocalPic p = Pic(a, 3, "abcdefghijklmnopqrstuvwxyzabcdef");
  // 1/374 has no exact binary form, so the check after loading shows the double is stored bit for
  // bit.
  p.CropX = 1.0 / 374;
  p.CropY = -0.25;
  p.Rendered = true;
  p.Dimensions = "1920x1080";
  SetList({p, p});
  mdlLocalPics::LocalPicCount = 7;  // a stray count is not written
  mdlLocalPics::SaveLocalPics();
  const QByteArray saved = ReadAll(listPath());
  EXPECT_EQ(saved, mdlLocalPics::EncodeLocalPics({p, p}));
  // Saving sets the count back to the list's size.
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 2);
  // No work file is left beside it.
  EXPECT_EQ(QDir(env.dataDir()).entryList(QDir::Files), QStringList{"localpic.bin"});

  // Cleared first, so the values checked below can only come from the file.
  SetList({});
  mdlLocalPics::LoadLocalPics();
  ASSERT_EQ(mdlLocalPics::LocalPicCount, 2);
  EXPECT_EQ(mdlLocalPics::LocalPics[0].CropX, 1.0 / 374);
  EXPECT_EQ(mdlLocalPics::LocalPics[0].CropY, -0.25);
  EXPECT_TRUE(mdlLocalPics::LocalPics[0].Rendered);
  EXPECT_EQ(mdlLocalPics::LocalPics[0].Dimensions, "1920x1080");
}

// gPosition is rounded half to even, so 2.5 gives 2 and 3.5 gives 4. Section and key ignore case.
// A leading number is taken from " 1 cover". Text with no number, or no setting at all, gives 0.
TEST_F(LocalPics, AddTakesThePositionFromTheSettings) {
  struct Case {
    const char* settings;
    int32_t position;
  } cases[] = {
      {"", 0},
      {"[LocalPictures]\r\ngPosition=2\r\n", 2},
      {"[LocalPictures]\r\ngPosition=2.5\r\n", 2},
      {"[LocalPictures]\r\ngPosition=3.5\r\n", 4},
      {"[localpictures]\r\nGPOSITION= 1 cover\r\n", 1},
      {"[LocalPictures]\r\ngPosition=cover\r\n", 0},
  };
  for (const Case& c : cases) {
    SetList({Pic("/first.jpg")});
    // With no settings given, AddLocalPic reads settings.ini in the data folder.
    ASSERT_TRUE(platform::WriteFileAtomic(env.dataDir() + "settings.ini", c.settings));
    mdlLocalPics::AddLocalPic("/new.jpg");
    ASSERT_EQ(mdlLocalPics::LocalPicCount, 2) << c.settings;
    const LocalPic& p = mdlLocalPics::LocalPics[1];
    EXPECT_EQ(p.Position, c.position) << c.settings;
    EXPECT_EQ(p.FileName, "/new.jpg");
    EXPECT_FALSE(p.Selected);
    EXPECT_FALSE(p.Rendered);
    EXPECT_TRUE(p.CacheId.isEmpty());
    EXPECT_EQ(p.CropX, 0.0);
  }
  // Adding only changes the list in memory; nothing is written to disk.
  EXPECT_FALSE(QFileInfo::exists(listPath()));  // nothing is saved

  clsINI settings;
  settings.SetText("[LocalPictures]\r\ngPosition=3\r\n");
  // A settings object passed in is used instead of the file.
  mdlLocalPics::AddLocalPic("/other.jpg", settings);
  EXPECT_EQ(mdlLocalPics::LocalPics.last().Position, 3);
}

// The id is the text before the first "_". A name without one, or starting with one, gives an
// empty id.
TEST(LocalPicsNames, CacheIdFromFileName) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"abc_1.bmp", "abc"}, {"abc_def_2.bmp", "abc"}, {"_3.bmp", ""}, {"noline.bmp", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mdlLocalPics::CacheIdFromFileName(c.name), QString(c.id)) << c.name;
}

TEST_F(LocalPics, UnusedPreviewsAreDeleted) {
  const QString lp = env.dataDir() + "lp/";
  for (const char* name : {"kept_1.bmp", "kept_2.bmp", "KEPT_3.bmp", "removed_1.bmp", "removed_3.bmp",
                           "plain.bmp", "kept_1.jpg", "removed_x.BMP"})
    Touch(lp + name);
  // A folder with a preview's name is never deleted.
  QDir().mkpath(lp + "removed_dir.bmp");

  // A photo without a cache id keeps the names without "_".
  SetList({Pic("/a.jpg", 1, "kept"), Pic("/b.jpg", 1, "")});
  // A file stays when the text before its first "_" is a used id, whatever the extension, so
  // kept_1.jpg stays. Ids match case exactly, so KEPT_3.bmp goes. plain.bmp stays only because one
  // photo has an empty id.
  mdlLocalPics::DeleteUnusedCacheFiles();
  QStringList left = QDir(lp).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(left, QStringList({"kept_1.bmp", "kept_1.jpg", "kept_2.bmp", "plain.bmp"}));
  EXPECT_TRUE(QFileInfo(lp + "removed_dir.bmp").isDir());

  // Once every photo has its id, a name without "_" goes too.
  SetList({Pic("/a.jpg", 1, "kept")});
  mdlLocalPics::DeleteUnusedCacheFiles();
  left = QDir(lp).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(left, QStringList({"kept_1.bmp", "kept_1.jpg", "kept_2.bmp"}));

  EXPECT_TRUE(mdlLocalPics::IsCacheIdUsed("kept"));
  EXPECT_FALSE(mdlLocalPics::IsCacheIdUsed("Kept"));
  EXPECT_FALSE(mdlLocalPics::IsCacheIdUsed(""));
}

// The clean-up with thousands of photos keeps every preview in use and deletes the others.
TEST_F(LocalPics, CleanUpOfManyPhotos) {
  // 5000 ids with three previews each. Every tenth id (i % 10 == 3) is unused, so 1500 of the
  // 15000 files go.
  const QString lp = env.dataDir() + "lp/";
  QDir().mkpath(lp);
  QList<LocalPic> list;
  QStringList expected;
  for (int i = 0; i < 5000; ++i) {
    // Zero-padded to six digits, so name order matches the order the expected list is built in.
    const QString id = QStringLiteral("id%1").arg(i, 6, 10, QLatin1Char('0'));
    for (int k = 1; k <= 3; ++k) {
      Touch(lp + id + QStringLiteral("_%1.bmp").arg(k));
      if (i % 10 != 3) expected << id + QStringLiteral("_%1.bmp").arg(k);
    }
    if (i % 10 != 3) list << Pic("/p.jpg", 1, id);
  }
  SetList(list);
  mdlLocalPics::DeleteUnusedCacheFiles();
  EXPECT_EQ(QDir(lp).entryList(QDir::Files, QDir::Name), expected);
}
