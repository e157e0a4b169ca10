// Fitting roads, failed downloads, runs side by side, a killed run and the cache limit, with
// the real helper program and the real local service.
#include "Harness.h"
#include "bench/PhotoLike.h"
#include "korvex32/korvex32.h"
#include "core/mdlFavorites.h"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <vector>

using namespace brimbletest;

// Each fitting road on the catalogue's ids: the stored bitmap has the screen's size and is the
// source picture resampled in two stages (run as one pass: within their rounding, 50 dB) and
// cropped at the expected rows or columns.
TEST(BrimbleFitting, RoadsMatchAnIndependentExpectation) {
  struct Case {
    const char* screen;
    const char* command;
    const char* result;  // below the data folder
    const char* source;  // the size the fitting must download
    int tw, th, cx, cy;  // resample target and kept block
  };
  const Case cases[] = {
      // Worked example: normal sizes only on a wide screen, rows 180..1259 of 1920x1440.
      {"1920x1080", " addtowall:2000", "wallpapers/2000.bmp", "2048x1536", 1920, 1440, 0, 180},
      // Worked example: wide sizes only on a normal screen, columns 179..1458 of 1638x1024.
      {"1280x1024", " autochange:3000", "wallpapers/3000.bmp", "1680x1050", 1638, 1024, 179, 0},
      // The screen's own shape: the narrowest wide entry wider than the screen, no crop.
      {"1920x1080", " brimble:4000", "favorites/4000.bmp", "2048x1152", 1920, 1080, 0, 0},
      // No entry wider than the screen: the handed widest one.
      {"2560x1440", " autochange:4001", "wallpapers/4001.bmp", "2560x1600", 2560, 1440, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h(c.screen);
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    const QSize screen(QString(c.screen).section('x', 0, 0).toInt(), QString(c.screen).section('x', 1, 1).toInt());
    EXPECT_EQ(h.run(c.command), 0);
    const QImage result = LoadBmp(h.dataDir() + c.result);
    ASSERT_EQ(result.size(), screen);
    const QString id = QString(c.command).section(':', 1);
    const QImage source = FetchPicture(service.baseUrl() + "pictures/" + c.source + "/" + id + ".jpg");
    ASSERT_FALSE(source.isNull());
    const QImage expected = ExpectedFit(source, c.tw, c.th, c.cx, c.cy, screen.width(), screen.height());
    const double near = Psnr(result, expected);
    EXPECT_GE(near, 50.0);
    // The comparison sees a crop that is one row or column off.
    const QImage shifted = ExpectedFit(source, c.tw, c.th, c.cx + (c.cx ? 1 : 0), c.cy + (c.cy ? 1 : 0),
                                       screen.width(), screen.height());
    if (c.cx || c.cy) {
      EXPECT_LT(Psnr(result, shifted), near - 10);
    }
    EXPECT_FALSE(QFile::exists(h.dataDir() + "favorites/" + id + ".jpg"));
    EXPECT_TRUE(h.boxes().isEmpty());
  }
}

TEST(BrimbleFitting, NormalToWideLogs) {
  HelperEnv h("1920x1080");
  testsupport::LocalService service;
  EXPECT_EQ(h.run(" autochange:2001"), 0);
  const QStringList log = h.logLines();
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[1].endsWith(": brimble.ResizeNormalToWide \"Entering in function\"")) << log[1].toStdString();
}

