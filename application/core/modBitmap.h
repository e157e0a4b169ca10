#pragma once
// Direct access to a picture's pixels and the supersampling shrink.
#include "platform/Picture.h"

namespace modBitmap {

platform::PixelArray GetBitmapBits(const platform::Picture& picture);
// The array must have the picture's size; every caller passes 4, 32 and 0.
void SetBitmapBits(platform::Picture& picture, const platform::PixelArray& bits, int bytesPerUnit = 4,
                   int bitsPerPixel = 32, int compression = 0);
// The picture (w*factor x h*factor) becomes its w x h reduction.
void ShrinkPictureSSAA(platform::Picture& box, int w, int h, int factor);

}  // namespace modBitmap
