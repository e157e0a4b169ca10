// Pixel access, the supersampling shrink, resampling, and picture files.
#include "korvex32/korvex32.h"
#include "application/core/mdlMyPicResize.h"
#include "application/core/modBitmap.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using platform::Picture;
using platform::PixelArray;

uint32_t rgb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
int chan(uint32_t p, int c) { return int((p >> (8 * c)) & 0xFF); }

std::vector<uint32_t> randomPixels(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint32_t> v(n);
  for (auto& p : v) p = gen();  // the highest byte too: it must not leak into colours
  return v;
}

Picture pictureOf(int w, int h, const std::vector<uint32_t>& px) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(img.scanLine(y))[x] = px[size_t(y) * w + x] | 0xFF000000u;
  return Picture(img);
}

uint32_t pixelAt(const Picture& p, int x, int y) {
  return reinterpret_cast<const uint32_t*>(p.image().constScanLine(y))[x];
}

// Resamples with guard pixels after the destination, which must stay untouched.
std::vector<uint32_t> resize(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh) {
  constexpr uint32_t kGuard = 0x12345678u;
  std::vector<uint32_t> dst(size_t(dw) * dh + 64, kGuard);
  ResizeBits(src.data(), dst.data(), sw, sh, dw, dh);
  for (size_t i = size_t(dw) * dh; i < dst.size(); ++i) EXPECT_EQ(dst[i], kGuard) << "written past the end";
  dst.resize(size_t(dw) * dh);
  return dst;
}

// ---------------------------------------------------------------------------------------------
// SSAA

TEST(Ssaa, EachPixelIsTheRoundedAverageOfItsBlock) {
  struct Case { int w, h, factor; };
  for (const Case c : {Case{1, 1, 1}, Case{7, 5, 2}, Case{8, 3, 2}, Case{5, 4, 4}, Case{3, 3, 3}, Case{2, 3, 5},
                       Case{33, 17, 4}}) {
    const int sw = c.w * c.factor, sh = c.h * c.factor;
    const auto src = randomPixels(size_t(sw) * sh, unsigned(c.w * 100 + c.factor));
    std::vector<uint32_t> dst(size_t(c.w) * c.h + 8, 0xDEADBEEFu);
    SSAA(src.data(), dst.data(), c.w, c.h, c.factor);
    const int area = c.factor * c.factor;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint32_t got = dst[size_t(y) * c.w + x];
        EXPECT_EQ(got >> 24, 0xFFu);
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int by = 0; by < c.factor; ++by)
            for (int bx = 0; bx < c.factor; ++bx)
              sum += chan(src[size_t(y * c.factor + by) * sw + x * c.factor + bx], ch);
          ASSERT_EQ(chan(got, ch), (sum + area / 2) / area)
              << c.w << "x" << c.h << " factor " << c.factor << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
    for (size_t i = size_t(c.w) * c.h; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xDEADBEEFu);
  }
}

TEST(Ssaa, NonPositiveArgumentsDoNothing) {
  const std::vector<uint32_t> src(64, rgb(1, 2, 3));
  std::vector<uint32_t> dst(16, 7);
  SSAA(src.data(), dst.data(), 0, 4, 2);
  SSAA(src.data(), dst.data(), 4, -1, 2);
  SSAA(src.data(), dst.data(), 4, 4, 0);
  SSAA(nullptr, dst.data(), 4, 4, 2);
  EXPECT_EQ(dst, std::vector<uint32_t>(16, 7));
}

// ---------------------------------------------------------------------------------------------
// ResizeBits

TEST(ResizeBits, ConstantPictureStaysExactlyConstant) {
  struct Case { int sw, sh, dw, dh; };
  const uint32_t colour = rgb(200, 17, 99);
  for (const Case c : {Case{10, 10, 10, 10}, Case{64, 48, 160, 120}, Case{160, 120, 37, 23}, Case{100, 7, 3, 70},
                       Case{1, 1, 9, 4}, Case{1, 50, 1, 13}, Case{50, 1, 131, 1}, Case{3000, 20, 7, 2},
                       Case{5, 5, 1, 1}}) {
    const std::vector<uint32_t> src(size_t(c.sw) * c.sh, colour);
    const auto dst = resize(src, c.sw, c.sh, c.dw, c.dh);
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], colour) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << i;
  }
}

