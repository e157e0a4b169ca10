// Bare X11: the picture is drawn onto a pixmap that becomes the root window's background and
// is published in _XROOTPMAP_ID and ESETROOT_PMAP_ID, where compositors and terminals look
// for it. The pixmap outlives our connection (RetainPermanent); the next setter frees it.
//
// A picture that already has the screen's size and is shown centred is the desktop as it
// stands: its BMP rows go straight into the server's pixel format without a decoded copy.
// Everything else is composed with QPainter first. The pixels go to the server a band at a
// time, so that it takes in one band while the next is made. The requests go out through XCB
// without waiting for answers on the way: one round trip reads the properties, one more at the
// end makes sure that the server has gone through everything.
#include "platform/DesktopBackends.h"
#include "platform/Picture.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace platform::Desktop::detail {

namespace {

constexpr int kBandRows = 32;
constexpr uint32_t kPutImageHeader = 24;  // bytes before the pixels of a PutImage request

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
uint32_t Channel(unsigned value, uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const uint64_t max = mask >> shift;
  return uint32_t(((value * max + 127) / 255) << shift);
}

// How the server holds a pixel of the root's depth in a ZPixmap image.
struct Format {
  int bitsPerPixel = 0;
  int stride = 0;  // bytes per row
  bool lsbFirst = true;
  uint32_t red = 0, green = 0, blue = 0;
};

// Rows of 8-bit components made into rows of the server's pixels.
class Packer {
 public:
  explicit Packer(const Format& f) : f_(f) {
    native32_ = f.bitsPerPixel == 32 && f.lsbFirst && std::endian::native == std::endian::little &&
                f.red == 0xFF0000 && f.green == 0xFF00 && f.blue == 0xFF;
    for (unsigned v = 0; v < 256; ++v) {
      r_[v] = Channel(v, f.red);
      g_[v] = Channel(v, f.green);
      b_[v] = Channel(v, f.blue);
    }
  }
  // True for the pixel sizes that rows can be made for: whole bytes, or pixels that are all 0
  // (a visual without colour masks, such as a palette's).
  bool usable() const {
    const int b = f_.bitsPerPixel;
    return b == 8 || b == 16 || b == 24 || b == 32 || (b > 0 && b < 8 && !(f_.red | f_.green | f_.blue));
  }

  // Pixels of QImage's Format_RGB32.
  void fromRgb32(char* out, const uint32_t* in, int w) const {
    if (native32_) {
      std::memcpy(out, in, size_t(w) * 4);
      return;
    }
    if (f_.bitsPerPixel < 8) return zero(out);
    for (int x = 0; x < w; ++x) put(out, x, r_[(in[x] >> 16) & 0xFF] | g_[(in[x] >> 8) & 0xFF] | b_[in[x] & 0xFF]);
  }

  // Blue, green, red: a BMP row.
  void fromBgr(char* out, const uint8_t* in, int w) const {
    if (native32_) {
      // As Format_RGB32 holds it: the unused high byte set.
      int x = 0;
      for (; x + 4 <= w; x += 4, in += 12) {
        uint32_t a, b, c;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + 4, 4);
        std::memcpy(&c, in + 8, 4);
        const uint32_t px[4] = {a | 0xFF000000u, (a >> 24) | (b << 8) | 0xFF000000u,
                                (b >> 16) | (c << 16) | 0xFF000000u, (c >> 8) | 0xFF000000u};
        std::memcpy(out + size_t(x) * 4, px, sizeof px);
      }
      for (; x < w; ++x, in += 3) {
        const uint32_t v = 0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
        std::memcpy(out + size_t(x) * 4, &v, 4);
      }
      return;
    }
    if (f_.bitsPerPixel < 8) return zero(out);
    for (int x = 0; x < w; ++x, in += 3) put(out, x, r_[in[2]] | g_[in[1]] | b_[in[0]]);
  }

 private:
  void zero(char* out) const { std::memset(out, 0, size_t(f_.stride)); }

  void put(char* out, int x, uint32_t v) const {
    const int bytes = f_.bitsPerPixel / 8;
    char* p = out + size_t(x) * size_t(bytes);
    for (int i = 0; i < bytes; ++i) p[f_.lsbFirst ? i : bytes - 1 - i] = char(v >> (8 * i));
  }

  Format f_;
  bool native32_ = false;
  uint32_t r_[256], g_[256], b_[256];
};

const xcb_screen_t* ScreenOf(const xcb_setup_t* setup, int number) {
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), --number)
    if (number == 0) return it.data;
  return nullptr;
}

// The root's pixel format: the pixmap format of its depth and the masks of its visual.
Format FormatOf(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  Format f;
  f.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth != screen->root_depth) continue;
    f.bitsPerPixel = it.data->bits_per_pixel;
    const int pad = std::max<int>(it.data->scanline_pad, 8);
    f.stride = int((int64_t(screen->width_in_pixels) * f.bitsPerPixel + pad - 1) / pad * pad / 8);
  }
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      f.red = v.data->red_mask;
      f.green = v.data->green_mask;
      f.blue = v.data->blue_mask;
    }
  }
  return f;
}

