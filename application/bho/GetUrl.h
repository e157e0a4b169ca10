#pragma once
#include <QString>

namespace Quorrel::GetUrl {

// True when the file can be opened for reading (opened and closed at once).
bool CanOpenFile(const QString& path);

}  // namespace Quorrel::GetUrl
