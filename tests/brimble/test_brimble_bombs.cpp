// Pictures built to be expensive, on every road of the real helper against the local service:
// a progressive CMYK and a progressive 4:4:4 JPEG of 10000 x 10000 (the decoder would keep every
// coefficient), a JPEG whose data ends long before the rows its header claims, and PNG, GIF and
// TIFF files claiming 10000 x 10000. Each run's peak memory (wait4's ru_maxrss of the child)
// stays under 512 MB and each road ends with its "invalid picture" outcome: nothing written,
// nothing applied.
#include "Harness.h"
#include "Measured.h"
#include "core/frmPicRender.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

using namespace brimbletest;

namespace {

constexpr long kCeilingKb = 512 * 1024 + testsupport::kSanitizerMemoryKb;

constexpr int kSide = 10000;

void Put16(QByteArray& b, int v) {
  b.append(char(v >> 8));
  b.append(char(v & 0xFF));
}

void Marker(QByteArray& b, int code, const QByteArray& body) {
  b.append(char(0xFF));
  b.append(char(code));
  Put16(b, int(body.size()) + 2);
  b.append(body);
}

// A complete JPEG of side x side with `components` components (4: CMYK, 3: YCbCr, 1: grey), each
// sampled 1x1, every block 0: progressive, one interleaved DC scan (one bit a block; the decoder
// allocates the coefficients of every component before the first scan), or baseline (a DC bit
// and an end-of-block bit a block).
QByteArray FlatJpeg(int components, int side, bool progressive) {
  QByteArray b("\xFF\xD8", 2);
  QByteArray dqt(1, '\0');
  dqt.append(QByteArray(64, '\1'));
  Marker(b, 0xDB, dqt);
  QByteArray sof;
  sof.append(char(8));
  Put16(sof, side);
  Put16(sof, side);
  sof.append(char(components));
  for (int c = 1; c <= components; ++c) {
    sof.append(char(c));
    sof.append(char(0x11));
    sof.append(char(0));
  }
  Marker(b, progressive ? 0xC2 : 0xC0, sof);
  // Table 0 of each class: one code of one bit, for DC category 0 and for the AC end of block.
  for (char table : {char(0x00), char(0x10)}) {
    QByteArray dht(1, table);
    QByteArray counts(16, '\0');
    counts[0] = 1;
    dht.append(counts);
    dht.append(char(0));
    Marker(b, 0xC4, dht);
  }
  QByteArray sos;
  sos.append(char(components));
  for (int c = 1; c <= components; ++c) {
    sos.append(char(c));
    sos.append(char(0));
  }
  sos.append(char(0));                       // Ss
  sos.append(char(progressive ? 0 : 63));    // Se
  sos.append(char(0));                       // Ah, Al
  Marker(b, 0xDA, sos);
  const int64_t mcus = int64_t((side + 7) / 8) * ((side + 7) / 8);
  const int64_t bits = mcus * components * (progressive ? 1 : 2);
  b.append(QByteArray(qsizetype(bits / 8), '\0'));
  if (bits % 8) b.append(char(0xFF >> (bits % 8)));  // the last byte padded with ones
  b.append("\xFF\xD9", 2);
  return b;
}

// A real 64 x 64 baseline JPEG whose frame header claims side x side.
QByteArray ClaimingJpeg(int side) {
  QImage img(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(x * 4, y * 4, 128));
  QByteArray jpeg;
  QBuffer buf(&jpeg);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, "jpeg");
  w.setQuality(90);
  if (!w.write(img)) return {};
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  if (sof < 0) return {};
  jpeg[sof + 5] = char(side >> 8);
  jpeg[sof + 6] = char(side & 0xFF);
  jpeg[sof + 7] = char(side >> 8);
  jpeg[sof + 8] = char(side & 0xFF);
  return jpeg;
}

