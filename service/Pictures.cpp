/*
 * Draws the service's pictures while it runs: a wallpaper for any id and size, a tiny JPEG whose
 * header states a different size, and the site's fixed icons and buttons as PNGs. A wallpaper's
 * colours and shapes come from a splitmix64 chain seeded by the id, so the same id always gives
 * the same picture. Its text is built from seven-segment rectangles instead of a font. Each
 * picture is painted into a QImage and then turned into bytes in memory by Encode. An empty result
 * means the input was rejected or encoding failed.
 */
#include "service/Pictures.h"

#include "service/Catalog.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdint>

namespace pavsvc {
namespace {

// MakeWallpaperJpeg chains this function, feeding each output back in as the next input.
uint64_t Mix(uint64_t x) {  // splitmix64
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Seven-segment glyphs: no fonts needed, so the pictures are the same on every machine.
// Segments a b c d e f g as bits 0..6.
constexpr uint8_t kDigitSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// A digit cell is dh high and 0.55*dh wide. Segment thickness is 13% of dh, at least one pixel.
// Each segment whose bit is set is filled with the painter's current brush. digit must be 0 to 9
// because it indexes the table.
void DrawDigit(QPainter& p, int digit, qreal x, qreal y, qreal dh) {
  const qreal dw = dh * 0.55, t = std::max<qreal>(1.0, dh * 0.13), half = dh / 2;
  const QRectF seg[7] = {
      {x, y, dw, t},                          // a
      {x + dw - t, y, t, half},               // b
      {x + dw - t, y + half, t, half},        // c
      {x, y + dh - t, dw, t},                 // d
      {x, y + half, t, half},                 // e
      {x, y, t, half},                        // f
      {x, y + half - t / 2, dw, t},           // g
  };
  for (int i = 0; i < 7; ++i)
    if (kDigitSegments[digit] & (1 << i)) p.fillRect(seg[i], p.brush());
}

// Draws digits and 'x' centred at (cx, y); returns nothing.
void DrawText(QPainter& p, const QByteArray& text, qreal cx, qreal y, qreal dh) {
  // Each character takes 0.75*dh. The start is chosen so that the whole string is centred on cx
  // and each glyph is centred in its slot. Example: dh = 20 and "12" give an advance of 15 and x =
  // cx - 15 + (15 - 11)/2 = cx - 13. Characters other than digits and 'x' only move x on.
  const qreal advance = dh * 0.75;
  qreal x = cx - advance * text.size() / 2 + (advance - dh * 0.55) / 2;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      DrawDigit(p, c - '0', x, y, dh);
    } else if (c == 'x') {
      const qreal t = std::max<qreal>(1.0, dh * 0.12), s = dh * 0.5, top = y + dh * 0.45;
      QPainterPath path;
      path.moveTo(x, top);
      path.lineTo(x + s, top + s);
      path.moveTo(x + s, top);
      path.lineTo(x, top + s);
      p.strokePath(path, QPen(p.brush().color(), t));
    }
    x += advance;
  }
}

// QBuffer writes straight into the array. A negative quality keeps the format's default. A failed
// write returns an empty array.
QByteArray Encode(const QImage& img, const char* format, int quality) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, format);
  if (quality >= 0) w.setQuality(quality);
  if (!w.write(img)) return {};
  return out;
}

}  // namespace

QByteArray MakeWallpaperJpeg(long long id, int w, int h) {
  // Sizes outside 1 to 8192 on either side are rejected before any image memory is allocated.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return {};
  QImage img(w, h, QImage::Format_RGB32);
  uint64_t r = Mix(static_cast<uint64_t>(id));
  const QColor top = QColor::fromHsv(int(r % 360), 200, 230);
  // The bottom colour uses the opposite hue (180 degrees away) and is darker than the top.
  const QColor bottom = QColor::fromHsv(int((r % 360 + 180) % 360), 220, 90);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(img.rect(), g);
  // Shapes placed relative to the size, so every size of an id looks alike.
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 6; ++i) {
    r = Mix(r);
    // Each shape takes a fresh Mix value. Bits 0-15 and 16-31 give the centre as a fraction of the
    // width and height. Bits 32-39 give a radius of 5% to 20% of the shorter side. Bits 40-45 give
    // an alpha of 40 to 103. Odd i draws circles and even i draws rectangles.
    const qreal cx = (r & 0xffff) / 65535.0 * w, cy = ((r >> 16) & 0xffff) / 65535.0 * h;
    const qreal rad = (0.05 + ((r >> 32) & 0xff) / 255.0 * 0.15) * std::min(w, h);
    p.setBrush(QColor(255, 255, 255, 40 + int((r >> 40) & 0x3f)));
    if (i % 2)
      p.drawEllipse(QPointF(cx, cy), rad, rad);
    else
      p.drawRect(QRectF(cx - rad, cy - rad * 0.6, rad * 2, rad * 1.2));
  }
  // The id and the size in the middle.
  const qreal dh = std::max<qreal>(7.0, h * 0.16), sh = dh * 0.4;
  const QByteArray idText = QByteArray::number(id);
  const QByteArray sizeText = QByteArray::number(w) + 'x' + QByteArray::number(h);
  // The panel fits the wider of the two text lines, plus a margin. For id 1000 at 1920x1080: dh =
  // 172.8 and sh = 69.12, the id needs 518.4, the size text needs 466.56, so panelW = 518.4 +
  // 103.68 = 622.08.
  const qreal panelW = std::max(idText.size() * dh * 0.75, sizeText.size() * sh * 0.75) + dh * 0.6;
  const qreal panelH = dh + sh + dh * 0.7;
  const QRectF panel(w / 2.0 - panelW / 2, h / 2.0 - panelH / 2, panelW, panelH);
  p.setBrush(QColor(0, 0, 0, 120));
  p.drawRect(panel);
  p.setBrush(Qt::white);
  DrawText(p, idText, w / 2.0, panel.top() + dh * 0.25, dh);
  DrawText(p, sizeText, w / 2.0, panel.top() + dh * 0.45 + dh, sh);
  p.end();
  return Encode(img, "jpeg", 88);
}

