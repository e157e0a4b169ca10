#pragma once
// The preview renderer: makes the three preview bitmaps of each new photo in the data folder's
// lp/ (<CacheId>_1.bmp cover, _2.bmp fit, _3.bmp stretch, each within 186 x T) and fixes the
// photo's centred cover crop. A window that is never shown: its picture boxes are drawing
// surfaces, which the helper program also borrows for its own rendering.
#include "platform/Picture.h"

#include <QSize>
#include <QString>
#include <cstdint>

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

  // Renders every photo from FromId to the end of the list, one at a time, letting waiting
  // messages run three times per photo; a stop request drops the whole run. Unloads the window
  // at its end. The caller saves the list afterwards.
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
};
