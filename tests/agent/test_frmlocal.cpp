// The photos window on the offscreen platform: grid geometry, paging, adding photos with real
// previews, framing, panning, marking, removing, and the helper start of "set as background".
// Mouse input goes through the window system's path, as a real pointer's does: to the window,
// then to the widget under the pointer.
#define QTEST_QPA_MOUSE_HANDLING
#include "frmLocal.h"
#include "mdlPreviewCleanup.h"

#include "TestEnv.h"
#include "core/Module1Globals.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "platform/Registry.h"
#include "platform/Screen.h"
#include "platform/SharedFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using mdlLocalPics::LocalPicCount;
using mdlLocalPics::LocalPics;

namespace {

void MakePhoto(const QString& path, int w, int h, QColor colour = QColor(220, 30, 30), const char* format = "JPG") {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  // A darker left half, so that a pan shows in the pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) img.setPixel(x, y, colour.darker(200).rgb());
  ASSERT_TRUE(img.save(path, format)) << path.toStdString();
}

QList<mdlLocalPics::LocalPic> SavedList(const testsupport::TempEnv& env) {
  QFile f(env.dataDir() + "localpic.bin");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return mdlLocalPics::ParseLocalPics(f.readAll());
}

bool Grey(QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); }

class PhotosWindow : public ::testing::Test {
 protected:
  void Start(const QString& screen = "1920x1080", const QString& language = "en") {
    if (w) w->Unload();
    w.reset();
    env.reset();  // the old seams restored before the new ones are set
    env = std::make_unique<testsupport::TempEnv>(screen);
    env->seedSettings();
    Module1::SettingsIni.setFileName(env->dataDir() + "settings.ini");
    Module1::LangIni.setFileName(env->installDir() + "/lang/" + language + ".ini");
    LocalPics.clear();
    LocalPicCount = 0;
    photos = env->root() + "/photos";
    QDir().mkpath(photos);
    popups.clear();
    frmLocal::PopupMenu = [this](QMenu* m) { popups.push_back(m); };
    frmLocal::PickFolder = [this](QWidget*, const QString&) { return folderChoice; };
    frmLocal::PickFiles = [this](QWidget*, const QString&) { return filesChoice; };
    frmLocal::AskYesNo = [this](QWidget*, const QString&, const QString&) {
      ++questions;
      return answerYes;
    };
    w = std::make_unique<frmLocal>();
    w->Load();
    w->Timer1_Timer();
  }
  void TearDown() override {
    if (w) w->Unload();
    w.reset();
    mdlPreviewCleanup::BeforeDeleting = nullptr;
    EXPECT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmLocal::PopupMenu = nullptr;
    frmLocal::PickFolder = nullptr;
    frmLocal::PickFiles = nullptr;
    frmLocal::AskYesNo = nullptr;
    LocalPics.clear();
    LocalPicCount = 0;
  }
  // Adds n photos of the given size through the folder command (no sub-folders).
  void AddPhotos(int n, int pw = 160, int ph = 120) {
    const QString dir = photos + QStringLiteral("/set%1").arg(++sets);
    QDir().mkpath(dir);
    for (int i = 0; i < n; ++i) MakePhoto(dir + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QChar('0')), pw, ph);
    folderChoice = dir;
    w->mnuOpenDir_Click();
  }
  int ShownFrames() const {
    int n = 0;
    for (auto* f : w->picThumb1) n += f->isHidden() ? 0 : 1;
    return n;
  }

  std::unique_ptr<testsupport::TempEnv> env;
  std::unique_ptr<frmLocal> w;
  QString photos, folderChoice;
  QStringList filesChoice;
  bool answerYes = false;
  int questions = 0, sets = 0;
  std::vector<QMenu*> popups;
};

// ---------------------------------------------------------------------------------------
// Grid geometry

struct GridCase {
  const char* screen;
  int T, rows, cols;
};

class GridGeometry : public PhotosWindow, public ::testing::WithParamInterface<GridCase> {};

TEST_P(GridGeometry, FitsFramesToTheScreen) {
  const GridCase c = GetParam();
  Start(c.screen);
  if (platform::Screen::TwipsPerPixelX() != 15 || platform::Screen::TwipsPerPixelY() != 15)
    GTEST_SKIP() << "the table assumes 15 twips per pixel";
  EXPECT_EQ(w->thumbHeight(), c.T);
  EXPECT_EQ(w->VCount, c.rows);
  EXPECT_EQ(w->HCount, c.cols);
  const int slotCount = c.rows * c.cols;
  ASSERT_EQ(int(w->picThumb1.size()), slotCount);
  EXPECT_EQ(w->thumbView().size(), size_t(slotCount));
  // Frames of 200 x (T + 51) pixels, 20 pixels apart and from the container's edges.
  for (int k = 0; k < slotCount; ++k) {
    const int row = k / c.cols, col = k % c.cols;
    EXPECT_EQ(w->picThumb1[k]->geometry(), QRect(220 * col + 20, (c.T + 71) * row + 20, 200, c.T + 51)) << k;
    EXPECT_EQ(w->chkThumb[k]->pos(), QPoint(8, c.T + 25));
    EXPECT_EQ(w->cmbPosition[k]->pos(), QPoint(40, c.T + 21));
    EXPECT_EQ(w->cmbPosition[k]->count(), 4);
    EXPECT_EQ(w->picThumb1[k]->picture().image().size(), QSize(200, c.T + 51));
  }
  // Every frame is a copy of the painted frame of slot 0.
  EXPECT_EQ(w->picThumb1[slotCount - 1]->picture().image(), w->picThumb1[0]->picture().image());
  const QSize container(220 * c.cols + 20, (c.T + 71) * c.rows + 20);
  EXPECT_EQ(w->picThumbsContainer->size(), container);
  // Window = container + the fixed header, footer and status bar (design 13095 x 9090 twips
  // around a 12615 x 6375 container).
  EXPECT_EQ(w->size(), container + QSize(32, 181));
  EXPECT_EQ(w->picStatusBar->y() + w->picStatusBar->height(), w->height());
  EXPECT_EQ(w->picStatusBarRight->x(), w->picStatusBar->width());
  EXPECT_EQ(w->cmdCancel->x() + w->cmdCancel->width(), w->picThumbsContainer->x() + container.width());
  // No marks: the remove button is hidden and unselect takes its place at the border's end.
  const int borderRight = w->ContainerBorder->x() + w->ContainerBorder->width();
  EXPECT_TRUE(w->cmdRemove->isHidden());
  EXPECT_FALSE(w->cmdRemove->isEnabled());
  EXPECT_EQ(w->cmdUnselectAll->x() + w->cmdUnselectAll->width(), borderRight);
  EXPECT_EQ(w->cmdSelectAll->x(), w->cmdUnselectAll->x() - 45);
  EXPECT_EQ(w->picHeader->x() + w->picHeader->width(), w->cmdSelectAll->x());
  // The window fits the screen with room to spare.
  const QSize screen = platform::Screen::Size();
  EXPECT_LT(w->height(), screen.height());
  EXPECT_LT(w->width(), screen.width());
}

// 1280 x 1024: five columns would need exactly 0.9 of the screen width (17280 twips), and the
// test is strict, so four.
INSTANTIATE_TEST_SUITE_P(Screens, GridGeometry,
                         ::testing::Values(GridCase{"1920x1080", 105, 4, 7}, GridCase{"1024x768", 140, 2, 3},
                                           GridCase{"800x600", 140, 1, 3}, GridCase{"1280x1024", 149, 3, 4},
                                           GridCase{"640x480", 140, 1, 2}));