TEST(ResizeBits, SameSizeCopiesColoursAndSetsTheHighestByte) {
  const auto src = randomPixels(23 * 11, 5);
  const auto dst = resize(src, 23, 11, 23, 11);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], src[i] | 0xFF000000u);
}

TEST(ResizeBits, FineCheckerboardShrinksToEvenGreyWithoutMoire) {
  const int sw = 640, sh = 480;
  std::vector<uint32_t> src(size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[size_t(y) * sw + x] = ((x + y) & 1) ? rgb(255, 255, 255) : rgb(0, 0, 0);
  for (const auto& [dw, dh] : {std::pair{237, 173}, std::pair{320, 240}, std::pair{100, 300}, std::pair{61, 59}}) {
    const auto dst = resize(src, sw, sh, dw, dh);
    for (size_t i = 0; i < dst.size(); ++i)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(chan(dst[i], ch), 127.5, 6.0) << dw << "x" << dh << " at " << i % dw << "," << i / dw;
  }
}

TEST(ResizeBits, SmoothGradientStaysMonotonicWhenEnlarged) {
  const int sw = 64, sh = 16;
  std::vector<uint32_t> src(size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[size_t(y) * sw + x] = rgb(x * 4, y * 16, 255 - x * 4);
  const int dw = 517, dh = 91;
  const auto dst = resize(src, sw, sh, dw, dh);
  for (int y = 0; y < dh; ++y) {
    for (int x = 1; x < dw; ++x) {
      const uint32_t a = dst[size_t(y) * dw + x - 1], b = dst[size_t(y) * dw + x];
      ASSERT_LE(chan(a, 2), chan(b, 2)) << x << "," << y;
      ASSERT_GE(chan(a, 0), chan(b, 0)) << x << "," << y;
    }
  }
  for (int x = 0; x < dw; ++x)
    for (int y = 1; y < dh; ++y) ASSERT_LE(chan(dst[size_t(y - 1) * dw + x], 1), chan(dst[size_t(y) * dw + x], 1));
  // The ends keep the extremes (edges are clamped, not faded).
  EXPECT_NEAR(chan(dst[0], 2), 0, 2);
  EXPECT_NEAR(chan(dst[size_t(dw) - 1], 2), 252, 2);
}

TEST(ResizeBits, LinesAndSinglePixels) {
  // A single row or column resamples along its length only.
  std::vector<uint32_t> column(100);
  for (int i = 0; i < 100; ++i) column[size_t(i)] = rgb(i * 2, i * 2, i * 2);
  const auto shortColumn = resize(column, 1, 100, 1, 37);
  for (int i = 1; i < 37; ++i) ASSERT_LT(chan(shortColumn[size_t(i - 1)], 0), chan(shortColumn[size_t(i)], 0));
  const auto longRow = resize(column, 100, 1, 300, 1);
  for (int i = 1; i < 300; ++i) ASSERT_LE(chan(longRow[size_t(i - 1)], 1), chan(longRow[size_t(i)], 1));
  const auto wide = resize(column, 100, 1, 50, 9);  // row becomes a block of equal rows
  for (int y = 1; y < 9; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(wide[size_t(y) * 50 + x], wide[size_t(x)]);
  // Down to one pixel: the mean.
  const auto one = resize(column, 100, 1, 1, 1);
  EXPECT_NEAR(chan(one[0], 0), 99, 2);
}

TEST(ResizeBits, LargeReductionKeepsTheAverageAndTheShape) {
  // Left half dark, right half bright, shrunk by 400 horizontally and 100 vertically.
  const int sw = 4000, sh = 300;
  std::vector<uint32_t> src(size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[size_t(y) * sw + x] = x < sw / 2 ? rgb(20, 20, 20) : rgb(220, 220, 220);
  const auto dst = resize(src, sw, sh, 10, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_NEAR(chan(dst[size_t(y) * 10 + 0], 0), 20, 2);
    EXPECT_NEAR(chan(dst[size_t(y) * 10 + 9], 0), 220, 2);
    EXPECT_LT(chan(dst[size_t(y) * 10 + 4], 0), 120);  // the step stays between columns 4 and 5
    EXPECT_GT(chan(dst[size_t(y) * 10 + 5], 0), 120);
    for (int x = 0; x < 10; ++x) {  // ringing at the step stays small
      EXPECT_GE(chan(dst[size_t(y) * 10 + x], 0), 20 - 10);
      EXPECT_LE(chan(dst[size_t(y) * 10 + x], 0), 220 + 10);
    }
  }
  double mean = 0;
  for (uint32_t p : dst) mean += chan(p, 0);
  EXPECT_NEAR(mean / double(dst.size()), 120, 3);
}

TEST(ResizeBits, EnlargementOfRandomPicturesStaysInBounds) {
  // Odd sizes that exercise the vector tails and edge windows of both passes.
  for (const auto& [sw, sh, dw, dh] : {std::tuple{7, 3, 29, 31}, std::tuple{33, 65, 17, 130}, std::tuple{2, 2, 3, 3},
                                       std::tuple{129, 4, 5, 257}}) {
    const auto src = randomPixels(size_t(sw) * sh, unsigned(sw + dw));
    const auto dst = resize(src, sw, sh, dw, dh);
    for (uint32_t p : dst) ASSERT_EQ(p >> 24, 0xFFu);
  }
}

TEST(ResizeBits, NonPositiveSizesDoNothing) {
  const std::vector<uint32_t> src(16, rgb(1, 2, 3));
  std::vector<uint32_t> dst(16, 7);
  ResizeBits(src.data(), dst.data(), 0, 4, 4, 4);
  ResizeBits(src.data(), dst.data(), 4, 4, 4, -2);
  ResizeBits(src.data(), dst.data(), 4, -4, 4, 4);
  ResizeBits(src.data(), dst.data(), 4, 4, 0, 4);
  EXPECT_EQ(dst, std::vector<uint32_t>(16, 7));
}

TEST(ResizeBits, EveryKernelPathPassesTheSameChecks) {
  // The library picks its vector kernels by processor; run the checks again with each narrower
  // choice in a child process.
  for (const char* limit : {"sse2", "scalar"}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX32_SIMD", limit);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=Ssaa.*:ResizeBits.*:MyPicResize.*:-ResizeBits.EveryKernelPathPassesTheSameChecks"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << limit << ":\n" << out.toStdString();
    EXPECT_FALSE(out.contains("[==========] 0 tests")) << limit;
  }
}

// A photo-like test picture: smooth colour fields, edges and grain, the same on every machine.
std::vector<uint32_t> photoLike(int w, int h, uint32_t seed) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t s = seed;
  auto next = [&s] { s = s * 1664525u + 1013904223u; return s >> 24; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int g = int(next() % 21) - 10;
      const int edge = ((x / 37 + y / 23) % 3) * 40;
      auto c = [&](int v) { return std::clamp(v + g, 0, 255); };
      px[size_t(y) * w + x] = 0xFF000000u | uint32_t(c((x * 255) / w - edge / 2 + 40)) << 16 |
                              uint32_t(c((y * 200) / h + edge / 3)) << 8 | uint32_t(c(((x + y) * 3) % 256 / 2 + edge));
    }
  return px;
}

uint64_t fingerprint(const std::vector<uint32_t>& px) {
  uint64_t f = 1469598103934665603ull;  // FNV-1a over the colour bytes
  for (uint32_t p : px)
    for (int c = 0; c < 4; ++c) f = (f ^ ((p >> (8 * c)) & 0xFF)) * 1099511628211ull;
  return f;
}

// The two stages give exactly the pixels they gave before the library learned to run them on a
// pool and in one pass; the fingerprints were taken from the first implementation.
TEST(ResizeBits, TwoStageResultsStayByteForByte) {
  struct Case {
    int sw, sh, dw, dh;
    uint64_t resized, reduced;
  };
  const Case cases[] = {
      {2560, 1600, 1920, 1080, 15709366371372168327ull, 14593379513416931653ull},  // enlarged to the intermediate, then halved
      {3000, 2000, 1920, 1281, 10675481799974212261ull, 16256260401414247142ull},  // reduced in both directions
      {777, 333, 640, 480, 6645468511206108788ull, 9586108027616592504ull},      // wider one way, narrower the other
      {41, 29, 17, 11, 2298469516661849299ull, 17913747217846637380ull},
      {1024, 768, 512, 384, 7242985206076988580ull, 16471430231628602801ull},     // intermediate of the source's own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const auto src = photoLike(c.sw, c.sh, uint32_t(c.sw * 7 + c.sh));
    const auto mid = resize(src, c.sw, c.sh, 2 * c.dw, 2 * c.dh);
    std::vector<uint32_t> out(size_t(c.dw) * c.dh);
    SSAA(mid.data(), out.data(), c.dw, c.dh, 2);
    EXPECT_EQ(fingerprint(mid), c.resized);
    EXPECT_EQ(fingerprint(out), c.reduced);
  }
}

// The one-pass form gives the two stages' pixels for any block of the result, reading source rows
// with gaps between them, and asks for source rows before it reads them.
TEST(ResizeBits, OnePassBlockEqualsBothStagesCropped) {
  struct Case {
    int sw, sh, dw, dh, bx, by, bw, bh;
  };
  const Case cases[] = {
      {2560, 1600, 1920, 1080, 0, 0, 1920, 1080},  // the whole result
      {1200, 900, 800, 600, 0, 60, 800, 480},      // rows cut at top and bottom
      {900, 500, 500, 300, 50, 0, 400, 300},       // columns cut left and right
      {37, 23, 50, 31, 3, 5, 41, 19},              // enlarged, odd sizes
      {64, 64, 32, 32, 0, 0, 32, 32},              // the intermediate has the source's size
      {300, 200, 150, 77, 7, 0, 140, 77},          // the width stays at the intermediate's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " block " << c.bx
                                    << "," << c.by);
    const int stride = c.sw + 5;
    const auto packed = photoLike(c.sw, c.sh, uint32_t(c.sw + 3 * c.sh));
    std::vector<uint32_t> src(size_t(stride) * c.sh, 0xFFFFFFFFu);  // gaps hold white
    for (int y = 0; y < c.sh; ++y) std::copy_n(packed.begin() + size_t(y) * c.sw, c.sw, src.begin() + size_t(y) * stride);
    const auto mid = resize(packed, c.sw, c.sh, 2 * c.dw, 2 * c.dh);
    std::vector<uint32_t> full(size_t(c.dw) * c.dh);
    SSAA(mid.data(), full.data(), c.dw, c.dh, 2);

    struct Seen {
      std::atomic<int> maxAsked{0};
      std::atomic<int> rowsDone{0};
    } seen;
    auto wait = [](void* ctx, int32_t rows) -> int32_t {
      auto* s = static_cast<Seen*>(ctx);
      int m = s->maxAsked;
      while (rows > m && !s->maxAsked.compare_exchange_weak(m, rows)) {
      }
      return 1;
    };
    auto done = [](void* ctx, int32_t a, int32_t b) { static_cast<Seen*>(ctx)->rowsDone += b - a; };
    std::vector<uint32_t> block(size_t(c.bw) * c.bh + 16, 0x12345678u);
    ASSERT_EQ(ResizeHalveBlock(src.data(), stride, c.sw, c.sh, c.dw, c.dh, c.bx, c.by, c.bw, c.bh, block.data(), wait,
                               done, &seen),
              1);
    for (size_t i = size_t(c.bw) * c.bh; i < block.size(); ++i) ASSERT_EQ(block[i], 0x12345678u);
    for (int y = 0; y < c.bh; ++y)
      for (int x = 0; x < c.bw; ++x)
        ASSERT_EQ(block[size_t(y) * c.bw + x], full[size_t(c.by + y) * c.dw + c.bx + x]) << x << "," << y;
    EXPECT_EQ(seen.rowsDone, c.bh);
    EXPECT_LE(seen.maxAsked, c.sh);
    EXPECT_GT(seen.maxAsked, 0);
  }
}

// A source that never arrives: the call gives up and says so; bad blocks are refused.
TEST(ResizeBits, OnePassBlockGivesUpAndRefuses) {
  const auto src = photoLike(400, 300, 5);
  std::vector<uint32_t> out(size_t(200) * 150, 7);
  auto never = [](void*, int32_t rows) -> int32_t { return rows <= 40 ? 1 : 0; };
  EXPECT_EQ(ResizeHalveBlock(src.data(), 400, 400, 300, 200, 150, 0, 0, 200, 150, out.data(), never, nullptr, nullptr), 0);
  EXPECT_EQ(ResizeHalveBlock(src.data(), 400, 400, 300, 200, 150, 1, 0, 200, 150, out.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ResizeHalveBlock(src.data(), 399, 400, 300, 200, 150, 0, 0, 200, 150, out.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ResizeHalveBlock(src.data(), 400, 400, 300, 200, 150, 0, 0, 0, 150, out.data(), nullptr, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// modBitmap and MyPicResize

TEST(ModBitmap, GetThenSetLeavesThePictureUnchanged) {
  const auto px = randomPixels(13 * 9, 11);
  Picture pic = pictureOf(13, 9, px);
  const QImage before = pic.image().copy();
  const PixelArray bits = modBitmap::GetBitmapBits(pic);
  ASSERT_EQ(bits.width, 13);
  ASSERT_EQ(bits.height, 9);
  EXPECT_EQ(bits.at(4, 7), px[7 * 13 + 4] | 0xFF000000u);  // x first, rows top-down
  modBitmap::SetBitmapBits(pic, bits, 4, 32, 0);
  EXPECT_EQ(pic.image(), before);
}

TEST(ModBitmap, SetBitmapBitsWritesRowsOfThePicturesWidthAndNoMore) {
  Picture pic = pictureOf(4, 3, std::vector<uint32_t>(12, rgb(9, 9, 9)));
  PixelArray bits;
  bits.width = 4;
  bits.height = 1;
  bits.px = {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), 0x00000004u, rgb(5, 0, 0)};  // one row and a bit
  modBitmap::SetBitmapBits(pic, bits);
  EXPECT_EQ(pixelAt(pic, 0, 0), rgb(1, 0, 0));
  EXPECT_EQ(pixelAt(pic, 3, 0), 0xFF000004u);  // stored opaque
  EXPECT_EQ(pixelAt(pic, 0, 1), rgb(9, 9, 9));  // a partial row is not written
}

TEST(ModBitmap, ShrinkPictureSsaaReducesByTheFactor) {
  const int W = 6, H = 5;
  std::vector<uint32_t> px(size_t(4 * W) * 4 * H);
  for (int y = 0; y < 4 * H; ++y)
    for (int x = 0; x < 4 * W; ++x) px[size_t(y) * 4 * W + x] = rgb((x / 4) * 40, (y / 4) * 50, (x + y) % 2 ? 100 : 0);
  Picture box = pictureOf(4 * W, 4 * H, px);
  modBitmap::ShrinkPictureSSAA(box, W, H, 4);
  ASSERT_EQ(box.width(), W);
  ASSERT_EQ(box.height(), H);
  EXPECT_EQ(pixelAt(box, 0, 0), rgb(0, 0, 50));  // from the top-left 4x4 block
  EXPECT_EQ(pixelAt(box, 5, 4), rgb(200, 200, 50));
  EXPECT_EQ(pixelAt(box, 2, 1), rgb(80, 50, 50));

  Picture wrong = pictureOf(10, 10, std::vector<uint32_t>(100, rgb(1, 1, 1)));
  modBitmap::ShrinkPictureSSAA(wrong, 3, 3, 4);  // not 12 x 12: left alone
  EXPECT_EQ(wrong.width(), 10);
}

TEST(MyPicResize, SameSizeKeepsThePicture) {
  const int w = 97, h = 61;
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = rgb(int(127 + 100 * std::sin(x * 0.11)), int(127 + 100 * std::cos(y * 0.07)), (x * y) % 256 / 4 + 60);
  PixelArray src;
  src.width = w;
  src.height = h;
  src.px = px;
  const PixelArray out = mdlMyPicResize::MyPicResize(src, w, h, w, h);
  ASSERT_EQ(out.width, w);
  ASSERT_EQ(out.height, h);
  ASSERT_EQ(out.px.size(), px.size());
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i)
    for (int ch = 1; ch < 3; ++ch) worst = std::max(worst, std::abs(chan(out.px[i], ch) - chan(px[i], ch)));
  EXPECT_LE(worst, 3);
}

TEST(MyPicResize, ResultHasTheTargetSizeAndRefusesBadArguments) {
  PixelArray src;
  src.width = 40;
  src.height = 25;
  src.px.assign(1000, rgb(10, 20, 30));
  const PixelArray out = mdlMyPicResize::MyPicResize(src, 40, 25, 19, 31);
  ASSERT_EQ(out.width, 19);
  ASSERT_EQ(out.height, 31);
  ASSERT_EQ(out.px.size(), size_t(19 * 31));
  for (uint32_t p : out.px) ASSERT_EQ(p, rgb(10, 20, 30));
  EXPECT_TRUE(mdlMyPicResize::MyPicResize(src, 40, 26, 10, 10).px.empty());  // array smaller than claimed
  EXPECT_TRUE(mdlMyPicResize::MyPicResize(src, 40, 25, 0, 10).px.empty());
}

// ---------------------------------------------------------------------------------------------
// Picture surfaces and files

TEST(Picture, ResizeKeepsTheTopLeftAndBlitClips) {
  Picture a = pictureOf(3, 2, {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), rgb(4, 0, 0), rgb(5, 0, 0), rgb(6, 0, 0)});
  a.resize(4, 3, rgb(9, 9, 9));
  EXPECT_EQ(pixelAt(a, 2, 1), rgb(6, 0, 0));
  EXPECT_EQ(pixelAt(a, 3, 0), rgb(9, 9, 9));
  EXPECT_EQ(pixelAt(a, 0, 2), rgb(9, 9, 9));

  Picture b;
  b.resize(2, 2);
  b.clear(rgb(7, 7, 7));
  b.blit(-1, 1, a, 0, 0, 10, 10);  // clipped on every side
  EXPECT_EQ(pixelAt(b, 0, 0), rgb(7, 7, 7));
  EXPECT_EQ(pixelAt(b, 0, 1), rgb(2, 0, 0));
  EXPECT_EQ(pixelAt(b, 1, 1), rgb(3, 0, 0));

  a.blit(1, 0, a, 0, 0, 3, 2);  // overlapping copy within one picture
  EXPECT_EQ(pixelAt(a, 1, 0), rgb(1, 0, 0));
  EXPECT_EQ(pixelAt(a, 2, 0), rgb(2, 0, 0));
  EXPECT_EQ(pixelAt(a, 3, 1), rgb(6, 0, 0));
}

TEST(Picture, BmpRoundTripKeepsExactPixels) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{5, 7}, std::pair{64, 3}, std::pair{1921, 5}}) {
    const auto px = randomPixels(size_t(w) * h, unsigned(w * h));
    const Picture pic = pictureOf(w, h, px);
    const QString path = dir.filePath("out.bmp");
    ASSERT_TRUE(pic.saveBmp(path));
    const QByteArray file = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    ASSERT_EQ(file.size(), 54 + ((w * 3 + 3) & ~3) * h);
    EXPECT_EQ(file.left(2), "BM");
    EXPECT_EQ(uint8_t(file[28]), 24);  // bits per pixel
    Picture back;
    ASSERT_TRUE(back.load(path));
    ASSERT_EQ(back.width(), w);
    ASSERT_EQ(back.height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(pixelAt(back, x, y), px[size_t(y) * w + x] | 0xFF000000u) << x << "," << y;
    QImage viaQt(path);  // a reader other than ours agrees
    ASSERT_EQ(viaQt.size(), QSize(w, h));
    EXPECT_EQ(viaQt.pixel(w - 1, 0) | 0xFF000000u, px[size_t(w) - 1] | 0xFF000000u);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.bmp"});  // no temporary left over
  EXPECT_FALSE(Picture().saveBmp(dir.filePath("none.bmp")));
}

TEST(Picture, LoadsJpegByContentAndRefusesOtherData) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage img(160, 96, QImage::Format_RGB32);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 160; ++x) img.setPixel(x, y, x < 80 ? rgb(220, 30, 30) : rgb(30, 30, 220));
  const QString jpeg = dir.filePath("photo.bmp");  // the name says BMP; the content is JPEG
  ASSERT_TRUE(img.save(jpeg, "JPEG", 95));

  Picture pic;
  ASSERT_TRUE(pic.load(jpeg));
  EXPECT_EQ(pic.image().format(), QImage::Format_RGB32);
  ASSERT_EQ(pic.width(), 160);
  ASSERT_EQ(pic.height(), 96);
  EXPECT_NEAR(chan(pixelAt(pic, 20, 50), 2), 220, 8);
  EXPECT_NEAR(chan(pixelAt(pic, 140, 50), 0), 220, 8);

  Picture small;
  QSize full;
  ASSERT_TRUE(small.loadForSize(jpeg, 40, 20, &full));
  EXPECT_EQ(full, QSize(160, 96));
  EXPECT_EQ(small.width(), 40);  // a quarter, the smallest that still covers 40 x 20
  EXPECT_EQ(small.height(), 24);

  const QString junk = dir.filePath("junk.jpg");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture at all");
  }
  EXPECT_FALSE(pic.load(junk));
  EXPECT_EQ(pic.width(), 160);  // the old picture stays
  EXPECT_FALSE(pic.load(dir.filePath("missing.jpg")));
}

}  // namespace

