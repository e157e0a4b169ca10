// The toolbar skin: the buttons' normal, hover and pressed pictures, drawn here, and the
// tracking of the button under the mouse.
#include "frmMain.h"

#include "platform/Screen.h"

#include <QCursor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Glyph selects the shape PaintGlyph draws. State selects the plate Button paints under it; Normal
// has no plate.
enum class Glyph { Home, Favorites, Refresh, Back, Forward, Save, Close, Go, Browser };
enum class State { Normal, Hover, Pressed };

// Gradient stops shared by the buttons and the toolbar strip, so the button backgrounds blend into
// the bar.
const QColor kBarTop(0xF7, 0xFA, 0xFC), kBarBottom(0xDD, 0xE6, 0xEE);

// The gradient runs down the left edge of r, so the color changes only with y.
void PaintBar(QPainter& p, const QRect& r) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, kBarTop);
  g.setColorAt(1, kBarBottom);
  p.fillRect(r, g);
}

// save and restore keep the pen, brush and antialiasing set here from leaking back into the
// caller's painter.
void PaintGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  // Example: a 24 by 24 box gives s = 12, so most shapes span about 24 pixels around the center.
  const double s = std::min(box.width(), box.height()) / 2;  // half size of the glyph
  switch (glyph) {
    case Glyph::Home: {
      QPainterPath roof;
      roof.moveTo(c.x() - s, c.y() - s * 0.05);
      roof.lineTo(c.x(), c.y() - s);
      roof.lineTo(c.x() + s, c.y() - s * 0.05);
      p.drawPath(roof);
      p.drawRect(QRectF(c.x() - s * 0.65, c.y() - s * 0.3, s * 1.3, s * 1.25));
      p.fillRect(QRectF(c.x() - s * 0.2, c.y() + s * 0.3, s * 0.4, s * 0.65), color);
      break;
    }
    case Glyph::Favorites: {
      QPainterPath star;
      // Ten points alternate between radius s and 0.42 s, starting straight up at -90 degrees and
      // stepping 36 degrees, which makes a filled five-pointed star.
      for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? s : s * 0.42;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) star.moveTo(pt);
        else star.lineTo(pt);
      }
      star.closeSubpath();
      p.setBrush(color);
      p.drawPath(star);
      break;
    }
    case Glyph::Refresh: {
      const QRectF arc(c.x() - s * 0.8, c.y() - s * 0.8, s * 1.6, s * 1.6);
      // Angles are in sixteenths of a degree: the arc starts at 60 degrees and runs 300
      // counterclockwise, leaving the gap from 0 to 60 degrees open.
      p.drawArc(arc, 60 * 16, 300 * 16);
      // The tip sits on the arc's 60-degree end: 0.8 s times cos 60 is 0.4 s, and 0.8 s times sin
      // 60 is about 0.69 s upward.
      const QPointF tip(c.x() + s * 0.4, c.y() - s * 0.69);
      QPainterPath head;
      head.moveTo(tip + QPointF(s * 0.45, s * 0.05));
      head.lineTo(tip + QPointF(-s * 0.1, -s * 0.4));
      head.lineTo(tip + QPointF(-s * 0.05, s * 0.45));
      head.closeSubpath();
      p.setBrush(color);
      p.drawPath(head);
      break;
    }
    case Glyph::Back:
    case Glyph::Forward: {
      // d mirrors one arrow: -1 points it left for Back and 1 points it right for Forward.
      const double d = glyph == Glyph::Back ? -1 : 1;
      p.drawLine(QPointF(c.x() - d * s * 0.8, c.y()), QPointF(c.x() + d * s * 0.8, c.y()));
      p.drawLine(QPointF(c.x() + d * s * 0.8, c.y()), QPointF(c.x() + d * s * 0.1, c.y() - s * 0.7));
      p.drawLine(QPointF(c.x() + d * s * 0.8, c.y()), QPointF(c.x() + d * s * 0.1, c.y() + s * 0.7));
      break;
    }
    case Glyph::Save: {
      p.drawLine(QPointF(c.x(), c.y() - s * 0.9), QPointF(c.x(), c.y() + s * 0.3));
      p.drawLine(QPointF(c.x(), c.y() + s * 0.3), QPointF(c.x() - s * 0.5, c.y() - s * 0.2));
      p.drawLine(QPointF(c.x(), c.y() + s * 0.3), QPointF(c.x() + s * 0.5, c.y() - s * 0.2));
      p.drawLine(QPointF(c.x() - s * 0.85, c.y() + s * 0.85), QPointF(c.x() + s * 0.85, c.y() + s * 0.85));
      break;
    }
    case Glyph::Close: {
      // pen is a local copy, so the thinner widths here and for Browser apply only to this glyph.
      pen.setWidthF(2.5);
      p.setPen(pen);
      p.drawLine(QPointF(c.x() - s * 0.5, c.y() - s * 0.5), QPointF(c.x() + s * 0.5, c.y() + s * 0.5));
      p.drawLine(QPointF(c.x() + s * 0.5, c.y() - s * 0.5), QPointF(c.x() - s * 0.5, c.y() + s * 0.5));
      break;
    }
    case Glyph::Go: {
      p.drawLine(QPointF(c.x() - s * 0.7, c.y()), QPointF(c.x() + s * 0.7, c.y()));
      p.drawLine(QPointF(c.x() + s * 0.7, c.y()), QPointF(c.x() + s * 0.15, c.y() - s * 0.55));
      p.drawLine(QPointF(c.x() + s * 0.7, c.y()), QPointF(c.x() + s * 0.15, c.y() + s * 0.55));
      break;
    }
    case Glyph::Browser: {
      pen.setWidthF(2);
      p.setPen(pen);
      p.drawEllipse(c, s * 0.8, s * 0.8);
      p.drawEllipse(c, s * 0.35, s * 0.8);
      p.drawLine(QPointF(c.x() - s * 0.8, c.y()), QPointF(c.x() + s * 0.8, c.y()));
      break;
    }
  }
  p.restore();
}

