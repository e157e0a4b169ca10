#pragma once
// The rule for a wallpaper id that reaches the programs from outside (a command line, a link of
// a page, a store): the helper program and the browser helper object both keep it.
#include <QString>

namespace platform {

// True when id can be one plain file-name component: not empty, not "." or "..", no separator
// and no control character, and short enough that id + ".bmp" still is one (at most 251 bytes
// in UTF-8).
bool IsPlainId(const QString& id);

}  // namespace platform