uint32_t Crc32(const QByteArray& data) {
  static uint32_t table[256];
  static const bool made = [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return true;
  }();
  (void)made;
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ uint8_t(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void Put32(QByteArray& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.append(char(v >> s));
}

void Chunk(QByteArray& png, const char* type, const QByteArray& data) {
  Put32(png, uint32_t(data.size()));
  const QByteArray body = QByteArray(type, 4) + data;
  png.append(body);
  Put32(png, Crc32(body));
}

// Deflate bits, least significant first; Huffman codes go in most significant bit first.
struct BitWriter {
  QByteArray out;
  uint32_t acc = 0;
  int n = 0;
  void bits(uint32_t v, int count) {
    for (int i = 0; i < count; ++i) push((v >> i) & 1);
  }
  void code(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) push((v >> i) & 1);
  }
  void push(uint32_t bit) {
    acc |= bit << n;
    if (++n == 8) {
      out.append(char(acc));
      acc = 0;
      n = 0;
    }
  }
  void flush() {
    if (n) out.append(char(acc));
    acc = 0;
    n = 0;
  }
};

// A complete PNG of side x side, 16-bit RGBA (8 bytes a pixel), every byte 0: a zlib stream of
// one fixed-code block, a literal 0 and then copies of 258 bytes at distance 1.
QByteArray PngBomb(int side) {
  const int64_t raw = int64_t(side) * (1 + int64_t(side) * 8);
  BitWriter w;
  w.out.append("\x78\x01", 2);
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed codes
  w.code(0x30, 8);  // literal 0
  const int64_t copies = (raw - 1) / 258;
  for (int64_t i = 0; i < copies; ++i) {
    w.code(0xC5, 8);  // length 258
    w.code(0, 5);     // distance 1
  }
  for (int64_t i = 1 + copies * 258; i < raw; ++i) w.code(0x30, 8);
  w.code(0, 7);  // end of block
  w.flush();
  const uint32_t a = 1, bsum = uint32_t(raw % 65521);
  Put32(w.out, (bsum << 16) | a);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray ihdr;
  Put32(ihdr, uint32_t(side));
  Put32(ihdr, uint32_t(side));
  ihdr.append(char(16));
  ihdr.append(char(6));
  ihdr.append(QByteArray(3, '\0'));
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", w.out);
  Chunk(png, "IEND", {});
  return png;
}

void PutLe16(QByteArray& b, int v) {
  b.append(char(v & 0xFF));
  b.append(char(v >> 8));
}
void PutLe32(QByteArray& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.append(char(v >> s));
}

// A GIF whose screen and only frame claim side x side, with a few pixels of data.
QByteArray GifBomb(int side) {
  QByteArray b("GIF89a");
  PutLe16(b, side);
  PutLe16(b, side);
  b.append(QByteArray("\x80\x00\x00", 3));      // a global table of 2 colours
  b.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
  b.append(char(0x2C));
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe16(b, side);
  PutLe16(b, side);
  b.append(char(0));
  b.append(char(2));                             // LZW minimum code size
  b.append(QByteArray("\x02\x44\x01\x00", 4));  // clear, a pixel, end; then the block end
  b.append(char(0x3B));
  return b;
}

// A grey TIFF claiming side x side whose one strip lies beyond the end of the file.
QByteArray TiffBomb(int side) {
  QByteArray b("II*\0", 4);
  PutLe32(b, 8);
  struct Entry {
    int tag, type;
    uint32_t value;
  };
  const Entry entries[] = {{256, 4, uint32_t(side)}, {257, 4, uint32_t(side)}, {258, 3, 8}, {259, 3, 1},
                           {262, 3, 1}, {273, 4, 4096}, {277, 3, 1}, {278, 4, uint32_t(side)},
                           {279, 4, uint32_t(side) * uint32_t(side)}};
  PutLe16(b, int(std::size(entries)));
  for (const Entry& e : entries) {
    PutLe16(b, e.tag);
    PutLe16(b, e.type);
    PutLe32(b, 1);
    PutLe32(b, e.value);  // a SHORT lies in the low bytes
  }
  PutLe32(b, 0);
  return b;
}

struct Bomb {
  const char* name;
  QByteArray bytes;
  bool jpeg;
};

const std::vector<Bomb>& Bombs() {
  static const std::vector<Bomb> bombs = {
      {"progressive-cmyk.jpg", FlatJpeg(4, kSide, true), true},
      {"progressive-444.jpg", FlatJpeg(3, kSide, true), true},
      {"claiming.jpg", ClaimingJpeg(kSide), true},
      {"rgba16.png", PngBomb(kSide), false},
      {"claiming.gif", GifBomb(kSide), false},
      {"claiming.tif", TiffBomb(kSide), false},
  };
  return bombs;
}

QStringList Bitmaps(const QString& folder) {
  return QDir(folder).entryList({"*.bmp"}, QDir::Files);
}

long PeakKbOfThisProcess() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

// Every bomb as the own photo of `setlocal:`.
TEST(BrimbleBombs, OwnPhotoRoadStaysUnderTheCeiling) {
  for (const Bomb& b : Bombs()) {
    SCOPED_TRACE(b.name);
    HelperEnv h("1920x1080");
    const QString photo = h.env().root() + "/" + b.name;
    testsupport::WriteAll(photo, b.bytes);
    ASSERT_TRUE(StoreOnePhoto(h, photo));
    const Measured m = RunMeasured(h, " setlocal:1");
    EXPECT_EQ(m.code, 0);
    EXPECT_LT(m.maxRssKb, kCeilingKb);
    EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpaper.bmp"));
    EXPECT_TRUE(h.desktopChanges().isEmpty());
  }
}

// The largest ordinary picture (a baseline JPEG of 100 million pixels) as the own photo: decoded
// once, resampled straight from its pixels, within the ceiling.
TEST(BrimbleBombs, LargestOwnPhotoIsHeldOnce) {
  HelperEnv h("1920x1080");
  const QString photo = h.env().root() + "/largest.jpg";
  testsupport::WriteAll(photo, FlatJpeg(1, kSide, false));
  ASSERT_TRUE(StoreOnePhoto(h, photo));
  const Measured m = RunMeasured(h, " setlocal:1");
  EXPECT_EQ(m.code, 0);
  EXPECT_LT(m.maxRssKb, kCeilingKb);
  QImage made;
  ASSERT_TRUE(made.load(h.dataDir() + "wallpaper.bmp", "BMP"));
  EXPECT_EQ(made.size(), QSize(1920, 1080));
  EXPECT_EQ(made.pixel(960, 540), qRgb(128, 128, 128));
  EXPECT_EQ(h.desktopChanges().size(), 1);
}

// The JPEG bombs downloaded from the service: the exact road (a screen of the bomb's own size),
// the fittings to a wide and to a normal screen, as a favourite and as the wallpaper.
TEST(BrimbleBombs, DownloadRoadsStayUnderTheCeiling) {
  QTemporaryDir dir;
  QStringList args;
  int id = 7000;
  std::vector<std::pair<const Bomb*, int>> served;
  for (const Bomb& b : Bombs()) {
    if (!b.jpeg) continue;
    testsupport::WriteAll(dir.path() + "/" + b.name, b.bytes);
    args << "--picture-file" << QString("%1-%1=%2/%3").arg(id).arg(dir.path(), b.name);
    served.emplace_back(&b, id++);
  }
  testsupport::LocalService service(args);
  ASSERT_TRUE(service.ok());
  struct Road {
    const char* screen;
    const char* verb;
    bool logs;  // the normal-to-wide fitting logs its failure
  };
  const Road roads[] = {
      {"10000x10000", " brimble:", false},
      {"10000x10000", " autochange:", false},
      {"1920x1080", " brimble:", true},
      {"1280x1024", " autochange:", false},
  };
  for (const auto& [bomb, bombId] : served) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(bomb->name) + " " + road.screen + road.verb);
      HelperEnv h(road.screen);
      const Measured m = RunMeasured(h, road.verb + QString::number(bombId));
      EXPECT_EQ(m.code, 0);
      EXPECT_LT(m.maxRssKb, kCeilingKb);
      EXPECT_TRUE(Bitmaps(h.dataDir() + "favorites").isEmpty());
      EXPECT_TRUE(Bitmaps(h.dataDir() + "wallpapers").isEmpty());
      EXPECT_TRUE(h.desktopChanges().isEmpty());
      if (road.logs) EXPECT_TRUE(h.logLines().join('\n').contains("Error: Invalid picture")) << h.logLines().join('\n').toStdString();
    }
  }
}

