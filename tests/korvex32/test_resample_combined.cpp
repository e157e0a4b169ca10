// The two resampling stages (to twice the size, then 2 x 2 means) as one pass of combined
// weights: the same picture as the two stages within the intermediate's rounding, any block of
// it equal to the same block of the whole (whichever way its columns were made), rows asked for
// before they are read.
#include "korvex32/korvex32.h"
#include "bench/PhotoLike.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The benchmark's photo-like picture as packed pixels.
std::vector<uint32_t> testPicture(int w, int h, uint32_t seed) {
  const QImage image = benchphoto::PhotoLike(w, h, seed).convertToFormat(QImage::Format_RGB32);
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(px.data() + size_t(y) * w, image.constScanLine(y), size_t(w) * 4);
  return px;
}

// Both stages as whole pictures.
std::vector<uint32_t> twoStages(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint32_t> mid(size_t(2 * dw) * 2 * dh), out(size_t(dw) * dh);
  ResizeBits(src.data(), mid.data(), sw, sh, 2 * dw, 2 * dh);
  SSAA(mid.data(), out.data(), dw, dh, 2);
  return out;
}

struct Difference {
  int worst = 0;
  double psnr = 99;
};

// Block (bw x bh) against the block at (bx, by) of a whole dw-wide picture.
Difference Compare(const std::vector<uint32_t>& block, int bw, int bh, const std::vector<uint32_t>& whole, int dw,
                   int bx, int by) {
  Difference d;
  double se = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const uint32_t a = block[size_t(y) * bw + x], b = whole[size_t(by + y) * dw + bx + x];
      for (int s = 0; s < 24; s += 8) {
        const int v = int((a >> s) & 0xFF) - int((b >> s) & 0xFF);
        d.worst = std::max(d.worst, std::abs(v));
        se += double(v) * v;
      }
    }
  const double mse = se / (double(bw) * bh * 3);
  d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

struct Seen {
  std::atomic<int> maxAsked{0};
  std::atomic<int> rowsDone{0};
};

int32_t Wait(void* ctx, int32_t rows) {
  auto* s = static_cast<Seen*>(ctx);
  int m = s->maxAsked;
  while (rows > m && !s->maxAsked.compare_exchange_weak(m, rows)) {
  }
  return 1;
}

void Done(void* ctx, int32_t a, int32_t b) { static_cast<Seen*>(ctx)->rowsDone += b - a; }

}  // namespace

