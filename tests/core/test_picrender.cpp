// The preview renderer: preview geometry, the three bitmaps of each photo, the crop fractions,
// the progress reports to the calling window and the stop request.
#include "core/frmPicRender.h"
#include "core/mdlLocalPics.h"

#include "TestEnv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using mdlLocalPics::LocalPic;
using testsupport::TempEnv;

namespace {

// The calling window: records every report in order.
class Caller : public IPicRenderCaller {
 public:
  void setIsRenderNow(bool value) override {
    isRenderNow = value;
    events << (value ? "now=true" : "now=false");
  }
  void SetLblStatus(const QString& caption) override {
    events << "status:" + caption;
    ++photos;
    if (form && photos == stopAtPhoto) form->StopRender = true;  // a stop while this photo renders
  }
  void setLblProcentCaption(const QString& text) override { events << "procent:" + text; }
  void setLblStatusCaption(const QString& text) override { events << "label:" + text; }

  bool isRenderNow = false;
  QStringList events;
  frmPicRender* form = nullptr;
  int photos = 0;
  int stopAtPhoto = 0;
};

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

// A photo of four quadrants: red top left, green top right, blue bottom left, white bottom right.
QString MakePhoto(const QString& path, int w, int h, const char* format = "BMP") {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite));
  EXPECT_TRUE(img.save(path, format));
  return path;
}

bool Near(QRgb a, uint32_t b, int tolerance = 24) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

LocalPic Pic(const QString& file, const QString& cacheId = {}) {
  LocalPic p;
  p.FileName = file;
  p.CacheId = cacheId;
  p.Rendered = !cacheId.isEmpty();
  return p;
}

void SetList(QList<LocalPic> pics) {
  mdlLocalPics::LocalPics = std::move(pics);
  mdlLocalPics::LocalPicCount = int32_t(mdlLocalPics::LocalPics.size());
}

// The same JPEG with the camera's orientation tag (EXIF 0x0112) in an APP1 segment after SOI.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation) {
  QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100") ;
  tiff.append(char(orientation)).append(QByteArray::fromHex("0000" "00000000"));
  QByteArray app1 = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
  QByteArray segment = QByteArray::fromHex("ffe1");
  segment.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF)).append(app1);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QString MakeTurnedPhoto(const QString& path, int w, int h, int orientation) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buffer, "JPEG", 95));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(WithOrientation(jpeg, orientation));
  return path;
}

// Peak signal-to-noise ratio of two pictures of the same size over the colour channels, in dB
// (infinite when equal; 0 when the sizes differ).
double Psnr(const QImage& a0, const QImage& b0) {
  if (a0.size() != b0.size() || a0.isNull()) return 0;
  const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) sum += double(d) * d;
    }
  const double mse = sum / (3.0 * a.width() * a.height());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

QStringList Previews(const QString& lp) { return QDir(lp).entryList({"*.bmp"}, QDir::Files, QDir::Name); }

class PicRender : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(env.dataDir());
    SetList({});
  }
  void TearDown() override { SetList({}); }
  QString lp() const { return env.dataDir() + "lp/"; }
  QSize sizeOf(const QString& id, int k) const {
    QImage img;
    if (!img.load(lp() + id + "_" + QString::number(k) + ".bmp", "BMP")) return {};
    return img.size();
  }
  TempEnv env{"1920x1080"};
};

}  // namespace

TEST(PicRenderGeometry, PreviewHeight) {
  struct Case {
    int w, h, t;
  } cases[] = {{1920, 1080, 105}, {1024, 768, 140}, {1280, 1024, 149}, {1440, 900, 116},
               {372, 209, 104} /* 104.5 */, {372, 211, 106} /* 105.5 */, {0, 1080, 0}};
  for (const Case& c : cases) EXPECT_EQ(frmPicRender::PreviewHeight(c.w, c.h), c.t) << c.w << "x" << c.h;
}

