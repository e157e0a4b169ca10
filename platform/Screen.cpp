// Screen metrics from the primary QScreen, in physical pixels. PAVLUNE_SCREEN=WxH stands for the
// screen's size (then the whole screen is the work area and there is no taskbar). Without a
// QGuiApplication (a program with only a QCoreApplication) there is no screen to ask: the size
// is the override or 1920x1080, 15 twips per pixel, no taskbar, the cursor at 0,0.
#include "platform/Screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform::Screen {

namespace {

constexpr int kMaxSide = 65535;

// The override's size, or an invalid size when it is absent or malformed.
QSize Override() {
  const QByteArray v = qgetenv("PAVLUNE_SCREEN").trimmed();
  const qsizetype x = v.indexOf('x') >= 0 ? v.indexOf('x') : v.indexOf('X');
  if (x <= 0) return QSize();
  auto side = [](const QByteArray& digits) {
    if (digits.isEmpty() || digits.size() > 5) return 0;
    for (char c : digits)
      if (c < '0' || c > '9') return 0;
    const int n = digits.toInt();
    return n <= kMaxSide ? n : 0;
  };
  const int w = side(v.left(x)), h = side(v.mid(x + 1));
  return w > 0 && h > 0 ? QSize(w, h) : QSize();
}

QScreen* Primary() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr; }

QRect Physical(const QRect& r, qreal ratio) {
  if (ratio == 1.0) return r;
  const auto px = [ratio](int v) { return int(std::lround(v * ratio)); };
  return QRect(QPoint(px(r.x()), px(r.y())), QSize(px(r.width()), px(r.height())));
}

int Twips(qreal dpi) {
  if (!(dpi > 0)) return 15;
  const int t = int(std::lround(1440.0 / dpi));
  return t > 0 ? t : 1;
}

}  // namespace

QSize Size() {
  if (const QSize o = Override(); o.isValid()) return o;
  if (QScreen* s = Primary()) return Physical(s->geometry(), s->devicePixelRatio()).size();
  return QSize(1920, 1080);
}

int TwipsPerPixelX() {
  QScreen* s = Primary();
  return s ? Twips(s->logicalDotsPerInchX()) : 15;
}

int TwipsPerPixelY() {
  QScreen* s = Primary();
  return s ? Twips(s->logicalDotsPerInchY()) : 15;
}

QRect WorkArea() {
  if (const QSize o = Override(); o.isValid()) return QRect(QPoint(0, 0), o);
  if (QScreen* s = Primary()) return Physical(s->availableGeometry(), s->devicePixelRatio());
  return QRect(0, 0, 1920, 1080);
}

QRect WindowArea(const QPoint& point) {
  if (const QSize o = Override(); o.isValid()) return QRect(QPoint(0, 0), o);
  QScreen* s = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::screenAt(point) : nullptr;
  if (!s) s = Primary();
  if (s) return s->availableGeometry();
  return QRect(0, 0, 1920, 1080);
}

QRect TaskbarRect() {
  if (Override().isValid()) return QRect();
  QScreen* s = Primary();
  if (!s) return QRect();
  const QRect g = Physical(s->geometry(), s->devicePixelRatio());
  const QRect a = Physical(s->availableGeometry(), s->devicePixelRatio());
  if (a == g || !g.contains(a)) return QRect();
  // The widest reserved strip along one edge (panels at several edges: the largest one).
  const QRect strips[] = {
      QRect(g.left(), a.bottom() + 1, g.width(), g.bottom() - a.bottom()),  // bottom
      QRect(g.left(), g.top(), g.width(), a.top() - g.top()),               // top
      QRect(g.left(), g.top(), a.left() - g.left(), g.height()),            // left
      QRect(a.right() + 1, g.top(), g.right() - a.right(), g.height()),     // right
  };
  QRect best;
  qint64 bestArea = 0;
  for (const QRect& r : strips) {
    const qint64 area = qint64(r.width()) * r.height();
    if (r.width() > 0 && r.height() > 0 && area > bestArea) {
      best = r;
      bestArea = area;
    }
  }
  return best;
}

QPoint CursorPos() {
  QScreen* s = Primary();
  if (!s) return QPoint();
  const QPoint p = QCursor::pos(s);
  const qreal ratio = s->devicePixelRatio();
  return ratio == 1.0 ? p : QPoint(int(std::lround(p.x() * ratio)), int(std::lround(p.y() * ratio)));
}

}  // namespace platform::Screen
