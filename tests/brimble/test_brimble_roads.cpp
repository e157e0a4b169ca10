// The helper's roads against what the service sends and against each other: every failed reply
// ends like a lost connection, the sizes reply is read as it is written, a picture of another
// size is kept, the wallpaper is applied only once its record is written, leftovers of killed
// runs go, an add and a delete (a trim and an apply) of runs side by side are ordered, and the
// rating hit of a run that downloads nothing reaches the service.
#include "Files.h"
#include "Harness.h"
#include "Sizes.h"
#include "core/mdlLocalPics.h"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

using namespace brimbletest;

namespace {

// The files of the favourites and cache folders but the store.
QStringList PicturesLeft(const QString& dataDir) {
  QStringList left;
  for (const char* folder : {"favorites", "wallpapers"})
    for (const QString& f : FilesIn(dataDir + folder))
      if (f != "base.bin") left << QString(folder) + "/" + f;
  return left;
}

// Waits until the service has logged `needle` at least n times; the count seen.
int WaitForCount(const testsupport::LocalService& service, const QString& needle, int n, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  int seen = int(service.log().count(needle));
  while (seen < n && t.elapsed() < timeoutMs) {
    service.waitForLog("\n", 50);  // lets the output in
    seen = int(service.log().count(needle));
  }
  return seen;
}

// localpic.bin holding the photo, framed by cover.
void StorePhoto(const HelperEnv& h, const QString& photo) {
  mdlLocalPics::LocalPic p;
  p.FileName = photo;
  p.Position = 1;
  ASSERT_TRUE(platform::WriteFileAtomic(h.dataDir() + "localpic.bin", mdlLocalPics::EncodeLocalPics({p})));
}

void MakePicture(const QString& path, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 90));
  ASSERT_TRUE(img.save(path, "JPG", 90));
}

// A pid that no process has now: a process that ran and was reaped.
qint64 DeadPid() {
  QProcess p;
  p.start("/bin/true");
  if (!p.waitForStarted(10000)) return 0;
  const qint64 pid = p.processId();
  p.waitForFinished(10000);
  return pid;
}

// True when every pixel of the rows [y0, y1) and columns [x0, x1) is black.
bool Black(const QImage& img, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != 0) return false;
  return true;
}

// Mean difference of the colour channels of two pictures of the same size; 255 when the sizes
// differ.
double MeanChannelDifference(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size() || a0.isNull()) return 255;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int s = 0; s < 24; s += 8) sum += std::abs(int((a.pixel(x, y) >> s) & 0xFF) - int((b.pixel(x, y) >> s) & 0xFF));
  return sum / (3.0 * a.width() * a.height());
}

}  // namespace

// An error page for the sizes, garbage, a picture answered with an error status, a cut body, a
// picture over the budget: each ends as a lost connection does. The favourites road and the
// sizes request show the "not available" box, a failed picture of a wallpaper ends silently;
// no record without its bitmap stays, nothing is applied or recorded, nothing half-made stays.
TEST(BrimbleRoads, EveryFailedReplyEndsAsALostConnection) {
  ServiceWith service({"--sizes-reply",
                       "6000-6009:404=<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                       "<p>The page <b>getres.php</b> is not here.</p></body></html>",
                       "--sizes-reply", "6010-6019=<<>>garbage <p>text</p>\\n<?>", "--picture-status", "1050-1059=500",
                       "--picture-status", "2050-2059=500"});
  ASSERT_TRUE(service.ok());
  struct Case {
    const char* command;
    bool message;  // the "not available" box
  };
  const Case cases[] = {
      {" brimble:6000", true},     {" autochange:6001", true},  // sizes: a 404 page
      {" brimble:6010", true},     {" autochange:6011", true},  // sizes: garbage
      {" brimble:1050", true},     {" autochange:1051", false}, // picture: status 500
      {" addtowall:1052", false},                               //   streamed with the preview window
      {" brimble:2050", true},     {" autochange:2051", false}, // a fitting's picture: status 500
      {" brimble:5100", true},                                  // picture: a 404 page
      {" brimble:5200", true},                                  // Content-Length larger than the body
      {" brimble:5400", true},     {" autochange:5401", false}, // header over the decode budget
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h;
    const QString d = h.dataDir();
    SeedStore(d, {"1001"});
    EXPECT_EQ(h.run(c.command), 0);
    const QString id = QString(c.command).section(':', 1);
    const QStringList boxes = h.boxes();
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1);
      EXPECT_EQ(boxes[0], "critical\t" + kTitle + "\t" + kNoSizes + "\tok");
    } else {
      EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    }
    EXPECT_EQ(h.storeIds(), QStringList{"1001"});
    EXPECT_EQ(PicturesLeft(d), QStringList{"favorites/1001.bmp"});
    EXPECT_TRUE(h.desktopChanges().isEmpty());
    EXPECT_FALSE(QFile::exists(d + "cwp.path"));
  }
}