// A failed download in each mode: "fav" tells the user and removes the new favourite; any
// other mode ends silently and applies nothing.
TEST(BrimbleFitting, FailedDownloads) {
  struct Case {
    const char* screen;
    QStringList serviceOptions;
    const char* command;
    bool message;        // the critical [supportexe] 0001 box
    const char* okBox;   // an OK box with an error description (no Content-Length)
    bool cwpWritten;     // nothing made: nothing applied or recorded either
  };
  const Case cases[] = {
      {"1920x1080", {}, " brimble:5000", true, nullptr, false},             // no sizes
      {"1920x1080", {}, " autochange:5000", true, nullptr, false},          // no sizes, cache mode
      {"1920x1080", {}, " brimble:5200", true, nullptr, false},             // exact size, connection drops
      {"1920x1080", {}, " addtowall:5200", false, nullptr, false},          // streamed, connection drops
      {"1000x700", {}, " brimble:5201", true, nullptr, false},              // fitting to the screen, drops
      {"1000x700", {}, " autochange:5201", false, nullptr, false},
      {"1920x1080", {"--fail-pictures", "drop"}, " brimble:2002", true, nullptr, false},  // cropping fitting
      {"1920x1080", {"--fail-pictures", "drop"}, " autochange:2002", false, nullptr, false},
      {"1920x1080", {}, " autochange:5300", false, "ok", false},            // no Content-Length
      {"1920x1080", {}, " autochange:5100", false, nullptr, false},         // 404 page is no picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h(c.screen);
    ServiceWith service(c.serviceOptions);
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(h.run(c.command), 0);
    const QString id = QString(c.command).section(':', 1);
    const QStringList boxes = h.boxes();
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1);
      EXPECT_EQ(boxes[0], "critical\t" + kTitle + "\t" + kNoSizes + "\tok");
    } else if (c.okBox) {
      ASSERT_EQ(boxes.size(), 1);
      EXPECT_TRUE(boxes[0].startsWith("ok\t" + kTitle + "\t")) << boxes[0].toStdString();
    } else {
      EXPECT_TRUE(boxes.isEmpty());
    }
    EXPECT_FALSE(h.storeIds().contains(id));
    EXPECT_FALSE(QFile::exists(h.dataDir() + "favorites/" + id + ".bmp"));
    EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpapers/" + id + ".bmp"));
    EXPECT_TRUE(h.desktopChanges().isEmpty());
    EXPECT_EQ(QFile::exists(h.dataDir() + "cwp.path"), c.cwpWritten);
  }
}

// Twenty runs side by side, adding and deleting: the store ends with exactly the expected ids.
TEST(BrimbleConcurrency, TwentyRunsSideBySide) {
  HelperEnv h("1920x1080");
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();
  QStringList seeded, added;
  for (int i = 0; i < 10; ++i) seeded << QString::number(1100 + i);
  for (int i = 0; i < 10; ++i) added << QString::number(1200 + i);
  QDir().mkpath(d + "favorites");
  mdlFavorites::Favorites.clear();
  for (const QString& id : seeded) {
    mdlFavorites::FavoriteRecord f;
    f.WallpaperId = id;
    f.FileName = d + "favorites/" + id + ".bmp";
    mdlFavorites::Favorites.append(f);
    QFile b(f.FileName);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  }
  mdlFavorites::SaveFavorites(d + "favorites/base.bin");
  // Half of the new ones are in the cache already.
  QDir().mkpath(d + "wallpapers");
  QImage small(4, 4, QImage::Format_RGB32);
  small.fill(Qt::green);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(small.save(d + "wallpapers/" + added[i] + ".bmp", "BMP"));

  std::vector<std::unique_ptr<QProcess>> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(h.start(" brimble:" + added[i]));
    runs.push_back(h.start(" delonefav:" + seeded[i]));
  }
  for (auto& p : runs) {
    EXPECT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  }
  EXPECT_EQ(Sorted(h.storeIds()), Sorted(added));
  for (const QString& id : added) EXPECT_TRUE(QFile::exists(d + "favorites/" + id + ".bmp")) << id.toStdString();
  for (const QString& id : seeded) EXPECT_FALSE(QFile::exists(d + "favorites/" + id + ".bmp")) << id.toStdString();
  EXPECT_TRUE(h.boxes().isEmpty());
}

// A run killed while it holds the run lock does not hold up the next one.
TEST(BrimbleConcurrency, KilledRunDoesNotBlock) {
  HelperEnv h("1920x1080");
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  // Hold the store's lock, so the run stops inside its store read with the run lock taken.
  auto storeLock = std::make_unique<platform::NamedEvent>("pavlune favorite base");
  ASSERT_TRUE(storeLock->wait());
  auto first = h.start(" brimble:1300");
  platform::NamedEvent runLock("pavlune favorite add");
  QElapsedTimer t;
  t.start();
  bool taken = false;
  while (!taken && t.elapsed() < 20000) {
    if (runLock.tryWait()) {
      runLock.set();  // not yet taken by the run: give it back and look again
      QThread::msleep(20);
    } else {
      taken = true;
    }
  }
  ASSERT_TRUE(taken);
  ::kill(pid_t(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(10000));
  storeLock.reset();

  EXPECT_EQ(h.run(" brimble:1301", "yes", 30000), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"1301"});
}