namespace {

// Reads every row of a started decoder; -1 when it reported broken data.
int readAllRows(platform::JpegRows& jpeg, QImage& out) {
  out = QImage(jpeg.size(), QImage::Format_RGB32);
  int y = 0;
  while (y < out.height()) {
    const int n = jpeg.read(reinterpret_cast<uint32_t*>(out.scanLine(y)), out.bytesPerLine() / 4, 7);
    if (n < 0) return -1;
    if (n == 0) break;
    y += n;
  }
  return y;
}

}  // namespace

// Row by row at the full size gives Qt's pixels exactly; at M/8 the sizes libjpeg gives; other
// data is left to the general loader.
TEST(JpegRows, FullSizeEqualsQtsDecodeAndScalesAsLibjpeg) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto px = photoLike(333, 211, 9);
  const QImage src(reinterpret_cast<const uchar*>(px.data()), 333, 211, QImage::Format_RGB32);
  const QString path = dir.filePath("p.jpg");
  ASSERT_TRUE(src.save(path, "JPEG", 92));

  platform::JpegRows jpeg;
  ASSERT_TRUE(jpeg.open(path));
  EXPECT_EQ(jpeg.fullSize(), QSize(333, 211));
  ASSERT_TRUE(jpeg.start(8));
  QImage rows;
  ASSERT_EQ(readAllRows(jpeg, rows), 211);
  EXPECT_EQ(jpeg.read(reinterpret_cast<uint32_t*>(rows.bits()), 333, 4), 0);  // nothing left
  EXPECT_EQ(rows, QImage(path).convertToFormat(QImage::Format_RGB32));

  for (const auto& [m, size] : {std::pair{4, QSize(167, 106)}, std::pair{2, QSize(84, 53)}, std::pair{1, QSize(42, 27)}}) {
    platform::JpegRows scaled;
    ASSERT_TRUE(scaled.open(path));
    ASSERT_TRUE(scaled.start(m));
    EXPECT_EQ(scaled.size(), size) << m;
    QImage out;
    EXPECT_EQ(readAllRows(scaled, out), size.height());
    EXPECT_EQ(out.pixel(5, 5) >> 24, 0xFFu);
  }

  // A grey JPEG comes out as grey 32-bit pixels, as from Qt.
  const QString grey = dir.filePath("grey.jpg");
  ASSERT_TRUE(src.convertToFormat(QImage::Format_Grayscale8).save(grey, "JPEG", 90));
  platform::JpegRows greyRows;
  ASSERT_TRUE(greyRows.open(grey));
  ASSERT_TRUE(greyRows.start(8));
  ASSERT_EQ(readAllRows(greyRows, rows), 211);
  EXPECT_EQ(rows, QImage(grey).convertToFormat(QImage::Format_RGB32));
  const QString bmp = dir.filePath("p.bmp");
  ASSERT_TRUE(src.save(bmp, "BMP"));
  EXPECT_FALSE(platform::JpegRows().open(bmp));
  EXPECT_FALSE(platform::JpegRows().open(dir.filePath("missing.jpg")));

  // A file cut short is broken data once the rows reach the cut (never rows made up as grey);
  // one cut inside its header is refused.
  const QByteArray all = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  const QString cut = dir.filePath("cut.jpg");
  {
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(all.left(all.size() / 2));
  }
  platform::JpegRows half;
  ASSERT_TRUE(half.open(cut));
  ASSERT_TRUE(half.start(8));
  EXPECT_EQ(readAllRows(half, rows), -1);
  {
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(all.left(40));
  }
  EXPECT_FALSE(platform::JpegRows().open(cut));
}