// A size tag that no kind tag follows is an entry all the same: its kind is the text before the
// reply's first ">" (a wide kind), so it is the exact size or the wide picture to fit.
TEST(BrimbleRoads, SizeWithoutKindIsAnEntry) {
  ServiceWith service({"--sizes-reply", "6200-6209=<1920x1080>"});
  ASSERT_TRUE(service.ok());
  {
    const brimble::SizeList s = brimble::ParseSizes("<1920x1080>");
    ASSERT_EQ(s.entries.size(), 1);
    EXPECT_EQ(s.entries[0].Width, 1920);
    EXPECT_EQ(s.entries[0].Kind, "<1920x1080");
    EXPECT_EQ(s.widestWide, 0);
    // After complete pairs: the last entry, and the parse ends there.
    const brimble::SizeList t = brimble::ParseSizes("<800x600><normal><1024x768>");
    ASSERT_EQ(t.entries.size(), 2);
    EXPECT_EQ(t.entries[1].Kind, "<800x600");
  }
  {
    HelperEnv h("1920x1080");
    EXPECT_EQ(h.run(" brimble:6200"), 0);
    const QImage source = FetchPicture(service.baseUrl() + "pictures/1920x1080/6200.jpg");
    EXPECT_EQ(MaxChannelDifference(LoadBmp(h.dataDir() + "favorites/6200.bmp"), source), 0);
    EXPECT_EQ(h.storeIds(), QStringList{"6200"});
    EXPECT_TRUE(h.boxes().isEmpty());
  }
  {
    HelperEnv h("1280x1024");
    EXPECT_EQ(h.run(" autochange:6201"), 0);
    EXPECT_EQ(LoadBmp(h.dataDir() + "wallpapers/6201.bmp").size(), QSize(1280, 1024));
    EXPECT_EQ(h.cwpPath(), h.dataDir() + "wallpapers/6201.bmp");
    EXPECT_EQ(h.desktopChanges().size(), 1);
  }
}

