// The real helper program under real faults: a file size limit of 0 (as a full disk), a
// read-only data folder, runs killed mid-download, two runs for the same id at once.
#include "Files.h"
#include "Harness.h"
#include "Measured.h"
#include "Log.h"
#include "Module1.h"
#include "core/mdlFavorites.h"
#include "core/mdlLocalPics.h"
#include "platform/Picture.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace brimbletest;

// Adding and deleting on a full disk or a read-only data folder: the store and every favourite's
// bitmap stay byte for byte, nothing half-made stays behind, and the run says once which folder
// it cannot write and why (no "not available" box after it).
TEST(BrimbleFaults, WriteFailuresKeepTheStoreAndSayWhy) {
  struct Case {
    HelperEnv::Fault fault;
    const char* command;
    bool cached;  // wallpapers/<id>.bmp exists: the add copies it
  };
  const Case cases[] = {
      {HelperEnv::Fault::FileSizeLimit, " brimble:1004", false},     // exact size, downloaded
      {HelperEnv::Fault::FileSizeLimit, " brimble:2004", false},     // a fitting
      {HelperEnv::Fault::FileSizeLimit, " brimble:1005", true},      // from the cache
      {HelperEnv::Fault::FileSizeLimit, " delonefav:1002", false},
      {HelperEnv::Fault::ReadOnlyData, " brimble:1004", false},
      {HelperEnv::Fault::ReadOnlyData, " brimble:2004", false},
      {HelperEnv::Fault::ReadOnlyData, " brimble:1005", true},
      {HelperEnv::Fault::ReadOnlyData, " delonefav:1002", false},
  };
  for (const Case& c : cases) {
    const bool readOnly = c.fault == HelperEnv::Fault::ReadOnlyData;
    SCOPED_TRACE(std::string(readOnly ? "read-only" : "size limit") + c.command);
    HelperEnv h;
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    const QString d = h.dataDir();
    SeedStore(d, {"1001", "1002", "1003"});
    QDir().mkpath(d + "wallpapers");
    if (c.cached) {
      QImage img(16, 9, QImage::Format_RGB32);
      img.fill(Qt::blue);
      ASSERT_TRUE(img.save(d + "wallpapers/1005.bmp", "BMP"));
    }
    const QByteArray store = platform::ReadWholeFile(d + "favorites/base.bin");
    const QByteArray bitmap = platform::ReadWholeFile(d + "favorites/1002.bmp");
    const QStringList favorites = FilesIn(d + "favorites"), wallpapers = FilesIn(d + "wallpapers");

    const HelperEnv::FaultRun run = h.runWithFault(c.fault, c.command);
    if (run.skipped) GTEST_SKIP() << "no read-only mount here";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);
    EXPECT_EQ(platform::ReadWholeFile(d + "favorites/1002.bmp"), bitmap);
    EXPECT_EQ(FilesIn(d + "favorites"), favorites);
    EXPECT_EQ(FilesIn(d + "wallpapers"), wallpapers);
    ASSERT_EQ(run.boxes.size(), 1) << run.boxes.join('\n').toStdString();
    const QStringList box = run.boxes[0].split('\t');
    ASSERT_EQ(box.size(), 4);
    EXPECT_EQ(box[0], "critical");
    EXPECT_EQ(box[1], kTitle);
    // The folder and the system's words for the cause.
    const QString cause = readOnly ? "Read-only file system" : "File too large";
    EXPECT_TRUE(box[2].startsWith("Pavlune Agent cannot write to the folder " + Folder(d))) << box[2].toStdString();
    EXPECT_TRUE(box[2].endsWith(": " + cause)) << box[2].toStdString();
    EXPECT_TRUE(h.desktopChanges().isEmpty());
  }
}

// The last favourite's deletion removes the store file; on a read-only folder that fails, and
// its bitmap stays with it.
TEST(BrimbleFaults, LastFavoriteOnReadOnlyFolderStays) {
  HelperEnv h;
  const QString d = h.dataDir();
  SeedStore(d, {"1001"});
  const QByteArray store = platform::ReadWholeFile(d + "favorites/base.bin");
  const HelperEnv::FaultRun run = h.runWithFault(HelperEnv::Fault::ReadOnlyData, " delonefav:1001");
  if (run.skipped) GTEST_SKIP() << "no read-only mount here";
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);
  EXPECT_TRUE(QFile::exists(d + "favorites/1001.bmp"));
  ASSERT_EQ(run.boxes.size(), 1);
  EXPECT_TRUE(run.boxes[0].endsWith(": Read-only file system\tok")) << run.boxes[0].toStdString();
}