TEST(JpegRows, ScaleIsAHalfOrAQuarterOnlyDownToTheTarget) {
  struct Case {
    QSize full;
    int minW, minH, eighths;
  };
  const Case cases[] = {
      {{6000, 4000}, 1920, 1080, 4},  // 3000x2000
      {{7360, 4912}, 1920, 1281, 4},  // a quarter would be 1840 wide
      {{8000, 4500}, 1920, 1080, 2},  // 2000x1125
      {{7680, 4320}, 1920, 1080, 2},  // exactly the target at a quarter
      {{7676, 4320}, 1920, 1080, 4},  // 1919 wide at a quarter (libjpeg rounds up)
      {{2560, 1600}, 1920, 1080, 8},  // three quarters would do, but costs more than the whole
      {{1000, 800}, 1920, 1080, 8},   // smaller than the target
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::JpegRows::EighthsFor(c.full, c.minW, c.minH), c.eighths) << c.full.width() << "x" << c.full.height();
}

// A bitmap put together from its header and packed rows reads back as its pixels, padding
// included (widths whose rows are no multiple of 4 bytes).
TEST(Picture, BmpFromHeaderAndPackedRows) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto& [w, h] : {std::pair{5, 3}, std::pair{1366, 4}, std::pair{1, 1}, std::pair{8, 2}}) {
    const auto px = randomPixels(size_t(w) * h, unsigned(w + h));
    QByteArray file = platform::BmpHeader(w, h);
    ASSERT_EQ(file.size(), 54);
    const qsizetype stride = platform::BmpRowBytes(w);
    EXPECT_EQ(stride % 4, 0);
    EXPECT_GE(stride, qsizetype(w) * 3);
    QByteArray row(stride, '\x55');
    for (int y = h - 1; y >= 0; --y) {  // bottom-up
      platform::PackBmpRow(px.data() + size_t(y) * w, row.data(), w);
      for (qsizetype i = qsizetype(w) * 3; i < stride; ++i) EXPECT_EQ(row[i], '\0');
      file += row;
    }
    const QString path = dir.filePath("packed.bmp");
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(file);
    }
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), QSize(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(back.pixel(x, y), px[size_t(y) * w + x] | 0xFF000000u) << w << ":" << x << "," << y;
  }
  EXPECT_TRUE(platform::BmpHeader(0, 5).isEmpty());
  EXPECT_TRUE(platform::BmpHeader(40000, 40000).isEmpty());  // past 2 GB
}