TEST_F(PhotosWindow, TextsComeFromTheLanguageFile) {
  Start();
  EXPECT_EQ(w->windowTitle(), Module1::LangIni.Value("frmMain", "0001") + " - My photos");
  EXPECT_EQ(w->cmdCancel->text(), "Close");
  EXPECT_EQ(w->mnuSetBG->text(), "Set as desktop background");
  EXPECT_EQ(w->cmbPositionGlobal->count(), 3);
  EXPECT_EQ(w->cmbPositionGlobal->currentIndex(), 0);  // PositionGlobal=0 in the template
  EXPECT_EQ(w->cmbPosition[0]->itemText(0), "Use the default");
  EXPECT_EQ(w->cmbPosition[0]->itemText(3), "Stretch to the screen");
  // Empty list: no frame, no paging box, the hint under the first frame.
  EXPECT_EQ(ShownFrames(), 0);
  EXPECT_TRUE(w->picScrolCont->isHidden());
  EXPECT_FALSE(w->lblNoPics->isHidden());
  EXPECT_FALSE(w->lblNoPics->text().isEmpty());
}

TEST_F(PhotosWindow, OpeningFillsTheGridWhenTheTimerFires) {
  Start();
  AddPhotos(2);
  w->cmdCancel_Click();
  ASSERT_FALSE(w->IsLoaded());
  w->CurentPage = 5;  // a stale page from before: the load starts again at page 1
  w->ShowWindow();
  ASSERT_TRUE(w->IsLoaded());
  EXPECT_EQ(w->CurentPage, 1);
  EXPECT_EQ(ShownFrames(), 0);
  QElapsedTimer t;
  t.start();
  while (ShownFrames() < 2 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ShownFrames(), 2);
  EXPECT_FALSE(w->Timer1->isActive());
  // Closing with the window's own close box unloads without saving.
  w->cmbPosition[0]->setCurrentIndex(2);
  w->close();
  EXPECT_FALSE(w->IsLoaded());
  EXPECT_EQ(SavedList(*env).value(0).Position, 0);
}

// ---------------------------------------------------------------------------------------
// Adding

TEST_F(PhotosWindow, FolderScanTakesPictureNamesAndAsksAboutSubFolders) {
  Start();
  const QString dir = photos + "/mixed";
  QDir().mkpath(dir + "/m.jpg");       // a folder named like a photo
  QDir().mkpath(dir + "/z");
  MakePhoto(dir + "/a.JPG", 40, 30);
  MakePhoto(dir + "/b.jpeg", 40, 30);
  MakePhoto(dir + "/c.Bmp", 40, 30, QColor(10, 200, 10), "BMP");
  MakePhoto(dir + "/d.png", 40, 30, QColor(10, 200, 10), "PNG");
  MakePhoto(dir + "/x.jpg.txt", 40, 30);
  MakePhoto(dir + "/.jpg", 40, 30);
  MakePhoto(dir + "/m.jpg/s1.jpg", 40, 30);
  MakePhoto(dir + "/z/s2.jpg", 40, 30);
  folderChoice = dir;

  answerYes = false;
  w->mnuOpenDir_Click();
  EXPECT_EQ(questions, 1);
  QStringList names;
  for (const auto& p : LocalPics) names << p.FileName.mid(dir.size() + 1);
  EXPECT_EQ(names, QStringList({"a.JPG", "b.jpeg", "c.Bmp"}));

  answerYes = true;
  w->mnuOpenDir_Click();
  EXPECT_EQ(questions, 2);
  names.clear();
  for (const auto& p : LocalPics) names << p.FileName.mid(dir.size() + 1);
  // The same folder again appends again; sub-folder photos come where the scan met the folder.
  EXPECT_EQ(names, QStringList({"a.JPG", "b.jpeg", "c.Bmp", "a.JPG", "b.jpeg", "c.Bmp", "m.jpg/s1.jpg", "z/s2.jpg"}));
  EXPECT_EQ(LocalPicCount, 8);

  // A cancelled folder browser adds nothing.
  folderChoice.clear();
  w->mnuOpenDir_Click();
  EXPECT_EQ(LocalPicCount, 8);
}

TEST_F(PhotosWindow, AddedPhotosGetPreviewsAndAreSaved) {
  Start("1920x1080");
  const QString dir = photos + "/one";
  QDir().mkpath(dir);
  MakePhoto(dir + "/wide.jpg", 3000, 1000);
  MakePhoto(dir + "/tall.jpg", 400, 300);
  MakePhoto(dir + "/plain.jpg", 192, 108);
  folderChoice = dir;
  w->mnuOpenDir_Click();
  ASSERT_EQ(LocalPicCount, 3);
  EXPECT_FALSE(w->IsRenderNow);
  EXPECT_EQ(w->lblStatus->text(), "Done");
  EXPECT_EQ(w->lblProcent->text(), "100%");
  EXPECT_TRUE(w->contProcessingBorder->isHidden());
  for (const auto& p : LocalPics) {
    EXPECT_TRUE(p.Rendered) << p.FileName.toStdString();
    ASSERT_EQ(p.CacheId.size(), 32);
    for (int k = 1; k <= 3; ++k)
      EXPECT_TRUE(QFile::exists(env->dataDir() + "lp/" + p.CacheId + QStringLiteral("_%1.bmp").arg(k)));
  }
  // plain.jpg, tall.jpg, wide.jpg in name order.
  EXPECT_EQ(LocalPics[2].Dimensions, "3000x1000");
  EXPECT_EQ(QImage(env->dataDir() + "lp/" + LocalPics[2].CacheId + "_1.bmp").size(), QSize(315, 105));
  // The list on disk is the list shown.
  const auto saved = SavedList(*env);
  ASSERT_EQ(saved.size(), 3);
  EXPECT_EQ(saved[0].FileName, LocalPics[0].FileName);
  EXPECT_EQ(saved[2].CacheId, LocalPics[2].CacheId);
  EXPECT_EQ(ShownFrames(), 3);
  EXPECT_TRUE(w->lblNoPics->isHidden());
  EXPECT_EQ(w->lblPage->text(), "1 / 1");
  EXPECT_TRUE(w->picScrolCont->isHidden());
}

TEST_F(PhotosWindow, FileDialogAddsFilesAndAsksOnceForFolders) {
  Start();
  MakePhoto(photos + "/f1.jpg", 40, 30);
  MakePhoto(photos + "/f2.jpg", 40, 30);
  QDir().mkpath(photos + "/d1");
  QDir().mkpath(photos + "/d2");
  MakePhoto(photos + "/d1/in1.jpg", 40, 30);
  MakePhoto(photos + "/d2/in2.jpg", 40, 30);
  filesChoice = {photos + "/f1.jpg", photos + "/missing.jpg", photos + "/d1", photos + "/d2", photos + "/f2.jpg"};
  answerYes = true;
  w->mnuOpenFile_Click();
  EXPECT_EQ(questions, 1);
  QStringList names;
  for (const auto& p : LocalPics) names << p.FileName.mid(photos.size() + 1);
  EXPECT_EQ(names, QStringList({"f1.jpg", "d1/in1.jpg", "d2/in2.jpg", "f2.jpg"}));

  answerYes = false;
  w->mnuOpenFile_Click();  // the same choice: directories skipped entirely
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(LocalPicCount, 6);
  EXPECT_EQ(LocalPics[5].FileName, photos + "/f2.jpg");
}

