/*
 * Tests readability by opening the file read-only and closing it; an empty path fails at once.
 */
#include "bho/GetUrl.h"

#include <QFile>

namespace Quorrel::GetUrl {

bool CanOpenFile(const QString& path) {
  if (path.isEmpty()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  file.close();
  return true;
}

}  // namespace Quorrel::GetUrl
