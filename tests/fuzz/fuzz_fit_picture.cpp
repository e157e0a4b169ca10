// The row decoder and the band writer of the fittings. The first two bytes choose the fitting,
// the screen (up to 64 x 64) and the scale; the rest is the picture file.
#include "FitPicture.h"
#include "FuzzSupport.h"
#include "platform/JpegRows.h"
#include "platform/Picture.h"

#include <QFile>
#include <QFileInfo>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int W = 1 + (data[0] & 0x3F), H = 1 + (data[1] & 0x3F);
  const int eighths = 1 + ((data[1] >> 6) | ((data[0] >> 6) << 2)) % 8;
  const brimble::Fitting fittings[] = {brimble::Fitting::ToScreen, brimble::Fitting::NormalToWide,
                                       brimble::Fitting::WideToNormal};
  const brimble::Fitting fitting = fittings[(data[0] >> 6) % 3];
  const QString path = fuzz::WriteScratch(QStringLiteral("fit.jpg"), fuzz::Bytes(data + 2, size - 2));

  // Row by row through a band of 16 rows: a decode within the budget ends in all rows or -1.
  platform::JpegRows rows;
  if (rows.open(path)) {
    fuzz::Check(!rows.fullSize().isEmpty(), "an opened JPEG has a size");
    fuzz::Check(rows.memoryFor(eighths) >= int64_t(4), "the decode costs its pixels");
    if (rows.start(eighths)) {
      const QSize out = rows.size();
      fuzz::Check(out == platform::JpegRows::ScaledSize(rows.fullSize(), eighths), "the scaled size as libjpeg's");
      fuzz::Check(rows.memoryFor(eighths) <= platform::kMaxDecodeBytes, "a started decode is within the budget");
      std::vector<uint32_t> band(size_t(out.width()) * 16);
      int done = 0;
      for (;;) {
        const int n = rows.read(band.data(), out.width(), 16);
        if (n <= 0) {
          fuzz::Check(n < 0 || done == out.height(), "the decode ends after its last row");
          break;
        }
        done += n;
        fuzz::Check(done <= out.height(), "no rows beyond the picture");
        for (int i = 0; i < n * out.width(); ++i) fuzz::Check(band[size_t(i)] >> 24 == 0xFF, "opaque pixels");
      }
    }
  }

  // The fitting: a complete bitmap of the screen's size, or none at all.
  const QString target = fuzz::Scratch() + QStringLiteral("fit.bmp");
  QFile::remove(target);
  QString error;
  const brimble::FitResult r = brimble::FitPictureFile(path, fitting, W, H, target, platform::Durability::Unsynced, &error);
  if (r == brimble::FitResult::Saved) {
    fuzz::Check(QFileInfo(target).size() == 54 + platform::BmpRowBytes(W) * H, "a fitted bitmap is whole");
  } else {
    fuzz::Check(!QFile::exists(target), "a failed fitting writes nothing");
  }
  return 0;
}
