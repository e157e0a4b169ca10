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
// The area that a top-level window is kept within, in the window toolkit's own pixels: the
// available geometry of the screen that holds point (else the primary screen); with the size
// override, the override's whole screen.
QRect WindowArea(const QPoint& point);
QPoint CursorPos();

}  // namespace platform::Screen
