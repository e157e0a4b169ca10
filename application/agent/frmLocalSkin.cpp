/*
 * Paints the photos window's skin in code with QPainter. Each public function makes a new RGB32
 * image of a fixed size, paints gradients, lines and simple symbols on it, and returns it as a
 * platform::Picture. Two private helpers are shared: VerticalGradient shades a rectangle from top
 * to bottom, and HeaderBand paints the band behind the toolbar buttons and the header piece,
 * darker for a pressed button. Nothing is kept between calls, so each call paints the picture from
 * scratch.
 */
#include "frmLocalSkin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace frmLocalSkin {

namespace {

// RGB32 has no transparency; every pixel starts as c.
QImage Blank(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// The gradient runs from the rectangle's top-left to its bottom-left, so the colour changes only
// from row to row.
void VerticalGradient(QPainter& p, QRectF r, QColor top, QColor bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(r, g);
}

// The header band behind the buttons: light at the top, a blue-grey tint below, a line at the foot.
void HeaderBand(QPainter& p, int w, int h, bool pressed) {
  // A pressed button gets a darker, bluer pair of colours. The grey line lies on the last row, h -
  // 1.
  if (pressed) VerticalGradient(p, QRectF(0, 0, w, h), QColor(0xD3, 0xDC, 0xE8), QColor(0xC0, 0xCC, 0xDC));
  else VerticalGradient(p, QRectF(0, 0, w, h), QColor(0xFF, 0xFF, 0xFF), QColor(0xE2, 0xE8, 0xF1));
  p.setPen(QColor(0xC0, 0xC0, 0xC0));
  p.drawLine(0, h - 1, w - 1, h - 1);
}

}  // namespace

// The heights add up as 7 + 140 + 44 = 191. The 186 x 140 area at (7, 7) is where the photo
// previews are drawn.
platform::Picture FrameSkin() {
  QImage img = Blank(200, 191, QColor(0xFF, 0xFF, 0xFF));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Body of the frame.
  VerticalGradient(p, QRectF(0, 0, 200, 191), QColor(0xFA, 0xFA, 0xFA), QColor(0xEE, 0xEF, 0xF1));
  p.setPen(QColor(0xC4, 0xC7, 0xCC));
  // A non-antialiased one-pixel pen: the rectangle covers the outermost columns 0 and 199 and the
  // rows 0 and 190.
  p.drawRect(0, 0, 199, 190);
  p.setPen(QColor(0xFF, 0xFF, 0xFF));
  p.drawLine(1, 1, 198, 1);
  // Picture area placeholder (rows 7-146, columns 7-192) with its thin edge.
  p.fillRect(QRect(7, 7, 186, 140), QColor(0x4A, 0x4F, 0x57));
  p.setPen(QColor(0xA8, 0xAD, 0xB4));
  // The edge lines lie one pixel outside the area (rows 6 and 147, columns 6 and 193), so a
  // preview blitted to the area leaves them intact.
  p.drawLine(6, 6, 193, 6);
  p.drawLine(6, 7, 6, 146);
  p.drawLine(193, 7, 193, 146);
  p.drawLine(6, 147, 193, 147);
  // A small picture symbol in the middle of the placeholder.
  p.setRenderHint(QPainter::Antialiasing, true);
  // The middle of the placeholder: 7 + 186 / 2 = 100 and 7 + 140 / 2 = 77.
  const QPointF c(100, 77);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x6B, 0x72, 0x7C));
  p.drawRoundedRect(QRectF(c.x() - 24, c.y() - 18, 48, 36), 3, 3);
  p.setBrush(QColor(0x4A, 0x4F, 0x57));
  p.drawRect(QRectF(c.x() - 20, c.y() - 14, 40, 28));
  p.setBrush(QColor(0x8C, 0x93, 0x9C));
  QPainterPath hills;
  hills.moveTo(c.x() - 20, c.y() + 14);
  hills.lineTo(c.x() - 8, c.y() - 2);
  hills.lineTo(c.x() + 1, c.y() + 8);
  hills.lineTo(c.x() + 8, c.y() + 1);
  hills.lineTo(c.x() + 20, c.y() + 14);
  hills.closeSubpath();
  p.drawPath(hills);
  p.drawEllipse(QPointF(c.x() + 10, c.y() - 7), 3.5, 3.5);
  // Bottom band: a soft line under the picture.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QColor(0xE2, 0xE4, 0xE8));
  p.drawLine(8, 149, 191, 149);
  p.end();
  return platform::Picture(img);
}

