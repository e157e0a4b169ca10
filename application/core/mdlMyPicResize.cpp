// Two-stage resampling: to twice the target size, then a 2x2 supersampling shrink.
#include "mdlMyPicResize.h"

#include "korvex32/korvex32.h"

#include <new>

namespace mdlMyPicResize {

namespace {

platform::PixelArray Resize(const uint32_t* src, int32_t stride, int sw, int sh, int dw, int dh) {
  platform::PixelArray result;
  if (int64_t(dw) * 2 > INT32_MAX || int64_t(dh) * 2 > INT32_MAX) return result;
  try {
    result.px.resize(size_t(dw) * dh);
    // Both stages band by band: the intermediate picture never exists as a whole.
    if (!ResizeHalveBlock(src, stride, sw, sh, dw, dh, 0, 0, dw, dh, result.px.data(), nullptr, nullptr,
                          nullptr))
      return {};
    result.width = dw;
    result.height = dh;
  } catch (const std::bad_alloc&) {
    result = {};
  }
  return result;
}

}  // namespace

platform::PixelArray MyPicResize(const platform::PixelArray& src, int sw, int sh, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return {};
  if (src.px.size() < size_t(sw) * size_t(sh)) return {};  // the array is smaller than it claims
  return Resize(src.px.data(), sw, sw, sh, dw, dh);
}

platform::PixelArray MyPicResize(const platform::Picture& src, int dw, int dh) {
  const QImage& image = src.image();
  if (image.isNull() || image.format() != QImage::Format_RGB32 || dw <= 0 || dh <= 0) return {};
  return Resize(reinterpret_cast<const uint32_t*>(image.constBits()), int32_t(image.bytesPerLine() / 4), image.width(),
                image.height(), dw, dh);
}

}  // namespace mdlMyPicResize