// The cache is emptied when its size in whole megabytes exceeds the limit, after a downloaded
// wallpaper was applied; the path in cwall.txt stays.
TEST(BrimbleCache, TrimAtTheThreshold) {
  const qint64 MB = 1048576;
  // The size of one cached bitmap on this screen.
  qint64 bitmap = 0;
  {
    HelperEnv h("800x600");
    testsupport::LocalService service;
    ASSERT_EQ(h.run(" autochange:1001"), 0);
    bitmap = QFileInfo(h.dataDir() + "wallpapers/1001.bmp").size();
    ASSERT_GT(bitmap, 0);
  }
  struct Case {
    const char* settings;
    double megabytes;  // cache size after the new bitmap
    bool keepFile;
    bool trimmed;
  };
  const Case cases[] = {
      {"chkCache=1\ntxtCacheSize=3", 3.4, false, false},  // rounds to 3: not above the limit
      {"chkCache=1\ntxtCacheSize=3", 3.6, false, true},   // rounds to 4
      {"chkCache=1\ntxtCacheSize=3", 3.6, true, true},
      {"chkCache=0\ntxtCacheSize=3", 50.0, false, false},
      {"txtCacheSize=3", 50.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(c.megabytes));
    HelperEnv h("800x600", c.settings);
    testsupport::LocalService service;
    const QString cache = h.dataDir() + "wallpapers/";
    WriteSizedFile(cache + "filler.bmp", qint64(c.megabytes * MB) - bitmap);
    WriteSizedFile(cache + "keep.bmp", 0);
    WriteSizedFile(cache + "other.txt", 10);
    if (c.keepFile) platform::WriteFileAtomic(h.dataDir() + "cwall.txt", (cache + "keep.bmp").toUtf8());
    ASSERT_EQ(h.run(" autochange:1002"), 0);
    QStringList expected = c.trimmed ? QStringList{"other.txt"} : QStringList{"1002.bmp", "filler.bmp", "keep.bmp", "other.txt"};
    if (c.trimmed && c.keepFile) expected = QStringList{"keep.bmp", "other.txt"};
    EXPECT_EQ(Sorted(QDir(cache).entryList(QDir::Files)), Sorted(expected));
    EXPECT_EQ(h.cwpPath(), cache + "1002.bmp");
  }
}

namespace {

// What the fitting gave before it decoded row by row and at a reduced scale: Qt's full decode of
// the file, both resampling stages as whole pictures (their pixels are pinned by the resampling
// tests), then the kept block.
QImage FullDecodeFit(const QString& jpeg, int tw, int th, int cx, int cy, int W, int H) {
  QImageReader::setAllocationLimit(1024);  // 36 MP decode whole
  const QImage src = QImageReader(jpeg).read().convertToFormat(QImage::Format_RGB32);
  if (src.isNull()) return {};
  std::vector<uint32_t> px(size_t(src.width()) * src.height());
  for (int y = 0; y < src.height(); ++y)
    std::memcpy(px.data() + size_t(y) * src.width(), src.constScanLine(y), size_t(src.width()) * 4);
  std::vector<uint32_t> mid(size_t(2 * tw) * 2 * th), out(size_t(tw) * th);
  ResizeBits(px.data(), mid.data(), src.width(), src.height(), 2 * tw, 2 * th);
  SSAA(mid.data(), out.data(), tw, th, 2);
  QImage result(W, H, QImage::Format_RGB32);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      reinterpret_cast<uint32_t*>(result.scanLine(y))[x] = 0xFF000000u | out[size_t(cy + y) * tw + cx + x];
  return result;
}

}  // namespace

