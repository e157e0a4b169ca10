#include "FitPicture.h"

#include "Module1.h"
#include "korvex32/korvex32.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"

#include <QFile>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brimble {

namespace {

// Shared between the decoding thread, the resampling bands and the bitmap file.
struct Pass {
  std::mutex mutex;
  std::condition_variable more;
  int ready = 0;         // source rows decoded so far
  int wanted = INT_MAX;  // the fewest rows that a waiting band needs: the decoder wakes bands only then
  bool ended = false;    // the decoder stopped (all rows, or broken data)
  std::atomic<bool> enough{false};  // every row that the result needs is made: the decoder may stop
  std::atomic<bool> failed{false};  // a band could not be written: no memory for it
  platform::AtomicFile* file = nullptr;  // rows of the result go straight into the file when set
  const uint32_t* block = nullptr;
  int W = 0, H = 0;
};

int32_t WaitRows(void* context, int32_t rows) {
  auto* pass = static_cast<Pass*>(context);
  std::unique_lock<std::mutex> lock(pass->mutex);
  while (pass->ready < rows && !pass->ended) {
    pass->wanted = std::min(pass->wanted, int(rows));
    pass->more.wait(lock);
  }
  return pass->ready >= rows ? 1 : 0;
}

void RowsDone(void* context, int32_t first, int32_t end) {
  auto* pass = static_cast<Pass*>(context);
  if (!pass->file) return;
  // Rows [first, end) lie in the file bottom-up, one after another: pack them in file order and
  // write them at once.
  const qsizetype stride = platform::BmpRowBytes(pass->W);
  const size_t bytes = size_t(stride) * size_t(end - first);
  const std::unique_ptr<char[]> rows(new (std::nothrow) char[bytes]);  // every byte is packed: no zero fill
  if (!rows) {
    pass->failed = true;
    return;
  }
  for (int y = first; y < end; ++y)
    platform::PackBmpRow(pass->block + size_t(y) * pass->W, rows.get() + stride * (end - 1 - y), pass->W);
  pass->file->write(54 + int64_t(stride) * (pass->H - end), rows.get(), int64_t(bytes));  // failures: commit()
}

// Decodes the rows of `jpeg` into `image`, telling `pass` as rows arrive, until all are done or
// the result has what it needs. The first `unused` rows, which no kept row reads, are passed over
// without their pixels being made. False on broken data.
bool DecodeRows(platform::JpegRows& jpeg, QImage& image, int unused, Pass& pass) {
  uint32_t* bits = reinterpret_cast<uint32_t*>(image.bits());
  const std::ptrdiff_t stride = image.bytesPerLine() / 4;
  int done = unused > 0 ? jpeg.skip(unused) : 0;
  bool ok = done >= 0;
  while (ok && done < image.height() && !pass.enough) {
    const int n = jpeg.read(bits + stride * done, stride, 16);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += n;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(pass.mutex);
      pass.ready = done;
      if (done >= pass.wanted) {
        wake = true;
        pass.wanted = INT_MAX;
      }
    }
    if (wake) pass.more.notify_all();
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
  if (full.isEmpty() || int64_t(full.width()) * full.height() > platform::kMaxDecodePixels) return FitResult::InvalidPicture;

  // The picture's own size, not the sizes that the reply claims, sizes the resampling and crop.
  const FitGeometry g = ComputeFit(fitting, full.width(), full.height(), W, H);
  if (int64_t(g.targetW) * g.targetH > 8 * int64_t(W) * H) return FitResult::OutOfMemory;
  // The kept block: W x H from (cropX, cropY), clipped to the resampled picture; the rest black.
  // A negative start (a picture smaller than the screen across the cut) places the picture at
  // (dx, dy), with equal borders on both sides.
  const int dx = std::max(0, -g.cropX), dy = std::max(0, -g.cropY);
  const int bx = std::max(0, g.cropX), by = std::max(0, g.cropY);
  const int bw = std::min(W - dx, g.targetW - bx), bh = std::min(H - dy, g.targetH - by);
  const bool whole = dx == 0 && dy == 0 && bw == W && bh == H;

  QImage result(W, H, QImage::Format_RGB32);
  const QByteArray header = platform::BmpHeader(W, H);
  if (result.isNull() || header.isEmpty()) return FitResult::OutOfMemory;
  if (!whole) result.fill(0xFF000000u);
  std::vector<uint32_t> part;
  uint32_t* block = reinterpret_cast<uint32_t*>(result.bits());
  if (!whole && bw > 0 && bh > 0) {
    part.resize(size_t(bw) * bh);
    block = part.data();
  }

  // Written while it is made, each band of rows at its place, renamed over the target when
  // complete: readers never see a half-written bitmap.
  platform::AtomicFile file;
  if (!file.open(target) || !file.write(0, header.constData(), header.size())) {
    file.commit(durability, error);
    return FitResult::WriteFailed;
  }
  Pass pass;
  pass.block = block;
  pass.W = W;
  pass.H = H;
  if (whole) pass.file = &file;
  bool resampled = bw <= 0 || bh <= 0;
  if (streamed) {
    // A picture at least twice the resampling target decodes at a half or a quarter in the DCT,
    // never below the target itself: the result stays within a few levels of the full decode's.
    if (!jpeg.start(platform::JpegRows::EighthsFor(full, g.targetW, g.targetH)))
      return FitResult::InvalidPicture;
    const QSize size = jpeg.size();
    QImage source(size, QImage::Format_RGB32);
    if (source.isNull()) return FitResult::OutOfMemory;
    // A cover that cuts rows off the top never reads the source rows above the reach of its
    // filter (three lobes of the larger of the two scales, and a margin).
    int unused = 0;
    if (by > 0 && bw > 0 && bh > 0) {
      const double scale = double(size.height()) / (2.0 * g.targetH);
      const double reach = 3.0 * std::max(scale, 1.0);
      unused = std::max(0, int((2.0 * by + 0.5) * scale - reach) - 2);
    }
    bool decoded = false;
    std::thread decoder;
    try {
      decoder = std::thread([&] { decoded = DecodeRows(jpeg, source, unused, pass); });
    } catch (...) {
      decoded = DecodeRows(jpeg, source, unused, pass);  // no thread to spare: decode first, then resample
    }
    if (!resampled)
      resampled = ResizeHalveBlockCombined(reinterpret_cast<const uint32_t*>(source.constBits()), int32_t(source.bytesPerLine() / 4),
                                   size.width(), size.height(), g.targetW, g.targetH, bx, by, bw, bh, block, WaitRows,
                                   RowsDone, &pass) != 0;
    pass.enough = true;  // rows below the kept block need no decoding
    if (decoder.joinable()) decoder.join();
    if (!decoded) return FitResult::InvalidPicture;
    Module1::Form1.Picture1 = platform::Picture(std::move(source));
  } else if (!resampled) {
    const QImage& source = Module1::Form1.Picture1.image();
    resampled = ResizeHalveBlockCombined(reinterpret_cast<const uint32_t*>(source.constBits()), int32_t(source.bytesPerLine() / 4),
                                 source.width(), source.height(), g.targetW, g.targetH, bx, by, bw, bh, block, nullptr,
                                 RowsDone, &pass) != 0;
  }
  if (!resampled) return FitResult::OutOfMemory;
  if (!whole) {
    for (int y = 0; y < bh; ++y)
      std::memcpy(reinterpret_cast<uint32_t*>(result.scanLine(dy + y)) + dx, part.data() + size_t(y) * bw,
                  size_t(bw) * 4);
    pass.file = &file;
    pass.block = reinterpret_cast<const uint32_t*>(result.constBits());
    RowsDone(&pass, 0, H);
  }
  if (pass.failed) return FitResult::OutOfMemory;
  Module1::Form1.Picture2 = platform::Picture(std::move(result));
  return file.commit(durability, error) ? FitResult::Saved : FitResult::WriteFailed;
}

}  // namespace brimble
