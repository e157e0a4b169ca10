// Bare X11: the picture is drawn onto a pixmap that becomes the root window's background and
// is published in _XROOTPMAP_ID and ESETROOT_PMAP_ID, where compositors and terminals look
// for it. The pixmap outlives our connection (RetainPermanent); the next setter frees it.
//
// A picture that already has the screen's size and is shown centred is the desktop as it
// stands: its BMP rows go straight into the server's pixel format without a decoded copy.
// Everything else is composed with QPainter first. The pixels go to the server a band at a
// time, so that it takes in one band while the next is made.
#include "platform/DesktopBackends.h"
#include "platform/Picture.h"

#include <QImage>
#include <QPainter>
#include <QSysInfo>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace platform::Desktop::detail {

namespace {

constexpr unsigned long kNoResource = 0;
constexpr int kBandRows = 32;

// The X errors of this thread's connection: their request serials.
struct ErrorLog {
  Display* dpy = nullptr;
  std::vector<unsigned long> serials;
  bool any(unsigned long first, unsigned long end) const {
    for (unsigned long s : serials)
      if (s >= first && s < end) return true;
    return false;
  }
};
thread_local ErrorLog* t_errors = nullptr;

int LogXError(Display* dpy, XErrorEvent* e) {
  if (t_errors && dpy == t_errors->dpy) t_errors->serials.push_back(e->serial);
  return 0;
}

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
uint32_t Channel(unsigned value, unsigned long mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long max = (bits >= 64) ? ~0ul : ((1ul << bits) - 1);
  return uint32_t(((value * max + 127) / 255) << shift);
}

// Rows of 8-bit components made into rows of an XImage's pixels.
class Packer {
 public:
  explicit Packer(XImage* xi) : xi_(xi) {
    const bool nativeOrder = (QSysInfo::ByteOrder == QSysInfo::LittleEndian) == (xi->byte_order == LSBFirst);
    swap_ = !nativeOrder;
    if (xi->bits_per_pixel == 32 && nativeOrder && xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 &&
        xi->blue_mask == 0xFF)
      kind_ = Kind::Native32;
    else if (xi->bits_per_pixel == 32)
      kind_ = Kind::Table32;
    else if (xi->bits_per_pixel == 16)
      kind_ = Kind::Table16;
    for (unsigned v = 0; v < 256; ++v) {
      r_[v] = Channel(v, xi->red_mask);
      g_[v] = Channel(v, xi->green_mask);
      b_[v] = Channel(v, xi->blue_mask);
    }
  }

  // Pixels of QImage's Format_RGB32.
  void fromRgb32(int y, const uint32_t* in) const {
    const int w = xi_->width;
    char* out = row(y);
    if (kind_ == Kind::Native32) {
      std::memcpy(out, in, size_t(w) * 4);
      return;
    }
    for (int x = 0; x < w; ++x) put(out, x, y, (in[x] >> 16) & 0xFF, (in[x] >> 8) & 0xFF, in[x] & 0xFF);
  }

  // Blue, green, red: a BMP row.
  void fromBgr(int y, const uint8_t* in) const {
    const int w = xi_->width;
    char* out = row(y);
    if (kind_ == Kind::Native32) {
      // As Format_RGB32 holds it: the unused high byte set.
      int x = 0;
      for (; x + 4 <= w; x += 4, in += 12) {
        uint32_t a, b, c;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + 4, 4);
        std::memcpy(&c, in + 8, 4);
        if constexpr (std::endian::native == std::endian::little) {
          const uint32_t px[4] = {a | 0xFF000000u, (a >> 24) | (b << 8) | 0xFF000000u,
                                  (b >> 16) | (c << 16) | 0xFF000000u, (c >> 8) | 0xFF000000u};
          std::memcpy(out + size_t(x) * 4, px, sizeof px);
        } else {
          for (int i = 0; i < 4; ++i) {
            const uint8_t* p = in + 3 * i;
            const uint32_t v = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            std::memcpy(out + size_t(x + i) * 4, &v, 4);
          }
        }
      }
      for (; x < w; ++x, in += 3) {
        const uint32_t v = 0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
        std::memcpy(out + size_t(x) * 4, &v, 4);
      }
      return;
    }
    for (int x = 0; x < w; ++x, in += 3) put(out, x, y, in[2], in[1], in[0]);
  }

 private:
  enum class Kind { Native32, Table32, Table16, Other };

  char* row(int y) const { return xi_->data + size_t(y) * size_t(xi_->bytes_per_line); }

