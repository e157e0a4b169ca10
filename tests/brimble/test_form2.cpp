// The progress window in the test process: its place on the screen, the preview, the close
// button's visibility and the streamed download's percentages.
#include "Form2.h"
#include "Harness.h"
#include "Module1.h"
#include "platform/NamedEvent.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QMovie>
#include <QTimer>
#include <gtest/gtest.h>

using namespace brimbletest;
using brimble::Form2;
namespace M = brimble::Module1;

namespace {

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

TEST(Form2Window, PlacedBottomRightWithThePreview) {
  struct Case {
    const char* screen;
    int previewHeight;
  };
  for (const Case c : {Case{"1920x1080", 105}, Case{"1280x1024", 140}}) {
    SCOPED_TRACE(c.screen);
    HelperEnv h(c.screen);
    testsupport::LocalService service;
    ASSERT_TRUE(service.ok());
    const QSize screen = platform::Screen::Size();
    M::ScreenWidth = screen.width();
    M::ScreenHeight = screen.height();
    ASSERT_TRUE(M::ShowPreviewWindow("1001"));
    Form2* form = M::LoadForm2();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->Picture1->size(), QSize(186, c.previewHeight));
    ASSERT_FALSE(form->Picture1->pixmap().isNull());
    EXPECT_EQ(form->Picture1->pixmap().size(), QSize(186, c.previewHeight));
    EXPECT_FALSE(form->Preloader->isVisible());
    EXPECT_FALSE(QFile::exists(h.dataDir() + "tmp.jpg"));
    // Right edge 500 twips, bottom edge 1200 twips inside the screen's.
    const int tx = platform::Screen::TwipsPerPixelX();
    const int ty = platform::Screen::TwipsPerPixelY();
    const QRect r = form->frameGeometry();
    const double right = double(screen.width()) * tx - (r.x() + r.width()) * double(tx);
    const double bottom = double(screen.height()) * ty - (r.y() + r.height()) * double(ty);
    EXPECT_NEAR(right, 500, tx);
    EXPECT_NEAR(bottom, 1200, ty);
    EXPECT_EQ(form->Label1->text(), "0%");
    M::UnloadForm2();
  }
}

TEST(Form2Window, WaitingAnimation) {
  {
    // The installation's rolling.gif when it has one (the build's stage folder does).
    testsupport::TempEnv env;
    Form2* form = M::LoadForm2();
    auto* label = qobject_cast<QLabel*>(form->Preloader);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->movie(), nullptr);
    EXPECT_TRUE(label->movie()->isValid());
    EXPECT_EQ(label->movie()->state(), QMovie::Running);
    M::UnloadForm2();
  }
  // Otherwise the window draws its own.
  HelperEnv h;
  Form2* form = M::LoadForm2();
  EXPECT_EQ(qobject_cast<QLabel*>(form->Preloader), nullptr);
  EXPECT_EQ(form->Preloader->parentWidget(), form->Picture1);
  M::UnloadForm2();
}

TEST(Form2Window, CloseButtonFollowsThePointer) {
  HelperEnv h;
  Form2* form = M::LoadForm2();
  form->MeLeft = 100 * platform::Screen::TwipsPerPixelX();
  form->MeTop = 100 * platform::Screen::TwipsPerPixelY();
  form->show();
  Settle(50);
  QCursor::setPos(form->frameGeometry().center());
  if (platform::Screen::CursorPos() != form->frameGeometry().center()) {
    M::UnloadForm2();
    GTEST_SKIP() << "this platform plugin does not move the pointer";
  }
  Settle(400);
  EXPECT_TRUE(form->imgClose->isVisible());
  EXPECT_EQ(form->imgClose->geometry().topRight(), QPoint(form->Picture1->width() - 1, 0));
  QCursor::setPos(form->frameGeometry().bottomRight() + QPoint(40, 40));
  Settle(400);
  EXPECT_FALSE(form->imgClose->isVisible());
  M::UnloadForm2();
}