TEST_F(PhotosWindow, CancelWhileRenderingDropsTheBatchAndCloses) {
  Start();
  AddPhotos(2);
  ASSERT_EQ(LocalPicCount, 2);
  // The close button is pressed while the next batch renders.
  QTimer::singleShot(0, w.get(), [this] { w->cmdCancel_Click(); });
  AddPhotos(4);
  EXPECT_EQ(LocalPicCount, 2);
  EXPECT_FALSE(w->IsLoaded());
  EXPECT_FALSE(w->IsRenderNow);
  EXPECT_EQ(SavedList(*env).size(), 2);
  // Only the previews of the two kept photos remain.
  EXPECT_EQ(QDir(env->dataDir() + "lp").entryList(QDir::Files).size(), 6);
}

// ---------------------------------------------------------------------------------------
// Paging

TEST_F(PhotosWindow, PagesStepAndClamp) {
  Start("1024x768");  // 2 x 3 frames
  ASSERT_EQ(w->VCount * w->HCount, 6);
  AddPhotos(13, 64, 48);
  ASSERT_EQ(LocalPicCount, 13);
  EXPECT_EQ(w->lblPage->text(), "1 / 3");
  EXPECT_FALSE(w->picScrolCont->isHidden());
  EXPECT_EQ(ShownFrames(), 6);
  w->cmdUp_Click();
  EXPECT_EQ(w->CurentPage, 1);
  w->cmdDown_Click();
  EXPECT_EQ(w->lblPage->text(), "2 / 3");
  EXPECT_EQ(w->FirstIndex, 6);
  w->cmdDown_Click();
  EXPECT_EQ(w->lblPage->text(), "3 / 3");
  EXPECT_EQ(ShownFrames(), 1);
  EXPECT_FALSE(w->picThumb1[0]->isHidden());
  EXPECT_EQ(w->thumbCache()[0].CacheId, LocalPics[12].CacheId);
  // Beyond the last page: back to it, and no frame is drawn again.
  const QImage before = w->picThumb1[0]->picture().image();
  w->picThumb1[0]->picture().image().fill(Qt::blue);  // would be overwritten by a redraw
  w->cmdDown_Click();
  EXPECT_EQ(w->CurentPage, 3);
  EXPECT_EQ(w->picThumb1[0]->picture().image().pixel(100, 50), QColor(Qt::blue).rgb());
  (void)before;
  // Removing the last page's photo moves to the new last page.
  w->MenuPicIndex = 13;
  w->mnuRemove_Click();
  EXPECT_EQ(w->lblPage->text(), "2 / 2");
  EXPECT_EQ(ShownFrames(), 6);
}

// ---------------------------------------------------------------------------------------
// Framing and panning

TEST_F(PhotosWindow, FramingChoiceIsKeptPerPhotoAndSaved) {
  Start();
  AddPhotos(3);
  ASSERT_EQ(LocalPicCount, 3);
  w->cmbPosition[1]->setCurrentIndex(3);  // stretch
  EXPECT_EQ(LocalPics[1].Position, 3);
  EXPECT_EQ(w->thumbCache()[1].Position, 3);
  w->cmbPosition[2]->setCurrentIndex(2);  // fit: black bars beside a 4:3 photo on a wide screen
  EXPECT_EQ(LocalPics[2].Position, 2);
  const QImage fit = w->picThumb1[2]->picture().image();
  EXPECT_EQ(fit.pixel(8, 50), qRgb(0, 0, 0));
  EXPECT_NE(fit.pixel(100, 50), qRgb(0, 0, 0));
  // Photo 1 follows the global framing: fit chosen there redraws it as fit.
  EXPECT_EQ(LocalPics[0].Position, 0);
  w->cmbPositionGlobal->setCurrentIndex(1);
  EXPECT_EQ(w->thumbCache()[0].Position, 2);
  EXPECT_EQ(w->cmbPosition[0]->currentIndex(), 0);
  w->cmdCancel_Click();
  EXPECT_FALSE(w->IsLoaded());
  const auto saved = SavedList(*env);
  ASSERT_EQ(saved.size(), 3);
  EXPECT_EQ(saved[0].Position, 0);
  EXPECT_EQ(saved[1].Position, 3);
  EXPECT_EQ(saved[2].Position, 2);
  // The window's own variables survive the unload; a new load starts from the settings again,
  // which hold the default chosen.
  w->Load();
  w->Timer1_Timer();
  EXPECT_EQ(w->cmbPositionGlobal->currentIndex(), 1);
  EXPECT_EQ(w->cmbPosition[1]->currentIndex(), 3);
}

TEST_F(PhotosWindow, CoverViewPansWithinItsRange) {
  Start("1920x1080");
  const QString dir = photos + "/wide";
  QDir().mkpath(dir);
  MakePhoto(dir + "/wide.jpg", 3000, 1000);
  folderChoice = dir;
  w->mnuOpenDir_Click();
  ASSERT_EQ(LocalPicCount, 1);
  w->cmbPosition[0]->setCurrentIndex(1);  // cover
  const auto& v = w->thumbView()[0];
  ASSERT_TRUE(v.Pannable);
  EXPECT_EQ(v.W, 315);
  EXPECT_EQ(v.H, 105);
  EXPECT_EQ(v.OffX, -64);  // 315 x 129 / 630 = 64.5, rounded to even
  EXPECT_EQ(v.OffY, 0);
  auto shownFrom = [this](int offX) {
    const QImage frame = w->picThumb1[0]->picture().image();
    const QImage small = w->picSmall[0].image();
    for (int x : {0, 50, 185})
      if (frame.pixel(7 + x, 40) != small.pixel(offX + x, 40)) return false;
    return true;
  };
  EXPECT_TRUE(shownFrom(64));

  // A press and release without a move leaves the crop alone.
  const double cropBefore = LocalPics[0].CropX;
  w->picThumb1_MouseDown(0, 1, 0, 100, 50);
  w->picThumb1_MouseUp(0, 1, 0, 100, 50);
  EXPECT_EQ(LocalPics[0].CropX, cropBefore);

  w->picThumb1_MouseDown(0, 1, 0, 100, 50);
  w->picThumb1_MouseMove(0, 1, 0, 110, 50);  // right by 10
  EXPECT_EQ(v.OffX, -54);
  EXPECT_DOUBLE_EQ(LocalPics[0].CropX, -54.0 / 315.0);
  EXPECT_DOUBLE_EQ(LocalPics[0].CropY, 0.0);
  EXPECT_TRUE(shownFrom(54));
  w->picThumb1_MouseMove(0, 1, 0, 170, 50);  // would pass 0: the step is lost
  EXPECT_EQ(v.OffX, -54);
  w->picThumb1_MouseMove(0, 1, 0, 95, 50);  // left by 75: the far end
  EXPECT_EQ(v.OffX, -129);
  w->picThumb1_MouseMove(0, 1, 0, 94, 50);  // one more would leave the range
  EXPECT_EQ(v.OffX, -129);
  EXPECT_TRUE(shownFrom(129));
  w->picThumb1_MouseUp(0, 1, 0, 94, 50);
  w->picThumb1_MouseMove(0, 0, 0, 150, 50);  // no drag after the release
  EXPECT_EQ(v.OffX, -129);
  EXPECT_EQ(w->lblStatusBarText->text(), LocalPics[0].FileName + ", 3000x1000");
  EXPECT_EQ(w->picThumb1[0]->cursor().shape(), Qt::SizeAllCursor);
  w->picThumbsContainer_MouseMove();
  EXPECT_TRUE(w->lblStatusBarText->text().isEmpty());

  // The pan is saved with the list and shown again on the next load.
  w->cmdCancel_Click();
  const auto saved = SavedList(*env);
  ASSERT_EQ(saved.size(), 1);
  EXPECT_DOUBLE_EQ(saved[0].CropX, -129.0 / 315.0);
  w->Load();
  w->Timer1_Timer();
  EXPECT_EQ(w->thumbView()[0].OffX, -129);

  // Fit and stretch do not pan.
  w->cmbPosition[0]->setCurrentIndex(3);
  EXPECT_FALSE(w->thumbView()[0].Pannable);
  w->picThumb1_MouseDown(0, 1, 0, 100, 50);
  w->picThumb1_MouseMove(0, 1, 0, 120, 50);
  EXPECT_DOUBLE_EQ(LocalPics[0].CropX, -129.0 / 315.0);
  EXPECT_NE(w->picThumb1[0]->cursor().shape(), Qt::SizeAllCursor);
}

