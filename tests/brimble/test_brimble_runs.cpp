// The real helper program against the real local service, in a temporary data folder.
#include "Harness.h"
#include "core/mdlFavorites.h"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

using namespace brimbletest;

namespace {

// Returns a default QSize (-1 by -1) when the file is missing or does not load as a BMP, so a size
// check against 1920x1080 fails instead of passing on an empty result.
QSize BitmapSize(const QString& path) {
  QImage img;
  if (!img.load(path, "BMP")) return {};
  return img.size();
}

// The record says 1920x1080 with an empty kind and points at "<dataDir>favorites/<id>.bmp", which
// is the path the helper is expected to apply for a favourite.
mdlFavorites::FavoriteRecord Record(const QString& dataDir, const QString& id) {
  mdlFavorites::FavoriteRecord f;
  f.Resolution = {"1920x1080", 1920, 1080, ""};
  f.WallpaperId = id;
  f.FileName = dataDir + "favorites/" + id + ".bmp";
  return f;
}

// Clears the global list first so that an earlier seed in the same test does not carry over. Each
// id gets a record and an 8x8 red bitmap, and the store is then written. A repeated id gives two
// records that share one file.
void SeedFavorites(const QString& dataDir, const QStringList& ids) {
  QDir().mkpath(dataDir + "favorites");
  mdlFavorites::Favorites.clear();
  for (const QString& id : ids) {
    mdlFavorites::Favorites.append(Record(dataDir, id));
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(dataDir + "favorites/" + id + ".bmp", "BMP");
  }
  mdlFavorites::SaveFavorites(dataDir + "favorites/base.bin");
}


}  // namespace

// An unknown verb is only logged. The run still exits 0, and it neither touches the desktop nor
// creates a store.
TEST(BrimbleRun, LogLineAndUnknownVerb) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(h.run(" hello there"), 0);
  const QStringList log = h.logLines();
  ASSERT_EQ(log.size(), 1);
  // The leading space of the argument is gone from the logged "cmd=" text, and the line must hold
  // nothing after the closing quote.
  static const QRegularExpression line(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: brimble\\.Main \"cmd=hello there\"$");
  EXPECT_TRUE(line.match(log[0]).hasMatch()) << log[0].toStdString();
  EXPECT_TRUE(h.desktopChanges().isEmpty());
  EXPECT_FALSE(QFile::exists(h.dataDir() + "favorites/base.bin"));
}

// The folder is removed before the run. The helper writes its log line before it makes the folder
// again, so only that one line is lost.
TEST(BrimbleRun, NoDataFolderLosesTheLogLineOnly) {
  HelperEnv h;
  QDir(h.dataDir()).removeRecursively();
  EXPECT_EQ(h.run(" nothing"), 0);
  EXPECT_TRUE(QFileInfo(h.dataDir()).isDir());  // made after the log line
  EXPECT_TRUE(h.logLines().isEmpty());
}

TEST(BrimbleRun, AskToWallNoLeavesOnlyTheLogLine) {
  HelperEnv h;
  testsupport::LocalService service;
  // The question comes before the run lock: a held lock does not hold the run up.
  platform::NamedEvent runLock("pavlune favorite add");
  // Holds the run lock for the whole run. The 20000 ms limit on the run shows that the question
  // and the "no" answer do not wait for the lock.
  ASSERT_TRUE(runLock.wait());
  EXPECT_EQ(h.run(" AskToWall:1001", "no", 20000), 0);
  // Gives the lock back so that it is free again afterwards.
  runLock.set();
  ASSERT_EQ(h.boxes().size(), 1);
  // A box is recorded as kind, title, text and answer, separated by tabs.
  EXPECT_EQ(h.boxes()[0], "question\t" + kTitle + "\t" + kAskSet + "\tno");
  EXPECT_EQ(h.logLines().size(), 1);
  EXPECT_TRUE(h.desktopChanges().isEmpty());
  EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpapers/1001.bmp"));
  EXPECT_FALSE(QFile::exists(h.dataDir() + "cwp.path"));
}