TEST(Form2Window, StreamedDownloadShowsRisingPercentages) {
  HelperEnv h;
  ServiceWith service({"--slow-pictures", "10"});
  ASSERT_TRUE(service.ok());
  const QString url = service.baseUrl() + "pictures/1920x1080/1001.jpg";
  const QString path = h.dataDir() + "streamed.jpg";
  // An older, longer file is replaced whole.
  ASSERT_TRUE(platform::WriteFileAtomic(path, QByteArray(8 * 1024 * 1024, 'x')));
  Form2* form = M::LoadForm2();
  QStringList shown;
  QObject::connect(form, &Form2::percentShown, form, [&](const QString& s) { shown << s; });
  EXPECT_TRUE(M::DownloadWithProgress(url, path));
  ASSERT_GE(shown.size(), 3);
  int last = -1;
  for (const QString& s : shown) {
    ASSERT_TRUE(s.endsWith('%')) << s.toStdString();
    const int v = s.chopped(1).toInt();
    EXPECT_GT(v, last);
    last = v;
  }
  EXPECT_EQ(shown.last(), "100%");
  EXPECT_EQ(platform::ReadWholeFile(path), platform::HttpGet(url, "test"));
  M::UnloadForm2();

  // A failed request gives false.
  EXPECT_FALSE(M::DownloadWithProgress("http://127.0.0.1:1/none.jpg", path));
  M::UnloadForm2();
}

namespace {

// Runs the helper's road in this process and presses the close button once the full picture
// is partly downloaded.
void RunAndPressClose(const QString& command) {
  QTimer press;
  QObject::connect(&press, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<Form2*>(w);
      if (!form || form->Label1->text() == "0%") continue;
      const QPoint at(4, 4);
      QMouseEvent down(QEvent::MouseButtonPress, at, form->imgClose->mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
      QMouseEvent up(QEvent::MouseButtonRelease, at, form->imgClose->mapToGlobal(at), Qt::LeftButton,
                     Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(form->imgClose, &down);
      QCoreApplication::sendEvent(form->imgClose, &up);
    }
  });
  press.start(10);
  M::Main({command});
}

}  // namespace

// The close button ends the run at once: the partly written download stays, both locks are
// free for the next run, nothing is applied.
TEST(Form2Window, CloseButtonEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this body again with the parent's environment.
  const bool child = qEnvironmentVariableIsSet("BRIMBLE_TEST_CANCEL_CHILD");
  std::unique_ptr<HelperEnv> h;
  std::unique_ptr<ServiceWith> service;
  std::unique_ptr<testsupport::ScopedEnv> mark;
  if (!child) {
    h = std::make_unique<HelperEnv>();
    service = std::make_unique<ServiceWith>(QStringList{"--slow-pictures", "100"});
    ASSERT_TRUE(service->ok());
    mark = std::make_unique<testsupport::ScopedEnv>("BRIMBLE_TEST_CANCEL_CHILD", "1");
  }
  EXPECT_EXIT(RunAndPressClose(" addtowall:1001"), testing::ExitedWithCode(0), "");
  if (child) return;
  mark.reset();
  const QString d = h->dataDir();
  // The partly written download stays under the run's own name (the next run's clean-up
  // removes it); no final name appears.
  const QStringList parts = QDir(d + "wallpapers").entryList({"1001.*.part"}, QDir::Files);
  ASSERT_EQ(parts.size(), 1);
  const qint64 partial = QFileInfo(d + "wallpapers/" + parts[0]).size();
  EXPECT_FALSE(QFile::exists(d + "wallpapers/1001.jpg"));
  EXPECT_GT(partial, 0);
  EXPECT_LT(partial, platform::HttpGet(service->baseUrl() + "pictures/1920x1080/1001.jpg", "test").size());
  EXPECT_FALSE(QFile::exists(d + "wallpapers/1001.bmp"));
  EXPECT_TRUE(h->desktopChanges().isEmpty());
  for (int k = 0; k <= 5; ++k) {
    platform::NamedEvent slot("pavlune download wallpaper" + QString::number(k));
    EXPECT_TRUE(slot.tryWait()) << k;
  }
  platform::NamedEvent runLock("pavlune favorite add");
  EXPECT_TRUE(runLock.tryWait());
}
