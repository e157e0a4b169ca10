// The real helper program's "setlocal:" and "uninstall" roads in a temporary user.
#include "Harness.h"
#include "core/mdlLocalPics.h"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <sys/stat.h>

using namespace brimbletest;
using mdlLocalPics::LocalPic;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

// A photo with a red band on top, a blue band at the bottom (each 1/8 of its height) and
// between them green on the left half, white on the right.
QImage BandedPhoto(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, y < h / 8 ? kRed : y >= h - h / 8 ? kBlue : x < w / 2 ? kGreen : kWhite);
  return img;
}

bool Near(QRgb a, uint32_t b) {
  return std::abs(qRed(a) - qRed(b)) <= 16 && std::abs(qGreen(a) - qGreen(b)) <= 16 &&
         std::abs(qBlue(a) - qBlue(b)) <= 16;
}

void WriteList(const QString& dataDir, const QList<LocalPic>& pics) {
  ASSERT_TRUE(platform::WriteFileAtomic(dataDir + "localpic.bin", mdlLocalPics::EncodeLocalPics(pics)));
}

LocalPic Pic(const QString& file, int position, double cropX = 0, double cropY = 0) {
  LocalPic p;
  p.FileName = file;
  p.Position = position;
  p.CropX = cropX;
  p.CropY = cropY;
  p.Rendered = true;
  p.CacheId = "abcdefghijklmnopqrstuvwxyzabcdef";
  return p;
}

struct KnownPixel {
  int x, y;
  uint32_t colour;
};

}  // namespace

TEST(BrimbleLocal, EachFramingRendersThePhotoForTheScreen) {
  HelperEnv h("320x180");
  const QString photo = h.env().root() + "/photo.bmp";      // 4:3, narrower than the screen
  const QString pano = h.env().root() + "/pano.bmp";        // 3:1, wider than the screen
  const QString jpeg = h.env().root() + "/photo.jpg";
  ASSERT_TRUE(BandedPhoto(160, 120).save(photo, "BMP"));
  ASSERT_TRUE(BandedPhoto(300, 100).save(pano, "BMP"));
  ASSERT_TRUE(BandedPhoto(160, 120).save(jpeg, "JPEG", 95));
  const QImage photoImg(photo), panoImg(pano), jpegImg(jpeg);

  struct Case {
    const char* name;
    LocalPic pic;
    const char* settings;
    const QImage* source;
    int tw, th, cx, cy, W, H;  // resampled size, crop origin, result size
    std::vector<KnownPixel> pixels;
  } cases[] = {
      {"cover, centred pan", Pic(photo, 1, 0, 0.125), "", &photoImg, 320, 240, 0, 30, 320, 180,
       {{80, 3, kGreen}, {240, 176, kWhite}}},
      {"cover, negative pan", Pic(photo, 1, 0, -0.125), "", &photoImg, 320, 240, 0, 30, 320, 180,
       {{80, 3, kGreen}}},
      {"cover, no pan", Pic(photo, 1), "", &photoImg, 320, 240, 0, 0, 320, 180, {{80, 3, kRed}, {80, 176, kGreen}}},
      {"cover, wide photo", Pic(pano, 1, -0.2, 0), "", &panoImg, 540, 180, 108, 0, 320, 180,
       {{3, 3, kRed}, {3, 90, kGreen}, {316, 90, kWhite}}},
      {"cover, pan beyond the picture", Pic(pano, 1, 5.0, 0), "", &panoImg, 540, 180, 220, 0, 320, 180,
       {{316, 90, kWhite}}},
      {"fit", Pic(photo, 2), "", &photoImg, 240, 180, 0, 0, 240, 180,
       {{3, 3, kRed}, {3, 176, kBlue}, {3, 90, kGreen}, {236, 90, kWhite}}},
      {"fit, jpeg", Pic(jpeg, 2), "", &jpegImg, 240, 180, 0, 0, 240, 180, {{3, 90, kGreen}}},
      {"fit, wide photo", Pic(pano, 2), "", &panoImg, 320, 107, 0, 0, 320, 107, {{3, 3, kRed}}},
      {"stretch", Pic(photo, 3), "", &photoImg, 320, 180, 0, 0, 320, 180,
       {{3, 3, kRed}, {3, 178, kBlue}, {316, 90, kWhite}}},
      {"global framing missing: cover", Pic(photo, 0, 0, 0.125), "", &photoImg, 320, 240, 0, 30, 320, 180, {}},
      {"global framing 1: fit", Pic(photo, 0), "PositionGlobal=1", &photoImg, 240, 180, 0, 0, 240, 180, {}},
      {"global framing 1.5: fit", Pic(photo, 0), "PositionGlobal=1.5", &photoImg, 240, 180, 0, 0, 240, 180, {}},
      {"global framing 2: stretch", Pic(photo, 0), "PositionGlobal=2", &photoImg, 320, 180, 0, 0, 320, 180, {}},
  };

  int changes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.writeSettings(c.settings);
    // Photos whose file is gone drop out before the number is taken.
    WriteList(h.dataDir(), {Pic(h.env().root() + "/gone.bmp", 3), c.pic, Pic(h.env().root() + "/gone2.bmp", 3)});
    QFile::remove(h.dataDir() + "wallpaper.bmp");
    ASSERT_EQ(h.run(" setlocal:1"), 0);

    QImage result;
    ASSERT_TRUE(result.load(h.dataDir() + "wallpaper.bmp", "BMP"));
    EXPECT_EQ(result.size(), QSize(c.W, c.H));
    EXPECT_LE(MaxChannelDifference(result, ExpectedFit(*c.source, c.tw, c.th, c.cx, c.cy, c.W, c.H)), 1);
    for (const KnownPixel& p : c.pixels)
      EXPECT_TRUE(Near(result.pixel(p.x, p.y), p.colour)) << p.x << "," << p.y << " " << std::hex << result.pixel(p.x, p.y);

    const QStringList desktop = h.desktopChanges();
    ASSERT_EQ(desktop.size(), ++changes);
    EXPECT_TRUE(desktop.last().endsWith("\tcenter")) << desktop.last().toStdString();
    EXPECT_EQ(h.cwpPath(), h.dataDir() + "wallpaper.bmp");
  }
  // The log holds only the command lines.
  for (const QString& line : h.logLines()) EXPECT_TRUE(line.contains("brimble.Main \"cmd=setlocal:")) << line.toStdString();
  EXPECT_TRUE(h.boxes().isEmpty());
}