// A setting of a wallpaper on a full disk: the cache bitmap cannot be made; one message, no
// "not available" box, and the cache holds nothing half-made.
TEST(BrimbleFaults, WallpaperDownloadOnFullDiskSaysWhyOnce) {
  for (const char* command : {" autochange:1006", " autochange:2006", " addtowall:1007"}) {
    SCOPED_TRACE(command);
    HelperEnv h;
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    QDir().mkpath(h.dataDir() + "wallpapers");
    const HelperEnv::FaultRun run = h.runWithFault(HelperEnv::Fault::FileSizeLimit, command);
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.boxes.size(), 1) << run.boxes.join('\n').toStdString();
    EXPECT_TRUE(run.boxes[0].endsWith(": File too large\tok")) << run.boxes[0].toStdString();
    EXPECT_TRUE(FilesIn(h.dataDir() + "wallpapers").isEmpty()) << FilesIn(h.dataDir() + "wallpapers").join(' ').toStdString();
    EXPECT_TRUE(h.desktopChanges().isEmpty());
  }
}

namespace {

constexpr long kMemoryCeilingKb = 1024 * 1024 + testsupport::kSanitizerMemoryKb;  // 1 GiB

}  // namespace

// A picture whose header claims 20000 x 20000 (a few hundred bytes on the wire) is refused on
// every road before it is decoded: nothing is written or applied and the run stays far below
// 1 GiB. (A picture of another size than the exact size asked for is kept as it is:
// test_brimble_roads.cpp.)
TEST(BrimbleHostilePictures, ClaimedSizesAreNotTrusted) {
  struct Case {
    const char* screen;
    const char* command;
    const char* refused;  // the bitmap that must not appear, below the data folder
  };
  const Case cases[] = {
      {"1920x1080", " brimble:5400", "favorites/5400.bmp"},     // exact, favourite
      {"1920x1080", " autochange:5401", "wallpapers/5401.bmp"}, // exact, streamed into the cache
      {"1000x700", " autochange:5402", "wallpapers/5402.bmp"},  // a fitting (1024x768 downloaded)
      {"1000x700", " brimble:5403", "favorites/5403.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h(c.screen);
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    const Measured m = RunMeasured(h, c.command);
    EXPECT_EQ(m.code, 0);
    EXPECT_LT(m.maxRssKb, kMemoryCeilingKb);
    EXPECT_FALSE(QFile::exists(h.dataDir() + c.refused));
    EXPECT_TRUE(h.desktopChanges().isEmpty());
    for (const char* folder : {"favorites", "wallpapers"})
      for (const QString& f : FilesIn(h.dataDir() + folder))
        EXPECT_TRUE(f == "base.bin") << folder << "/" << f.toStdString();
    EXPECT_TRUE(service.waitForLog("GET /pictures/")) << service.log().toStdString();
  }
}

TEST(BrimbleHostilePictures, OwnPhotoClaimingAHugeSizeIsRefused) {
  HelperEnv h("1920x1080");
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QByteArray bomb = platform::HttpGet(service.baseUrl() + "pictures/1920x1080/5400.jpg", "test");
  ASSERT_FALSE(bomb.isEmpty());
  ASSERT_LT(bomb.size(), 1000);
  const QString photo = h.env().root() + "/huge.jpg";
  testsupport::WriteAll(photo, bomb);
  ASSERT_TRUE(StoreOnePhoto(h, photo));
  const Measured m = RunMeasured(h, " setlocal:1");
  EXPECT_EQ(m.code, 0);
  EXPECT_LT(m.maxRssKb, kMemoryCeilingKb);
  EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpaper.bmp"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());
}

// The loader refuses by the header's size, before decoding; pictures within the budget load.
TEST(BrimbleHostilePictures, LoaderChecksTheHeaderAgainstTheBudget) {
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  QTemporaryDir dir;
  const QString bomb = dir.path() + "/bomb.jpg", fine = dir.path() + "/fine.jpg";
  testsupport::WriteAll(bomb, platform::HttpGet(service.baseUrl() + "pictures/800x600/5400.jpg", "test"));
  testsupport::WriteAll(fine, platform::HttpGet(service.baseUrl() + "pictures/800x600/1000.jpg", "test"));
  platform::Picture p;
  ASSERT_TRUE(p.load(fine));
  EXPECT_EQ(p.width(), 800);
  EXPECT_FALSE(p.load(bomb));
  EXPECT_EQ(p.width(), 800);  // unchanged
  // A scaled decode counts the pixels it makes: 20000 / 8 = 2500 per side is within the budget,
  // but the data ends after 16 x 16 pixels: a broken picture, not one filled with grey.
  QSize full;
  EXPECT_FALSE(p.loadForSize(bomb, 2000, 2000, &full));
  EXPECT_EQ(full, QSize(20000, 20000));
  EXPECT_EQ(p.width(), 800);
  EXPECT_FALSE(p.loadForSize(bomb, 12000, 12000));  // 10000 x 10000 is beyond it
  EXPECT_TRUE(platform::WithinDecodeBudget(QSize(10000, 10000)));
  EXPECT_FALSE(platform::WithinDecodeBudget(QSize(10000, 10001)));
  EXPECT_FALSE(platform::WithinDecodeBudget(QSize(0, 5)));
}

// Two runs for the same id side by side (a favourite and a wallpaper of a slow download): each
// downloads into a file of its own, so both bitmaps are exactly the fitted picture.
TEST(BrimbleFaults, SameIdRunsSideBySideKeepTheirDownloadsApart) {
  testsupport::LocalService service({"--slow-pictures", "25"});
  ASSERT_TRUE(service.ok());
  const QImage source = FetchPicture(service.baseUrl() + "pictures/2048x1536/2500.jpg");
  ASSERT_FALSE(source.isNull());
  const QImage expected = ExpectedFit(source, 1920, 1440, 0, 180, 1920, 1080);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    HelperEnv h;
    auto first = h.start(" brimble:2500");
    QThread::msleep(50);
    auto second = h.start(" autochange:2500");
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(second->waitForFinished(60000));
    const QImage favourite = LoadBmp(h.dataDir() + "favorites/2500.bmp");
    EXPECT_GE(Psnr(favourite, expected), 50.0);
    EXPECT_EQ(MaxChannelDifference(LoadBmp(h.dataDir() + "wallpapers/2500.bmp"), favourite), 0);
    EXPECT_EQ(h.storeIds(), QStringList{"2500"});
    EXPECT_EQ(FilesIn(h.dataDir() + "favorites"), (QStringList{"2500.bmp", "base.bin"}));
    EXPECT_EQ(FilesIn(h.dataDir() + "wallpapers"), QStringList{"2500.bmp"});
  }
}

