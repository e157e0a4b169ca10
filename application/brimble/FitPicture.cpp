#include "FitPicture.h"

#include "Module1.h"
#include "korvex32/korvex32.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"

#include <QImage>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace brimble {

namespace {

// Pictures whose header claims more pixels are refused before decoding.
constexpr int64_t kMaxPixels = 100'000'000;

// Shared between the decoding thread, the resampling bands and the bitmap rows.
struct Pass {
  std::mutex mutex;
  std::condition_variable more;
  int ready = 0;       // source rows decoded so far
  bool ended = false;  // the decoder stopped (all rows, or broken data)
  char* bmp = nullptr;  // rows of the result go straight into the bitmap when set
  const uint32_t* block = nullptr;
  int W = 0, H = 0;
};

int32_t WaitRows(void* context, int32_t rows) {
  auto* pass = static_cast<Pass*>(context);
  std::unique_lock<std::mutex> lock(pass->mutex);
  pass->more.wait(lock, [&] { return pass->ready >= rows || pass->ended; });
  return pass->ready >= rows ? 1 : 0;
}

void RowsDone(void* context, int32_t first, int32_t end) {
  auto* pass = static_cast<Pass*>(context);
  if (pass->bmp) platform::PutBmpRows(pass->bmp, pass->W, pass->H, pass->block + size_t(first) * pass->W, first, end - first);
}

// Decodes every row of `jpeg` into `image`, telling `pass` as rows arrive. False on broken data.
bool DecodeRows(platform::JpegRows& jpeg, QImage& image, Pass& pass) {
  uint32_t* bits = reinterpret_cast<uint32_t*>(image.bits());
  const std::ptrdiff_t stride = image.bytesPerLine() / 4;
  int done = 0;
  bool ok = true;
  while (done < image.height()) {
    const int n = jpeg.read(bits + stride * done, stride, 16);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
    {
      std::lock_guard<std::mutex> lock(pass.mutex);
      pass.ready = done;
    }
    pass.more.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(pass.mutex);
    pass.ended = true;
  }
  pass.more.notify_all();
  return ok;
}

}  // namespace

FitResult FitPictureFile(const QString& picture, Fitting fitting, int W, int H, const QString& target,
                         platform::Durability durability, QString* error) {
  if (W <= 0 || H <= 0) return FitResult::OutOfMemory;
  // A JPEG is decoded row by row while the first rows are already resampled; anything else goes
  // through the general loader first.
  platform::JpegRows jpeg;
  const bool streamed = jpeg.open(picture);
  QSize full;
  if (streamed) {
    full = jpeg.fullSize();
  } else {
    if (!Module1::Form1.Picture1.load(picture)) return FitResult::InvalidPicture;
    full = Module1::Form1.Picture1.image().size();
  }
  if (full.isEmpty() || int64_t(full.width()) * full.height() > kMaxPixels) return FitResult::InvalidPicture;

  // The picture's own size, not the sizes that the reply claims, sizes the resampling and crop.
  const FitGeometry g = ComputeFit(fitting, full.width(), full.height(), W, H);
  if (int64_t(g.targetW) * g.targetH > 8 * int64_t(W) * H) return FitResult::OutOfMemory;
  // The kept block: W x H from (cropX, cropY), clipped to the resampled picture; the rest black.
  const int bx = g.cropX, by = g.cropY;
  const int bw = std::min(W, g.targetW - bx), bh = std::min(H, g.targetH - by);
  const bool whole = bw == W && bh == H;

  QImage result(W, H, QImage::Format_RGB32);
  QByteArray bmp = platform::NewBmp(W, H);
  if (result.isNull() || bmp.isEmpty()) return FitResult::OutOfMemory;
  if (!whole) result.fill(0xFF000000u);
  std::vector<uint32_t> part;
  uint32_t* block = reinterpret_cast<uint32_t*>(result.bits());
  if (!whole && bw > 0 && bh > 0) {
    part.resize(size_t(bw) * bh);
    block = part.data();
  }

  Pass pass;
  if (whole) {
    pass.bmp = bmp.data();
    pass.block = block;
    pass.W = W;
    pass.H = H;
  }
  bool resampled = bw <= 0 || bh <= 0;
  if (streamed) {
    // A picture at least twice the resampling target decodes at a half or a quarter in the DCT,
    // never below the target itself: the result stays within a few levels of the full decode's.
    if (!jpeg.start(platform::JpegRows::EighthsFor(full, g.targetW, g.targetH)))
      return FitResult::InvalidPicture;
    const QSize size = jpeg.size();
    QImage source(size, QImage::Format_RGB32);
    if (source.isNull()) return FitResult::OutOfMemory;
    bool decoded = false;
    std::thread decoder([&] { decoded = DecodeRows(jpeg, source, pass); });
    if (!resampled)
      resampled = ResizeHalveBlock(reinterpret_cast<const uint32_t*>(source.constBits()), int32_t(source.bytesPerLine() / 4),
                                   size.width(), size.height(), g.targetW, g.targetH, bx, by, bw, bh, block, WaitRows,
                                   RowsDone, &pass) != 0;
    decoder.join();
    if (!decoded) return FitResult::InvalidPicture;
    Module1::Form1.Picture1 = platform::Picture(std::move(source));
  } else if (!resampled) {
    const QImage& source = Module1::Form1.Picture1.image();
    resampled = ResizeHalveBlock(reinterpret_cast<const uint32_t*>(source.constBits()), int32_t(source.bytesPerLine() / 4),
                                 source.width(), source.height(), g.targetW, g.targetH, bx, by, bw, bh, block, nullptr,
                                 RowsDone, &pass) != 0;
  }
  if (!resampled) return FitResult::OutOfMemory;
  if (!whole) {
    for (int y = 0; y < bh; ++y) std::memcpy(result.scanLine(y), part.data() + size_t(y) * bw, size_t(bw) * 4);
    for (int y = 0; y < H; ++y)
      platform::PutBmpRows(bmp.data(), W, H, reinterpret_cast<const uint32_t*>(result.constScanLine(y)), y, 1);
  }
  Module1::Form1.Picture2 = platform::Picture(std::move(result));
  return platform::WriteFileAtomic(target, bmp, error, durability) ? FitResult::Saved : FitResult::WriteFailed;
}

}  // namespace brimble
