// Resampling speed: the library routines alone, the two-stage resize, JPEG decoding and BMP
// writing. The whole fitting is timed with the real helper by compare_fit.sh.
#include "application/core/mdlMyPicResize.h"
#include "application/core/modBitmap.h"
#include "korvex32/korvex32.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"

#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A photo-like picture: smooth shapes with some grain.
std::vector<uint32_t> photoPixels(int w, int h) {
  // The fixed seed 7 gives the same pixels on every run, so timings compare.
  std::vector<uint32_t> px(size_t(w) * h);
  std::mt19937 gen(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // gen() % 17 is 0 to 16, so the grain is -8 to 8, added to each channel and clamped.
      const int grain = int(gen() % 17) - 8;
      auto c = [&](double v) { return uint32_t(std::clamp(int(v) + grain, 0, 255)); };
      const uint32_t r = c(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
      const uint32_t g = c(128 + 90 * std::sin((x + y) * 0.004));
      const uint32_t b = c(128 + 110 * std::cos(x * 0.002 - y * 0.007));
      // Packed as 0xAARRGGBB with opaque alpha, the layout of QImage::Format_RGB32.
      px[size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return px;
}

void BM_ResizeBits_2560x1600_to_3840x2160(benchmark::State& state) {
  const auto src = photoPixels(2560, 1600);
  std::vector<uint32_t> dst(size_t(3840) * 2160);
  for (auto _ : state) {
    ResizeBits(src.data(), dst.data(), 2560, 1600, 3840, 2160);
    benchmark::DoNotOptimize(dst.data());
  }
  // Only this benchmark counts items, the output pixels, so its report also shows pixels per
  // second.
  state.SetItemsProcessed(state.iterations() * 3840 * 2160);
}
BENCHMARK(BM_ResizeBits_2560x1600_to_3840x2160)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeBits_4000x3000_to_1920x1080(benchmark::State& state) {
  const auto src = photoPixels(4000, 3000);
  std::vector<uint32_t> dst(size_t(1920) * 1080);
  for (auto _ : state) {
    ResizeBits(src.data(), dst.data(), 4000, 3000, 1920, 1080);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_ResizeBits_4000x3000_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SSAA2_3840x2160_to_1920x1080(benchmark::State& state) {
  const auto src = photoPixels(3840, 2160);
  std::vector<uint32_t> dst(size_t(1920) * 1080);
  for (auto _ : state) {
    // The source size is the output times the factor: 1920 x 2 = 3840 and 1080 x 2 = 2160.
    SSAA(src.data(), dst.data(), 1920, 1080, 2);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_SSAA2_3840x2160_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SSAA4_preview_744x420_to_186x105(benchmark::State& state) {
  const auto src = photoPixels(744, 420);
  std::vector<uint32_t> dst(size_t(186) * 105);
  for (auto _ : state) {
    // Factor 4: 186 x 4 = 744 and 105 x 4 = 420.
    SSAA(src.data(), dst.data(), 186, 105, 4);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_SSAA4_preview_744x420_to_186x105)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MyPicResize_2560x1600_to_1920x1080(benchmark::State& state) {
  platform::PixelArray src;
  src.width = 2560;
  src.height = 1600;
  src.px = photoPixels(2560, 1600);
  for (auto _ : state) {
    // A new array comes back on each pass, so its allocation is part of the timing.
    auto out = mdlMyPicResize::MyPicResize(src, 2560, 1600, 1920, 1080);
    benchmark::DoNotOptimize(out.px.data());
  }
}
BENCHMARK(BM_MyPicResize_2560x1600_to_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpegRows_6000x4000_at_6_8(benchmark::State& state) {
  QTemporaryDir dir;
  const QString jpeg = dir.filePath("in.jpg");
  const auto px = photoPixels(6000, 4000);
  // The JPEG is written once, before the timed loop; the QImage only wraps px.
  QImage(reinterpret_cast<const uchar*>(px.data()), 6000, 4000, QImage::Format_RGB32).save(jpeg, "JPEG", 92);
  for (auto _ : state) {
    platform::JpegRows rows;
    rows.open(jpeg);
    rows.start(6);
    QImage out(rows.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height();) {
      // Reads up to 16 rows at a time straight into the image's scan lines, with the row stride in
      // pixels. A result of 0 or less ends the picture early.
      const int n = rows.read(reinterpret_cast<uint32_t*>(out.scanLine(y)), out.bytesPerLine() / 4, 16);
      if (n <= 0) break;
      y += n;
    }
    benchmark::DoNotOptimize(out.bits());
  }
}
BENCHMARK(BM_DecodeJpegRows_6000x4000_at_6_8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes a 2560 x 1600 JPEG at quality 90 into a temporary folder that goes away with the fixture;
// bmp is the output path for the save benchmark.
struct JpegFixture {
  QTemporaryDir dir;
  QString jpeg, bmp;
  JpegFixture() {
    const auto px = photoPixels(2560, 1600);
    QImage img(reinterpret_cast<const uchar*>(px.data()), 2560, 1600, QImage::Format_RGB32);
    jpeg = dir.filePath("in.jpg");
    bmp = dir.filePath("out.bmp");
    img.save(jpeg, "JPEG", 90);
  }
};

void BM_DecodeJpeg_2560x1600(benchmark::State& state) {
  JpegFixture f;
  for (auto _ : state) {
    platform::Picture p;
    // A fresh Picture on each pass, so both decoding and allocation are timed.
    benchmark::DoNotOptimize(p.load(f.jpeg));
  }
}
BENCHMARK(BM_DecodeJpeg_2560x1600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveBmp_1920x1080(benchmark::State& state) {
  JpegFixture f;
  platform::Picture p;
  p.load(f.jpeg);
  // Loading and resizing happen once, so only the BMP writing is timed, overwriting the same file
  // on each pass.
  p.resize(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(p.saveBmp(f.bmp));
}
BENCHMARK(BM_SaveBmp_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
