#include "platform/PlainId.h"

#include "platform/SharedFile.h"

namespace platform {

bool IsPlainId(const QString& id) {
  // The id's own files ("<id>.bmp", "<id>.jpg") must be possible names too.
  return IsPlainPathComponent(id) && IsPlainPathComponent(id + QLatin1String(".bmp"));
}

}  // namespace platform