TEST(PicRenderGeometry, PreviewSizes) {
  struct Case {
    int pw, ph, sw, sh;
    QSize cover, fit;
  } cases[] = {
      {1920, 1080, 1920, 1080, {187, 105}, {186, 105}},  // the screen's own ratio counts as wider
      {4000, 3000, 1920, 1080, {186, 140}, {140, 105}},
      {3000, 1000, 1920, 1080, {315, 105}, {186, 62}},
      {1600, 1200, 1024, 768, {187, 140}, {186, 140}},
      {1000, 3000, 1024, 768, {186, 558}, {47, 140}},
      {1920, 1080, 1024, 768, {249, 140}, {186, 105}},
  };
  for (const Case& c : cases) {
    const int T = frmPicRender::PreviewHeight(c.sw, c.sh);
    const auto s = frmPicRender::ComputePreviewSizes(c.pw, c.ph, double(c.sw) / c.sh, T);
    EXPECT_EQ(s.size[0], c.cover) << c.pw << "x" << c.ph << " on " << c.sw << "x" << c.sh;
    EXPECT_EQ(s.size[1], c.fit) << c.pw << "x" << c.ph << " on " << c.sw << "x" << c.sh;
    EXPECT_EQ(s.size[2], QSize(186, T));
  }
}

TEST_F(PicRender, RendersThreePreviewsPerNewPhoto) {
  const QString wide = MakePhoto(env.root() + "/wide.bmp", 192, 108);       // the screen's ratio
  const QString normal = MakePhoto(env.root() + "/normal.jpg", 400, 300, "JPEG");
  const QString pano = MakePhoto(env.root() + "/pano.bmp", 600, 200);
  SetList({Pic("/earlier.jpg", "earlierid"), Pic(wide), Pic(normal), Pic(pano)});
  frmPicRender form;
  Caller caller;
  form.FromId = 2;
  form.render(&caller);

  ASSERT_EQ(mdlLocalPics::LocalPicCount, 4);
  const auto& pics = mdlLocalPics::LocalPics;
  EXPECT_EQ(pics[0].CacheId, "earlierid");  // photos before FromId stay as they are
  static const QRegularExpression idForm("^[a-z]{32}$");
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(idForm.match(pics[i].CacheId).hasMatch()) << pics[i].CacheId.toStdString();
    EXPECT_TRUE(pics[i].Rendered);
  }
  EXPECT_NE(pics[1].CacheId, pics[2].CacheId);

  struct Expect {
    int index;
    const char* dims;
    QSize cover, fit;
    double cropX, cropY;
  } expects[] = {
      {1, "192x108", {187, 105}, {186, 105}, 1.0 / 374, 0.0},
      {2, "400x300", {186, 140}, {140, 105}, 0.0, 0.125},
      {3, "600x200", {315, 105}, {186, 62}, (315.0 - 186) / 630, 0.0},
  };
  for (const Expect& e : expects) {
    const LocalPic& p = pics[e.index];
    EXPECT_EQ(p.Dimensions, e.dims);
    EXPECT_DOUBLE_EQ(p.CropX, e.cropX) << e.dims;
    EXPECT_DOUBLE_EQ(p.CropY, e.cropY) << e.dims;
    EXPECT_EQ(sizeOf(p.CacheId, 1), e.cover) << e.dims;
    EXPECT_EQ(sizeOf(p.CacheId, 2), e.fit) << e.dims;
    EXPECT_EQ(sizeOf(p.CacheId, 3), QSize(186, 105)) << e.dims;
  }
  EXPECT_EQ(Previews(lp()).size(), 9);

  // The calling window saw each photo, the progress of the photo before, then the end.
  EXPECT_EQ(caller.events,
            QStringList({"now=true", "status:" + wide, "procent:0 %", "status:" + normal, "procent:33 %",
                         "status:" + pano, "procent:67 %", "label:Done", "procent:100%", "now=false"}));
  EXPECT_TRUE(form.StopRender);
  EXPECT_TRUE(form.picOrigin.isNull());  // the window was unloaded
}

