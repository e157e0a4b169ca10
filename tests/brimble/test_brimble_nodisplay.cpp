// The real helper program without a display: verbs that show no window run and log; verbs that
// need one end with a clear message and exit status 1.
#include "Harness.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace brimbletest;

namespace {

QProcessEnvironment NoDisplay(const HelperEnv& h, const QString& display = {}, bool answered = true) {
  QProcessEnvironment e = h.runEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(name);
  if (!display.isEmpty()) e.insert("DISPLAY", display);
  if (!answered) e.remove("PAVLUNE_AUTO_ANSWER");
  return e;
}

}  // namespace

// A cached apply, a favourite's apply, an add from the cache, a deletion and an uninstall that
// asks nothing: without any display, and with DISPLAY naming a server that does not exist (so
// that starting Qt's GUI would end the run), each does its work and logs.
TEST(BrimbleNoDisplay, WindowlessVerbsRunWithoutTheGui) {
  for (const QString display : {QString(), QStringLiteral(":9797")}) {
    SCOPED_TRACE(display.toStdString());
    HelperEnv h;
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    const QString d = h.dataDir();
    SeedStore(d, {"1001", "1002"});
    QDir().mkpath(d + "wallpapers");
    QImage img(16, 9, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(d + "wallpapers/1003.bmp", "BMP"));
    const QProcessEnvironment env = NoDisplay(h, display);

    QString errors;
    EXPECT_EQ(h.runIn(" autochange:1001", env, &errors), 0) << errors.toStdString();
    EXPECT_EQ(h.cwpPath(), d + "favorites/1001.bmp");
    EXPECT_EQ(h.runIn(" addtowall:1003", env, &errors), 0) << errors.toStdString();
    EXPECT_EQ(h.cwpPath(), d + "wallpapers/1003.bmp");
    EXPECT_EQ(h.desktopChanges().size(), 2);
    EXPECT_EQ(h.runIn(" brimble:1003", env, &errors), 0) << errors.toStdString();
    EXPECT_EQ(h.storeIds(), (QStringList{"1001", "1002", "1003"}));
    EXPECT_EQ(h.runIn(" delonefav:1002", env, &errors), 0) << errors.toStdString();
    EXPECT_EQ(h.storeIds(), (QStringList{"1001", "1003"}));
    EXPECT_FALSE(QFile::exists(d + "favorites/1002.bmp"));
    // An uninstall question asked less than 5 minutes ago is not asked again.
    testsupport::WriteAll(h.env().dataHome() + "/pvinstall.bin", QByteArray(1, '\0'));
    EXPECT_EQ(h.runIn("uninstall", NoDisplay(h, display, false), &errors), 0) << errors.toStdString();
    EXPECT_TRUE(QFile::exists(d + "favorites/base.bin"));
    EXPECT_EQ(h.logLines().size(), 5);
    EXPECT_TRUE(h.boxes().isEmpty());
  }
}

// Verbs that must show a window or ask end at once with a message naming what was needed; a
// download that needs only the hidden progress window works when the screen's size is given.
TEST(BrimbleNoDisplay, VerbsThatNeedAWindowSaySo) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  const QString d = h.dataDir();
  struct Case {
    const char* command;
    const char* needed;
  };
  const Case cases[] = {
      {" asktowall:1004", "message box \"Set this wallpaper"},
      {" addtowall:1004", "the progress window"},
      {"uninstall", "message box"},
  };
  int lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    QString errors;
    EXPECT_EQ(h.runIn(c.command, NoDisplay(h, {}, false), &errors), 1);
    EXPECT_TRUE(errors.contains("brimble: " + QString(c.needed))) << errors.toStdString();
    EXPECT_TRUE(errors.contains("no display")) << errors.toStdString();
    lines += 2;  // the command and the message
    ASSERT_EQ(h.logLines().size(), lines);
    EXPECT_TRUE(h.logLines().last().contains("no display")) << h.logLines().last().toStdString();
  }
  EXPECT_FALSE(service.log().contains("/pictures/")) << service.log().toStdString();
  EXPECT_TRUE(QFile::exists(d + "settings.ini"));
  EXPECT_TRUE(h.desktopChanges().isEmpty());

  // The hidden progress window needs no display, but the screen's size must be known.
  QString errors;
  EXPECT_EQ(h.runIn(" autochange:1005", NoDisplay(h), &errors), 0) << errors.toStdString();
  QImage made;
  EXPECT_TRUE(made.load(d + "wallpapers/1005.bmp", "BMP"));
  EXPECT_EQ(made.size(), QSize(1920, 1080));
  QProcessEnvironment noScreen = NoDisplay(h);
  noScreen.remove("PAVLUNE_SCREEN");
  EXPECT_EQ(h.runIn(" autochange:1006", noScreen, &errors), 1);
  EXPECT_TRUE(errors.contains("brimble: the progress window: no display")) << errors.toStdString();
  EXPECT_FALSE(QFile::exists(d + "wallpapers/1006.bmp"));
}

// Roads that start the GUI do so before their rating hit goes out, so that the hit reaches the
// service.
TEST(BrimbleNoDisplay, RatingHitsOfRoadsWithTheGuiReachTheService) {
  HelperEnv h;
  testsupport::LocalService service;
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(h.run(" brimble:1040"), 0);
  EXPECT_EQ(h.run(" addtowall:1041"), 0);
  EXPECT_TRUE(service.waitForLog("GET /rating.php?id=1040 200", 5000)) << service.log().toStdString();
  EXPECT_TRUE(service.waitForLog("GET /rating.php?id=1041 200", 5000)) << service.log().toStdString();
}