void Send(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, pos, target->mapToGlobal(pos), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &e);
}

TEST_F(PhotosWindow, PointerEventsReachTheHandlers) {
  Start("1920x1080");
  const QString dir = photos + "/wide";
  QDir().mkpath(dir);
  MakePhoto(dir + "/wide.jpg", 3000, 1000);
  folderChoice = dir;
  w->mnuOpenDir_Click();
  ASSERT_EQ(LocalPicCount, 1);
  w->cmbPosition[0]->setCurrentIndex(1);
  ASSERT_EQ(w->thumbView()[0].OffX, -64);

  // A drag on the frame pans it.
  QWidget* frame = w->picThumb1[0];
  Send(frame, QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton, Qt::LeftButton);
  Send(frame, QEvent::MouseMove, {110, 50}, Qt::NoButton, Qt::LeftButton);
  Send(frame, QEvent::MouseButtonRelease, {110, 50}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(w->thumbView()[0].OffX, -54);
  Send(frame, QEvent::MouseMove, {150, 50}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(w->thumbView()[0].OffX, -54);

  // A right press opens the frame's menu for its photo.
  Send(frame, QEvent::MouseButtonPress, {100, 50}, Qt::RightButton, Qt::RightButton);
  Send(frame, QEvent::MouseButtonRelease, {100, 50}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(w->MenuPicIndex, 1);
  ASSERT_FALSE(popups.empty());
  EXPECT_EQ(popups.back(), w->mnuThumbContext);

  // Picture buttons: pressed picture while down, released picture and the click on release.
  Send(w->cmdSelectAll, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(w->cmdSelectAll->picture().image(), w->imgSelectMD.image());
  Send(w->cmdSelectAll, QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(w->cmdSelectAll->picture().image(), w->imgSelectStatic.image());
  EXPECT_EQ(popups.back(), w->mnuSelect);
  EXPECT_TRUE(w->SelectMode);
  // A release outside the button is no click.
  const size_t before = popups.size();
  Send(w->cmdAddPics, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  Send(w->cmdAddPics, QEvent::MouseButtonRelease, {200, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(popups.size(), before);
  Send(w->cmdAddPics, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  Send(w->cmdAddPics, QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(popups.back(), w->mnuOpen);

  // The close button saves and unloads.
  w->cmdCancel->click();
  EXPECT_FALSE(w->IsLoaded());
  EXPECT_DOUBLE_EQ(SavedList(*env).value(0).CropX, -54.0 / 315.0);
}

// ---------------------------------------------------------------------------------------
// Marking and removing

TEST_F(PhotosWindow, MarkingGreysFramesAndDrivesTheRemoveButton) {
  Start("1024x768");  // 6 to a page
  AddPhotos(8);
  ASSERT_EQ(LocalPicCount, 8);
  w->cmbPosition[1]->setCurrentIndex(3);
  EXPECT_FALSE(Grey(w->picThumb1[1]->picture().image().pixel(100, 60)));

  w->chkThumb[1]->setChecked(true);  // raises its click handler
  EXPECT_TRUE(LocalPics[1].Selected);
  EXPECT_TRUE(Grey(w->picThumb1[1]->picture().image().pixel(100, 60)));
  EXPECT_TRUE(Grey(w->picThumb1[1]->picture().image().pixel(1, 1)));
  EXPECT_FALSE(w->cmdRemove->isHidden());
  EXPECT_TRUE(w->cmdRemove->isEnabled());
  const int borderRight = w->ContainerBorder->x() + w->ContainerBorder->width();
  EXPECT_EQ(w->cmdRemove->x() + w->cmdRemove->width(), borderRight);
  EXPECT_EQ(w->cmdUnselectAll->x(), w->cmdRemove->x() - 45);

  // A framing change unmarks the photo and shows it in colour again.
  w->cmbPosition[1]->setCurrentIndex(2);
  EXPECT_FALSE(LocalPics[1].Selected);
  EXPECT_FALSE(w->chkThumb[1]->isChecked());
  EXPECT_FALSE(Grey(w->picThumb1[1]->picture().image().pixel(100, 60)));
  EXPECT_TRUE(w->cmdRemove->isHidden());

  // A left press unmarks too.
  w->chkThumb[2]->setChecked(true);
  w->picThumb1_MouseDown(2, 1, 0, 50, 50);
  w->picThumb1_MouseUp(2, 1, 0, 50, 50);
  EXPECT_FALSE(LocalPics[2].Selected);

  // Mark the page, then everything, then unmark everything.
  w->cmdSelectAll_Click();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups.back(), w->mnuSelect);
  w->mnuOnThisPage_Click();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(LocalPics[i].Selected, i < 6) << i;
  EXPECT_TRUE(w->chkThumb[5]->isChecked());
  w->mnuSelectAll_Click();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(LocalPics[i].Selected) << i;
  w->cmdUnselectAll_Click();
  EXPECT_FALSE(w->SelectMode);
  w->mnuSelectAll_Click();
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(LocalPics[i].Selected) << i;
  EXPECT_FALSE(w->cmdRemove->isEnabled());
  EXPECT_TRUE(w->cmdRemove->isHidden());
}

TEST_F(PhotosWindow, RemovingMarkedAndRightClickedPhotos) {
  Start("1024x768");
  AddPhotos(8);
  ASSERT_EQ(LocalPicCount, 8);
  const auto original = LocalPics;
  w->chkThumb[1]->setChecked(true);
  w->chkThumb[3]->setChecked(true);
  w->cmdRemove_Click();
  ASSERT_EQ(LocalPicCount, 6);
  EXPECT_EQ(LocalPics[1].FileName, original[2].FileName);
  EXPECT_EQ(LocalPics[2].FileName, original[4].FileName);
  EXPECT_EQ(SavedList(*env).size(), 6);
  EXPECT_TRUE(w->cmdRemove->isHidden());

  // Right click on slot 1 of page 1: its photo is number 2.
  w->picThumb1_MouseDown(1, 2, 0, 50, 50);
  EXPECT_EQ(w->MenuPicIndex, 2);
  ASSERT_FALSE(popups.empty());
  EXPECT_EQ(popups.back(), w->mnuThumbContext);
  EXPECT_EQ(w->mnuThumbContext->defaultAction(), w->mnuSetBG);
  w->mnuRemove->trigger();
  ASSERT_EQ(LocalPicCount, 5);
  EXPECT_EQ(LocalPics[1].FileName, original[4].FileName);
  EXPECT_EQ(SavedList(*env).size(), 5);

  // The previews of removed photos go when the window unloads.
  const QString gone = env->dataDir() + "lp/" + original[1].CacheId + "_1.bmp";
  const QString kept = env->dataDir() + "lp/" + original[0].CacheId + "_1.bmp";
  EXPECT_TRUE(QFile::exists(gone));
  w->Unload();
  ASSERT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
  EXPECT_FALSE(QFile::exists(gone));
  EXPECT_TRUE(QFile::exists(kept));

  // Everything marked and removed: an empty grid.
  w->Load();
  w->Timer1_Timer();
  w->SelectMode = true;
  w->mnuSelectAll_Click();
  w->cmdRemove_Click();
  EXPECT_EQ(LocalPicCount, 0);
  EXPECT_EQ(ShownFrames(), 0);
  EXPECT_EQ(SavedList(*env).size(), 0);
  EXPECT_EQ(QFileInfo(env->dataDir() + "localpic.bin").size(), 4);
}

// ---------------------------------------------------------------------------------------
// Set as background

TEST_F(PhotosWindow, SetAsBackgroundSavesAndStartsTheHelper) {
  Start("1024x768");
  AddPhotos(8);
  ASSERT_EQ(LocalPicCount, 8);
  // A fake helper in a fake installation folder records its arguments.
  const QString install = env->root() + "/install";
  const QString record = env->root() + "/argv.txt";
  QDir().mkpath(install);
  QFile script(install + "/brimble");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '%1'\n").arg(record).toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath", install);
  ASSERT_EQ(mdlDataDir::GetInstallPath(), install);

  w->cmbPosition[0]->setCurrentIndex(3);  // an unsaved change the helper must see
  w->cmdDown_Click();                     // page 2: photos 7 and 8
  w->picThumb1_MouseDown(1, 2, 0, 40, 40);
  EXPECT_EQ(w->MenuPicIndex, 8);
  w->mnuSetBG->trigger();
  EXPECT_EQ(SavedList(*env).value(0).Position, 3);

  QElapsedTimer t;
  t.start();
  QByteArray got;
  while (t.elapsed() < 10000) {
    QFile f(record);
    if (f.open(QIODevice::ReadOnly)) got = f.readAll();
    if (got.endsWith('\n')) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(got, QByteArray("[ setlocal:8]\n"));
}


// ---------------------------------------------------------------------------------------
// Driven through input: QTest mouse and key events on the shown window, real pop-up menus.

namespace {

void Click(QWidget* target, Qt::MouseButton button = Qt::LeftButton, QPoint pos = {}) {
  ASSERT_TRUE(target && target->isVisible());
  QTest::mouseClick(target, button, {}, pos.isNull() ? target->rect().center() : pos);
}

// Clicks an item of a menu that is open.
void Choose(QMenu* menu, QAction* item) {
  ASSERT_TRUE(menu->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

// Selects an item of a drop-down list with the arrow keys.
void ChooseByKeys(QComboBox* list, int index) {
  list->setFocus();
  for (int i = 0; i < 8 && list->currentIndex() < index; ++i) QTest::keyClick(list, Qt::Key_Down);
  for (int i = 0; i < 8 && list->currentIndex() > index; ++i) QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentIndex(), index);
}

// Waits (letting events run) until done() holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A named pipe whose other end is opened again and again from `seconds` on while the test
// still waits (then `hung` is set), and once more when the object goes: a reader that blocks
// on it is let go.
class Pipe {
 public:
  Pipe(const QString& path, int seconds) : path_(QFile::encodeName(path)) {
    ok_ = ::mkfifo(path_.constData(), 0600) == 0;
    watchdog_ = std::thread([this, seconds] {
      for (int i = 0; !done_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (i < seconds * 10 || done_) continue;
        hung = true;
        release();
      }
    });
  }
  ~Pipe() {
    done_ = true;
    watchdog_.join();
    release();
  }
  void finished() { done_ = true; }
  bool ok() const { return ok_; }
  std::atomic<bool> hung{false};

 private:
  void release() {
    const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  QByteArray path_;
  bool ok_ = false;
  std::atomic<bool> done_{false};
  std::thread watchdog_;
};

}  // namespace

class PhotosWindowInput : public PhotosWindow {
 protected:
  // The window shown on the offscreen screen, its menus popped up for real.
  void StartShown(const QString& screen = "1920x1080", const QString& language = "en") {
    Start(screen, language);
    frmLocal::PopupMenu = nullptr;
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  // Adds the photos of a folder through the add button and its menu.
  void AddFolderByInput(const QString& dir) {
    folderChoice = dir;
    Click(w->cmdAddPics);
    Choose(w->mnuOpen, w->mnuOpenDir);
  }
  void AddPhotosByInput(int n, int pw = 160, int ph = 120) {
    const QString dir = photos + QStringLiteral("/in%1").arg(++sets);
    QDir().mkpath(dir);
    for (int i = 0; i < n; ++i) MakePhoto(dir + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QChar('0')), pw, ph);
    AddFolderByInput(dir);
  }
  // The shown page is whole and consistent: each frame shows the photo of its slot.
  void ExpectPage(int page, int pages) {
    const int P = w->VCount * w->HCount;
    EXPECT_EQ(w->CurentPage, page);
    EXPECT_EQ(w->FirstIndex, (page - 1) * P);
    EXPECT_EQ(w->lblPage->text(), QStringLiteral("%1 / %2").arg(page).arg(pages));
    for (int s = 0; s < P; ++s) {
      const int k = w->FirstIndex + s;
      if (k < LocalPicCount) {
        EXPECT_FALSE(w->picThumb1[s]->isHidden()) << s;
        EXPECT_EQ(w->thumbCache()[s].CacheId, LocalPics[k].CacheId) << s;
      } else {
        EXPECT_TRUE(w->picThumb1[s]->isHidden()) << s;
      }
    }
  }
  // The helper program's apply, as the desktop record shows it.
  bool WaitForWallpaper(int changes = 1) {
    return WaitUntil([&] {
      QFile f(env->desktopRecord());
      return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= changes;
    });
  }
  QString SettingsText() const { return QString::fromUtf8(testsupport::ReadAll(env->dataDir() + "settings.ini")); }
};

// Every clickable control of the window, driven by the mouse or the keyboard, with the effect
// it must have.
TEST_F(PhotosWindowInput, EachControlActsOnInput) {
  struct Row {
    const char* control;
    const char* screen;
    int photos;
    std::function<void()> input;
    std::function<void()> effect;
  };
  const Row rows[] = {
      {"add button", "1920x1080", 0, [&] { Click(w->cmdAddPics); },
       [&] {
         EXPECT_TRUE(w->mnuOpen->isVisible());
         EXPECT_EQ(w->cmdAddPics->picture().image(), w->imgAddStatic.image());
         QTest::keyClick(w->mnuOpen, Qt::Key_Escape);
       }},
      {"add menu: folder", "1920x1080", 0,
       [&] {
         const QString dir = photos + "/three";
         QDir().mkpath(dir);
         for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) MakePhoto(dir + "/" + n, 160, 120);
         AddFolderByInput(dir);
       },
       [&] {
         EXPECT_EQ(LocalPicCount, 3);
         EXPECT_EQ(SavedList(*env).size(), 3);
         EXPECT_EQ(ShownFrames(), 3);
         EXPECT_TRUE(LocalPics[2].Rendered);
       }},
      {"add menu: files", "1920x1080", 0,
       [&] {
         MakePhoto(photos + "/f1.jpg", 40, 30);
         MakePhoto(photos + "/f2.jpg", 40, 30);
         filesChoice = {photos + "/f1.jpg", photos + "/f2.jpg"};
         Click(w->cmdAddPics);
         Choose(w->mnuOpen, w->mnuOpenFile);
       },
       [&] {
         EXPECT_EQ(LocalPicCount, 2);
         EXPECT_EQ(ShownFrames(), 2);
       }},
      {"select button: every photo", "1024x768", 8,
       [&] {
         Click(w->cmdSelectAll);
         Choose(w->mnuSelect, w->mnuSelectAll);
       },
       [&] {
         for (int i = 0; i < 8; ++i) EXPECT_TRUE(LocalPics[i].Selected) << i;
         EXPECT_TRUE(w->chkThumb[5]->isChecked());
         EXPECT_TRUE(w->cmdRemove->isVisible());
       }},
      {"select button: this page", "1024x768", 8,
       [&] {
         Click(w->cmdSelectAll);
         Choose(w->mnuSelect, w->mnuOnThisPage);
       },
       [&] {
         for (int i = 0; i < 8; ++i) EXPECT_EQ(LocalPics[i].Selected, i < 6) << i;
       }},
      {"unselect button: every photo", "1024x768", 8,
       [&] {
         Click(w->chkThumb[0]);
         Click(w->chkThumb[4]);
         ASSERT_TRUE(LocalPics[4].Selected);
         Click(w->cmdUnselectAll);
         Choose(w->mnuSelect, w->mnuSelectAll);
       },
       [&] {
         for (int i = 0; i < 8; ++i) EXPECT_FALSE(LocalPics[i].Selected) << i;
         EXPECT_FALSE(w->cmdRemove->isVisible());
         EXPECT_FALSE(Grey(w->picThumb1[4]->picture().image().pixel(100, 60)));
       }},
      {"check box of a frame", "1024x768", 8, [&] { Click(w->chkThumb[2]); },
       [&] {
         EXPECT_TRUE(LocalPics[2].Selected);
         EXPECT_TRUE(Grey(w->picThumb1[2]->picture().image().pixel(100, 60)));
         EXPECT_TRUE(w->cmdRemove->isVisible());
       }},
      {"remove button", "1024x768", 8,
       [&] {
         Click(w->chkThumb[1]);
         Click(w->chkThumb[3]);
         Click(w->cmdRemove);
       },
       [&] {
         EXPECT_EQ(LocalPicCount, 6);
         EXPECT_EQ(SavedList(*env).size(), 6);
         for (const auto& p : LocalPics) EXPECT_FALSE(p.FileName.endsWith("p001.jpg") || p.FileName.endsWith("p003.jpg"));
         EXPECT_FALSE(w->cmdRemove->isVisible());
       }},
      {"framing list of a frame", "1920x1080", 3, [&] { ChooseByKeys(w->cmbPosition[1], 3); },
       [&] {
         EXPECT_EQ(LocalPics[1].Position, 3);
         EXPECT_EQ(w->thumbCache()[1].Position, 3);
       }},
      {"default framing list", "1920x1080", 3, [&] { ChooseByKeys(w->cmbPositionGlobal, 2); },
       [&] {
         EXPECT_TRUE(SettingsText().contains("PositionGlobal=2")) << SettingsText().toStdString();
         EXPECT_EQ(w->thumbCache()[0].Position, 3);
         EXPECT_EQ(w->cmbPosition[0]->currentIndex(), 0);
       }},
      {"next and previous page", "1024x768", 8,
       [&] {
         Click(w->cmdDown);
         ExpectPage(2, 2);
         Click(w->cmdDown);  // beyond the last page: stays
         ExpectPage(2, 2);
         Click(w->cmdUp);
       },
       [&] { ExpectPage(1, 2); }},
      {"drag on a cover frame", "1920x1080", 0,
       [&] {
         const QString dir = photos + "/wide";
         QDir().mkpath(dir);
         MakePhoto(dir + "/wide.jpg", 3000, 1000);
         AddFolderByInput(dir);
         ChooseByKeys(w->cmbPosition[0], 1);
         ASSERT_EQ(w->thumbView()[0].OffX, -64);
         QWidget* frame = w->picThumb1[0];
         QTest::mousePress(frame, Qt::LeftButton, {}, {100, 50});
         QTest::mouseMove(frame, {105, 50});
         QTest::mouseMove(frame, {110, 50});
         QTest::mouseRelease(frame, Qt::LeftButton, {}, {110, 50});
       },
       [&] {
         EXPECT_EQ(w->thumbView()[0].OffX, -54);
         EXPECT_DOUBLE_EQ(LocalPics[0].CropX, -54.0 / 315.0);
         EXPECT_EQ(w->lblStatusBarText->text(), LocalPics[0].FileName + ", 3000x1000");
       }},
      {"pointer over a frame, then between frames", "1920x1080", 2,
       [&] {
         QTest::mouseMove(w->picThumb1[1], {100, 50});
         EXPECT_EQ(w->lblStatusBarText->text(), LocalPics[1].FileName + ", 160x120");
         QTest::mouseMove(w->picThumbsContainer, {5, 5});
       },
       [&] { EXPECT_TRUE(w->lblStatusBarText->text().isEmpty()); }},
      {"right click on a frame: remove", "1024x768", 8,
       [&] {
         Click(w->cmdDown);
         Click(w->picThumb1[1], Qt::RightButton);
         EXPECT_EQ(w->MenuPicIndex, 8);
         Choose(w->mnuThumbContext, w->mnuRemove);
       },
       [&] {
         EXPECT_EQ(LocalPicCount, 7);
         EXPECT_TRUE(LocalPics.last().FileName.endsWith("p006.jpg"));
         EXPECT_EQ(SavedList(*env).size(), 7);
       }},
      {"right click on a frame: set as background", "1920x1080", 3,
       [&] {
         Click(w->picThumb1[2], Qt::RightButton);
         Choose(w->mnuThumbContext, w->mnuSetBG);
       },
       [&] {
         ASSERT_TRUE(WaitForWallpaper());
         EXPECT_EQ(QImage(env->dataDir() + "wallpaper.bmp").size(), QSize(1920, 1080));
         EXPECT_EQ(SavedList(*env).size(), 3);
       }},
      {"close button", "1920x1080", 2,
       [&] {
         ChooseByKeys(w->cmbPosition[0], 2);
         Click(w->cmdCancel);
       },
       [&] {
         EXPECT_FALSE(w->IsLoaded());
         EXPECT_EQ(SavedList(*env).value(0).Position, 2);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    StartShown(row.screen);
    if (row.photos > 0) AddPhotosByInput(row.photos);
    ASSERT_EQ(LocalPicCount, row.photos);
    row.input();
    row.effect();
  }
}

// A double click on the next-page arrow steps two pages; two clicks queued while a page is
// being filled (the second arriving after the first frames are drawn) leave one whole page,
// never a fill inside a fill.
TEST_F(PhotosWindowInput, FastClicksOnThePageArrows) {
  StartShown("1920x1080");  // 4 x 7 frames
  AddPhotosByInput(200, 64, 48);
  ASSERT_EQ(LocalPicCount, 200);
  const int P = w->VCount * w->HCount;
  ASSERT_EQ(P, 28);
  ExpectPage(1, 8);

  QTest::mouseDClick(w->cmdDown, Qt::LeftButton, {}, w->cmdDown->rect().center());
  ExpectPage(3, 8);

  // The next click comes while the fill of page 4 runs.
  auto post = [this](QEvent::Type type, Qt::MouseButtons held) {
    const QPointF at = w->cmdDown->rect().center();
    QCoreApplication::postEvent(w->cmdDown, new QMouseEvent(type, at, w->cmdDown->mapToGlobal(at), Qt::LeftButton,
                                                            held, Qt::NoModifier));
  };
  bool sent = false;
  QTimer spy;
  spy.setInterval(0);
  QObject::connect(&spy, &QTimer::timeout, [&] {
    if (sent || w->thumbCache()[1].CacheId != LocalPics[3 * P + 1].CacheId) return;
    sent = true;  // page 4 is half drawn
    post(QEvent::MouseButtonPress, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, Qt::NoButton);
  });
  spy.start();
  post(QEvent::MouseButtonPress, Qt::LeftButton);
  post(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_TRUE(WaitUntil([&] { return sent && w->lblPage->text() == "5 / 8"; }, 10000)) << w->lblPage->text().toStdString();
  spy.stop();
  QCoreApplication::processEvents();
  ExpectPage(5, 8);

  // Clicks queued beyond the last page end on it; back clicks stop at the first.
  for (int i = 0; i < 6; ++i) {
    post(QEvent::MouseButtonPress, Qt::LeftButton);
    post(QEvent::MouseButtonRelease, Qt::NoButton);
  }
  WaitUntil([&] { return w->lblPage->text() == "8 / 8"; }, 10000);
  QCoreApplication::processEvents();
  ExpectPage(8, 8);
  for (int i = 0; i < 10; ++i) QTest::mouseClick(w->cmdUp, Qt::LeftButton, {}, w->cmdUp->rect().center());
  ExpectPage(1, 8);
}

// Closing the window after removing many photos hides it at once: their previews are deleted
// on a worker thread while the interface goes on, and a preview render that starts meanwhile
// stops the deletion (its new files are never taken for unused ones).
TEST_F(PhotosWindowInput, ClosingAfterARemovalHidesAtOnceAndDeletesAside) {
  StartShown("1024x768");
  AddPhotosByInput(600, 16, 12);
  ASSERT_EQ(LocalPicCount, 600);
  const QDir lp(env->dataDir() + "lp");
  ASSERT_EQ(lp.entryList(QDir::Files).size(), 1800);
  w->SelectMode = true;
  w->mnuSelectAll_Click();
  Click(w->cmdRemove);
  ASSERT_EQ(LocalPicCount, 0);

  // The worker holds before its first file until the test lets it go.
  std::atomic<bool> held{false}, release{false};
  std::atomic<int> listed{0};
  std::thread::id worker;
  mdlPreviewCleanup::BeforeDeleting = [&](int files) {
    worker = std::this_thread::get_id();
    listed = files;
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  w->close();
  EXPECT_TRUE(w->isHidden());
  EXPECT_FALSE(w->IsLoaded());
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(listed, 1800);
  // The interface thread runs its events while the files are still there.
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  EXPECT_TRUE(WaitUntil([&] { return ran; }));
  EXPECT_EQ(lp.entryList(QDir::Files).size(), 1800);
  release = true;
  ASSERT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
  EXPECT_EQ(lp.entryList(QDir::Files).size(), 0);

  // A render that starts while a deletion waits stops it before its first file.
  w->Load();
  w->Timer1_Timer();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  AddPhotosByInput(5, 16, 12);
  ASSERT_EQ(lp.entryList(QDir::Files).size(), 15);
  LocalPics.clear();
  LocalPicCount = 0;
  held = release = false;
  w->Unload();
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  mdlPreviewCleanup::SetRendering(true);
  release = true;
  ASSERT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
  mdlPreviewCleanup::SetRendering(false);
  EXPECT_EQ(lp.entryList(QDir::Files).size(), 15);
  // While previews are written no deletion starts.
  mdlPreviewCleanup::SetRendering(true);
  held = false;
  mdlPreviewCleanup::DeleteUnusedCacheFilesLater();
  ASSERT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
  EXPECT_FALSE(held);
  mdlPreviewCleanup::SetRendering(false);
  mdlPreviewCleanup::DeleteUnusedCacheFilesLater();
  ASSERT_TRUE(mdlPreviewCleanup::WaitForCleanup(60000));
  EXPECT_TRUE(held);
  EXPECT_EQ(lp.entryList(QDir::Files).size(), 0);
}

// A marked photo whose preview could not be made is grey like the others; removing the photo
// under the pointer takes its path off the status bar at once.
TEST_F(PhotosWindowInput, FailedPreviewMarkedGreyAndRemovedPathLeavesTheStatusBar) {
  StartShown("1024x768");
  const QString dir = photos + "/broken";
  QDir().mkpath(dir);
  MakePhoto(dir + "/a.jpg", 160, 120);
  {
    QFile f(dir + "/b.jpg");  // a JPEG name over bytes that decode to nothing
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
  }
  AddFolderByInput(dir);
  ASSERT_EQ(LocalPicCount, 2);
  ASSERT_TRUE(w->picThumb1[1]->isVisible());
  const QImage before = w->picThumb1[1]->picture().image();
  bool coloured = false;
  for (int y = 0; y < before.height() && !coloured; ++y)
    for (int x = 0; x < before.width() && !coloured; ++x) coloured = !Grey(before.pixel(x, y));
  ASSERT_TRUE(coloured);  // the frame's skin has colour
  Click(w->chkThumb[1]);
  ASSERT_TRUE(LocalPics[1].Selected);
  const QImage marked = w->picThumb1[1]->picture().image();
  for (int y = 0; y < marked.height(); ++y)
    for (int x = 0; x < marked.width(); ++x) ASSERT_TRUE(Grey(marked.pixel(x, y))) << x << "," << y;

  // The pointer rests on the first photo; a right click removes it.
  QTest::mouseMove(w->picThumb1[0], {100, 50});
  ASSERT_EQ(w->lblStatusBarText->text(), LocalPics[0].FileName + ", 160x120");
  QTest::mouseClick(w->picThumb1[0], Qt::RightButton, {}, {100, 50});
  ASSERT_TRUE(WaitUntil([&] { return w->mnuThumbContext->isVisible(); }));
  Choose(w->mnuThumbContext, w->mnuRemove);
  ASSERT_EQ(LocalPicCount, 1);
  EXPECT_TRUE(w->lblStatusBarText->text().isEmpty()) << w->lblStatusBarText->text().toStdString();
}

// The page label shows its whole text at three-digit page counts, in both languages: the label
// is as wide as its text, the arrows beside it and inside the paging box, the box inside the window.
TEST_F(PhotosWindowInput, PageLabelShowsItsWholeText) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    StartShown("640x480", language);  // 1 x 2 frames
    AddPhotosByInput(302, 16, 12);
    ASSERT_EQ(LocalPicCount, 302);
    ASSERT_EQ(w->VCount * w->HCount, 2);
    auto expectWhole = [&](int page) {
      SCOPED_TRACE(page);
      const QString text = QStringLiteral("%1 / 151").arg(page);
      ASSERT_EQ(w->lblPage->text(), text);
      ASSERT_TRUE(w->picScrolCont->isVisible());
      const QRect label = w->lblPage->geometry(), up = w->cmdUp->geometry(), down = w->cmdDown->geometry();
      EXPECT_LE(w->lblPage->fontMetrics().horizontalAdvance(text), label.width());
      EXPECT_LE(up.right(), label.left());
      EXPECT_LE(label.right(), down.left());
      EXPECT_GE(up.left(), 0);
      EXPECT_LE(down.right(), w->picScrolCont->width() - 1);
      EXPECT_GE(w->picScrolCont->x(), 0);
      EXPECT_LE(w->picScrolCont->geometry().right(), w->width() - 1);
    };
    expectWhole(1);
    for (int page = 2; page <= 151; ++page) {
      Click(w->cmdDown);
      ASSERT_EQ(w->CurentPage, page);
      if (page == 102 || page == 151) expectWhole(page);
    }
    // Back on page 1 the box has its designed size again.
    for (int page = 150; page >= 1; --page) Click(w->cmdUp);
    expectWhole(1);
    const int tx = platform::Screen::TwipsPerPixelX();
    EXPECT_EQ(w->picScrolCont->width(), (2175 + tx / 2) / tx);
  }
}

// A folder holding a named pipe and a dangling link among its photos: the add neither blocks
// nor takes them, and the helper program sets the photo chosen in the grid (it numbers the
// same list). From 20 s on a watchdog lets an add that blocked on the pipe go.
TEST_F(PhotosWindowInput, PipeAndDanglingLinkInAScannedFolder) {
  StartShown("1920x1080");
  const QString dir = photos + "/odd";
  QDir().mkpath(dir);
  MakePhoto(dir + "/1.jpg", 160, 120, QColor(200, 20, 20));
  ASSERT_TRUE(QFile::link(dir + "/gone.jpg", dir + "/2.jpg"));
  MakePhoto(dir + "/3.jpg", 160, 120, QColor(20, 200, 20));
  Pipe pipe(dir + "/4.jpg", 20);
  ASSERT_TRUE(pipe.ok());
  MakePhoto(dir + "/5.jpg", 160, 120, QColor(20, 20, 200));
  AddFolderByInput(dir);
  pipe.finished();
  EXPECT_FALSE(pipe.hung) << "the add blocked on the pipe";
  QStringList names;
  for (const auto& p : LocalPics) names << QFileInfo(p.FileName).fileName();
  EXPECT_EQ(names, QStringList({"1.jpg", "3.jpg", "5.jpg"}));
  EXPECT_EQ(ShownFrames(), 3);

  // The third frame's photo as background, through the real helper program.
  Click(w->picThumb1[2], Qt::RightButton);
  Choose(w->mnuThumbContext, w->mnuSetBG);
  ASSERT_TRUE(WaitForWallpaper());
  QImage wallpaper;
  ASSERT_TRUE(wallpaper.load(env->dataDir() + "wallpaper.bmp", "BMP"));
  const QColor shown = wallpaper.pixelColor(wallpaper.width() * 3 / 4, wallpaper.height() / 2);
  EXPECT_GT(shown.blue(), 150) << shown.name().toStdString();
  EXPECT_LT(shown.green(), 60) << shown.name().toStdString();
}

// The framing drawn for photos that use the default is the one the helper applies: a default
// chosen in the list is stored in the settings at once.
TEST_F(PhotosWindowInput, TheDefaultFramingShownIsTheOneApplied) {
  StartShown("1920x1080");
  AddPhotosByInput(1, 160, 120);  // 4:3: fit gives 1440 x 1080 on this screen
  ASSERT_EQ(LocalPics[0].Position, 0);
  ChooseByKeys(w->cmbPositionGlobal, 1);
  EXPECT_EQ(w->thumbCache()[0].Position, 2);  // drawn as fit
  EXPECT_TRUE(SettingsText().contains("PositionGlobal=1")) << SettingsText().toStdString();
  Click(w->picThumb1[0], Qt::RightButton);
  Choose(w->mnuThumbContext, w->mnuSetBG);
  ASSERT_TRUE(WaitForWallpaper());
  EXPECT_EQ(QImage(env->dataDir() + "wallpaper.bmp").size(), QSize(1440, 1080));

  // Opened again, the window shows the stored default.
  Click(w->cmdCancel);
  ASSERT_FALSE(w->IsLoaded());
  w->ShowWindow();
  EXPECT_EQ(w->cmbPositionGlobal->currentIndex(), 1);
}

// ---------------------------------------------------------------------------------------
// Status line of the processing panel

TEST_F(PhotosWindow, StatusLineShortensLongPaths) {
  Start();
  const QString shortPath = "/p/a.jpg";
  w->SetLblStatus(shortPath);
  EXPECT_EQ(w->lblStatus->text(), shortPath);
  QString longPath = "/home/someone/Pictures";
  while (w->lblStatus->fontMetrics().horizontalAdvance(longPath) <= w->lblStatus->width() * 2)
    longPath += "/a-rather-long-folder-name";
  longPath += "/photo.jpg";
  w->SetLblStatus(longPath);
  const QString shown = w->lblStatus->text();
  EXPECT_TRUE(shown.startsWith("/ho..."));
  EXPECT_TRUE(shown.endsWith("/photo.jpg"));
  EXPECT_LE(w->lblStatus->fontMetrics().horizontalAdvance(shown), w->lblStatus->width());
  // One character more would not have fitted.
  const QString tail = shown.mid(6);
  const QString longer = longPath.left(3) + "..." + longPath.mid(longPath.size() - tail.size() - 1);
  EXPECT_GT(w->lblStatus->fontMetrics().horizontalAdvance(longer), w->lblStatus->width());
}

// ---------------------------------------------------------------------------------------
// What it looks like (pictures for a person to look at, when asked for)

TEST_F(PhotosWindow, Screenshots) {
  const QByteArray dir = qgetenv("FRMLOCAL_SCREENSHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "set FRMLOCAL_SCREENSHOTS to a folder";
  Start("1920x1080");
  w->show();
  QCoreApplication::processEvents();
  w->grab().save(QString::fromLocal8Bit(dir) + "/frmlocal-empty.png");
  const QString d = photos + "/shots";
  QDir().mkpath(d);
  const QColor colours[] = {QColor(200, 60, 40), QColor(40, 120, 200), QColor(60, 170, 80), QColor(220, 180, 40)};
  for (int i = 0; i < 9; ++i) {
    QImage img(i % 3 == 0 ? 1600 : 1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        img.setPixel(x, y, colours[i % 4].lighter(80 + (x * 60 / img.width()) + (y * 40 / img.height())).rgb());
    img.save(d + QStringLiteral("/shot%1.jpg").arg(i));
  }
  folderChoice = d;
  w->mnuOpenDir_Click();
  w->cmbPosition[1]->setCurrentIndex(1);
  w->cmbPosition[2]->setCurrentIndex(2);
  w->chkThumb[3]->setChecked(true);
  QCoreApplication::processEvents();
  w->grab().save(QString::fromLocal8Bit(dir) + "/frmlocal-photos.png");
  w->contProcessingBorder->show();
  w->SetLblStatus(d + "/shot4.jpg");
  w->lblProcent->setText("40 %");
  w->grab().save(QString::fromLocal8Bit(dir) + "/frmlocal-processing.png");
  w->contProcessingBorder->hide();
  w->Unload();

  // A smaller screen with two pages, one photo not rendered (its file gone before rendering).
  Start("1024x768");
  w->show();
  const QString d2 = photos + "/shots2";
  QDir().mkpath(d2);
  for (int i = 0; i < 8; ++i) {
    QImage img(1200 + i * 100, 900, QImage::Format_RGB32);
    img.fill(colours[i % 4].lighter(100 + i * 10));
    img.save(d2 + QStringLiteral("/s%1.jpg").arg(i));
  }
  mdlLocalPics::AddLocalPic(d2 + "/gone.jpg");
  folderChoice = d2;
  w->mnuOpenDir_Click();
  QCoreApplication::processEvents();
  w->grab().save(QString::fromLocal8Bit(dir) + "/frmlocal-small.png");
}

}  // namespace