TEST(BrimbleRun, AskToWallYesSetsTheWallpaper) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  // Mixed case shows that the verb is matched without regard to case.
  EXPECT_EQ(h.run(" aSkToWaLl:1001", "yes"), 0);
  const QString bmp = h.dataDir() + "wallpapers/1001.bmp";
  EXPECT_EQ(BitmapSize(bmp), QSize(1920, 1080));
  EXPECT_EQ(h.cwpPath(), bmp);
  EXPECT_EQ(h.desktopChanges().size(), 1);
  // Neither the downloaded JPEG nor a temporary file is left behind once the bitmap exists.
  EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpapers/1001.jpg"));
  EXPECT_FALSE(QFile::exists(h.dataDir() + "tmp.jpg"));
}

TEST(BrimbleRun, AddToWallAndAutoChangeRoads) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();

  // Exact size through the preview window, then from the cache without a download.
  EXPECT_EQ(h.run(" addtowall:1001"), 0);
  EXPECT_EQ(BitmapSize(d + "wallpapers/1001.bmp"), QSize(1920, 1080));
  const QDateTime made = QFileInfo(d + "wallpapers/1001.bmp").lastModified();
  EXPECT_EQ(h.run(" addtowall:1001"), 0);
  // An unchanged modification time means the second run took the bitmap from the cache without
  // writing it again.
  EXPECT_EQ(QFileInfo(d + "wallpapers/1001.bmp").lastModified(), made);
  // Both runs apply the wallpaper, including the one served from the cache.
  EXPECT_EQ(h.desktopChanges().size(), 2);
  EXPECT_EQ(h.cwpPath(), d + "wallpapers/1001.bmp");

  // Without any window, into the cache.
  EXPECT_EQ(h.run(" autochange:1002"), 0);
  EXPECT_EQ(BitmapSize(d + "wallpapers/1002.bmp"), QSize(1920, 1080));
  EXPECT_EQ(h.cwpPath(), d + "wallpapers/1002.bmp");

  // A favourite is applied from its bitmap by both roads.
  SeedFavorites(d, {"1003"});
  EXPECT_EQ(h.run(" autochange:1003"), 0);
  EXPECT_EQ(h.cwpPath(), d + "favorites/1003.bmp");
  EXPECT_EQ(h.run(" addtowall:1003"), 0);
  EXPECT_EQ(h.cwpPath(), d + "favorites/1003.bmp");
  // A favourite is applied in place and is not copied into the wallpaper cache.
  EXPECT_FALSE(QFile::exists(d + "wallpapers/1003.bmp"));
  // The count is 2 from addtowall, plus 1 from autochange:1002, plus 2 for favourite 1003, which
  // makes 5.
  EXPECT_EQ(h.desktopChanges().size(), 5);
  EXPECT_TRUE(h.boxes().isEmpty());
}

TEST(BrimbleRun, AddFavoriteDownloadedAndCached) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();

  EXPECT_EQ(h.run(" brimble:1005"), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"1005"});
  EXPECT_EQ(BitmapSize(d + "favorites/1005.bmp"), QSize(1920, 1080));
  EXPECT_FALSE(QFile::exists(d + "favorites/1005.jpg"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());  // nothing is applied

  // A cached wallpaper is copied, not downloaded.
  QDir().mkpath(d + "wallpapers");
  QImage small(10, 6, QImage::Format_RGB32);
  small.fill(Qt::blue);
  ASSERT_TRUE(small.save(d + "wallpapers/1006.bmp", "BMP"));
  EXPECT_EQ(h.run(" BRIMBLE:1006"), 0);
  EXPECT_EQ(h.storeIds(), (QStringList{"1005", "1006"}));
  // Equal bytes, including the 10x6 size rather than 1920x1080, show that the cached file was
  // copied and not downloaded again.
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/1006.bmp"), platform::ReadWholeFile(d + "wallpapers/1006.bmp"));

  // The record's fields.
  mdlFavorites::LoadFavoritesBase(d + "favorites/base.bin");
  ASSERT_EQ(mdlFavorites::FavCount, 2);
  // Index 1 is the record for 1006 because records are added in order.
  const auto& f = mdlFavorites::Favorites[1];
  EXPECT_EQ(f.Resolution.ResText, "1920x1080");
  EXPECT_EQ(f.Resolution.Width, 1920);
  EXPECT_EQ(f.Resolution.Height, 1080);
  EXPECT_TRUE(f.Resolution.Kind.isEmpty());
  EXPECT_TRUE(f.Placement.isEmpty());
  EXPECT_EQ(f.FileName, d + "favorites/1006.bmp");

  // Adding again changes nothing.
  const QByteArray before = platform::ReadWholeFile(d + "favorites/base.bin");
  EXPECT_EQ(h.run(" brimble:1006"), 0);
  EXPECT_EQ(h.run(" brimble:1005"), 0);
  // Adding an id that is already stored leaves the store byte for byte as it was.
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), before);
}

