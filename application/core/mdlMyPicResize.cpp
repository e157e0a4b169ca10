// Two-stage resampling: to twice the target size, then a 2x2 supersampling shrink.
#include "mdlMyPicResize.h"

#include "korvex32/korvex32.h"

#include <memory>
#include <new>

namespace mdlMyPicResize {

namespace {

// The intermediate picture is large and short-lived: uninitialised memory, first written by the
// library's threads.
std::unique_ptr<uint32_t[]> allocatePixels(size_t count) {
  return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[count]);
}

}  // namespace

platform::PixelArray MyPicResize(const platform::PixelArray& src, int sw, int sh, int dw, int dh) {
  platform::PixelArray result;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return result;
  if (src.px.size() < size_t(sw) * size_t(sh)) return result;  // the array is smaller than it claims
  if (int64_t(dw) * 2 > INT32_MAX || int64_t(dh) * 2 > INT32_MAX) return result;
  try {
    auto intermediate = allocatePixels(size_t(dw) * 2 * size_t(dh) * 2);
    if (!intermediate) return result;
    result.px.resize(size_t(dw) * dh);
    ResizeBits(src.px.data(), intermediate.get(), sw, sh, dw * 2, dh * 2);
    SSAA(intermediate.get(), result.px.data(), dw, dh, 2);
    result.width = dw;
    result.height = dh;
  } catch (const std::bad_alloc&) {
    result = {};
  }
  return result;
}

}  // namespace mdlMyPicResize
