#pragma once
// Screen metrics. PAVLUNE_SCREEN=WxH overrides the primary screen's size (physical pixels).
#include <QPoint>
#include <QRect>
#include <QSize>

namespace platform::Screen {

QSize Size();               // primary screen, physical pixels
int TwipsPerPixelX();        // 1440 / logical DPI (15 at 96 DPI)
int TwipsPerPixelY();
QRect TaskbarRect();         // the reserved area outside the available geometry, in pixels
QRect WorkArea();            // available geometry in pixels
QPoint CursorPos();

}  // namespace platform::Screen