  void put(char* out, int x, int y, unsigned r, unsigned g, unsigned b) const {
    const uint32_t v = r_[r] | g_[g] | b_[b];
    switch (kind_) {
      case Kind::Native32:
      case Kind::Table32: {
        const uint32_t s = swap_ ? __builtin_bswap32(v) : v;
        std::memcpy(out + size_t(x) * 4, &s, 4);
        break;
      }
      case Kind::Table16: {
        const uint16_t s = swap_ ? __builtin_bswap16(uint16_t(v)) : uint16_t(v);
        std::memcpy(out + size_t(x) * 2, &s, 2);
        break;
      }
      case Kind::Other: XPutPixel(xi_, x, y, v); break;
    }
  }

  XImage* xi_;
  Kind kind_ = Kind::Other;
  bool swap_ = false;
  uint32_t r_[256], g_[256], b_[256];
};

// One band of rows in the server's pixel format, used again for every band.
struct BandImage {
  BandImage(Display* dpy, Visual* visual, int depth, int w, int rows) {
    xi = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(rows), 32, 0);
    if (!xi) return;
    xi->data = static_cast<char*>(std::malloc(size_t(xi->bytes_per_line) * size_t(rows)));
    if (!xi->data) {
      XDestroyImage(xi);
      xi = nullptr;
    }
  }
  ~BandImage() {
    if (xi) XDestroyImage(xi);
  }
  BandImage(const BandImage&) = delete;
  BandImage& operator=(const BandImage&) = delete;
  XImage* xi = nullptr;
};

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

bool SetRoot(Display* dpy, ErrorLog& errors, const QString& picture, Style style) {
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int w = DisplayWidth(dpy, screen);
  const int h = DisplayHeight(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);

  BandImage image(dpy, DefaultVisual(dpy, screen), depth, w, kBandRows);
  if (!image.xi) return false;
  const Packer packer(image.xi);
  BmpRows rows;
  bool direct = (style == Style::Center || style == Style::Keep) && rows.open(picture) && rows.width() == w &&
                rows.height() == h;
  QImage canvas;
  auto compose = [&] {
    bool ok = false;
    canvas = Compose(picture, style, w, h, &ok);
    return ok;
  };
  // An unreadable picture leaves the desktop as it is.
  if (!direct && !compose()) return false;

  const unsigned long made = NextRequest(dpy);
  const Pixmap pixmap = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
  // The screen's own GC suits a pixmap of the root's depth.
  GC gc = DefaultGC(dpy, screen);
  std::vector<char> band(direct ? size_t(rows.stride()) * kBandRows : 0);
  for (int y = 0; y < h;) {
    const int count = std::min(kBandRows, h - y);
    if (direct && !rows.read(y, count, band.data())) {
      // The file changed under us: the general road, from the top.
      direct = false;
      if (!compose()) return false;
      y = 0;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (direct) packer.fromBgr(i, reinterpret_cast<const uint8_t*>(rows.row(band.data(), count, i)));
      else packer.fromRgb32(i, reinterpret_cast<const uint32_t*>(canvas.constScanLine(y + i)));
    }
    XPutImage(dpy, pixmap, gc, image.xi, 0, 0, 0, y, unsigned(w), unsigned(count));
    y += count;
  }
  const unsigned long sent = NextRequest(dpy);

  char rootName[] = "_XROOTPMAP_ID";
  char esetName[] = "ESETROOT_PMAP_ID";
  char* names[] = {rootName, esetName};
  Atom atoms[2] = {};
  XInternAtoms(dpy, names, 2, False, atoms);
  const unsigned long previous = ReadPixmapProperty(dpy, root, atoms[1]);
  // After that reply the errors of the pixmap's making are known: a pixmap that could not be
  // made or filled is not published.
  if (errors.any(made, sent)) return false;

  XSetCloseDownMode(dpy, RetainPermanent);
  // A pixmap published under both names was left by a setter that keeps it the same way;
  // its resources are freed now that ours replaces it.
  if (previous != kNoResource && previous == ReadPixmapProperty(dpy, root, atoms[0])) XKillClient(dpy, previous);
  const auto* value = reinterpret_cast<const unsigned char*>(&pixmap);
  for (const Atom atom : atoms) XChangeProperty(dpy, root, atom, XA_PIXMAP, 32, PropModeReplace, value, 1);
  XSetWindowBackgroundPixmap(dpy, root, pixmap);
  XClearWindow(dpy, root);
  // XCloseDisplay waits until the server has gone through all of it.
  return true;
}

}  // namespace

bool SetX11(const QString& picture, Style style) {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return false;
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return false;
  ErrorLog errors;
  errors.dpy = dpy;
  ErrorLog* const outer = t_errors;
  t_errors = &errors;
  const auto oldHandler = XSetErrorHandler(LogXError);
  const bool ok = SetRoot(dpy, errors, picture, style);
  XCloseDisplay(dpy);
  XSetErrorHandler(oldHandler);
  t_errors = outer;
  return ok;
}

}  // namespace platform::Desktop::detail