// Paints the background, then a rounded plate for Hover and Pressed, then the glyph. bar false
// swaps the gradient for the flat color also used for the address-bar background.
QPixmap Button(int w, int h, Glyph glyph, State state, bool bar = true) {
  QPixmap pm(w, h);
  QPainter p(&pm);
  // Every pixel is painted first, because a new QPixmap's contents are undefined.
  if (bar) PaintBar(p, pm.rect());
  else p.fillRect(pm.rect(), QColor(0xF4, 0xF7, 0xFA));
  QColor color(0x3A, 0x55, 0x70);
  // The box is the middle 40 percent: (18, 18, 24, 24) on a 60 by 60 button. Close gets a wide,
  // short box, about 21 by 14.4 on 35 by 60; Go and Browser get the middle half.
  QRectF box(w * 0.3, h * 0.3, w * 0.4, h * 0.4);
  if (glyph == Glyph::Close) box = QRectF(w * 0.2, h * 0.38, w * 0.6, h * 0.24);
  if (glyph == Glyph::Go || glyph == Glyph::Browser) box = QRectF(w * 0.25, h * 0.25, w * 0.5, h * 0.5);
  if (state != State::Normal) {
    p.setRenderHint(QPainter::Antialiasing);
    // The plate is inset 4 pixels at the sides and 5 at top and bottom, which gives 52 by 50 on a
    // 60 by 60 button.
    const QRectF plate = QRectF(pm.rect()).adjusted(4, 5, -4, -5);
    p.setPen(QPen(state == State::Hover ? QColor(0x9C, 0xC3, 0xE6) : QColor(0x6E, 0x9C, 0xC8), 1));
    p.setBrush(state == State::Hover ? QColor(0xE8, 0xF2, 0xFC) : QColor(0xC9, 0xDD, 0xF0));
    p.drawRoundedRect(plate, 6, 6);
    color = QColor(0x1F, 0x5F, 0x99);
    // Pressed moves the glyph one pixel right and down.
    if (state == State::Pressed) box.translate(1, 1);
  }
  PaintGlyph(p, glyph, box, color);
  return pm;
}

}  // namespace

