// The photos window's memory while it makes previews: photos are decoded by several worker
// threads side by side, and together they stay within one decode budget. The agent's own peak
// (VmHWM, reset before the photos are added) is measured around the whole render.
#include "frmLocal.h"
#include "mdlPreviewCleanup.h"

#include "TestEnv.h"
#include "core/Module1Globals.h"
#include "core/mdlLocalPics.h"
#include "platform/Picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

using mdlLocalPics::LocalPicCount;
using mdlLocalPics::LocalPics;

namespace {

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's quarantine and shadow memory come on top of the agent's own.
constexpr int64_t kSlackKb = 512 * 1024;
#else
constexpr int64_t kSlackKb = 64 * 1024;
#endif

// A field of /proc/self/status in kB (VmRSS, VmHWM); -1 when it cannot be read.
int64_t StatusKb(const char* field) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QString text = QString::fromLatin1(f.readAll());
  const auto m = QRegularExpression(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field))).match(text);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Starts the peak over from the present resident size.
bool ResetPeak() {
  QFile f("/proc/self/clear_refs");
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

void Put16(QByteArray& b, int v) {
  b.append(char(v >> 8));
  b.append(char(v & 0xFF));
}
void Put32(QByteArray& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.append(char(v >> s));
}

// Deflate output: bits least significant first, Huffman codes most significant bit first.
struct Bits {
  QByteArray out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t bit) {
    acc |= bit << n;
    if (++n == 8) {
      out.append(char(acc));
      acc = n = 0;
    }
  }
  void value(uint32_t v, int count) {
    for (int i = 0; i < count; ++i) put((v >> i) & 1);
  }
  void code(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) put((v >> i) & 1);
  }
};

uint32_t Crc(const QByteArray& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) {
    c ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void Chunk(QByteArray& png, const char* type, const QByteArray& data) {
  Put32(png, uint32_t(data.size()));
  const QByteArray body = QByteArray(type, 4) + data;
  png.append(body);
  Put32(png, Crc(body));
}

// A valid black 8-bit RGB PNG of w x h (Qt decodes it straight into 32-bit pixels: 4 bytes a
// pixel, no conversion), a couple of MB whatever its size: one fixed-code deflate block of a
// literal 0 and copies of 258 bytes at distance 1.
QByteArray BlackPng(int w, int h) {
  const int64_t raw = int64_t(h) * (1 + int64_t(w) * 3);
  Bits z;
  z.out.append("\x78\x01", 2);
  z.value(1, 1);  // the last block
  z.value(1, 2);  // fixed codes
  z.code(0x30, 8);  // literal 0
  int64_t left = raw - 1;
  for (; left >= 258; left -= 258) {
    z.code(0xC5, 8);  // length 258
    z.code(0, 5);     // distance 1
  }
  for (; left > 0; --left) z.code(0x30, 8);
  z.code(0, 7);  // end of block
  if (z.n) z.out.append(char(z.acc));
  uint32_t a = 1, b = 0;  // Adler-32 of raw zeros
  b = uint32_t(raw % 65521);
  Put32(z.out, (b << 16) | a);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr;
  Put32(ihdr, uint32_t(w));
  Put32(ihdr, uint32_t(h));
  ihdr.append(char(8));  // bits a sample
  ihdr.append(char(2));  // RGB
  ihdr.append(QByteArray(3, '\0'));
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z.out);
  Chunk(png, "IEND", {});
  return png;
}

void Marker(QByteArray& b, int code, const QByteArray& body) {
  b.append(char(0xFF));
  b.append(char(code));
  Put16(b, int(body.size()) + 2);
  b.append(body);
}

// A valid baseline YCbCr JPEG of w x h, one flat colour: every block a DC difference of 0 and
// an end of block, one bit each.
QByteArray FlatJpeg(int w, int h) {
  QByteArray b("\xFF\xD8", 2);
  Marker(b, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
  QByteArray sof(1, char(8));
  Put16(sof, h);
  Put16(sof, w);
  sof.append(char(3));
  for (int c = 1; c <= 3; ++c) {
    sof.append(char(c));
    sof.append(char(0x11));  // sampled 1 x 1
    sof.append(char(0));
  }
  Marker(b, 0xC0, sof);
  for (char table : {char(0x00), char(0x10)}) {
    QByteArray dht(1, table);
    QByteArray counts(16, '\0');
    counts[0] = 1;  // one code of one bit: DC category 0, AC end of block
    Marker(b, 0xC4, dht + counts + QByteArray(1, '\0'));
  }
  QByteArray sos(1, char(3));
  for (int c = 1; c <= 3; ++c) {
    sos.append(char(c));
    sos.append(char(0));
  }
  sos.append(char(0));   // Ss
  sos.append(char(63));  // Se
  sos.append(char(0));   // Ah, Al
  Marker(b, 0xDA, sos);
  const int64_t bits = int64_t((w + 7) / 8) * ((h + 7) / 8) * 3 * 2;
  b.append(QByteArray(qsizetype(bits / 8), '\0'));
  if (bits % 8) b.append(char(0xFF >> (bits % 8)));
  b.append("\xFF\xD9", 2);
  return b;
}

}  // namespace

class PhotosDecodeBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<testsupport::TempEnv>("1920x1080");
    env->seedSettings();
    Module1::SettingsIni.setFileName(env->dataDir() + "settings.ini");
    Module1::LangIni.setFileName(env->installDir() + "/lang/en.ini");
    LocalPics.clear();
    LocalPicCount = 0;
    photos = env->root() + "/photos";
    QDir().mkpath(photos);
    frmLocal::PickFolder = [this](QWidget*, const QString&) { return photos; };
    frmLocal::PopupMenu = [](QMenu*) {};
    w = std::make_unique<frmLocal>();
    w->Load();
    w->Timer1_Timer();
  }
  void TearDown() override {
    if (w) w->Unload();
    w.reset();
    EXPECT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmLocal::PickFolder = nullptr;
    frmLocal::PopupMenu = nullptr;
    LocalPics.clear();
    LocalPicCount = 0;
  }
  void Write(const QString& name, const QByteArray& bytes) {
    QFile f(photos + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // Adds the folder (its render runs to the end) and returns how far the agent's peak rose
  // above its size just before, in kB.
  int64_t AddFolderMeasured() {
    if (!ResetPeak()) return -1;
    const int64_t before = StatusKb("VmRSS");
    w->mnuOpenDir_Click();
    const int64_t peak = StatusKb("VmHWM");
    if (before < 0 || peak < 0) return -1;
    return peak - before;
  }
  void ExpectAllRendered(int n, const QString& dimensions) {
    ASSERT_EQ(LocalPicCount, n);
    EXPECT_FALSE(w->IsRenderNow);
    for (const auto& p : LocalPics) {
      EXPECT_TRUE(p.Rendered) << p.FileName.toStdString();
      EXPECT_EQ(p.Dimensions, dimensions) << p.FileName.toStdString();
    }
    EXPECT_EQ(platform::DecodeShare::InUse(), 0);
  }

  std::unique_ptr<testsupport::TempEnv> env;
  std::unique_ptr<frmLocal> w;
  QString photos;
};

// Eight pictures of 100 million pixels that are no JPEG (PNG data, named as the folder scan
// takes them), each costing the whole decode budget: the workers decode them one at a time, so
// the agent's peak rises by about one budget, not by eight.
TEST_F(PhotosDecodeBudget, PicturesDecodedSideBySideShareOneBudget) {
  constexpr int kPhotos = 8;
  const QByteArray png = BlackPng(10000, 10000);
  for (int i = 1; i <= kPhotos; ++i) Write(QStringLiteral("p%1.bmp").arg(i), png);
  const int64_t grownKb = AddFolderMeasured();
  ASSERT_GE(grownKb, 0) << "VmHWM cannot be read or reset";
  RecordProperty("peak_growth_kb", std::to_string(grownKb));
  std::printf("peak growth over %d threads: %lld kB\n", std::clamp(QThread::idealThreadCount(), 1, 8),
              static_cast<long long>(grownKb));
  ExpectAllRendered(kPhotos, "10000x10000");
  EXPECT_LT(grownKb, platform::kMaxDecodeBytes / 1024 + kSlackKb);
}

// An ordinary photo of 100 million pixels is decoded at the scale its previews need: the agent
// grows by far less than the photo's full size while it is rendered.
TEST_F(PhotosDecodeBudget, OrdinaryLargePhotoGrowsTheAgentLittle) {
  Write("camera.jpg", FlatJpeg(12000, 8333));
  const int64_t grownKb = AddFolderMeasured();
  ASSERT_GE(grownKb, 0) << "VmHWM cannot be read or reset";
  RecordProperty("peak_growth_kb", std::to_string(grownKb));
  std::printf("peak growth: %lld kB\n", static_cast<long long>(grownKb));
  ExpectAllRendered(1, "12000x8333");
  EXPECT_LT(grownKb, 100 * 1024);
}