TEST(BrimbleLocal, NumbersOutsideTheListChangeNothing) {
  HelperEnv h("320x180");
  const QString photo = h.env().root() + "/photo.bmp";
  ASSERT_TRUE(BandedPhoto(160, 120).save(photo, "BMP"));
  const QString broken = h.env().root() + "/broken.jpg";
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no picture");
  }
  WriteList(h.dataDir(), {Pic(h.env().root() + "/gone.bmp", 1), Pic(photo, 1), Pic(broken, 1), Pic(photo, 4)});
  // The second photo of what remains cannot be loaded, the third has no framing, the fourth
  // does not exist after the missing photo dropped out; 0 and negative numbers name none.
  for (const char* command : {" setlocal:2", " setlocal:3", " setlocal:4", " setlocal:0", " setlocal:-1",
                              " setlocal:", " setlocal:x"}) {
    EXPECT_EQ(h.run(command), 0) << command;
    EXPECT_FALSE(QFileInfo::exists(h.dataDir() + "wallpaper.bmp")) << command;
  }
  EXPECT_TRUE(h.desktopChanges().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(h.dataDir() + "cwp.path"));

  // "setlocal:" runs without the run lock, and 1.5 rounds to photo 2 (the even neighbour)...
  platform::NamedEvent runLock("pavlune favorite add");
  ASSERT_TRUE(runLock.wait());
  EXPECT_EQ(h.run(" SETLOCAL:1.5"), 0);
  EXPECT_FALSE(QFileInfo::exists(h.dataDir() + "wallpaper.bmp"));
  // ...while 0.5 rounds to 0 and 1.4 to photo 1.
  EXPECT_EQ(h.run(" setlocal:1.4"), 0);
  runLock.set();
  EXPECT_TRUE(QFileInfo::exists(h.dataDir() + "wallpaper.bmp"));
  EXPECT_EQ(h.desktopChanges().size(), 1);
}