// A picture whose shape contradicts its kind is smaller than the screen across the cut: the
// crop start is negative and the picture lies centred between two equal black borders.
TEST(BrimbleRoads, PictureOfTheWrongKindIsCentred) {
  {
    const brimble::FitGeometry a = brimble::ComputeFit(brimble::Fitting::NormalToWide, 3840, 1080, 1920, 1080);
    EXPECT_EQ(a.targetW, 1920);
    EXPECT_EQ(a.targetH, 540);
    EXPECT_EQ(a.cropY, -270);
    const brimble::FitGeometry b = brimble::ComputeFit(brimble::Fitting::WideToNormal, 1000, 1000, 1280, 1024);
    EXPECT_EQ(b.targetW, 1024);
    EXPECT_EQ(b.cropX, -128);
  }
  ServiceWith service({"--sizes-reply", "6300-6309=<3840x1080><normal>", "--sizes-reply", "6310-6319=<1000x1000><wide>"});
  ASSERT_TRUE(service.ok());
  struct Case {
    const char* screen;
    const char* command;
    const char* size;
    QRect picture;  // where the resampled picture lies in the bitmap
  };
  const Case cases[] = {
      {"1920x1080", " autochange:6300", "3840x1080", QRect(0, 270, 1920, 540)},
      {"1920x1080", " brimble:6301", "3840x1080", QRect(0, 270, 1920, 540)},
      {"1280x1024", " autochange:6310", "1000x1000", QRect(128, 0, 1024, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    HelperEnv h(c.screen);
    EXPECT_EQ(h.run(c.command), 0);
    const QString id = QString(c.command).section(':', 1);
    const bool fav = QString(c.command).contains("brimble");
    const QImage made = LoadBmp(h.dataDir() + (fav ? "favorites/" : "wallpapers/") + id + ".bmp");
    const QSize screen(QString(c.screen).section('x', 0, 0).toInt(), QString(c.screen).section('x', 1).toInt());
    ASSERT_EQ(made.size(), screen);
    const QRect p = c.picture;
    EXPECT_TRUE(Black(made, 0, 0, screen.width(), p.top()));
    EXPECT_TRUE(Black(made, 0, p.bottom() + 1, screen.width(), screen.height()));
    EXPECT_TRUE(Black(made, 0, 0, p.left(), screen.height()));
    EXPECT_TRUE(Black(made, p.right() + 1, 0, screen.width(), screen.height()));
    const QImage source = FetchPicture(service.baseUrl() + "pictures/" + c.size + "/" + id + ".jpg");
    const QImage expected = ExpectedFit(source, p.width(), p.height(), 0, 0, p.width(), p.height());
    // The fitting may decode at a reduced DCT scale: close to the full decode on the whole, and
    // black around it.
    EXPECT_LE(MeanChannelDifference(made.copy(p), expected), 2.0);
    EXPECT_TRUE(h.boxes().isEmpty());
  }
}

// An exact size whose picture has another real size is kept as it is and applied (centred by
// the desktop).
TEST(BrimbleRoads, PictureOfAnotherSizeIsKeptAsItIs) {
  HelperEnv h("1920x1080");
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QImage source = FetchPicture(service.baseUrl() + "pictures/1920x1080/5500.jpg");
  ASSERT_EQ(source.size(), QSize(960, 540));
  const QString d = h.dataDir();
  EXPECT_EQ(h.run(" autochange:5500"), 0);
  EXPECT_EQ(MaxChannelDifference(LoadBmp(d + "wallpapers/5500.bmp"), source), 0);
  EXPECT_EQ(h.cwpPath(), d + "wallpapers/5500.bmp");
  ASSERT_EQ(h.desktopChanges().size(), 1);
  EXPECT_EQ(LoadBmp(h.desktopChanges()[0].section('\t', 0, 0)).size(), QSize(960, 540));

  EXPECT_EQ(h.run(" brimble:5500"), 0);
  EXPECT_EQ(MaxChannelDifference(LoadBmp(d + "favorites/5500.bmp"), source), 0);
  EXPECT_EQ(h.storeIds(), QStringList{"5500"});
  EXPECT_TRUE(h.boxes().isEmpty());
}

// When the record of the wallpaper (cwp.path) cannot be written, the desktop is not changed: the
// run says why once, and the record stays as it was.
TEST(BrimbleRoads, NothingIsAppliedThatCannotBeRecorded) {
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  for (const char* command : {" autochange:1001", " addtowall:1002", " autochange:1020", " autochange:2020"}) {
    SCOPED_TRACE(command);
    HelperEnv h;
    const QString d = h.dataDir();
    SeedStore(d, {"1001"});
    QDir().mkpath(d + "wallpapers");
    QImage cached(16, 9, QImage::Format_RGB32);
    cached.fill(Qt::blue);
    ASSERT_TRUE(cached.save(d + "wallpapers/1002.bmp", "BMP"));
    // A folder in its place: no file can be renamed over it.
    ASSERT_TRUE(QDir().mkpath(d + "cwp.path/in the way"));
    EXPECT_EQ(h.run(command), 0);
    EXPECT_TRUE(h.desktopChanges().isEmpty()) << h.desktopChanges().join('\n').toStdString();
    EXPECT_TRUE(FilesIn(d + "cwp").isEmpty());
    EXPECT_TRUE(QFileInfo(d + "cwp.path/in the way").isDir());
    const QStringList boxes = h.boxes();
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith("critical\t" + kTitle + "\tPavlune Agent cannot write to the folder " + Folder(d)))
        << boxes[0].toStdString();
  }
}

// A bitmap that cannot take its name (a folder stands in its place) is not applied: the run says
// why, cwp.path keeps what it held and the desktop stays.
TEST(BrimbleRoads, BitmapThatCannotBeWrittenIsNotApplied) {
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  for (const char* command : {" autochange:2021", " autochange:3021"}) {
    SCOPED_TRACE(command);
    HelperEnv h(QString(command).contains("3021") ? "1280x1024" : "1920x1080");
    const QString d = h.dataDir();
    const QString id = QString(command).section(':', 1);
    ASSERT_TRUE(QDir().mkpath(d + "wallpapers/" + id + ".bmp/in the way"));
    testsupport::WriteAll(d + "cwp.path", "before");
    EXPECT_EQ(h.run(command), 0);
    EXPECT_EQ(platform::ReadWholeFile(d + "cwp.path"), "before");
    EXPECT_TRUE(h.desktopChanges().isEmpty());
    const QStringList boxes = h.boxes();
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith("critical\t" + kTitle + "\tPavlune Agent cannot write to the folder " + d +
                                    "wallpapers"))
        << boxes[0].toStdString();
    EXPECT_EQ(FilesIn(d + "wallpapers"), QStringList{});
  }
}

