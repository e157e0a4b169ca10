#pragma once
// The preview renderer: makes the three preview bitmaps of each new photo in the data folder's
// lp/ (<CacheId>_1.bmp cover, _2.bmp fit, _3.bmp stretch, each within 186 x T) and fixes the
// photo's centred cover crop. A window that is never shown: its picture boxes are drawing
// surfaces, which the helper program also borrows for its own rendering.
#include "platform/Picture.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

// What the renderer asks of the window that calls it.
class IPicRenderCaller {
 public:
  virtual ~IPicRenderCaller() = default;
  virtual void setIsRenderNow(bool value) = 0;               // IsRenderNow
  virtual void SetLblStatus(const QString& Caption) = 0;     // the path of the photo in work
  virtual void setLblProcentCaption(const QString& text) = 0;  // lblProcent.Caption
  virtual void setLblStatusCaption(const QString& text) = 0;   // lblStatus.Caption
};

class frmPicRender {
 public:
  // Width of every preview.
  static constexpr int kPreviewWidth = 186;

  // List position (1-based) of the first photo to render; set by the caller before render.
  int32_t FromId = 0;
  // Stop request: cleared when render starts, set when it ends; the caller sets it to stop.
  bool StopRender = false;
  // The window that called render; the unload handler reports to it.
  IPicRenderCaller* GCBForm = nullptr;

  // Drawing surfaces: the loaded photo and the work surface.
  platform::Picture picOrigin;
  platform::Picture picResult;

  // Renders every photo from FromId to the end of the list and reports each one, in list
  // order, to the calling window. The photos are decoded and drawn by worker threads a few
  // photos ahead; while it waits for the next photo the interface thread keeps handling
  // events. A stop request drops the whole run. Unloads the window at its end. The caller
  // saves the list afterwards.
  void render(IPicRenderCaller* CBForm);

  // The unload handler and the unload: an unload while StopRender is false is refused and
  // becomes a stop request. Either way the calling window is told "Done", "100%" and that the
  // render is over. Returns true when the window was unloaded (its surfaces emptied).
  bool Unload();

  // Preview height T for a screen: 186 x height / width, rounded half to even (0 for an
  // empty screen).
  static int PreviewHeight(int screenWidth, int screenHeight);
  // Sizes of the three previews of a photo for the screen ratio S and preview height T;
  // index 0 cover, 1 fit, 2 stretch.
  struct PreviewSizes {
    QSize size[3];
  };
  static PreviewSizes ComputePreviewSizes(int photoWidth, int photoHeight, double screenRatio, int T);

  // Loads a photo file: only a regular file (a link to one counts), opened without blocking
  // so that a pipe or a device never stalls the caller, and turned upright by the camera's
  // orientation tag. `need`, when given, is asked with the photo's upright size for the
  // smallest upright size the caller can use; a JPEG is then decoded at 1/2, 1/4 or 1/8 of
  // its size (libjpeg's scaling in the DCT) as long as the result is at least that large.
  // `uprightSize` receives the photo's upright size in its file. `hold`, when given, receives the
  // decode budget's share of the loaded photo (platform::LoadRequest::hold).
  static bool LoadPhoto(const QString& path, platform::Picture& into,
                        const std::function<QSize(QSize upright)>& need = {}, QSize* uprightSize = nullptr,
                        platform::DecodeShare* hold = nullptr);

  // One photo's previews: decoded once, each framing painted at 4W x 4H with a plain stretch
  // and reduced by the supersampling shrink, written as base + "_1.bmp", "_2.bmp", "_3.bmp".
  // Touches no list, window or shared surface, so worker threads run it side by side; the
  // decoded photo keeps its share of the decode budget until its previews are written.
  struct PhotoResult {
    bool loaded = false;   // the photo was decoded
    QSize size;            // its upright size in pixels
    double CropX = 0, CropY = 0;
    bool written = false;  // all three previews were written
  };
  static PhotoResult RenderPhoto(const QString& path, const QString& base, double screenRatio, int T);
};
