// The picture loader as the helper uses it: a downloaded file loaded whole, and loaded for a
// preview size.
#include "FuzzSupport.h"
#include "platform/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = fuzz::WriteScratch(QStringLiteral("picture.jpg"), fuzz::Bytes(data, size));
  platform::Picture whole;
  if (whole.load(path)) fuzz::Check(whole.width() > 0 && whole.height() > 0, "a loaded picture has pixels");
  platform::Picture preview;
  QSize full;
  preview.loadForSize(path, 186, 105, &full);
  return 0;
}