// A hit that the service never answers holds the run no longer than its bound; it was written.
TEST(BrimbleRoads, UnansweredRatingHitEndsTheRunAllTheSame) {
  HelperEnv h;
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QByteArray received;
  QList<QTcpSocket*> kept;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = silent.nextPendingConnection()) {
      kept << s;
      QObject::connect(s, &QTcpSocket::readyRead, [&received, s] { received += s->readAll(); });
    }
  });
  testsupport::ScopedEnv url("PAVLUNE_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  QDir().mkpath(h.dataDir() + "wallpapers");
  QImage cached(16, 9, QImage::Format_RGB32);
  cached.fill(Qt::blue);
  ASSERT_TRUE(cached.save(h.dataDir() + "wallpapers/1012.bmp", "BMP"));
  auto run = h.start(" addtowall:1012");
  QElapsedTimer t;
  t.start();
  // A generous guard against a hang; the bound itself is about 2 s.
  while (run->state() != QProcess::NotRunning && t.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run->waitForFinished(20);
  }
  ASSERT_EQ(run->state(), QProcess::NotRunning);
  EXPECT_EQ(run->exitCode(), 0);
  t.restart();
  while (!received.contains("\r\n\r\n") && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(received.startsWith("GET /rating.php?id=1012 ")) << received.toStdString();
  EXPECT_EQ(h.cwpPath(), h.dataDir() + "wallpapers/1012.bmp");
  qDeleteAll(kept);
}

// What runs killed mid-write leave (their own temporary files, named with their process id) goes
// with the next run of any road that writes there; files of processes that live stay.
TEST(BrimbleRoads, LeftoversOfKilledRunsGo) {
  const qint64 dead = DeadPid();
  ASSERT_GT(dead, 0);
  const QString me = QString::number(::getpid());
  for (const char* command : {" setlocal:1", " autochange:1001", " brimble:1001", " delonefav:1003"}) {
    SCOPED_TRACE(command);
    HelperEnv h;
    const QString d = h.dataDir();
    SeedStore(d, {"1001", "1002", "1003"});
    const QString photo = h.env().root() + "/photo.jpg";
    MakePicture(photo, 320, 180);
    StorePhoto(h, photo);
    const QString deadTag = ".tmp." + QString::number(dead) + ".0.0";
    const QStringList gone = {d + "wallpaper.bmp" + deadTag, d + "cwp.path" + deadTag,
                              d + "cwp/abcdefghijklmnop.bmp" + deadTag, d + "favorites/1004.bmp.tmp." +
                              QString::number(dead) + ".new", d + "wallpapers/1005.bmp" + deadTag};
    const QStringList kept = {d + "wallpaper.bmp.tmp." + me + ".0.0", d + "cwp/qrstuvwxyzabcdef.bmp.tmp." + me + ".1.0"};
    for (const QString& f : gone + kept) WriteSizedFile(f, 100);
    const bool locked = !QString(command).contains("setlocal");
    EXPECT_EQ(h.run(command), 0);
    for (const QString& f : gone) {
      // Without the run lock the favourites and the cache are left to the runs that hold it.
      const bool underLock = f.contains("/favorites/") || f.contains("/wallpapers/");
      EXPECT_EQ(QFile::exists(f), underLock && !locked) << f.toStdString();
    }
    for (const QString& f : kept) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
  }
}

// A run killed (SIGKILL) while its finished bitmap waits for the run lock leaves it under the
// run's own name only; the next run removes it.
TEST(BrimbleRoads, BitmapOfAKilledRunIsRemovedByTheNextRun) {
  HelperEnv h;
  ServiceWith service({"--slow-pictures", "30"});
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();
  auto run = h.start(" autochange:2030");
  // Once the run holds a download slot (it gave the run lock back), the test holds the run lock.
  auto slotHeld = [] {
    for (int k = 0; k <= 5; ++k) {
      platform::NamedEvent slot("pavlune download wallpaper" + QString::number(k));
      if (!slot.tryWait()) return true;
      slot.set();
    }
    return false;
  };
  auto runLock = std::make_unique<platform::NamedEvent>("pavlune favorite add");
  QElapsedTimer t;
  t.start();
  QString staged;
  bool holding = false;
  while (staged.isEmpty() && t.elapsed() < 30000 && run->state() == QProcess::Running) {
    if (!holding && slotHeld()) holding = runLock->tryWait();
    if (holding)
      for (const QString& f : FilesIn(d + "wallpapers"))
        if (f.startsWith("2030.bmp.tmp.") && f.endsWith(".new")) staged = d + "wallpapers/" + f;
    if (staged.isEmpty()) QThread::msleep(5);
  }
  ASSERT_FALSE(staged.isEmpty());
  ::kill(pid_t(run->processId()), SIGKILL);
  ASSERT_TRUE(run->waitForFinished(10000));
  runLock.reset();
  EXPECT_TRUE(QFile::exists(staged));
  EXPECT_FALSE(QFile::exists(d + "wallpapers/2030.bmp"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());

  EXPECT_EQ(h.run(" delonefav:1"), 0);
  EXPECT_FALSE(QFile::exists(staged));
}

// "brimble:" and "delonefav:" of one id side by side: the deletion that comes while the add
// downloads wins, and no bitmap outlives its record.
TEST(BrimbleRoads, AddAndDeleteOfOneIdAreOrdered) {
  ServiceWith service({"--slow-pictures", "30"});
  ASSERT_TRUE(service.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HelperEnv h;
    const QString d = h.dataDir();
    auto add = h.start(" brimble:1000");
    // The deletion starts once the add has stored its record (and is downloading).
    QElapsedTimer t;
    t.start();
    while (!h.storeIds().contains("1000") && t.elapsed() < 20000 && add->state() == QProcess::Running)
      QThread::msleep(5);
    ASSERT_TRUE(h.storeIds().contains("1000"));
    auto del = h.start(" delonefav:1000");
    ASSERT_TRUE(del->waitForFinished(60000));
    ASSERT_TRUE(add->waitForFinished(60000));
    EXPECT_TRUE(h.storeIds().isEmpty());
    EXPECT_TRUE(PicturesLeft(d).isEmpty()) << PicturesLeft(d).join(' ').toStdString();
    EXPECT_TRUE(h.boxes().isEmpty());
  }
  // Started together: whichever comes first, the record and its bitmap stay or go together.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HelperEnv h;
    auto add = h.start(" brimble:1000");
    auto del = h.start(" delonefav:1000");
    ASSERT_TRUE(del->waitForFinished(60000));
    ASSERT_TRUE(add->waitForFinished(60000));
    EXPECT_EQ(h.storeIds().contains("1000"), QFile::exists(h.dataDir() + "favorites/1000.bmp"));
    EXPECT_TRUE(FilesIn(h.dataDir() + "wallpapers").isEmpty());
  }
}

// With a cache limit of 0 every run empties the cache after its apply: runs side by side each
// apply their own bitmap all the same (no trim comes between another run's bitmap and its apply).
TEST(BrimbleRoads, TrimAndApplyAreOrdered) {
  ServiceWith service({"--slow-pictures", "5"});
  ASSERT_TRUE(service.ok());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HelperEnv h("800x600", "chkCache=1\ntxtCacheSize=0");
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 12; ++i) runs.push_back(h.start(" autochange:" + QString::number(1060 + i)));
    for (auto& r : runs) ASSERT_TRUE(r->waitForFinished(120000));
    QStringList applied = h.desktopChanges();
    EXPECT_EQ(applied.size(), 12) << applied.join('\n').toStdString();
    EXPECT_TRUE(FilesIn(h.dataDir() + "wallpapers").isEmpty());
  }
}