// The loads that the preview window, the own-photo previews and the exact road make, each in a
// child process of its own whose peak memory is read: every bomb is refused.
TEST(BrimbleBombs, PreviewAndExactLoadsAreRefusedWithinTheCeiling) {
  QTemporaryDir dir;
  for (const Bomb& b : Bombs()) {
    SCOPED_TRACE(b.name);
    const QString path = dir.path() + "/" + b.name;
    testsupport::WriteAll(path, b.bytes);
    const long before = PeakKbOfThisProcess();
    ASSERT_LT(before, kCeilingKb / 2);
    auto refusedWithin = [&](const std::function<bool()>& load) {
      return testsupport::InChildProcess([&] { return !load() && PeakKbOfThisProcess() < kCeilingKb; });
    };
    EXPECT_EQ(refusedWithin([&] {
                platform::Picture p;
                return p.loadForSize(path, 186, 105);
              }),
              1);
    EXPECT_EQ(refusedWithin([&] {
                platform::Picture p;
                return p.load(path);
              }),
              1);
    EXPECT_EQ(refusedWithin([&] {
                const QString base = dir.path() + "/preview";
                const frmPicRender::PhotoResult r = frmPicRender::RenderPhoto(path, base, 16.0 / 9.0, 105);
                return r.loaded || QFile::exists(base + "_1.bmp");
              }),
              1);
  }
}

