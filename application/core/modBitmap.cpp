// Direct access to a picture's pixels and the supersampling shrink.
#include "modBitmap.h"

#include "korvex32/korvex32.h"

#include <algorithm>
#include <cstring>

namespace modBitmap {

namespace {

// The surface's pixels as one block of rows without gaps (true for 32-bit QImages).
bool contiguous(const QImage& image) {
  return image.format() == QImage::Format_RGB32 && image.bytesPerLine() == qsizetype(image.width()) * 4;
}

}  // namespace

platform::PixelArray GetBitmapBits(const platform::Picture& picture) {
  platform::PixelArray out;
  const QImage& image = picture.image();
  if (image.isNull()) return out;
  const QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width();
  const int h = rgb.height();
  out.width = w;
  out.height = h;
  if (contiguous(rgb)) {
    const uint32_t* first = reinterpret_cast<const uint32_t*>(rgb.constBits());
    out.px.assign(first, first + size_t(w) * h);  // one pass: no zero-fill before the copy
  } else {
    out.px.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y) std::memcpy(out.px.data() + size_t(y) * w, rgb.constScanLine(y), size_t(w) * 4);
  }
  return out;
}

void SetBitmapBits(platform::Picture& picture, const platform::PixelArray& bits, int bytesPerUnit,
                   int bitsPerPixel, int compression) {
  if (bytesPerUnit != 4 || bitsPerPixel != 32 || compression != 0) return;
  QImage& image = picture.image();
  if (image.isNull()) return;
  if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  // Rows of the picture's own width, taken from the array's memory; never past its end.
  const int w = image.width();
  const int rows = int(std::min<size_t>(size_t(image.height()), bits.px.size() / size_t(w)));
  const uint32_t* in = bits.px.data();
  for (int y = 0; y < rows; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
    const uint32_t* row = in + size_t(y) * w;
    for (int x = 0; x < w; ++x) out[x] = row[x] | 0xFF000000u;  // the highest byte is not colour
  }
}

void ShrinkPictureSSAA(platform::Picture& box, int w, int h, int factor) {
  if (w <= 0 || h <= 0 || factor <= 0) return;
  const QImage& source = box.image();
  if (source.isNull() || int64_t(source.width()) != int64_t(w) * factor ||
      int64_t(source.height()) != int64_t(h) * factor)
    return;  // not a picture of w*factor x h*factor pixels: nothing to reduce
  QImage rgb = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
  if (!contiguous(rgb)) rgb = rgb.copy();
  QImage target(w, h, QImage::Format_RGB32);
  if (target.isNull() || !contiguous(target) || !contiguous(rgb)) return;
  // The pixels go straight from the surface to the library and back: no intermediate arrays.
  SSAA(reinterpret_cast<const uint32_t*>(rgb.constBits()), reinterpret_cast<uint32_t*>(target.bits()), w, h,
       factor);
  box.image() = std::move(target);
}

}  // namespace modBitmap
