#pragma once
// The pictures of the photos window's skin, drawn once in code.
#include "platform/Picture.h"

namespace frmLocalSkin {

enum class ButtonKind { Add, Select, Unselect, Remove };

platform::Picture FrameSkin();                           // 200 x 191: top 7, middle 140, bottom 44 rows
platform::Picture Button(ButtonKind kind, bool pressed);  // 46 x 43
platform::Picture Header();                               // 44 x 43
platform::Picture StatusBar();                            // 520 x 24
platform::Picture StatusBarRight();                       // 11 x 23
platform::Picture Arrow(bool up);                         // 20 x 20
platform::Picture Clock();                                // 48 x 50

}  // namespace frmLocalSkin
