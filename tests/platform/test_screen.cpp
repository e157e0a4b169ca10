// Screen metrics: the PAVLUNE_SCREEN override and the real (offscreen) primary screen.
#include "platform/Screen.h"

#include "TestEnv.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

// Geometry is in device-independent pixels, so it is scaled by the pixel ratio to get device
// pixels. For example, 960x540 at ratio 2 gives 1920x1080; toSize rounds any fraction.
QSize RealSize() {
  QScreen* s = QGuiApplication::primaryScreen();
  return (QSizeF(s->geometry().size()) * s->devicePixelRatio()).toSize();
}

// Each accepted override must give exactly that size, a work area covering the whole screen from
// the origin, and no taskbar. The cases show that an upper-case 'X' is accepted, surrounding
// spaces are trimmed, and 65535 is still a valid dimension (65536 is refused in the next test).
TEST(Screen, OverrideGivesSizeAndWholeScreenWorkArea) {
  struct Case {
    QByteArray value;
    QSize size;
  } cases[] = {
      {"1920x1080", {1920, 1080}},
      {"1366X768", {1366, 768}},
      {" 1024x768 ", {1024, 768}},
      {"65535x1", {65535, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    testsupport::ScopedEnv env("PAVLUNE_SCREEN", QString::fromLatin1(c.value));
    EXPECT_EQ(platform::Screen::Size(), c.size);
    EXPECT_EQ(platform::Screen::WorkArea(), QRect(QPoint(0, 0), c.size));
    EXPECT_TRUE(platform::Screen::TaskbarRect().isEmpty());
  }
}

TEST(Screen, MalformedOverrideFallsBackToTheRealScreen) {
  // Sizes unlike the real screen's, so that a wrongly accepted value shows.
  const QByteArray cases[] = {"",           "x",          "1234",        "1234x",     "x567",       "0x567",
                              "1234x0",     "-1234x567",  "+1234x567",   "12a4x567",  "1234 x 567", "1234x567x2",
                              "65536x567",  "99999999x1", "1e3x567",     "1234,567"};
  // If the real screen were 1234x567, a wrongly accepted override of that size would pass
  // unnoticed. An invalid real size would make every comparison below meaningless.
  ASSERT_NE(RealSize(), QSize(1234, 567));
  ASSERT_TRUE(RealSize().isValid());
  for (const QByteArray& v : cases) {
    SCOPED_TRACE(v.toStdString());
    testsupport::ScopedEnv env("PAVLUNE_SCREEN", QString::fromLatin1(v));
    EXPECT_EQ(platform::Screen::Size(), RealSize());
  }
}

TEST(Screen, RealScreenMetrics) {
  // An empty value counts as no override, just like the "" case of the malformed list.
  testsupport::ScopedEnv env("PAVLUNE_SCREEN", "");  // no override
  QScreen* s = QGuiApplication::primaryScreen();
  EXPECT_EQ(platform::Screen::Size(), RealSize());
  const QRect work = platform::Screen::WorkArea();
  EXPECT_TRUE(QRect(QPoint(0, 0), RealSize()).contains(work));
  // The offscreen platform reserves nothing: no taskbar.
  if (s->availableGeometry() == s->geometry()) EXPECT_TRUE(platform::Screen::TaskbarRect().isEmpty());
  // At 96 logical DPI a pixel is 1440 / 96 = 15 twips. At other DPIs only a positive value is
  // required.
  if (qRound(s->logicalDotsPerInchX()) == 96) EXPECT_EQ(platform::Screen::TwipsPerPixelX(), 15);
  if (qRound(s->logicalDotsPerInchY()) == 96) EXPECT_EQ(platform::Screen::TwipsPerPixelY(), 15);
  EXPECT_GT(platform::Screen::TwipsPerPixelX(), 0);
  // setPos takes logical coordinates, and CursorPos is expected in device pixels. At ratio 2 the
  // point (10, 20) reads back as (20, 40).
  QCursor::setPos(s, 10, 20);
  const QPoint p = platform::Screen::CursorPos();
  EXPECT_EQ(p, QPoint(10, 20) * s->devicePixelRatio());
}

}  // namespace
