// Two-stage resampling: to twice the target size, then a 2x2 supersampling shrink.
#include "mdlMyPicResize.h"

#include "korvex32/korvex32.h"

#include <new>

namespace mdlMyPicResize {

platform::PixelArray MyPicResize(const platform::PixelArray& src, int sw, int sh, int dw, int dh) {
  platform::PixelArray result;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return result;
  if (src.px.size() < size_t(sw) * size_t(sh)) return result;  // the array is smaller than it claims
  if (int64_t(dw) * 2 > INT32_MAX || int64_t(dh) * 2 > INT32_MAX) return result;
  try {
    result.px.resize(size_t(dw) * dh);
    // Both stages band by band: the intermediate picture never exists as a whole.
    if (!ResizeHalveBlock(src.px.data(), sw, sw, sh, dw, dh, 0, 0, dw, dh, result.px.data(), nullptr, nullptr,
                          nullptr))
      return {};
    result.width = dw;
    result.height = dh;
  } catch (const std::bad_alloc&) {
    result = {};
  }
  return result;
}

}  // namespace mdlMyPicResize