TEST_F(PicRender, PreviewsHoldTheWholePhotoUncroppedAndUnpadded) {
  const QString photo = MakePhoto(env.root() + "/p.bmp", 400, 300);
  SetList({Pic(photo)});
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  const QString id = mdlLocalPics::LocalPics[0].CacheId;
  // Every preview shows all four quadrants at its corners: nothing is cut off or filled in,
  // so the fit preview is the photo alone (the grid centres it on the desktop colour).
  for (int k = 1; k <= 3; ++k) {
    QImage img;
    ASSERT_TRUE(img.load(lp() + id + "_" + QString::number(k) + ".bmp", "BMP")) << k;
    const int w = img.width(), h = img.height();
    EXPECT_TRUE(Near(img.pixel(1, 1), kRed)) << k;
    EXPECT_TRUE(Near(img.pixel(w - 2, 1), kGreen)) << k;
    EXPECT_TRUE(Near(img.pixel(1, h - 2), kBlue)) << k;
    EXPECT_TRUE(Near(img.pixel(w - 2, h - 2), kWhite)) << k;
    // The quadrant borders lie at the middle of each preview.
    EXPECT_TRUE(Near(img.pixel(w / 2 - 3, h / 2 - 3), kRed)) << k;
    EXPECT_TRUE(Near(img.pixel(w / 2 + 2, h / 2 + 2), kWhite)) << k;
  }
}

TEST_F(PicRender, NothingToRenderStillReportsTheEnd) {
  SetList({Pic("/a.jpg", "aid")});
  frmPicRender form;
  Caller caller;
  form.FromId = 2;
  form.render(&caller);
  EXPECT_EQ(caller.events, QStringList({"now=true", "label:Done", "procent:100%", "now=false"}));
  EXPECT_TRUE(Previews(lp()).isEmpty());
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 1);
}

TEST_F(PicRender, StopDropsTheWholeRunAfterThePhotoInWork) {
  // Three earlier photos with their previews, then a run of five from position 4.
  QList<LocalPic> list;
  for (const char* id : {"earliera", "earlierb", "earlierc"}) {
    list << Pic("/old.jpg", id);
    QDir().mkpath(lp());
    for (int k = 1; k <= 3; ++k) {
      QImage img(4, 4, QImage::Format_RGB32);
      img.fill(Qt::black);
      img.save(lp() + id + "_" + QString::number(k) + ".bmp", "BMP");
    }
  }
  for (int i = 0; i < 5; ++i) list << Pic(MakePhoto(env.root() + QString("/n%1.bmp").arg(i), 64, 48));
  SetList(list);
  frmPicRender form;
  Caller caller;
  caller.form = &form;
  caller.stopAtPhoto = 3;
  form.FromId = 4;
  form.render(&caller);

  EXPECT_EQ(caller.photos, 3);  // the third photo is finished, no fourth begins
  EXPECT_EQ(mdlLocalPics::LocalPicCount, 3);
  ASSERT_EQ(mdlLocalPics::LocalPics.size(), 3);
  EXPECT_EQ(mdlLocalPics::LocalPics[2].CacheId, "earlierc");
  QStringList kept;
  for (const char* id : {"earliera", "earlierb", "earlierc"})
    for (int k = 1; k <= 3; ++k) kept << QString("%1_%2.bmp").arg(id).arg(k);
  EXPECT_EQ(Previews(lp()), kept);
  EXPECT_EQ(caller.events.mid(caller.events.size() - 3), QStringList({"label:Done", "procent:100%", "now=false"}));
  EXPECT_FALSE(caller.isRenderNow);
}

TEST_F(PicRender, UnreadablePhotoStaysUnrendered) {
  const QString bad = env.root() + "/bad.jpg";
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  const QString good = MakePhoto(env.root() + "/good.bmp", 80, 60);
  SetList({Pic(bad), Pic(env.root() + "/missing.bmp"), Pic(good)});
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  ASSERT_EQ(mdlLocalPics::LocalPicCount, 3);
  EXPECT_FALSE(mdlLocalPics::LocalPics[0].Rendered);
  EXPECT_FALSE(mdlLocalPics::LocalPics[1].Rendered);
  EXPECT_TRUE(mdlLocalPics::LocalPics[2].Rendered);
  EXPECT_EQ(Previews(lp()).size(), 3);
  EXPECT_FALSE(caller.isRenderNow);
}

