/*
 * Fits a picture file to a W x H screen: decodes it, resamples its pixel array with MyPicResize to
 * the smallest same-shape size covering W x H, writes the pixels back and saves either that or its
 * centred W x H crop.
 */
#include "fit_pipeline.h"

#include "application/core/mdlMyPicResize.h"
#include "application/core/modBitmap.h"
#include "platform/Numbers.h"
#include "platform/Picture.h"

namespace benchfit {

bool FitPictureToScreen(const QString& in, const QString& out, int W, int H) {
  platform::Picture picture1;
  if (!picture1.load(in)) return false;
  const int w = picture1.width();
  const int h = picture1.height();
  platform::PixelArray bits = modBitmap::GetBitmapBits(picture1);
  // Cover W x H keeping the shape, then crop the surplus equally on both sides.
  int tw = W, th = H;
  const double ratio = double(w) / h;
  // For 4000x3000 on 1920x1080, 1.33 is not above 1.78, so th = 1440 and tw = 1920, and the crop
  // starts 180 rows down.
  if (ratio > double(W) / H)
    tw = int(platform::RoundHalfEven(H * ratio));
  else
    th = int(platform::RoundHalfEven(W / ratio));
  const platform::PixelArray resized = mdlMyPicResize::MyPicResize(bits, w, h, tw, th);
  if (resized.px.empty()) return false;
  picture1.resize(tw, th);
  modBitmap::SetBitmapBits(picture1, resized, 4, 32, 0);
  if (tw == W && th == H) return picture1.saveBmp(out);
  platform::Picture picture2;
  picture2.resize(W, H);
  picture2.blit(0, 0, picture1, int(platform::RoundHalfEven((tw - W) / 2.0)),
                int(platform::RoundHalfEven((th - H) / 2.0)), W, H);
  return picture2.saveBmp(out);
}

}  // namespace benchfit