// The helper numbers the list as the agent does: only existing regular files count, so a
// pipe, a folder or a dangling link in localpic.bin neither shifts the numbers nor blocks
// the run.
TEST(BrimbleLocal, OddFilesInTheListAreDroppedAsTheAgentDrops) {
  HelperEnv h("320x180");
  const QString root = h.env().root();
  QImage red(160, 120, QImage::Format_RGB32), green(160, 120, QImage::Format_RGB32);
  red.fill(kRed);
  green.fill(kGreen);
  ASSERT_TRUE(red.save(root + "/a.bmp", "BMP"));
  ASSERT_TRUE(green.save(root + "/b.bmp", "BMP"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.bmp").constData(), 0600), 0);
  QDir().mkpath(root + "/folder.bmp");
  ASSERT_TRUE(QFile::link(root + "/gone.bmp", root + "/dangling.bmp"));
  const QList<LocalPic> stored{Pic(root + "/a.bmp", 3), Pic(root + "/pipe.bmp", 3), Pic(root + "/folder.bmp", 3),
                               Pic(root + "/dangling.bmp", 3), Pic(root + "/b.bmp", 3)};
  WriteList(h.dataDir(), stored);

  // The agent's load of the same file.
  {
    mdlLocalPics::LocalPics.clear();
    mdlLocalPics::LoadLocalPics();
    ASSERT_EQ(mdlLocalPics::LocalPicCount, 2);
    EXPECT_EQ(mdlLocalPics::LocalPics[1].FileName, root + "/b.bmp");
    mdlLocalPics::LocalPics.clear();
    mdlLocalPics::LocalPicCount = 0;
  }
  // Photo 2 is b for the helper too; a run that blocked would be killed after 20 s.
  ASSERT_EQ(h.run(" setlocal:2", "yes", 20000), 0);
  QImage result;
  ASSERT_TRUE(result.load(h.dataDir() + "wallpaper.bmp", "BMP"));
  EXPECT_TRUE(Near(result.pixel(160, 90), kGreen)) << std::hex << result.pixel(160, 90);
  EXPECT_EQ(h.run(" setlocal:3", "yes", 20000), 0);  // no third photo
  EXPECT_EQ(h.desktopChanges().size(), 1);
}

// A phone's portrait photo is stored sideways with an orientation tag; the wallpaper is
// drawn upright, as the previews are.
TEST(BrimbleLocal, TheCameraOrientationIsApplied) {
  HelperEnv h("320x180");
  const QString root = h.env().root();
  // Stored 400x300: red, green / blue, white. Tag 6 turns it a quarter to the right, upright
  // 300x400: blue, red / white, green.
  QImage img(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) img.setPixel(x, y, y < 150 ? (x < 200 ? kRed : kGreen) : (x < 200 ? kBlue : kWhite));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "JPEG", 95));
  }
  QByteArray tiff = QByteArray::fromHex("4d4d002a00000008000101120003000000010006000000000000");
  const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray segment = QByteArray::fromHex("ffe1");
  segment.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF)).append(app1);
  {
    QFile f(root + "/portrait.jpg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg.left(2) + segment + jpeg.mid(2));
  }
  struct Case {
    int framing;
    QSize size;
  } cases[] = {{3, {320, 180}}, {2, {135, 180}}, {1, {320, 180}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    WriteList(h.dataDir(), {Pic(root + "/portrait.jpg", c.framing, 0, 0)});
    ASSERT_EQ(h.run(" setlocal:1"), 0);
    QImage result;
    ASSERT_TRUE(result.load(h.dataDir() + "wallpaper.bmp", "BMP"));
    EXPECT_EQ(result.size(), c.size);
    const int w = result.width(), hh = result.height();
    EXPECT_TRUE(Near(result.pixel(3, 3), kBlue)) << std::hex << result.pixel(3, 3);
    EXPECT_TRUE(Near(result.pixel(w - 4, 3), kRed)) << std::hex << result.pixel(w - 4, 3);
    if (c.framing != 1) {  // the cover shows the top of the photo only
      EXPECT_TRUE(Near(result.pixel(3, hh - 4), kWhite)) << std::hex << result.pixel(3, hh - 4);
      EXPECT_TRUE(Near(result.pixel(w - 4, hh - 4), kGreen)) << std::hex << result.pixel(w - 4, hh - 4);
    }
  }
}

// A panorama far wider than the screen (here 15:1 on a 16:9 screen; its whole cover would take
// more than eight screens) is covered too: the visible part is cut out first and resampled to
// the screen, at the pan chosen.
TEST(BrimbleLocal, CoverOfAWidePanorama) {
  HelperEnv h("320x180");
  const QString pano = h.env().root() + "/pano.bmp";
  // Fifteen bands of 100 columns, each its own colour, with a gentle vertical shade.
  auto band = [](int b) { return qRgb((b * 53) % 256, (b * 97 + 40) % 256, (b * 31 + 90) % 256); };
  QImage img(1500, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 1500; ++x) img.setPixel(x, y, QColor(band(x / 100)).darker(100 + y / 4).rgb());
  ASSERT_TRUE(img.save(pano, "BMP"));
  // Cover: 2700 x 180. Centred pan (2700 - 320) / 5400; a pan to the far left; one of 0.9 that
  // reaches past the end and stops at it.
  struct Case {
    double cropX;
    int cx;  // first column of the cover shown
  } cases[] = {{(2700.0 - 320) / 5400, 1190}, {0, 0}, {-0.9, 2380}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cropX);
    WriteList(h.dataDir(), {Pic(pano, 1, c.cropX, 0)});
    QFile::remove(h.dataDir() + "wallpaper.bmp");
    ASSERT_EQ(h.run(" setlocal:1"), 0);
    QImage result;
    ASSERT_TRUE(result.load(h.dataDir() + "wallpaper.bmp", "BMP"));
    ASSERT_EQ(result.size(), QSize(320, 180));
    // The bands seen are those of the pan, away from their edges.
    for (int x : {4, 100, 200, 315}) {
      const int sourceX = (c.cx + x) * 1500 / 2700;
      if (sourceX % 100 < 3 || sourceX % 100 > 96) continue;
      const QRgb expect = QColor(band(sourceX / 100)).darker(100 + 50 / 4).rgb();
      EXPECT_TRUE(Near(result.pixel(x, 90), expect)) << x << " " << std::hex << result.pixel(x, 90) << " " << expect;
    }
    // Within 40 dB of the whole cover resampled and cut (what a photo of ordinary shape gets).
    const QImage whole = ExpectedFit(img, 2700, 180, c.cx, 0, 320, 180);
    double sum = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        const QRgb p = result.pixel(x, y), q = whole.pixel(x, y);
        for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) sum += double(d) * d;
      }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(1e-9, sum / (3.0 * 320 * 180)));
    EXPECT_GE(psnr, 40.0);
    RecordProperty("psnr_" + std::to_string(c.cx), std::to_string(psnr));
  }
  EXPECT_EQ(h.desktopChanges().size(), 3);
}