// The pixmap named by a root window property, 0 for none; the reply is freed.
xcb_pixmap_t PixmapOf(xcb_get_property_reply_t* reply) {
  xcb_pixmap_t id = 0;
  if (reply && reply->type == XCB_ATOM_PIXMAP && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
    std::memcpy(&id, xcb_get_property_value(reply), 4);
  std::free(reply);
  return id;
}

// True when the checked request failed (or the connection broke).
bool Failed(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error != nullptr || xcb_connection_has_error(c);
}

bool SetRoot(xcb_connection_t* c, int screenNumber, const QString& picture, Style style) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = setup ? ScreenOf(setup, screenNumber) : nullptr;
  if (!screen) return false;
  const xcb_window_t root = screen->root;
  const int w = screen->width_in_pixels;
  const int h = screen->height_in_pixels;
  const Format format = FormatOf(setup, screen);
  const Packer packer(format);
  // Bands within the core request size: no extension needs asking for.
  const int bandRows = std::min<int>(kBandRows, int((uint32_t(setup->maximum_request_length) * 4 - kPutImageHeader) /
                                                   uint32_t(std::max(format.stride, 1))));
  if (!packer.usable() || w <= 0 || h <= 0 || bandRows < 1) return false;

  // Asked now, answered while the bands go out.
  static const char kRootName[] = "_XROOTPMAP_ID";
  static const char kEsetName[] = "ESETROOT_PMAP_ID";
  const xcb_intern_atom_cookie_t rootAtom = xcb_intern_atom(c, 0, sizeof kRootName - 1, kRootName);
  const xcb_intern_atom_cookie_t esetAtom = xcb_intern_atom(c, 0, sizeof kEsetName - 1, kEsetName);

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

  // Room in the socket for the whole picture, as far as the system allows: the server then
  // takes in band after band without waiting for us to be woken in between.
  const int room = int(std::min<int64_t>(int64_t(format.stride) * h, 1 << 30));
  setsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  std::vector<xcb_void_cookie_t> made;
  made.push_back(xcb_create_pixmap_checked(c, screen->root_depth, pixmap, root, uint16_t(w), uint16_t(h)));
  made.push_back(xcb_create_gc_checked(c, gc, pixmap, 0, nullptr));
  std::vector<char> band(size_t(format.stride) * size_t(bandRows));
  std::vector<char> bmp(direct ? size_t(rows.stride()) * size_t(bandRows) : 0);
  for (int y = 0; y < h;) {
    const int count = std::min(bandRows, h - y);
    if (direct && !rows.read(y, count, bmp.data())) {
      // The file changed under us: the general road, from the top.
      direct = false;
      if (!compose()) return false;
      y = 0;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      char* out = band.data() + size_t(format.stride) * size_t(i);
      if (direct) packer.fromBgr(out, reinterpret_cast<const uint8_t*>(rows.row(bmp.data(), count, i)), w);
      else packer.fromRgb32(out, reinterpret_cast<const uint32_t*>(canvas.constScanLine(y + i)), w);
    }
    // Sent before the call returns: the band buffer is free again.
    made.push_back(xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(w), uint16_t(count), 0,
                                         int16_t(y), 0, screen->root_depth, uint32_t(format.stride) * uint32_t(count),
                                         reinterpret_cast<const uint8_t*>(band.data())));
    y += count;
  }
  xcb_free_gc(c, gc);

  xcb_atom_t atoms[2] = {};
  for (int i = 0; i < 2; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, i == 0 ? rootAtom : esetAtom, nullptr);
    if (reply) atoms[i] = reply->atom;
    std::free(reply);
  }
  if (!atoms[0] || !atoms[1]) return false;
  const xcb_get_property_cookie_t esetValue = xcb_get_property(c, 0, root, atoms[1], XCB_ATOM_PIXMAP, 0, 1);
  const xcb_get_property_cookie_t rootValue = xcb_get_property(c, 0, root, atoms[0], XCB_ATOM_PIXMAP, 0, 1);
  const xcb_pixmap_t previous = PixmapOf(xcb_get_property_reply(c, esetValue, nullptr));
  const xcb_pixmap_t previousRoot = PixmapOf(xcb_get_property_reply(c, rootValue, nullptr));
  // After those replies the errors of the pixmap's making are known without another round trip:
  // a pixmap that could not be made or filled is not published.
  for (const xcb_void_cookie_t cookie : made)
    if (Failed(c, cookie)) return false;

  xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
  // A pixmap published under both names was left by a setter that keeps it the same way;
  // its resources are freed now that ours replaces it.
  if (previous && previous == previousRoot) xcb_kill_client(c, previous);
  for (const xcb_atom_t atom : atoms)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  // The desktop has taken it once the server has gone through all of it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return !xcb_connection_has_error(c);
}

}  // namespace

bool SetX11(const QString& picture, Style style) {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return false;
  int screen = 0;
  // Closed on every way out, a thrown bad_alloc included.
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(xcb_connect(name.constData(), &screen),
                                                                          xcb_disconnect);
  return !xcb_connection_has_error(c.get()) && SetRoot(c.get(), screen, picture, style);
}

}  // namespace platform::Desktop::detail