// Encodes a 16x16 grey image, then overwrites the height and width fields of the first baseline
// frame header. Those fields follow the marker, the two-byte length and the precision byte, and
// are stored big-endian, so 3000 is written as 0x0B 0xB8. The result declares claimedW x claimedH
// while holding 16x16 data. It is empty when no such header is found, the header runs past the
// end, or a size is outside the 16-bit range 1 to 65535.
QByteArray MakeClaimingJpeg(int claimedW, int claimedH) {
  QImage img(16, 16, QImage::Format_Grayscale8);
  img.fill(128);
  QByteArray jpeg = Encode(img, "jpeg", 10);
  // The frame header (baseline SOF0): FF C0, length, precision, height, width.
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  if (sof < 0 || sof + 9 > jpeg.size() || claimedW <= 0 || claimedH <= 0 || claimedW > 65535 || claimedH > 65535)
    return {};
  jpeg[sof + 5] = char(claimedH >> 8);
  jpeg[sof + 6] = char(claimedH & 0xFF);
  jpeg[sof + 7] = char(claimedW >> 8);
  jpeg[sof + 8] = char(claimedW & 0xFF);
  return jpeg;
}

// Accepts the four fixed names. For each code in kLanguages it also accepts that code followed by
// "_preview_div_set_as_desktop_background", with or without "_hover".
bool IsSiteImage(const QByteArray& name) {
  static const char* const kFixed[] = {"thumb_preloader_fav", "preview_1", "preview_loading", "download_1"};
  for (const char* f : kFixed)
    if (name == f) return true;
  for (auto lang : kLanguages) {
    const QByteArray l(lang.data(), qsizetype(lang.size()));
    if (name == l + "_preview_div_set_as_desktop_background" ||
        name == l + "_preview_div_set_as_desktop_background_hover")
      return true;
  }
  return false;
}

QByteArray MakeSiteImagePng(const QByteArray& name) {
  // Checking the name first means the final else branch only ever receives the two button names.
  // Each branch begins painting on the image it has just assigned, and p.end() then finishes
  // painting before the image is encoded.
  if (!IsSiteImage(name)) return {};
  QImage img;
  QPainter p;
  if (name == "thumb_preloader_fav") {
    img = QImage(186, 105, QImage::Format_ARGB32);
    img.fill(QColor(0xc7, 0xe4, 0xf3));
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2a, 0x4d, 0x6e), 4));
    p.drawArc(QRectF(78, 37, 30, 30), 0, 270 * 16);
  } else if (name == "preview_1") {
    img = QImage(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2a, 0x4d, 0x6e), 3));
    p.drawEllipse(QRectF(3, 3, 12, 12));
    p.drawLine(QPointF(14, 14), QPointF(21, 21));
  } else if (name == "preview_loading") {
    img = QImage(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2a, 0x4d, 0x6e), 6));
    p.drawArc(QRectF(8, 8, 48, 48), 0, 270 * 16);
  } else if (name == "download_1") {
    img = QImage(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x59, 0xcb));
    p.drawRect(QRectF(9, 2, 6, 11));
    p.drawPolygon(QPolygonF({QPointF(4, 12), QPointF(20, 12), QPointF(12, 21)}));
  } else {  // the set-as-wallpaper button, plain and hovered
    // The button does not depend on the language prefix; only the "_hover" suffix changes the fill
    // colour.
    const bool hover = name.endsWith("_hover");
    img = QImage(220, 36, QImage::Format_ARGB32);
    img.fill(hover ? QColor(0x4c, 0xaf, 0x50) : QColor(0x2e, 0x7d, 0x32));
    p.begin(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(12, 8, 28, 18));
    p.drawRect(QRectF(22, 26, 8, 4));
  }
  p.end();
  return Encode(img, "png", -1);
}

}  // namespace pavsvc
