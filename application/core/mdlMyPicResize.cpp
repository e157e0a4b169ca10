// Two-stage resampling: to twice the target size, then a 2x2 supersampling shrink.
#include "mdlMyPicResize.h"

#include "korvex32/korvex32.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <sys/mman.h>

namespace mdlMyPicResize {

namespace {

// The intermediate picture is large and short-lived: uninitialised memory, asked for in huge
// pages where the system offers them (fewer page faults when it is first written).
struct FreeDeleter {
  void operator()(uint32_t* p) const { std::free(p); }
};

std::unique_ptr<uint32_t[], FreeDeleter> allocatePixels(size_t count) {
  constexpr size_t kHuge = size_t(2) << 20;
  const size_t bytes = (count * 4 + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, bytes);
#ifdef MADV_HUGEPAGE
  if (p) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return std::unique_ptr<uint32_t[], FreeDeleter>(static_cast<uint32_t*>(p));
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