TEST(KorvexCombined, BlockIsBothStagesWithinTheirRounding) {
  struct Case {
    int sw, sh, dw, dh, bx, by, bw, bh;
  };
  const Case cases[] = {
      {2560, 1600, 1920, 1080, 0, 0, 1920, 1080},  // the whole result, shrunk
      {2560, 1600, 2560, 1440, 0, 0, 2560, 1440},  // the width stays, the height shrinks
      {1200, 900, 800, 600, 0, 60, 800, 480},      // rows cut at top and bottom
      {900, 500, 500, 300, 50, 0, 400, 300},       // columns cut left and right
      {37, 23, 50, 31, 3, 5, 41, 19},              // enlarged, odd sizes
      {64, 64, 32, 32, 0, 0, 32, 32},              // the intermediate has the source's size
      {3001, 2001, 1000, 667, 0, 0, 1000, 667},    // shrunk three times, odd sizes
      {5, 3, 7, 2, 0, 0, 7, 2},                    // a few pixels
      {301, 200, 301, 150, 0, 0, 301, 150},        // the width stays: a convolution along rows
      {301, 200, 301, 150, 286, 10, 15, 100},      // ... and a strip too narrow for it, column by column
      {640, 480, 640, 360, 20, 0, 600, 360},       // ... with columns cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " block " << c.bx
                                    << "," << c.by);
    const int stride = c.sw + 5;
    const auto packed = testPicture(c.sw, c.sh, uint32_t(c.sw + 3 * c.sh));
    std::vector<uint32_t> src(size_t(stride) * c.sh, 0xFFFFFFFFu);  // gaps hold white
    for (int y = 0; y < c.sh; ++y) std::copy_n(packed.begin() + size_t(y) * c.sw, c.sw, src.begin() + size_t(y) * stride);
    const auto reference = twoStages(packed, c.sw, c.sh, c.dw, c.dh);

    Seen seen;
    std::vector<uint32_t> block(size_t(c.bw) * c.bh + 16, 0x12345678u);
    ASSERT_EQ(ResizeHalveBlockCombined(src.data(), stride, c.sw, c.sh, c.dw, c.dh, c.bx, c.by, c.bw, c.bh,
                                       block.data(), Wait, Done, &seen),
              1);
    for (size_t i = size_t(c.bw) * c.bh; i < block.size(); ++i) ASSERT_EQ(block[i], 0x12345678u);
    for (size_t i = 0; i < size_t(c.bw) * c.bh; ++i) ASSERT_EQ(block[i] >> 24, 0xFFu) << i;
    const Difference d = Compare(block, c.bw, c.bh, reference, c.dw, c.bx, c.by);
    // Only where the first stage's overshoot at a hard edge was cut to 0 or 255 does it differ
    // by more than a level.
    EXPECT_GE(d.psnr, 50.0) << d.worst;
    // The same block of the whole result, byte for byte: bands and blocks change nothing.
    std::vector<uint32_t> whole(size_t(c.dw) * c.dh);
    ASSERT_EQ(ResizeHalveBlockCombined(packed.data(), c.sw, c.sw, c.sh, c.dw, c.dh, 0, 0, c.dw, c.dh, whole.data(),
                                       nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(Compare(block, c.bw, c.bh, whole, c.dw, c.bx, c.by).worst, 0);
    if (c.by + c.bh < c.dh || c.bx > 0) {
      // A block one row or column off is far from it: the comparison sees the geometry.
      const int sx = c.bx > 0 ? c.bx - 1 : c.bx, sy = c.by + c.bh < c.dh ? c.by + 1 : c.by;
      EXPECT_LT(Compare(block, c.bw, c.bh, reference, c.dw, sx, sy).psnr, d.psnr - 10);
    }
    EXPECT_EQ(seen.rowsDone, c.bh);
    EXPECT_LE(seen.maxAsked, c.sh);
    EXPECT_GT(seen.maxAsked, 0);
  }
}

// A constant picture stays exactly constant (the combined weights sum to one), at any scale.
TEST(KorvexCombined, ConstantStaysConstant) {
  for (auto [sw, sh, dw, dh] : {std::array{300, 200, 97, 61}, std::array{40, 30, 123, 77}, std::array{2560, 1600, 2560, 1440}}) {
    std::vector<uint32_t> src(size_t(sw) * sh, 0xFF4080C0u), out(size_t(dw) * dh);
    ASSERT_EQ(ResizeHalveBlockCombined(src.data(), sw, sw, sh, dw, dh, 0, 0, dw, dh, out.data(), nullptr, nullptr,
                                       nullptr),
              1);
    for (uint32_t p : out) ASSERT_EQ(p, 0xFF4080C0u) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

// A source that never arrives: the call gives up and says so; bad blocks are refused.
TEST(KorvexCombined, GivesUpAndRefuses) {
  const auto src = testPicture(400, 300, 5);
  std::vector<uint32_t> out(size_t(200) * 150, 7);
  auto never = [](void*, int32_t rows) -> int32_t { return rows <= 40 ? 1 : 0; };
  EXPECT_EQ(ResizeHalveBlockCombined(src.data(), 400, 400, 300, 200, 150, 0, 0, 200, 150, out.data(), never, nullptr,
                                     nullptr),
            0);
  EXPECT_EQ(ResizeHalveBlockCombined(src.data(), 400, 400, 300, 200, 150, 1, 0, 200, 150, out.data(), nullptr,
                                     nullptr, nullptr),
            0);
  EXPECT_EQ(ResizeHalveBlockCombined(src.data(), 399, 400, 300, 200, 150, 0, 0, 200, 150, out.data(), nullptr,
                                     nullptr, nullptr),
            0);
  EXPECT_EQ(ResizeHalveBlockCombined(src.data(), 400, 400, 300, 200, 150, 0, 0, 0, 150, out.data(), nullptr, nullptr,
                                     nullptr),
            0);
}