TEST(BrimbleRun, DeleteOneFavorite) {
  HelperEnv h;
  const QString d = h.dataDir();
  // Builds the four preview paths of an id, one for each preview size folder.
  auto previews = [&](const QString& id) {
    QStringList files;
    for (const char* s : {"186x105", "186x140", "640x480", "640x360"})
      files << d + "favorites/preview/" + s + "/" + id + ".bmp";
    return files;
  };
  SeedFavorites(d, {"1", "2", "3"});
  // Gives id 2 previews and a JPEG so the test can check that deleting it removes every one of
  // them.
  for (const QString& p : previews("2")) WriteSizedFile(p, 10);
  WriteSizedFile(d + "favorites/2.jpg", 10);

  EXPECT_EQ(h.run(" delonefav:2"), 0);
  EXPECT_EQ(h.storeIds(), (QStringList{"1", "3"}));
  for (const QString& p : previews("2") + QStringList{d + "favorites/2.bmp", d + "favorites/2.jpg"})
    EXPECT_FALSE(QFile::exists(p)) << p.toStdString();
  // Only the files of the deleted id go.
  EXPECT_TRUE(QFile::exists(d + "favorites/1.bmp"));

  // An id that is not in a store of two or more leaves the store byte for byte.
  const QByteArray before = platform::ReadWholeFile(d + "favorites/base.bin");
  EXPECT_EQ(h.run(" delonefav:9"), 0);
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), before);

  EXPECT_EQ(h.run(" delonefav:1"), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"3"});
  // One favourite of another id stays.
  EXPECT_EQ(h.run(" delonefav:4"), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"3"});
  // The last one goes with the store.
  EXPECT_EQ(h.run(" delonefav:3"), 0);
  // Once the store is empty, the file itself is removed rather than written with no records.
  EXPECT_FALSE(QFile::exists(d + "favorites/base.bin"));
  EXPECT_FALSE(QFile::exists(d + "favorites/3.bmp"));

  // The same id twice loses both records at once.
  SeedFavorites(d, {"5", "6", "5"});
  EXPECT_EQ(h.run(" delonefav:5"), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"6"});
}

// Each command carries a path part, "..", nothing, or a line break. Each run still exits 0 but
// changes nothing.
TEST(BrimbleRun, IdsThatAreNoPlainNameAreRefused) {
  HelperEnv h;
  testsupport::LocalService service;
  const QString d = h.dataDir();
  SeedFavorites(d, {"7"});
  WriteSizedFile(d + "x.bmp", 10);
  WriteSizedFile(d + "x.jpg", 10);
  const QByteArray store = platform::ReadWholeFile(d + "favorites/base.bin");
  for (const QString& cmd : {" delonefav:../x", " brimble:../x", " addtowall:../x", " autochange:a/b",
                            " delonefav:..", " brimble:", " addtowall:1\n2"}) {
    EXPECT_EQ(h.run(cmd), 0) << cmd.toStdString();
  }
  EXPECT_TRUE(QFile::exists(d + "x.bmp"));
  EXPECT_TRUE(QFile::exists(d + "x.jpg"));
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);
  EXPECT_TRUE(h.desktopChanges().isEmpty());
  EXPECT_TRUE(h.boxes().isEmpty());
  // The folder listing shows that no file was created or removed by any of the refused ids.
  EXPECT_EQ(QDir(d + "favorites").entryList(QDir::Files), (QStringList{"7.bmp", "base.bin"}));
}