// A run that sends the rating hit and downloads nothing (the wallpaper is cached) ends only after
// the hit went out.
TEST(BrimbleRoads, RatingHitOfACachedRunReachesTheService) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(h.run(" addtowall:1010"), 0);
  EXPECT_EQ(h.run(" addtowall:1010"), 0);  // from the cache
  EXPECT_EQ(WaitForCount(service, "GET /rating.php?id=1010 ", 2), 2) << service.log().toStdString();
  QDir().mkpath(h.dataDir() + "wallpapers");
  ASSERT_TRUE(QFile::copy(h.dataDir() + "wallpapers/1010.bmp", h.dataDir() + "wallpapers/1011.bmp"));
  EXPECT_EQ(h.run(" brimble:1011"), 0);  // added from the cache
  EXPECT_EQ(WaitForCount(service, "GET /rating.php?id=1011 ", 1), 1) << service.log().toStdString();
  EXPECT_EQ(h.storeIds(), QStringList{"1011"});
}

// An own photo whose wallpaper cannot be written says why, the very wide panorama (cut from
// the photo before resampling) as the ordinary photo; nothing is applied.
TEST(BrimbleRoads, PanoramaThatCannotBeWrittenSaysWhy) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case photos[] = {{"ordinary", 1600, 1200}, {"panorama", 4000, 200}};
  for (const auto fault : {HelperEnv::Fault::FileSizeLimit, HelperEnv::Fault::ReadOnlyData}) {
    for (const Case& c : photos) {
      const bool readOnly = fault == HelperEnv::Fault::ReadOnlyData;
      SCOPED_TRACE(std::string(c.name) + (readOnly ? " read-only" : " size limit"));
      HelperEnv h("1920x1080");
      const QString d = h.dataDir();
      const QString photo = h.env().root() + "/" + c.name + ".jpg";
      MakePicture(photo, c.w, c.h);
      StorePhoto(h, photo);
      QDir().mkpath(d + "lp");
      const HelperEnv::FaultRun run = h.runWithFault(fault, " setlocal:1");
      if (run.skipped) GTEST_SKIP() << "no read-only mount here";
      EXPECT_EQ(run.code, 0);
      ASSERT_EQ(run.boxes.size(), 1) << run.boxes.join('\n').toStdString();
      const QString cause = readOnly ? "Read-only file system" : "File too large";
      EXPECT_EQ(run.boxes[0], "critical\t" + kTitle + "\t" + brimble::WriteFailureText(d, cause) + "\tok");
      EXPECT_FALSE(QFile::exists(d + "wallpaper.bmp"));
      EXPECT_FALSE(QFile::exists(d + "cwp.path"));
      EXPECT_TRUE(h.desktopChanges().isEmpty());
    }
  }
}