// A run killed mid-download leaves only its own unfinished file, never a final name; the next
// run's clean-up removes it, and the cache size counts every file the cache holds.
TEST(BrimbleFaults, KilledDownloadLeavesNothingFinalAndIsCleanedUp) {
  testsupport::LocalService service({"--slow-pictures", "60"});
  ASSERT_TRUE(service.ok());
  for (const char* command : {" autochange:1020", " brimble:2020", " autochange:3020"}) {
    SCOPED_TRACE(command);
    HelperEnv h(QString(command).contains("3020") ? "1280x1024" : "1920x1080");
    const QString d = h.dataDir();
    const QString id = QString(command).section(':', 1);
    auto run = h.start(command);
    // Wait for bytes in the run's own file.
    QString part;
    QElapsedTimer t;
    t.start();
    while (part.isEmpty() && t.elapsed() < 20000) {
      for (const char* folder : {"favorites/", "wallpapers/"})
        for (const QString& f : FilesIn(d + folder))
          if (f.endsWith(".part") && QFileInfo(d + folder + f).size() > 0) part = d + folder + f;
      QThread::msleep(10);
    }
    ASSERT_FALSE(part.isEmpty());
    EXPECT_TRUE(QFileInfo(part).fileName().startsWith(id + "."));
    ::kill(pid_t(run->processId()), SIGKILL);
    run->waitForFinished(5000);
    EXPECT_FALSE(QFile::exists(d + "favorites/" + id + ".bmp"));
    EXPECT_FALSE(QFile::exists(d + "favorites/" + id + ".jpg"));
    EXPECT_FALSE(QFile::exists(d + "wallpapers/" + id + ".bmp"));
    EXPECT_FALSE(QFile::exists(d + "wallpapers/" + id + ".jpg"));
    EXPECT_TRUE(QFile::exists(part));

    // The next download cleans up first.
    EXPECT_EQ(h.run(" autochange:1021"), 0);
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_EQ(FilesIn(d + "wallpapers"), QStringList{"1021.bmp"});
  }
}