namespace {

const QString kUninstallTitle = QStringLiteral("Pavlune Agent uninstall");
const QString kUninstallAsk = QStringLiteral("Remove your wallpapers and settings?");
const QString kUninstallMore = QStringLiteral("Every user's data is removed.");

void AddUninstallTexts(const HelperEnv& h) {
  QFile lang(h.installDir() + "/lang/en.ini");
  ASSERT_TRUE(lang.open(QIODevice::WriteOnly | QIODevice::Append));
  lang.write(("\r\n[Uninstall]\r\n0001=" + kUninstallTitle + "\r\n0002=" + kUninstallAsk + "\r\n0003=" +
              kUninstallMore + "\r\n")
                 .toUtf8());
}

void MakeFile(const QString& path, const QByteArray& content = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

void WriteDataDirs(const QString& commonDir, int32_t count, const QStringList& entries) {
  QDir().mkpath(commonDir);
  platform::BinWriter w;
  w.writeInt32(count);
  for (const QString& e : entries) w.writeText(e);
  ASSERT_TRUE(platform::WriteFileAtomic(commonDir + "datadirs.bin", w.data()));
}

bool Exists(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

}  // namespace

TEST(BrimbleUninstall, YesDeletesEveryListedDataFolderAndNothingElse) {
  HelperEnv h;
  AddUninstallTexts(h);
  const QString root = h.env().root();
  const QString mine = h.dataDir();
  const QString other = root + "/other/data/Pavlune Agent/";
  const QString notData = root + "/keepme/";
  const QString outside = root + "/outside/";
  const QString home = root + "/home/Pavlune Agent/";

  MakeFile(mine + "favorites/preview/186x105/1.bmp");
  MakeFile(mine + "lp/abc_1.bmp");
  MakeFile(other + "favorites/preview/186x105/2.bmp");
  MakeFile(other + "settings.ini");
  MakeFile(notData + "keep.txt");
  MakeFile(outside + "keep.txt");
  MakeFile(outside + "deep/keep.txt");
  MakeFile(home + "keep.txt");
  MakeFile(root + "/victim/keep.txt");
  // Links inside a data folder are removed as links; what they point to stays.
  ASSERT_TRUE(QFile::link(outside, mine + "linked-folder"));
  ASSERT_TRUE(QFile::link(outside + "keep.txt", other + "favorites/linked-file.bmp"));
  // A listed "data folder" that is itself a link is not followed.
  QDir().mkpath(root + "/linkuser");
  ASSERT_TRUE(QFile::link(root + "/victim", root + "/linkuser/Pavlune Agent"));

  const QString common = h.env().commonDir();
  WriteDataDirs(common, 1000,  // more than the file holds
                {mine, other, notData, notData + "Pavlune Agent/..", root + "/gone/Pavlune Agent/",
                 root + "/linkuser/Pavlune Agent/", home, "Pavlune Agent/", "/"});
  testsupport::ScopedEnv homeEnv("HOME", home);

  platform::NamedEvent runLock("pavlune favorite add");
  ASSERT_EQ(h.run("uninstall", "yes"), 0);

  const QStringList boxes = h.boxes();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0], "yesno\t" + kUninstallTitle + "\t" + kUninstallAsk + "\\r\\n\\r\\n" + kUninstallMore + "\tyes");