void frmMain::LoadSkin() {
  // set stores the pictures under the button in skins_. A false flag stores a null QPixmap, which
  // the mouse handlers read as no such state. Each button starts on its normal picture.
  auto set = [this](ToolButtonBox* b, int w, int h, Glyph g, bool hover, bool pressed, bool bar) {
    Skin s;
    s.normal = Button(w, h, g, State::Normal, bar);
    s.hover = hover ? Button(w, h, g, State::Hover, bar) : QPixmap();
    s.pressed = pressed ? Button(w, h, g, State::Pressed, bar) : QPixmap();
    skins_[b] = s;
    b->SetPicture(skins_[b].normal);
  };
  set(cmdHome, 60, 60, Glyph::Home, true, true, true);
  set(cmdFavorites, 60, 60, Glyph::Favorites, true, true, true);
  set(cmdRefresh, 60, 60, Glyph::Refresh, true, true, true);
  set(cmdBack, 60, 60, Glyph::Back, true, true, true);
  set(cmdForward, 60, 60, Glyph::Forward, true, true, true);
  set(cmdSaveWallpaper, 60, 60, Glyph::Save, true, true, true);
  set(cmdRSSClose, 35, 60, Glyph::Close, true, false, true);
  set(picGoToPage, 43, 41, Glyph::Go, false, true, false);
  set(picOpenInBrowser, 45, 41, Glyph::Browser, false, true, false);

  QPixmap bg(5, 60);
  {
    QPainter p(&bg);
    PaintBar(p, bg.rect());
  }
  imgToolbarBackgroundLabel->setPixmap(bg);
  // Two rows: the top one gray-blue and the bottom one white.
  separatorPicture_ = QPixmap(50, 2);
  separatorPicture_.fill(QColor(0xB8, 0xC7, 0xD4));
  {
    QPainter p(&separatorPicture_);
    p.fillRect(0, 1, 50, 1, QColor(0xFF, 0xFF, 0xFF));
  }
  addressBarBg_ = QPixmap(5, 41);
  // The same flat color as the buttons drawn with bar false.
  addressBarBg_.fill(QColor(0xF4, 0xF7, 0xFA));

  // The news symbol.
  QPixmap rss(40, 40);
  rss.fill(Qt::transparent);
  {
    QPainter p(&rss);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0xF2, 0x8C, 0x28));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 32, 32), 6, 6);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 28), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    // Both arcs are centered on the dot at (12, 28): their rectangles give radii 14 and 24, and 0
    // to 90 degrees draws the quarter from right to up.
    p.drawArc(QRectF(-2, 14, 28, 28), 0, 90 * 16);
    p.drawArc(QRectF(-12, 4, 48, 48), 0, 90 * 16);
  }
  imgRSS->setPixmap(rss);
}

// nullptr for any button LoadSkin did not register, so each handler returns early for such buttons
// and before LoadSkin has run.
const frmMain::Skin* frmMain::SkinOf(ToolButtonBox* button) const {
  auto it = skins_.find(button);
  return it == skins_.end() ? nullptr : &it.value();
}

void frmMain::ButtonMouseDown(ToolButtonBox* b) {
  const Skin* s = SkinOf(b);
  // Buttons without a pressed picture, such as cmdRSSClose, ignore mouse down.
  if (!s || s->pressed.isNull()) return;
  if (b == picGoToPage || b == picOpenInBrowser) {
    b->SetPicture(s->pressed);
    return;
  }
  // Comparing the shown picture's key with the pressed pixmap's cacheKey means SetPicture runs
  // only on a real change.
  if (b->PictureKey() != s->pressed.cacheKey()) b->SetPicture(s->pressed);
}

