#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "core/Set_WallPaper.h"
#include "core/frmPicRender.h"
#include "core/mdlLocalPics.h"
#include "core/mdlMyPicResize.h"
#include "core/modBitmap.h"
#include "platform/Numbers.h"
#include "platform/Picture.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace brimble::Module1 {

namespace {

std::unique_ptr<frmPicRender> g_picRender;

}  // namespace

frmPicRender* LoadPicRender() {
  if (!g_picRender) g_picRender = std::make_unique<frmPicRender>();
  return g_picRender.get();
}

void UnloadPicRender() {
  // The window object lives on; an accepted unload empties its surfaces.
  if (g_picRender) g_picRender->Unload();
}

void SetLocalWallpaper(int number) {
  if (!ReadScreen()) return;
  const QString dataDir = DataDir();
  QDir().mkdir(dataDir + QLatin1String("lp"));  // an existing folder stays
  const int W = ScreenWidth, H = ScreenHeight;
  if (W <= 0 || H <= 0) return;
  const double S = double(W) / double(H);

  if (number < 1 || number > mdlLocalPics::LocalPicCount || number > mdlLocalPics::LocalPics.size()) return;
  const mdlLocalPics::LocalPic& pic = mdlLocalPics::LocalPics[number - 1];
  int64_t framing = pic.Position;
  if (framing == 0) {
    const double global = platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"),
                                                          QStringLiteral("PositionGlobal")));
    if (!(std::fabs(global) < 1e9)) return;
    framing = platform::RoundHalfEven(global + 1.0);
  }
  if (framing < 1 || framing > 3) return;

  frmPicRender* form = LoadPicRender();
  platform::Picture& picOrigin = form->picOrigin;
  // Upright by the camera's orientation, as the previews show it; a pipe never blocks the run.
  if (!frmPicRender::LoadPhoto(pic.FileName, picOrigin)) return;
  const int P = picOrigin.width(), Q = picOrigin.height();
  if (P <= 0 || Q <= 0) return;
  const double R = double(P) / double(Q);

  int w = W, h = H;
  if (framing == 1) {
    if (R < S) h = int(platform::RoundHalfEven(double(Q) * W / P));
    else w = int(platform::RoundHalfEven(double(P) * H / Q));
  } else if (framing == 2) {
    if (R < S) w = int(platform::RoundHalfEven(double(P) * H / Q));
    else h = int(platform::RoundHalfEven(double(Q) * W / P));
  }
  if (w <= 0 || h <= 0) return;
  // The visible window of a cover starts |CropX| of the scaled width from the left, |CropY|
  // of its height from the top; a pan read from the file never moves it off the picture.
  auto offset = [](double crop, int scaled, int visible) {
    const double v = std::fabs(crop) * scaled;
    const int64_t most = std::max(0, scaled - visible);
    if (std::isnan(v)) return 0;
    if (!(v < double(most) + 1.0)) return int(most);
    return int(std::clamp<int64_t>(platform::RoundHalfEven(v), 0, most));
  };
  const int cx = framing == 1 ? offset(pic.CropX, w, W) : 0;
  const int cy = framing == 1 ? offset(pic.CropY, h, H) : 0;
  const QString target = dataDir + QLatin1String("wallpaper.bmp");
  // A result that cannot be written is reported and nothing is applied.
  auto saveAndApply = [&](platform::Picture& result, const QString& style) {
    QString error;
    if (!result.saveBmp(target, &error)) return ReportWriteFailure(dataDir, error);
    QCoreApplication::processEvents();
    UnloadPicRender();
    Apply(style, target);
  };

  // The whole picture resampled stays within a few screens; a cover of a photo of extreme
  // shape (a panorama far wider than the screen) would not, so only the part that shows is
  // cut from the photo and resampled to the screen.
  if (framing == 1 && int64_t(w) * h > 8 * int64_t(W) * H) {
    const int sw = std::clamp(int(platform::RoundHalfEven(double(W) * P / w)), 1, P);
    const int sh = std::clamp(int(platform::RoundHalfEven(double(H) * Q / h)), 1, Q);
    const int sx = std::clamp(int(platform::RoundHalfEven(double(cx) * P / w)), 0, P - sw);
    const int sy = std::clamp(int(platform::RoundHalfEven(double(cy) * Q / h)), 0, Q - sh);
    platform::PixelArray part;
    part.width = sw;
    part.height = sh;
    part.px.resize(size_t(sw) * size_t(sh));
    for (int y = 0; y < sh; ++y)
      std::memcpy(part.px.data() + size_t(y) * sw,
                  reinterpret_cast<const uint32_t*>(picOrigin.image().constScanLine(sy + y)) + sx, size_t(sw) * 4);
    picOrigin = platform::Picture();  // the photo's memory goes before the result's comes
    const platform::PixelArray shown = mdlMyPicResize::MyPicResize(part, sw, sh, W, H);
    if (shown.width != W || shown.height != H || shown.px.size() != size_t(W) * size_t(H)) return;
    platform::Picture& picResult = form->picResult;
    picResult = platform::Picture();
    picResult.resize(W, H);
    modBitmap::SetBitmapBits(picResult, shown, 4, 32, 0);
    return saveAndApply(picResult, QStringLiteral("center"));
  }

  // Straight from the photo's own pixels, which go before the result's surface comes.
  const platform::PixelArray resampled = mdlMyPicResize::MyPicResize(picOrigin, w, h);
  if (resampled.width != w || resampled.height != h || resampled.px.size() != size_t(w) * size_t(h)) return;
  picOrigin = platform::Picture();
  picOrigin.resize(w, h);
  modBitmap::SetBitmapBits(picOrigin, resampled, 4, 32, 0);

  if (framing == 1) {
    platform::Picture& picResult = form->picResult;
    picResult = platform::Picture();
    picResult.resize(W, H);
    picResult.blit(0, 0, picOrigin, cx, cy, W, H);
    return saveAndApply(picResult, QStringLiteral("center"));
  }
  saveAndApply(picOrigin, framing == 2 ? QStringLiteral("tile") : QStringLiteral("center"));
}

}  // namespace brimble::Module1