TEST(BrimbleRun, SetLocalAndUninstallAreRecognised) {
  HelperEnv h;
  // "setlocal:" takes no lock; without a photo list there is nothing to set.
  platform::NamedEvent runLock("pavlune favorite add");
  ASSERT_TRUE(runLock.wait());
  // Holding the lock through the run shows that "setlocal:" finishes without it.
  EXPECT_EQ(h.run(" setlocal:2.5", "yes", 20000), 0);
  runLock.set();
  EXPECT_EQ(h.logLines().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(h.dataDir() + "wallpaper.bmp"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());

  // "uninstall" takes the run lock, asks, and gives the lock back.
  EXPECT_EQ(h.run("uninstall", "no"), 0);
  EXPECT_EQ(h.logLines().size(), 2);
  EXPECT_EQ(h.boxes().size(), 1);
  // tryWait succeeds only if the uninstall run released the lock it took.
  ASSERT_TRUE(runLock.tryWait());
  runLock.set();
  // Without the language file it asks nothing, says why in one box and removes nothing.
  QFile::remove(h.installDir() + "/lang/en.ini");
  EXPECT_EQ(h.run("uninstall"), 0);
  EXPECT_EQ(h.logLines().size(), 3);
  ASSERT_EQ(h.boxes().size(), 2);
  EXPECT_TRUE(h.boxes().last().startsWith("critical\tPavlune Agent\tThe clean-up cannot ask")) << h.boxes().last().toStdString();
  // The data folder was not removed.
  EXPECT_TRUE(QFileInfo(h.dataDir() + "settings.ini").isFile());
}

// An id that no file name can carry is refused before any question, store change or request;
// the longest one that fits still works.
TEST(BrimbleRun, IdsBeyondTheNameLimitAreRefusedBeforeAnything) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();
  // 251 digits plus ".bmp" come to 255 bytes, so this id is exactly the largest that fits.
  const QString longest(251, '4');  // "<id>.bmp" is 255 bytes
  SeedFavorites(d, {"7", longest});
  const QByteArray store = platform::ReadWholeFile(d + "favorites/base.bin");
  // Each of these characters takes two bytes, so the limit is reached by counting bytes and not
  // characters.
  const QString wide(126, QChar(0x044F));  // 126 characters, 252 bytes
  for (const QString& cmd : {" brimble:" + QString(252, '1'), " brimble:" + wide, " addtowall:" + QString(70000, '1'),
                             " asktowall:" + QString(300, '1'), " autochange:" + QString(256, '1'),
                             " delonefav:" + longest + "4"}) {
    // Only the start of the command goes into a failure message, which keeps the 70000-character
    // command out of the output.
    EXPECT_EQ(h.run(cmd), 0) << cmd.left(20).toStdString();
  }
  EXPECT_TRUE(h.boxes().isEmpty());  // not even the question
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);
  EXPECT_TRUE(h.desktopChanges().isEmpty());
  // No download request reached the service for any of the refused ids.
  EXPECT_FALSE(service.log().contains("GET ")) << service.log().toStdString();
  // Each of the six refused commands still logged its line.
  EXPECT_EQ(h.logLines().size(), 6);

  // The id one digit shorter than the refused delete fits, so it is accepted and removed.
  EXPECT_EQ(h.run(" delonefav:" + longest), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"7"});
  EXPECT_FALSE(QFile::exists(d + "favorites/" + longest + ".bmp"));
}
