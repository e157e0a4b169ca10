// Kept apart: Xlib's macros clash with names of the program.
#include "Gui.h"

#include <X11/Xlib.h>

namespace brimble::Gui {

QSize DisplaySize() {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return {};
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  const int screen = DefaultScreen(dpy);
  const QSize size(DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
  XCloseDisplay(dpy);
  return size;
}

}  // namespace brimble::Gui