// Pressed moves the symbol one pixel right and down and darkens the band. Side lines at columns 0
// and 45 run from row 4 to row 38.
platform::Picture Button(ButtonKind kind, bool pressed) {
  QImage img = Blank(46, 43, Qt::white);
  QPainter p(&img);
  HeaderBand(p, 46, 43, pressed);
  p.setPen(QColor(0xC8, 0xCE, 0xD8));
  p.drawLine(0, 4, 0, 38);
  p.drawLine(45, 4, 45, 38);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double o = pressed ? 1.0 : 0.0;
  const QPointF c(23 + o, 21 + o);
  switch (kind) {
    case ButtonKind::Add: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x3C, 0x9A, 0x3E));
      p.drawEllipse(c, 12, 12);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(c.x() - 7, c.y() - 2, 14, 4), 1, 1);
      p.drawRoundedRect(QRectF(c.x() - 2, c.y() - 7, 4, 14), 1, 1);
      break;
    }
    case ButtonKind::Select: {
      p.setPen(QPen(QColor(0x50, 0x6E, 0x96), 1.5));
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(c.x() - 10, c.y() - 10, 20, 20), 3, 3);
      p.setPen(QPen(QColor(0x2E, 0x7D, 0x32), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(c.x() - 5, c.y()), QPointF(c.x() - 1, c.y() + 5), QPointF(c.x() + 7, c.y() - 6)}));
      break;
    }
    case ButtonKind::Unselect: {
      // The same box as Select, without the tick.
      p.setPen(QPen(QColor(0x50, 0x6E, 0x96), 1.5));
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(c.x() - 10, c.y() - 10, 20, 20), 3, 3);
      break;
    }
    case ButtonKind::Remove: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xC6, 0x3B, 0x32));
      p.drawEllipse(c, 12, 12);
      p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
      p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
      break;
    }
  }
  p.end();
  return platform::Picture(img);
}

platform::Picture Header() {
  QImage img = Blank(44, 43, Qt::white);
  QPainter p(&img);
  // The band alone, always in its unpressed colours.
  HeaderBand(p, 44, 43, false);
  p.end();
  return platform::Picture(img);
}

platform::Picture StatusBar() {
  QImage img = Blank(520, 24, Qt::white);
  QPainter p(&img);
  VerticalGradient(p, QRectF(0, 0, 520, 24), QColor(0xF6, 0xF7, 0xF9), QColor(0xE3, 0xE6, 0xEB));
  p.setPen(QColor(0xC0, 0xC0, 0xC0));
  p.drawLine(0, 0, 519, 0);
  p.end();
  return platform::Picture(img);
}

platform::Picture StatusBarRight() {
  QImage img = Blank(11, 23, Qt::white);
  QPainter p(&img);
  VerticalGradient(p, QRectF(0, 0, 11, 23), QColor(0xF6, 0xF7, 0xF9), QColor(0xE3, 0xE6, 0xEB));
  // Size grip dots.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col <= row; ++col) p.fillRect(8 - col * 3, 19 - (row - col) * 3, 2, 2, QColor(0xA0, 0xA6, 0xB0));
  p.end();
  return platform::Picture(img);
}

platform::Picture Arrow(bool up) {
  QImage img = Blank(20, 20, QColor(0xF1, 0xF5, 0xFB));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(0x9F, 0xB2, 0xCC), 1));
  p.setBrush(QColor(0xFF, 0xFF, 0xFF));
  p.drawRoundedRect(QRectF(0.5, 0.5, 19, 19), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3F, 0x5E, 0x8A));
  // Previous page points left, next page points right.
  if (up) p.drawPolygon(QPolygonF({QPointF(12.5, 5), QPointF(6.5, 10), QPointF(12.5, 15)}));
  else p.drawPolygon(QPolygonF({QPointF(7.5, 5), QPointF(13.5, 10), QPointF(7.5, 15)}));
  p.end();
  return platform::Picture(img);
}

platform::Picture Clock() {
  QImage img = Blank(48, 50, Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPointF c(24, 25);
  p.setPen(QPen(QColor(0x50, 0x6E, 0x96), 3));
  p.setBrush(QColor(0xF1, 0xF5, 0xFB));
  p.drawEllipse(c, 20, 20);
  p.setPen(QPen(QColor(0x50, 0x6E, 0x96), 2));
  // Twelve ticks, one every 30 degrees, from radius 14 to 16 around the centre (24, 25).
  for (int i = 0; i < 12; ++i) {
    p.save();
    p.translate(c);
    p.rotate(i * 30);
    p.drawLine(QPointF(0, -16), QPointF(0, -14));
    p.restore();
  }
  p.setPen(QPen(QColor(0x2B, 0x3A, 0x55), 3, Qt::SolidLine, Qt::RoundCap));
  // One hand points straight up (11 px); the other goes to (+8, +4).
  p.drawLine(c, QPointF(c.x(), c.y() - 11));
  p.drawLine(c, QPointF(c.x() + 8, c.y() + 4));
  p.end();
  return platform::Picture(img);
}

}  // namespace frmLocalSkin