  EXPECT_FALSE(Exists(mine));
  // Run by root, a folder goes only when its owner's agent keeps its data there
  // (test_brimble_uninstall_users.cpp); this one lies where no user's agent does.
  EXPECT_EQ(Exists(other), ::geteuid() == 0);
  EXPECT_TRUE(QFileInfo(root + "/other/data").isDir());  // only the data folder itself goes
  EXPECT_FALSE(Exists(common));
  EXPECT_TRUE(QFileInfo(root + "/common").isDir());
  EXPECT_TRUE(QFileInfo(notData + "keep.txt").isFile());
  EXPECT_TRUE(QFileInfo(outside + "keep.txt").isFile());
  EXPECT_TRUE(QFileInfo(outside + "deep/keep.txt").isFile());
  EXPECT_TRUE(QFileInfo(home + "keep.txt").isFile());
  EXPECT_TRUE(QFileInfo(root + "/victim/keep.txt").isFile());
  EXPECT_TRUE(QFileInfo(root + "/linkuser/Pavlune Agent").isSymLink());
  EXPECT_TRUE(QFileInfo(h.env().dataHome() + "/pvinstall.bin").isFile());  // the marker stays
  EXPECT_EQ(QFileInfo(h.env().dataHome() + "/pvinstall.bin").size(), 1);
  // The run lock is free again.
  ASSERT_TRUE(runLock.tryWait());
  runLock.set();
}

TEST(BrimbleUninstall, NoKeepsEverythingAndTheQuestionComesOnceInFiveMinutes) {
  HelperEnv h;
  AddUninstallTexts(h);
  const QString mine = h.dataDir();
  MakeFile(mine + "favorites/1.bmp");
  const QString common = h.env().commonDir();
  WriteDataDirs(common, 1, {mine});
  const QString marker = h.env().dataHome() + "/pvinstall.bin";

  ASSERT_EQ(h.run("uninstall", "no"), 0);
  EXPECT_EQ(h.boxes().size(), 1);
  EXPECT_TRUE(QFileInfo(mine + "favorites/1.bmp").isFile());
  EXPECT_TRUE(QFileInfo(common + "datadirs.bin").isFile());
  ASSERT_TRUE(QFileInfo(marker).isFile());

  // A run within 5 minutes ends without asking and gives back the run lock.
  ASSERT_EQ(h.run("uninstall", "yes"), 0);
  EXPECT_EQ(h.boxes().size(), 1);
  EXPECT_TRUE(QFileInfo(mine + "favorites/1.bmp").isFile());
  platform::NamedEvent runLock("pavlune favorite add");
  ASSERT_TRUE(runLock.tryWait());
  runLock.set();

  // Six minutes later it asks again and renews the marker.
  {
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-6 * 60), QFileDevice::FileModificationTime));
  }
  ASSERT_EQ(h.run("uninstall", "no"), 0);
  EXPECT_EQ(h.boxes().size(), 2);
  EXPECT_GT(QFileInfo(marker).lastModified(), QDateTime::currentDateTime().addSecs(-60));
  EXPECT_TRUE(QFileInfo(mine + "favorites/1.bmp").isFile());
  EXPECT_TRUE(QFileInfo(common + "datadirs.bin").isFile());
}
