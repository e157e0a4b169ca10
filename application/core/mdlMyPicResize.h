#pragma once
// Two-stage resampling: to twice the target size, then a 2x2 supersampling shrink.
#include "platform/Picture.h"

namespace mdlMyPicResize {

platform::PixelArray MyPicResize(const platform::PixelArray& src, int sw, int sh, int dw, int dh);
// The same straight from a picture's own pixels (no copy of the source).
platform::PixelArray MyPicResize(const platform::Picture& src, int dw, int dh);

}  // namespace mdlMyPicResize
