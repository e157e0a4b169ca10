// The photos window hands a photo to the real helper program: the desktop gets exactly the
// photo that was clicked, also when files listed before it were moved away while the window
// was open.
#include "frmLocal.h"

#include "TestEnv.h"
#include "core/Module1Globals.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "platform/Registry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>

using mdlLocalPics::LocalPicCount;
using mdlLocalPics::LocalPics;

namespace {

// Photo i (1-based) is filled with a colour of its own.
QRgb ColourOf(int i) { return QColor::fromHsv((i * 29) % 360, 230, 220).rgb(); }

QStringList Lines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

}  // namespace

// The photos window with n photos of their own colours added from one folder.
class PhotosHandOver : public ::testing::Test {
 protected:
  void Open(int n, int pw, int ph) {
    env = std::make_unique<testsupport::TempEnv>("1920x1080");
    env->seedSettings();
    Module1::SettingsIni.setFileName(env->dataDir() + "settings.ini");
    Module1::LangIni.setFileName(env->installDir() + "/lang/en.ini");
    LocalPics.clear();
    LocalPicCount = 0;
    photos = env->root() + "/photos";
    QDir().mkpath(photos);
    for (int i = 1; i <= n; ++i) {
      QImage img(pw, ph, QImage::Format_RGB32);
      img.fill(ColourOf(i));
      ASSERT_TRUE(img.save(photos + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QChar('0')), "JPG", 95));
    }
    frmLocal::PickFolder = [this](QWidget*, const QString&) { return photos; };
    frmLocal::PopupMenu = [](QMenu*) {};
    w = std::make_unique<frmLocal>();
    w->Load();
    w->Timer1_Timer();
    w->mnuOpenDir_Click();
    ASSERT_EQ(LocalPicCount, n);
  }
  void TearDown() override {
    if (w) w->Unload();
    w.reset();
    frmLocal::PickFolder = nullptr;
    frmLocal::PopupMenu = nullptr;
    LocalPics.clear();
    LocalPicCount = 0;
  }
  // Right click on the photo in `slot` of page 1, then "Set as desktop background".
  void SetAsBackground(int slot) {
    w->picThumb1_MouseDown(slot, 2, 0, 40, 40);
    ASSERT_EQ(w->MenuPicIndex, slot + 1);
    w->mnuSetBG->trigger();
  }
  // Lets events run until the file has a line (at most `ms`); its lines.
  static QStringList WaitForLines(const QString& path, int ms) {
    QElapsedTimer t;
    t.start();
    QStringList lines;
    while (lines.isEmpty() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      lines = Lines(path);
    }
    return lines;
  }

  std::unique_ptr<testsupport::TempEnv> env;
  std::unique_ptr<frmLocal> w;
  QString photos;
};

TEST_F(PhotosHandOver, TheClickedPhotoIsAppliedWhenEarlierFilesHaveGone) {
  Open(12, 160, 120);
  // While the window is open, p003 and p005 are moved away.
  const QString away = env->root() + "/away";
  QDir().mkpath(away);
  ASSERT_TRUE(QFile::rename(photos + "/p003.jpg", away + "/p003.jpg"));
  ASSERT_TRUE(QFile::rename(photos + "/p005.jpg", away + "/p005.jpg"));
  EXPECT_EQ(mdlLocalPics::NumberAfterLoad(10), 8);
  EXPECT_EQ(mdlLocalPics::NumberAfterLoad(2), 2);
  EXPECT_EQ(mdlLocalPics::NumberAfterLoad(3), 0);  // the clicked photo itself has gone
  EXPECT_EQ(mdlLocalPics::NumberAfterLoad(13), 0);

  SetAsBackground(9);  // photo 10, handed to the real helper
  const QStringList applied = WaitForLines(env->desktopRecord(), 30000);
  ASSERT_EQ(applied.size(), 1);
  QImage desktop;
  ASSERT_TRUE(desktop.load(applied[0].section('\t', 0, 0), "BMP"));
  EXPECT_EQ(desktop.size(), QSize(1920, 1080));
  const QRgb centre = desktop.pixel(960, 540);
  EXPECT_TRUE(Near(centre, ColourOf(10))) << std::hex << centre << " " << ColourOf(10);
}

// A photo whose own file has gone starts no helper: the next click on a photo that is there
// starts the only one, with that photo's number in the list the helper loads.
TEST_F(PhotosHandOver, APhotoWhoseFileHasGoneStartsNoHelper) {
  Open(6, 80, 60);
  // A stand-in helper in an installation folder of the test's own records each start.
  const QString install = env->root() + "/install";
  const QString record = env->root() + "/argv.txt";
  QDir().mkpath(install);
  QFile script(install + "/brimble");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QStringLiteral("#!/bin/sh\nprintf '[%s]\\n' \"$1\" >> '%1'\n").arg(record).toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath", install);
  ASSERT_EQ(mdlDataDir::GetInstallPath(), install);

  ASSERT_TRUE(QFile::remove(photos + "/p002.jpg"));
  ASSERT_TRUE(QFile::remove(photos + "/p004.jpg"));
  SetAsBackground(3);  // photo 4: gone
  SetAsBackground(4);  // photo 5: the third that the helper loads
  EXPECT_EQ(WaitForLines(record, 10000), QStringList{"[ setlocal:3]"});
}