// The benchmark's photo-like pictures through the real helper and the local service: a picture
// that the fitting decodes whole gives the full decode's bitmap within the rounding of the two
// stages (50 dB); one large enough to be decoded at a half or a quarter stays within 40 dB of it.
TEST(BrimbleFitting, BenchPicturesMatchTheFullDecode) {
  struct Case {
    int w, h;
    int tw, th, cx, cy;  // resampling target and kept block on a 1920x1080 screen
    bool exact;
  };
  const Case cases[] = {
      {2560, 1600, 1920, 1080, 0, 0, true},     // wide: resampled to the screen
      {6000, 4000, 1920, 1080, 0, 0, false},    // ratio 1.5 is wide; decoded at a half
      {7360, 4912, 1920, 1281, 0, 100, false},  // normal on a wide screen: rows 100..1179
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList options;
  for (int i = 0; i < 3; ++i) {
    const QString jpeg = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
    ASSERT_TRUE(benchphoto::SavePhotoLike(jpeg, cases[i].w, cases[i].h, 1));
    options << "--picture-file" << QStringLiteral("%1-%1=%2").arg(700000 + i).arg(jpeg);
  }
  ServiceWith service(options);
  ASSERT_TRUE(service.ok());
  HelperEnv h("1920x1080");
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const QString id = QString::number(700000 + i);
    EXPECT_EQ(h.run(" autochange:" + id), 0);
    const QImage result = LoadBmp(h.dataDir() + "wallpapers/" + id + ".bmp");
    ASSERT_EQ(result.size(), QSize(1920, 1080));
    const QImage expected = FullDecodeFit(dir.filePath(QStringLiteral("photo%1.jpg").arg(i)), c.tw, c.th, c.cx, c.cy, 1920, 1080);
    ASSERT_FALSE(expected.isNull());
    if (c.exact) {
      EXPECT_GE(Psnr(result, expected), 50.0);  // both stages in one pass
    } else {
      EXPECT_GE(Psnr(result, expected), 40.0);
    }
    // A crop one row off is far outside the tolerance: the comparison sees the geometry.
    const QImage shifted = FullDecodeFit(dir.filePath(QStringLiteral("photo%1.jpg").arg(i)), c.tw, c.th, c.cx,
                                         c.cy + (c.cy ? 1 : 0), 1920, 1080);
    if (c.cy) {
      EXPECT_LT(Psnr(result, shifted), 40.0);
    }
    EXPECT_FALSE(QFile::exists(h.dataDir() + "favorites/" + id + ".jpg"));
  }
  EXPECT_EQ(h.desktopChanges().size(), 3);
}

// A bitmap that cannot be written whole (a full disk: a file size limit below its size) leaves
// the cached bitmap that was there and no partial or temporary file; the next run fits it anew.
TEST(BrimbleFitting, BitmapThatCannotBeWrittenLeavesNoPartialFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString jpeg = dir.filePath("photo.jpg");
  ASSERT_TRUE(benchphoto::SavePhotoLike(jpeg, 2560, 1600, 3));
  ServiceWith service({"--picture-file", "710000-710000=" + jpeg});
  ASSERT_TRUE(service.ok());
  HelperEnv h("1920x1080");
  const QString cached = h.dataDir() + "wallpapers/710000.bmp";
  QDir().mkpath(h.dataDir() + "wallpapers");
  {
    QFile old(cached);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }

  QProcess p;
  p.setProgram(testsupport::StagePath("brimble"));
  p.setArguments({" autochange:710000"});
  p.setProcessEnvironment(h.runEnvironment());
  p.setChildProcessModifier([] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2 << 20, 2 << 20};  // the download fits, the 6 MB bitmap does not
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  p.start();
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(QDir(h.dataDir() + "wallpapers").entryList(QDir::Files), QStringList{"710000.bmp"});
  EXPECT_EQ(testsupport::ReadAll(cached), "old");

  EXPECT_EQ(h.run(" autochange:710000"), 0);  // without the limit
  EXPECT_EQ(LoadBmp(cached).size(), QSize(1920, 1080));
  EXPECT_EQ(QDir(h.dataDir() + "wallpapers").entryList(QDir::Files), QStringList{"710000.bmp"});
}

// A JPEG whose rows are all intact but which carries a second frame header before its end: Qt's
// loader refuses the whole file, the fitting reads the rows it needs and makes the bitmap that
// the intact file gives.
TEST(BrimbleFitting, DamageAfterTheLastRowDoesNotStopTheFitting) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString intact = dir.filePath("intact.jpg"), damaged = dir.filePath("damaged.jpg");
  ASSERT_TRUE(benchphoto::SavePhotoLike(intact, 2560, 1600, 4));
  QByteArray bytes = testsupport::ReadAll(intact);
  ASSERT_TRUE(bytes.endsWith("\xFF\xD9"));
  bytes.chop(2);
  bytes += QByteArray::fromHex("ffc000110800100010030122000211010311");
  bytes += QByteArray::fromHex("01ffd9");
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  EXPECT_TRUE(QImage(damaged).isNull());

  ServiceWith service({"--picture-file", "720000-720000=" + intact, "--picture-file", "720001-720001=" + damaged});
  ASSERT_TRUE(service.ok());
  HelperEnv h("1920x1080");
  EXPECT_EQ(h.run(" autochange:720000"), 0);
  EXPECT_EQ(h.run(" autochange:720001"), 0);
  const QImage a = LoadBmp(h.dataDir() + "wallpapers/720000.bmp"), b = LoadBmp(h.dataDir() + "wallpapers/720001.bmp");
  ASSERT_EQ(b.size(), QSize(1920, 1080));
  EXPECT_EQ(MaxChannelDifference(a, b), 0);
}