TEST(BrimbleFaults, CacheSizeCountsEveryFile) {
  HelperEnv h;
  const QString cache = h.dataDir() + "wallpapers/";
  WriteSizedFile(cache + "1.bmp", 1 << 20);
  WriteSizedFile(cache + "2.1234abcd.part", 2 << 20);
  WriteSizedFile(cache + "3.jpg", 1 << 20);
  EXPECT_EQ(brimble::Module1::GetCacheSize(), 4);
}

// A favourite record whose bitmap is missing does not count as a favourite for adding: the add
// makes the bitmap again and the store keeps one record.
TEST(BrimbleFaults, RecordWithoutBitmapIsAddedAgain) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();
  SeedStore(d, {"1001", "1030", "1031"});
  QFile::remove(d + "favorites/1030.bmp");
  QFile::remove(d + "favorites/1031.bmp");
  const QByteArray store = platform::ReadWholeFile(d + "favorites/base.bin");

  // Downloaded.
  EXPECT_EQ(h.run(" brimble:1030"), 0);
  EXPECT_EQ(LoadBmp(d + "favorites/1030.bmp").size(), QSize(1920, 1080));
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);

  // From the cache.
  QDir().mkpath(d + "wallpapers");
  QImage img(16, 9, QImage::Format_RGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(d + "wallpapers/1031.bmp", "BMP"));
  EXPECT_EQ(h.run(" brimble:1031"), 0);
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/1031.bmp"), platform::ReadWholeFile(d + "wallpapers/1031.bmp"));
  EXPECT_EQ(platform::ReadWholeFile(d + "favorites/base.bin"), store);
  EXPECT_EQ(h.storeIds(), (QStringList{"1001", "1030", "1031"}));
  EXPECT_TRUE(h.boxes().isEmpty());
}

// Control characters never split a log line.
TEST(BrimbleRun, LogLinesCannotBeForged) {
  HelperEnv h;
  EXPECT_EQ(h.run(" brimble:1\r\n2020-01-01 00:00:00: brimble.Main \"cmd=forged\x0b\x1b[2J\xc2\x85"), 0);
  const QStringList log = h.logLines();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].endsWith("\"cmd=brimble:1??2020-01-01 00:00:00: brimble.Main \"cmd=forged??[2J?\""))
      << log[0].toStdString();
  EXPECT_EQ(brimble::LogLineBody("a\nb", "c\td", "e\x7f" "f"), "a?b.c?d \"e?f\"");
}

// The largest picture that any road decodes (100 million pixels) still keeps a run below 1 GiB.
TEST(BrimbleHostilePictures, LargestPictureWithinTheBudgetStaysBelowTheCeiling) {
  HelperEnv h("1920x1080");
  const QString photo = h.env().root() + "/largest.jpg";
  {
    QImage img(10000, 10000, QImage::Format_Grayscale8);
    img.fill(90);
    ASSERT_TRUE(img.save(photo, "JPEG", 30));
  }
  ASSERT_TRUE(StoreOnePhoto(h, photo));  // cover: 1920 x 1920, then the middle rows
  const Measured m = RunMeasured(h, " setlocal:1");
  EXPECT_EQ(m.code, 0);
  EXPECT_LT(m.maxRssKb, kMemoryCeilingKb);
  QImage made;
  EXPECT_TRUE(made.load(h.dataDir() + "wallpaper.bmp", "BMP"));
  EXPECT_EQ(made.size(), QSize(1920, 1080));
}

// Applying a favourite when its record (cwp.path) cannot be written: one message naming the data
// folder and the cause; cwp.path keeps what it held.
TEST(BrimbleFaults, ApplyThatCannotRecordSaysWhy) {
  for (const auto fault : {HelperEnv::Fault::FileSizeLimit, HelperEnv::Fault::ReadOnlyData}) {
    const bool readOnly = fault == HelperEnv::Fault::ReadOnlyData;
    SCOPED_TRACE(readOnly ? "read-only" : "size limit");
    HelperEnv h;
    const QString d = h.dataDir();
    SeedStore(d, {"1001"});
    testsupport::WriteAll(d + "cwp.path", "before");
    const HelperEnv::FaultRun run = h.runWithFault(fault, " autochange:1001");
    if (run.skipped) GTEST_SKIP() << "no read-only mount here";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(platform::ReadWholeFile(d + "cwp.path"), "before");
    ASSERT_EQ(run.boxes.size(), 1) << run.boxes.join('\n').toStdString();
    const QString cause = readOnly ? "Read-only file system" : "File too large";
    EXPECT_EQ(run.boxes[0], "critical\t" + kTitle + "\t" + brimble::WriteFailureText(d, cause) + "\tok");
  }
}
