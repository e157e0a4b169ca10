#include "core/frmPicRender.h"

#include "core/Module1.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "core/modBitmap.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <algorithm>

namespace {

constexpr int kFactor = 4;
// Largest preview drawn: its 4W x 4H surface stays within 64 MB.
constexpr int64_t kMaxPreviewPixels = int64_t(1) << 20;

void LetMessagesRun() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

int Rounded(double v) { return int(platform::RoundHalfEven(v)); }

}  // namespace

int frmPicRender::PreviewHeight(int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return 0;
  const int64_t product = int64_t(kPreviewWidth) * screenHeight;  // an integer first
  return Rounded(double(product) / double(screenWidth));
}

frmPicRender::PreviewSizes frmPicRender::ComputePreviewSizes(int photoWidth, int photoHeight, double screenRatio,
                                                             int T) {
  PreviewSizes s;
  const double w = photoWidth, h = photoHeight;
  const QSize byWidth(kPreviewWidth, Rounded(h * kPreviewWidth / w));
  const QSize byHeight(Rounded(w * T / h), T);
  const bool narrower = w / h < screenRatio;
  s.size[0] = narrower ? byWidth : byHeight;
  s.size[1] = narrower ? byHeight : byWidth;
  s.size[2] = QSize(kPreviewWidth, T);
  return s;
}

void frmPicRender::render(IPicRenderCaller* CBForm) {
  using mdlLocalPics::LocalPics;
  using mdlLocalPics::LocalPicCount;
  // Steps 1-2: the window stays hidden (it has no visible form here).
  if (CBForm) CBForm->setIsRenderNow(true);
  GCBForm = CBForm;

  const QSize screen = platform::Screen::Size();
  const QString lp = mdlDataDir::GetDataDir() + QStringLiteral("lp/");
  QDir().mkdir(lp);  // an existing folder stays
  const double S = screen.height() > 0 ? double(screen.width()) / double(screen.height()) : 0.0;
  const int T = PreviewHeight(screen.width(), screen.height());

  StopRender = false;
  const int32_t last = LocalPicCount;
  const int32_t first = FromId;
  const double n = double(int64_t(last) - first + 1);

  for (int64_t i = first; i <= last && T > 0; ++i) {
    if (i < 1 || i > LocalPics.size()) continue;
    mdlLocalPics::LocalPic& pic = LocalPics[qsizetype(i - 1)];
    if (GCBForm) GCBForm->SetLblStatus(pic.FileName);

    QString id;
    do {
      id = Module1::RandomLetters(32);
    } while (Module1::FileExists(lp + id + QStringLiteral("_1.bmp")));
    pic.CacheId = id;

    // The photo, decoded no larger than the biggest preview needs at four times its size.
    QSize full;
    {
      QImageReader probe(pic.FileName);
      probe.setDecideFormatFromContent(true);
      full = probe.size();
    }
    bool loaded = false;
    if (full.width() > 0 && full.height() > 0) {
      const QSize cover = ComputePreviewSizes(full.width(), full.height(), S, T).size[0];
      loaded = picOrigin.loadForSize(pic.FileName, cover.width() * kFactor, cover.height() * kFactor);
    } else if (picOrigin.load(pic.FileName)) {
      full = QSize(picOrigin.width(), picOrigin.height());  // a format that tells no size up front
      loaded = true;
    }
    if (loaded && !picOrigin.isNull()) {
      const PreviewSizes sizes = ComputePreviewSizes(full.width(), full.height(), S, T);
      pic.Dimensions = QString::number(full.width()) + QLatin1Char('x') + QString::number(full.height());
      LetMessagesRun();

      const QSize& cover = sizes.size[0];
      pic.CropX = double(cover.width() - kPreviewWidth) / (2.0 * cover.width());
      pic.CropY = double(cover.height() - T) / (2.0 * cover.height());

      bool written = true;
      for (int k = 0; k < 3 && written; ++k) {
        const int W = sizes.size[k].width(), H = sizes.size[k].height();
        // A preview that cannot be drawn (a photo of an extreme shape) leaves the photo unrendered.
        written = W > 0 && H > 0 && int64_t(W) * H <= kMaxPreviewPixels;
        if (!written) break;
        // A plain stretch of the whole photo to 4W x 4H, then the supersampling shrink by 4.
        picResult = platform::Picture(
            picOrigin.image().scaled(W * kFactor, H * kFactor, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        modBitmap::ShrinkPictureSSAA(picResult, W, H, kFactor);
        written = picResult.width() == W && picResult.height() == H &&
                  picResult.saveBmp(lp + id + QLatin1Char('_') + QString::number(k + 1) + QStringLiteral(".bmp"));
      }
      if (written) pic.Rendered = true;
    }
    LetMessagesRun();

    if (GCBForm)
      GCBForm->setLblProcentCaption(QString::number(Rounded(double(i - first) / n * 100.0)) + QStringLiteral(" %"));
    LetMessagesRun();

    if (StopRender) {
      const qsizetype keep = std::clamp<qsizetype>(qsizetype(first) - 1, 0, LocalPics.size());
      LocalPics.resize(keep);
      LocalPicCount = int32_t(keep);
      mdlLocalPics::DeleteUnusedCacheFiles();
      break;
    }
  }

  StopRender = true;
  Unload();
}

bool frmPicRender::Unload() {
  const bool refused = !StopRender;
  if (refused) StopRender = true;
  if (GCBForm) {
    GCBForm->setLblStatusCaption(QStringLiteral("Done"));
    GCBForm->setLblProcentCaption(QStringLiteral("100%"));
    GCBForm->setIsRenderNow(false);
  }
  if (refused) return false;
  picOrigin = platform::Picture();
  picResult = platform::Picture();
  return true;
}