TEST(PicRenderUnload, AnUnloadDuringARenderBecomesAStopRequest) {
  frmPicRender form;
  Caller caller;
  form.GCBForm = &caller;
  form.picOrigin = platform::Picture(QImage(4, 4, QImage::Format_RGB32));
  form.StopRender = false;
  EXPECT_FALSE(form.Unload());  // refused
  EXPECT_TRUE(form.StopRender);
  EXPECT_FALSE(form.picOrigin.isNull());
  EXPECT_TRUE(form.Unload());
  EXPECT_TRUE(form.picOrigin.isNull());
  EXPECT_EQ(caller.events, QStringList({"label:Done", "procent:100%", "now=false", "label:Done", "procent:100%",
                                        "now=false"}));
  // Without a calling window (the helper program) the reports are skipped.
  frmPicRender alone;
  EXPECT_FALSE(alone.Unload());
  EXPECT_TRUE(alone.Unload());
}

// A photo-like JPEG of 3000x2250 (decoded at a quarter of its size in the DCT for 744x560, four
// times its cover preview): the previews match those the renderer made before it worked on
// several threads (fixtures made then) to within 40 dB.
TEST_F(PicRender, ScaledDecodeGivesTheSamePreviewsAsBefore) {
  const QString fixtures = QStringLiteral(PAVLUNE_SOURCE_DIR) + "/tests/core/fixtures/";
  SetList({Pic(fixtures + "preview_photo.jpg")});
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  const LocalPic& p = mdlLocalPics::LocalPics[0];
  ASSERT_TRUE(p.Rendered);
  EXPECT_EQ(p.Dimensions, "3000x2250");
  for (int k = 1; k <= 3; ++k) {
    QImage made, before;
    ASSERT_TRUE(made.load(lp() + p.CacheId + "_" + QString::number(k) + ".bmp", "BMP")) << k;
    ASSERT_TRUE(before.load(fixtures + "preview_photo_" + QString::number(k) + ".png", "PNG")) << k;
    const double db = Psnr(made, before);
    EXPECT_GE(db, 40.0) << "preview " << k;
    RecordProperty(QStringLiteral("psnr_%1").arg(k).toStdString(), std::isinf(db) ? "identical" : std::to_string(db));
  }
}

// The camera's orientation tag turns the photo upright before its previews are drawn; the
// size recorded is the upright one. Quadrants of the stored picture: red, green / blue, white.
TEST_F(PicRender, PreviewsAreUprightByTheCameraOrientation) {
  struct Case {
    int orientation;
    int w, h;  // stored size
    const char* dims;
    QSize cover, fit;
    uint32_t topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {
      {1, 400, 300, "400x300", {186, 140}, {140, 105}, kRed, kGreen, kBlue, kWhite},
      {3, 400, 300, "400x300", {186, 140}, {140, 105}, kWhite, kBlue, kGreen, kRed},
      {6, 400, 300, "300x400", {186, 248}, {79, 105}, kBlue, kRed, kWhite, kGreen},
      {8, 400, 300, "300x400", {186, 248}, {79, 105}, kGreen, kWhite, kRed, kBlue},
      // Large enough to be decoded at a quarter of its size: the scale is chosen upright.
      {6, 4000, 3000, "3000x4000", {186, 248}, {79, 105}, kBlue, kRed, kWhite, kGreen},
  };
  QList<LocalPic> list;
  int n = 0;
  for (const Case& c : cases)
    list << Pic(MakeTurnedPhoto(env.root() + QStringLiteral("/turned%1.jpg").arg(n++), c.w, c.h, c.orientation));
  SetList(list);
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const LocalPic& p = mdlLocalPics::LocalPics[i];
    SCOPED_TRACE(std::string("orientation ") + std::to_string(c.orientation) + " " + c.dims);
    ASSERT_TRUE(p.Rendered);
    EXPECT_EQ(p.Dimensions, c.dims);
    EXPECT_EQ(sizeOf(p.CacheId, 1), c.cover);
    EXPECT_EQ(sizeOf(p.CacheId, 2), c.fit);
    for (int k = 1; k <= 3; ++k) {
      QImage img;
      ASSERT_TRUE(img.load(lp() + p.CacheId + "_" + QString::number(k) + ".bmp", "BMP"));
      const int w = img.width(), h = img.height();
      EXPECT_TRUE(Near(img.pixel(2, 2), c.topLeft)) << k;
      EXPECT_TRUE(Near(img.pixel(w - 3, 2), c.topRight)) << k;
      EXPECT_TRUE(Near(img.pixel(2, h - 3), c.bottomLeft)) << k;
      EXPECT_TRUE(Near(img.pixel(w - 3, h - 3), c.bottomRight)) << k;
    }
  }
}