// The decoder counts what a progressive picture keeps besides its pixels, from the header.
TEST(JpegRowsBudget, ProgressiveCoefficientsAreCounted) {
  QTemporaryDir dir;
  const QString cmyk = dir.path() + "/cmyk.jpg", ycc = dir.path() + "/ycc.jpg", small = dir.path() + "/small.jpg";
  testsupport::WriteAll(cmyk, FlatJpeg(4, kSide, true));
  testsupport::WriteAll(ycc, FlatJpeg(3, kSide, true));
  testsupport::WriteAll(small, FlatJpeg(4, 1000, true));
  struct Case {
    QString path;
    int components;
    int side;
  } cases[] = {{cmyk, 4, kSide}, {ycc, 3, kSide}, {small, 4, 1000}};
  for (const Case& c : cases) {
    platform::JpegRows rows;
    ASSERT_TRUE(rows.open(c.path));
    const int64_t blocks = int64_t((c.side + 7) / 8) * ((c.side + 7) / 8);
    const int64_t coefficients = blocks * 64 * 2 * c.components;
    EXPECT_EQ(rows.memoryFor(8), int64_t(c.side) * c.side * 4 + coefficients);
    EXPECT_EQ(rows.memoryFor(1), int64_t((c.side + 7) / 8) * ((c.side + 7) / 8) * 4 + coefficients);
  }
  // The small one is within the budget and decodes: every sample 128, so 128 * 128 / 255 of each colour.
  platform::Picture p;
  ASSERT_TRUE(p.load(small));
  EXPECT_EQ(p.image().size(), QSize(1000, 1000));
  EXPECT_EQ(p.image().pixel(500, 500), qRgb(64, 64, 64));
  EXPECT_FALSE(p.load(cmyk));
  EXPECT_FALSE(p.loadForSize(cmyk, 186, 105));  // a scaled decode keeps every coefficient too
  EXPECT_FALSE(p.loadForSize(ycc, 186, 105));
  EXPECT_EQ(p.image().size(), QSize(1000, 1000));
}

// A real picture whose file is cut before the rows a road needs is an invalid picture on the
// fitting roads and as the own photo: nothing written, nothing applied, the fitting logs why.
TEST(BrimbleBombs, CutPictureIsInvalidOnEveryRoad) {
  QTemporaryDir dir;
  const QString cut = dir.path() + "/cut.jpg";
  {
    testsupport::LocalService source;
    ASSERT_TRUE(source.ok());
    const QByteArray whole = platform::HttpGet(source.baseUrl() + "pictures/2048x1536/2500.jpg", "test");
    ASSERT_GT(whole.size(), 10000);
    testsupport::WriteAll(cut, whole.left(whole.size() * 6 / 10));
  }
  platform::Picture p;
  EXPECT_FALSE(p.load(cut));
  EXPECT_FALSE(p.loadForSize(cut, 186, 105));
  EXPECT_TRUE(p.isNull());

  testsupport::LocalService service({"--picture-file", "7100-7100=" + cut});
  ASSERT_TRUE(service.ok());
  for (const char* screen : {"1920x1080", "1280x1024", "2048x1536"}) {
    for (const char* verb : {" brimble:7100", " autochange:7100"}) {
      SCOPED_TRACE(std::string(screen) + verb);
      HelperEnv h(screen);
      EXPECT_EQ(h.run(verb), 0);
      EXPECT_TRUE(Bitmaps(h.dataDir() + "favorites").isEmpty());
      EXPECT_TRUE(Bitmaps(h.dataDir() + "wallpapers").isEmpty());
      EXPECT_TRUE(h.desktopChanges().isEmpty());
      if (QString(screen) == "1920x1080" && QString(verb).contains("brimble"))
        EXPECT_TRUE(h.logLines().join('\n').contains("Error: Invalid picture")) << h.logLines().join('\n').toStdString();
    }
  }
  HelperEnv h("1920x1080");
  ASSERT_TRUE(StoreOnePhoto(h, cut));
  EXPECT_EQ(h.run(" setlocal:1"), 0);
  EXPECT_FALSE(QFile::exists(h.dataDir() + "wallpaper.bmp"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());
}

// An arithmetic-coded JPEG is not taken: libjpeg's arithmetic decoder reads data that ends early
// as zeros without a warning, so a cut file cannot be told from a whole one.
TEST(JpegRowsBudget, ArithmeticCodedPicturesAreRefused) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/arith.jpg";
  {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 64;
    c.image_height = 64;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.arith_code = TRUE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(64 * 3, 100);
    while (c.next_scanline < c.image_height) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
  EXPECT_TRUE(QImageReader(path).canRead());  // a real picture
  platform::JpegRows rows;
  EXPECT_FALSE(rows.open(path));
  platform::Picture p;
  EXPECT_FALSE(p.load(path));
}
