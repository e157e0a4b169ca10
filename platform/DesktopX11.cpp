// Bare X11: the picture is drawn onto a pixmap that becomes the root window's background and
// is published in _XROOTPMAP_ID and ESETROOT_PMAP_ID, where compositors and terminals look
// for it. The pixmap outlives our connection (RetainPermanent); the next setter frees it.
#include "platform/DesktopBackends.h"

#include <QImage>
#include <QPainter>
#include <QSysInfo>
#include <bit>
#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace platform::Desktop::detail {

namespace {

constexpr unsigned long kNoResource = 0;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// What the desktop shows: the picture placed on the screen's size over black.
QImage Compose(const QString& picture, Style style, int w, int h, bool* ok) {
  QImage canvas(w, h, QImage::Format_RGB32);
  *ok = !canvas.isNull();
  if (!*ok) return canvas;
  canvas.fill(0xFF000000u);
  if (style == Style::None) return canvas;
  QImage pic;
  if (!pic.load(picture) || pic.isNull()) {
    *ok = false;
    return canvas;
  }
  pic = pic.convertToFormat(QImage::Format_RGB32);
  QPainter p(&canvas);
  switch (style) {
    case Style::Tile: p.fillRect(canvas.rect(), QBrush(pic)); break;
    case Style::Stretch:
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(canvas.rect(), pic);
      break;
    default: p.drawImage(QPoint((w - pic.width()) / 2, (h - pic.height()) / 2), pic); break;
  }
  return canvas;
}

// A colour component 0..255 placed into a visual's mask.
unsigned long Channel(unsigned value, unsigned long mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long max = (bits >= 64) ? ~0ul : ((1ul << bits) - 1);
  return ((value * max + 127) / 255) << shift;
}

XImage* ToXImage(Display* dpy, Visual* visual, int depth, const QImage& canvas) {
  const int w = canvas.width();
  const int h = canvas.height();
  XImage* xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
  if (!xi) return nullptr;
  xi->data = static_cast<char*>(std::malloc(size_t(xi->bytes_per_line) * size_t(h)));
  if (!xi->data) {
    XDestroyImage(xi);
    return nullptr;
  }
  const bool nativeOrder = (QSysInfo::ByteOrder == QSysInfo::LittleEndian) == (xi->byte_order == LSBFirst);
  if (xi->bits_per_pixel == 32 && nativeOrder && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
      xi->blue_mask == 0xFF) {
    for (int y = 0; y < h; ++y)
      std::memcpy(xi->data + size_t(y) * xi->bytes_per_line, canvas.constScanLine(y), size_t(w) * 4);
    return xi;
  }
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t px = row[x];
      XPutPixel(xi, x, y,
                Channel((px >> 16) & 0xFF, xi->red_mask) | Channel((px >> 8) & 0xFF, xi->green_mask) |
                    Channel(px & 0xFF, xi->blue_mask));
    }
  }
  return xi;
}

unsigned long ReadPixmapProperty(Display* dpy, Window root, Atom atom) {
  Atom type = kNoResource;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long result = kNoResource;
  if (XGetWindowProperty(dpy, root, atom, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_PIXMAP && format == 32 && count == 1 && data)
    result = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return result;
}

}  // namespace

bool SetX11(const QString& picture, Style style) {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return false;
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return false;
  const auto oldHandler = XSetErrorHandler(IgnoreXError);
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int w = DisplayWidth(dpy, screen);
  const int h = DisplayHeight(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);

  bool ok = false;
  const QImage canvas = Compose(picture, style, w, h, &ok);
  XImage* xi = ok ? ToXImage(dpy, DefaultVisual(dpy, screen), depth, canvas) : nullptr;
  if (xi) {
    XSetCloseDownMode(dpy, RetainPermanent);
    const Pixmap pixmap = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XDestroyImage(xi);

    const Atom rootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    const Atom esetAtom = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
    // A pixmap published under both names was left by a setter that keeps it the same way;
    // its resources are freed now that ours replaces it.
    const unsigned long previous = ReadPixmapProperty(dpy, root, esetAtom);
    if (previous != kNoResource && previous == ReadPixmapProperty(dpy, root, rootAtom))
      XKillClient(dpy, previous);
    XChangeProperty(dpy, root, rootAtom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XChangeProperty(dpy, root, esetAtom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    XClearWindow(dpy, root);
    XSync(dpy, False);
  }
  ok = xi != nullptr;
  XCloseDisplay(dpy);
  XSetErrorHandler(oldHandler);
  return ok;
}

}  // namespace platform::Desktop::detail