void frmMain::ButtonMouseUp(ToolButtonBox* b) {
  const Skin* s = SkinOf(b);
  if (!s) return;
  if (b == picGoToPage || b == picOpenInBrowser) {
    b->SetPicture(s->normal);
    return;
  }
  // The button returns to hover, because the cursor is still over it.
  if (!s->hover.isNull()) b->SetPicture(s->hover);
}

void frmMain::ButtonMouseMove(ToolButtonBox* b) {
  const Skin* s = SkinOf(b);
  if (!s || s->hover.isNull()) return;  // the address-bar buttons have no hover state
  const qint64 now = b->PictureKey();
  // Hover is set only when the button shows neither hover nor pressed, so moving over a held
  // button keeps it pressed.
  if (now != s->hover.cacheKey() && (s->pressed.isNull() || now != s->pressed.cacheKey())) b->SetPicture(s->hover);
  // Each toolbar button has a fixed list of other buttons that are put back on their normal
  // pictures.
  QList<ToolButtonBox*> reset;
  if (b == cmdHome) reset = {cmdFavorites};
  else if (b == cmdFavorites) reset = {cmdHome, cmdForward};
  else if (b == cmdRefresh) reset = {cmdHome, cmdFavorites, cmdBack, cmdForward, cmdRSSClose};
  else if (b == cmdBack) reset = {cmdHome, cmdFavorites, cmdRefresh, cmdForward};
  else if (b == cmdForward) reset = {cmdHome, cmdFavorites, cmdRefresh, cmdBack};
  else if (b == cmdSaveWallpaper) reset = {cmdHome, cmdFavorites, cmdBack, cmdForward, cmdRSSClose};
  for (ToolButtonBox* r : reset)
    if (const Skin* rs = SkinOf(r)) r->SetPicture(rs->normal);
  // The tracked pair is replaced when nothing is tracked or the tracked button shows a different
  // picture than b. The old button gets its normal picture back, polling starts, and b with its
  // normal picture becomes what tmrMouseOver_Timer restores.
  if (!HoverButton || HoverButton->PictureKey() != b->PictureKey()) {
    if (HoverButton && HoverStatic) HoverButton->SetPicture(*HoverStatic);
    tmrMouseOver.start();
    HoverButton = b;
    HoverStatic = &s->normal;
  }
}

void frmMain::imgToolbarBackground_MouseMove() {
  // Moving over the bare toolbar resets the listed buttons and removes the underline from
  // lblRSSTitle.
  for (ToolButtonBox* b : {cmdHome, cmdFavorites, cmdRefresh, cmdBack, cmdForward, cmdRSSClose})
    if (const Skin* s = SkinOf(b)) b->SetPicture(s->normal);
  QFont f = lblRSSTitle->font();
  f.setUnderline(false);
  lblRSSTitle->setFont(f);
}

void frmMain::tmrMouseOver_Timer() {
  if (!HoverButton) {
    tmrMouseOver.stop();
    return;
  }
  const QPoint pos = QCursor::pos();
  // The button's rectangle in screen coordinates, to compare with the global cursor position.
  const QRect r(HoverButton->mapToGlobal(QPoint(0, 0)), HoverButton->size());
  if (pos.x() >= r.left() && pos.x() <= r.left() + r.width() && pos.y() >= r.top() && pos.y() <= r.top() + r.height())
    return;
  // Once the cursor is outside, the normal picture comes back and tracking is cleared, so the next
  // ButtonMouseMove starts afresh.
  if (HoverStatic) HoverButton->SetPicture(*HoverStatic);
  tmrMouseOver.stop();
  HoverButton = nullptr;
  HoverStatic = nullptr;
}