// A named pipe or a dangling link in the list is never opened for good: the run goes on to the
// next photo. From 20 s on a watchdog keeps opening the pipe's other end, so that a run that
// does block ends and the test fails instead of hanging.
TEST_F(PicRender, PipesAndDanglingLinksNeverStallTheRun) {
  const QString pipe = env.root() + "/pipe.jpg";
  const QString dangling = env.root() + "/dangling.jpg";
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(env.root() + "/nothing-here.jpg", dangling));
  const QString good = MakePhoto(env.root() + "/good.bmp", 80, 60);
  SetList({Pic(pipe), Pic(dangling), Pic(good)});

  std::atomic<bool> finished{false}, hung{false};
  std::thread watchdog([&] {
    for (int i = 0; !finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (i < 200 || finished) continue;
      hung = true;  // let every blocked open of the pipe go, until the run ends
      const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  finished = true;
  watchdog.join();

  EXPECT_FALSE(hung) << "the run blocked on the pipe";
  ASSERT_EQ(mdlLocalPics::LocalPicCount, 3);
  EXPECT_FALSE(mdlLocalPics::LocalPics[0].Rendered);
  EXPECT_FALSE(mdlLocalPics::LocalPics[1].Rendered);
  EXPECT_TRUE(mdlLocalPics::LocalPics[2].Rendered);
  EXPECT_EQ(Previews(lp()).size(), 3);
  EXPECT_FALSE(caller.isRenderNow);
}

// Photos are worked on side by side, but each result lands on its own record and the calling
// window hears of the photos one by one in list order.
TEST_F(PicRender, ManyPhotosAreReportedInListOrder) {
  QList<LocalPic> list;
  QStringList expected{"now=true"};
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    const QString path = MakePhoto(env.root() + QStringLiteral("/m%1.bmp").arg(i), 40 + 8 * i, 30 + (i % 7) * 10);
    list << Pic(path);
    expected << "status:" + path << QStringLiteral("procent:%1 %").arg(int(std::nearbyint(double(i) / n * 100.0)));
  }
  expected << "label:Done" << "procent:100%" << "now=false";
  SetList(list);
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  EXPECT_EQ(caller.events.size(), expected.size());
  for (qsizetype i = 0; i < std::min(caller.events.size(), expected.size()); ++i)
    ASSERT_EQ(caller.events[i], expected[i]) << "report " << i;
  QSet<QString> ids;
  for (int i = 0; i < n; ++i) {
    const LocalPic& p = mdlLocalPics::LocalPics[i];
    const int w = 40 + 8 * i, h = 30 + (i % 7) * 10;
    EXPECT_TRUE(p.Rendered) << i;
    EXPECT_EQ(p.Dimensions, QStringLiteral("%1x%2").arg(w).arg(h)) << i;
    EXPECT_EQ(sizeOf(p.CacheId, 1), frmPicRender::ComputePreviewSizes(w, h, 16.0 / 9.0, 105).size[0]) << i;
    ids.insert(p.CacheId);
  }
  EXPECT_EQ(ids.size(), n);
  EXPECT_EQ(Previews(lp()).size(), 3 * n);
}

// While photos are decoded and drawn, the interface thread keeps handling events (here a
// zero-interval timer), not only at the three points per photo where it lets messages run:
// those alone would give the timer at most three turns a photo.
TEST_F(PicRender, TheInterfaceRunsWhilePhotosAreDrawn) {
  const QString fixtures = QStringLiteral(PAVLUNE_SOURCE_DIR) + "/tests/core/fixtures/";
  const int n = 24;
  QList<LocalPic> list;
  for (int i = 0; i < n; ++i) list << Pic(fixtures + "preview_photo.jpg");
  SetList(list);
  int ticks = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  frmPicRender form;
  Caller caller;
  form.FromId = 1;
  form.render(&caller);
  timer.stop();
  for (int i = 0; i < n; ++i) ASSERT_TRUE(mdlLocalPics::LocalPics[i].Rendered) << i;
  EXPECT_GT(ticks, 3 * n + 50) << "events ran only between the steps of each photo";
}
