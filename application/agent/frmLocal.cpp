/*
 * Implements the local pictures window: one widget for the program's life, removed by a post
 * routine when the application ends. Its controls live under a body widget that is made at each
 * load and deleted at unload. Load builds the controls; Form_Load fills the global position list
 * and calls BuildGrid, which sizes the thumbnail frames from the screen's aspect ratio, counts how
 * many rows and columns fit in 90% of the screen, adds slot controls as needed and grows the
 * window and footer to match. Timer1 then runs once and shows the current page. PicBox is the
 * painted picture control whose mouse events go to callbacks.
 */
#include "frmLocal.h"

#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "core/mdlMyPicResize.h"
#include "core/modBitmap.h"
#include "frmLocalSkin.h"
#include "mdlPreviewCleanup.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"

#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

using mdlLocalPics::LocalPics;

namespace {

constexpr int kThumbWidth = 186;   // picture area of a frame
constexpr int kFrameWidth = 200;   // frame in pixels

// Design geometry in twips.
constexpr int kClientW = 13095, kClientH = 9090;
constexpr int kContainerH0 = 6375;

// Lets pending paints and input run in the middle of a long load.
void LetMessagesRun() { QCoreApplication::processEvents(); }

// Rounds half to even: 2.5 becomes 2 and 3.5 becomes 4.
int Rounded(double v) { return int(platform::RoundHalfEven(v)); }

// A language text of the window; a missing text shows nothing.
QString Txt(const char* section, const char* key) {
  const QString t = Module1::LangText(QString::fromLatin1(section), QString::fromLatin1(key));
  return platform::IsNulText(t) ? QString() : t;
}

QString LocalTxt(const char* key) { return Txt("frmLocal", key); }

// The low byte is red: 0xFBF5F1 gives red 0xF1, green 0xF5, blue 0xFB.
QColor Bgr(uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

void SetBack(QWidget* w, QColor c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
  // Without automatic fill the palette's Window colour would not be painted behind the widget.
  w->setAutoFillBackground(true);
}

// The leftmost 10 columns of a picture stretched over a new width.
platform::Picture StretchLeftColumns(const platform::Picture& src, int w, int h) {
  // A null picture or a size that is not positive returns the source unchanged.
  if (src.isNull() || w <= 0 || h <= 0) return src;
  // Takes at most 10 columns; a narrower picture gives all of its columns.
  const QImage part = src.image().copy(0, 0, std::min(10, src.width()), src.height());
  return platform::Picture(part.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .convertToFormat(QImage::Format_RGB32));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PicBox

PicBox::PicBox(QWidget* parent, uint32_t back) : QWidget(parent), back_(back) {
  // paintEvent fills the whole rectangle, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void PicBox::setPicture(const platform::Picture& p) {
  pic_ = p;
  update();
}

void PicBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // back_ is read as a QRgb (0xAARRGGBB): the container passes 0xFFFFFFFF for white, a slot frame
  // 0xFF000000 for black.
  p.fillRect(rect(), QColor::fromRgb(back_));
  // Drawn unscaled at the top-left; whatever the picture does not cover keeps the back colour.
  if (!pic_.isNull()) p.drawImage(0, 0, pic_.image());
}

void PicBox::mousePressEvent(QMouseEvent* e) {
  if (onDown) onDown(e->button(), e->position());
}

void PicBox::mouseMoveEvent(QMouseEvent* e) {
  // For move events Qt reports no button, so move handlers cannot tell which button is held.
  if (onMove) onMove(e->button(), e->position());
}

void PicBox::mouseReleaseEvent(QMouseEvent* e) {
  if (onUp) onUp(e->button(), e->position());
  // onUp runs before onClick, so a picture button is back to its up picture when its click handler
  // starts. A click needs a left release inside the box.
  if (onClick && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled()) onClick();
}

// ---------------------------------------------------------------------------------------
// The window object

frmLocal& frmLocal::Instance() {
  // Made on first call; the post routine deletes it when the QCoreApplication is destroyed.
  static frmLocal* instance = [] {
    auto* w = new frmLocal;
    qAddPostRoutine([] { delete &frmLocal::Instance(); });
    return w;
  }();
  return *instance;
}

frmLocal::frmLocal() : QWidget(nullptr) {
  // Closing or hiding this window never counts towards quitting the application.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint);
  // The skin pictures are made once and kept across loads, since ButtonPictures stores pointers to
  // these members.
  picThumb2 = frmLocalSkin::FrameSkin();
  imgAddStatic = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Add, false);
  imgAddMD = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Add, true);
  imgSelectStatic = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Select, false);
  imgSelectMD = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Select, true);
  imgUnselectStatic = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Unselect, false);
  imgUnselectMD = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Unselect, true);
  imgRemoveStatic = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Remove, false);
  imgRemoveMD = frmLocalSkin::Button(frmLocalSkin::ButtonKind::Remove, true);
}

frmLocal::~frmLocal() = default;


namespace {
// Places a control at twips (left, top, width, height).
void Place(QWidget* w, int l, int t, int wd, int h) {
  // Each value is rounded on its own: at 15 twips per pixel, 645 twips gives 43 px.
  const int tx = platform::Screen::TwipsPerPixelX(), ty = platform::Screen::TwipsPerPixelY();
  w->setGeometry(Rounded(double(l) / tx), Rounded(double(t) / ty), Rounded(double(wd) / tx), Rounded(double(h) / ty));
}
// Left, top, width and height of a control in twips.
int LeftTw(const QWidget* w) { return w->x() * platform::Screen::TwipsPerPixelX(); }
int TopTw(const QWidget* w) { return w->y() * platform::Screen::TwipsPerPixelY(); }
int WidthTw(const QWidget* w) { return w->width() * platform::Screen::TwipsPerPixelX(); }
int HeightTw(const QWidget* w) { return w->height() * platform::Screen::TwipsPerPixelY(); }
void MoveTw(QWidget* w, int l, int t) {
  w->move(Rounded(double(l) / platform::Screen::TwipsPerPixelX()), Rounded(double(t) / platform::Screen::TwipsPerPixelY()));
}
void SizeTw(QWidget* w, int wd, int h) {
  w->resize(Rounded(double(wd) / platform::Screen::TwipsPerPixelX()), Rounded(double(h) / platform::Screen::TwipsPerPixelY()));
}
}  // namespace

// The pictures are held by pointer and must outlive the box: a press shows the down picture, a
// release shows the up picture, and a left click inside runs the handler.
void frmLocal::ButtonPictures(PicBox* box, const platform::Picture* up, const platform::Picture* down,
                              std::function<void()> click) {
  box->setPicture(*up);
  box->onDown = [box, down](Qt::MouseButton, QPointF) { box->setPicture(*down); };
  box->onUp = [box, up](Qt::MouseButton, QPointF) { box->setPicture(*up); };
  box->onClick = std::move(click);
  box->setCursor(Qt::PointingHandCursor);
}

void frmLocal::CreateControls() {
  // All controls hang under this one widget, so unload drops them all by deleting it.
  body_ = new QWidget(this);
  SetBack(body_, QColor(0xFF, 0xFF, 0xFF));
  Place(body_, 0, 0, kClientW, kClientH);
  // The window takes the body's design size here; BuildGrid sets it again once the grid is known.
  setFixedSize(body_->size());

  // Rectangle shapes lie under the other controls.
  FooterBorder = new QFrame(body_);
  FooterBorder->setFrameShape(QFrame::Box);
  FooterBorder->setStyleSheet(QStringLiteral("QFrame{background:#F1F5FB;border:1px solid #C0C0C0;}"));
  Place(FooterBorder, 225, 7215, 12630, 720);
  ContainerBorder = new QFrame(body_);
  ContainerBorder->setStyleSheet(QStringLiteral("QFrame{background:transparent;border:1px solid #C0C0C0;}"));
  Place(ContainerBorder, 225, 860, 10470, 6405);

  cmdAddPics = new PicBox(body_);
  Place(cmdAddPics, 230, 230, 690, 645);
  ButtonPictures(cmdAddPics, &imgAddStatic, &imgAddMD, [this] { cmdAddPics_Click(); });
  picHeader = new PicBox(body_);
  Place(picHeader, 920, 230, 660, 645);
  picHeader->setPicture(frmLocalSkin::Header());
  cmdSelectAll = new PicBox(body_);
  Place(cmdSelectAll, 10770, 230, 690, 645);
  ButtonPictures(cmdSelectAll, &imgSelectStatic, &imgSelectMD, [this] { cmdSelectAll_Click(); });
  cmdUnselectAll = new PicBox(body_);
  Place(cmdUnselectAll, 11440, 230, 690, 645);
  ButtonPictures(cmdUnselectAll, &imgUnselectStatic, &imgUnselectMD, [this] { cmdUnselectAll_Click(); });
  cmdRemove = new PicBox(body_);
  Place(cmdRemove, 12120, 230, 690, 645);
  ButtonPictures(cmdRemove, &imgRemoveStatic, &imgRemoveMD, [this] { cmdRemove_Click(); });

  // Mouse tracking makes moves without a pressed button reach the container's move handler.
  picThumbsContainer = new PicBox(body_, 0xFFFFFFFFu);
  Place(picThumbsContainer, 240, 870, 12615, 6375);
  picThumbsContainer->setMouseTracking(true);
  picThumbsContainer->onMove = [this](Qt::MouseButton, QPointF) { picThumbsContainer_MouseMove(); };

  lblNoPics = new QLabel(picThumbsContainer);
  lblNoPics->setTextFormat(Qt::PlainText);
  lblNoPics->setStyleSheet(QStringLiteral("color:#808080;"));
  MoveTw(lblNoPics, 300, 315);

  picThumb1.clear();
  chkThumb.clear();
  cmbPosition.clear();
  picSmall.clear();
  // Slot 0 is the template: CreateSlot copies its size, geometry and fonts into every later slot,
  // so it is placed here before any other slot exists.
  CreateSlot(0);
  Place(picThumb1[0], 300, 320, 3000, 2340);
  chkThumb[0]->setGeometry(8, 130, 15, 15);
  cmbPosition[0]->setGeometry(40, 126, 153, 21);

  contProcessingBorder = new QWidget(picThumbsContainer);
  SetBack(contProcessingBorder, Bgr(0xE0E0E0));
  Place(contProcessingBorder, 3240, 720, 8295, 1455);
  contProcessing = new QWidget(contProcessingBorder);
  SetBack(contProcessing, Qt::white);
  Place(contProcessing, 120, 120, 8055, 1215);
  imgClock = new PicBox(contProcessing);
  imgClock->setPicture(frmLocalSkin::Clock());
  Place(imgClock, 180, 90, 720, 750);
  lblProcessing = new QLabel(QStringLiteral("Processing:"), contProcessing);
  lblProcessing->setTextFormat(Qt::PlainText);
  Place(lblProcessing, 1080, 150, 5910, 330);
  lblStatus = new QLabel(contProcessing);
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setStyleSheet(QStringLiteral("color:#505050;"));
  Place(lblStatus, 1080, 600, 5910, 330);
  lblProcent = new QLabel(QStringLiteral("0%"), contProcessing);
  lblProcent->setTextFormat(Qt::PlainText);
  lblProcent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Place(lblProcent, 7050, 600, 855, 330);
  contProcessingBorder->hide();

  // Never shown: SetLblStatus uses it to measure text widths.
  lblStatusHidden = new QLabel(body_);
  lblStatusHidden->setTextFormat(Qt::PlainText);
  MoveTw(lblStatusHidden, 3960, 240);
  lblStatusHidden->hide();

  lbl2 = new QLabel(QStringLiteral("Screen position:"), body_);
  lbl2->setTextFormat(Qt::PlainText);
  lbl2->setAttribute(Qt::WA_TranslucentBackground);
  MoveTw(lbl2, 390, 7480);
  cmbPositionGlobal = new QComboBox(body_);
  Place(cmbPositionGlobal, 2760, 7430, 3135, 315);
  // The signal also fires when the index is changed in code; Form_Load raises IsLoading around its
  // own selection.
  connect(cmbPositionGlobal, &QComboBox::currentIndexChanged, this, [this](int) { cmbPositionGlobal_Click(); });

  picScrolCont = new QWidget(body_);
  SetBack(picScrolCont, Bgr(0xFBF5F1));
  Place(picScrolCont, 10580, 7320, 2175, 570);
  cmdUp = new PicBox(picScrolCont);
  cmdUp->setPicture(frmLocalSkin::Arrow(true));
  MoveTw(cmdUp, 720, 120);
  // The arrow boxes are 20 x 20 pixels, not twips.
  cmdUp->resize(20, 20);
  cmdUp->onClick = [this] { cmdUp_Click(); };
  cmdUp->setCursor(Qt::PointingHandCursor);
  lblPage = new QLabel(picScrolCont);
  lblPage->setTextFormat(Qt::PlainText);
  lblPage->setAlignment(Qt::AlignCenter);
  Place(lblPage, 1110, 150, 615, 375);
  cmdDown = new PicBox(picScrolCont);
  cmdDown->setPicture(frmLocalSkin::Arrow(false));
  MoveTw(cmdDown, 1800, 120);
  cmdDown->resize(20, 20);
  cmdDown->onClick = [this] { cmdDown_Click(); };
  cmdDown->setCursor(Qt::PointingHandCursor);

  cmdCancel = new QPushButton(body_);
  Place(cmdCancel, 11520, 8160, 1335, 375);
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

  picStatusBar = new PicBox(body_);
  Place(picStatusBar, 0, 8880, 7800, 360);
  picStatusBar->setPicture(frmLocalSkin::StatusBar());
  lblStatusBarText = new QLabel(picStatusBar);
  lblStatusBarText->setTextFormat(Qt::PlainText);
  lblStatusBarText->setStyleSheet(QStringLiteral("color:#6A6A6A;"));
  MoveTw(lblStatusBarText, 75, 75);
  picStatusBarRight = new PicBox(body_);
  Place(picStatusBarRight, 7800, 8880, 165, 345);
  picStatusBarRight->setPicture(frmLocalSkin::StatusBarRight());

  Timer1 = new QTimer(body_);
  // The handler stops the timer, so each start gives a single tick 100 ms later.
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

  mnuOpen = new QMenu(body_);
  mnuOpenDir = mnuOpen->addAction(QString());
  mnuOpenFile = mnuOpen->addAction(QString());
  connect(mnuOpenDir, &QAction::triggered, this, [this] { mnuOpenDir_Click(); });
  connect(mnuOpenFile, &QAction::triggered, this, [this] { mnuOpenFile_Click(); });
  mnuSelect = new QMenu(body_);
  mnuSelectAll = mnuSelect->addAction(QString());
  mnuOnThisPage = mnuSelect->addAction(QString());
  connect(mnuSelectAll, &QAction::triggered, this, [this] { mnuSelectAll_Click(); });
  connect(mnuOnThisPage, &QAction::triggered, this, [this] { mnuOnThisPage_Click(); });
  mnuThumbContext = new QMenu(body_);
  mnuSetBG = mnuThumbContext->addAction(QString());
  mnuRemove = mnuThumbContext->addAction(QString());
  mnuThumbContext->setDefaultAction(mnuSetBG);
  connect(mnuSetBG, &QAction::triggered, this, [this] { mnuSetBG_Click(); });
  connect(mnuRemove, &QAction::triggered, this, [this] { mnuRemove_Click(); });

  // Shown explicitly, so that the body also appears when it is created under a window already on
  // screen.
  body_->show();
}

void frmLocal::CreateSlot(int k) {
  // A slot frame has a black back colour and stays hidden until a page puts a picture in it.
  auto* frame = new PicBox(picThumbsContainer, 0xFF000000u);
  frame->setMouseTracking(true);
  frame->hide();
  frame->onDown = [this, k](Qt::MouseButton b, QPointF pos) {
    // Buttons map to 1 (left), 2 (right), 4 (middle) and 0 for the rest; the release handler knows
    // only 1 and 2.
    const int button = b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 4 : 0;
    picThumb1_MouseDown(k, button, 0, pos.x(), pos.y());
  };
  frame->onMove = [this, k](Qt::MouseButton, QPointF pos) { picThumb1_MouseMove(k, 0, 0, pos.x(), pos.y()); };
  frame->onUp = [this, k](Qt::MouseButton b, QPointF pos) {
    picThumb1_MouseUp(k, b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : 0, 0, pos.x(), pos.y());
  };
  auto* chk = new QCheckBox(frame);
  chk->setStyleSheet(QStringLiteral("QCheckBox{background:white;}"));
  // toggled also fires for setChecked calls in code that change the state; BuildGrid raises
  // IsLoading around its own.
  connect(chk, &QCheckBox::toggled, this, [this, k](bool) { chkThumb_Click(k); });
  auto* cmb = new QComboBox(frame);
  connect(cmb, &QComboBox::currentIndexChanged, this, [this, k](int) { cmbPosition_Click(k); });
  // Slot 0 must exist before any later slot is made, because its controls are read here.
  if (k > 0) {
    // Copies of element 0's design properties.
    frame->resize(picThumb1[0]->size());
    chk->setGeometry(chkThumb[0]->geometry());
    cmb->setGeometry(cmbPosition[0]->geometry());
    chk->setFont(chkThumb[0]->font());
    cmb->setFont(cmbPosition[0]->font());
  }
  picThumb1.push_back(frame);
  chkThumb.push_back(chk);
  cmbPosition.push_back(cmb);
  // An empty entry keeps the four slot vectors the same length, all indexed by k.
  picSmall.emplace_back();
}

// ---------------------------------------------------------------------------------------
// Load and unload

void frmLocal::Load() {
  if (IsLoaded()) return;
  // loads_ is increased at each load and at each unload, so its value changes whenever controls
  // are made or dropped.
  ++loads_;
  CreateControls();
  Form_Load();
}

void frmLocal::ShowWindow() {
  // Read before Load, which would make the window count as loaded.
  const bool fresh = !IsLoaded();
  Load();
  if (fresh && !isVisible()) {
    // A new load opens in the middle of the work area.
    const QRect area = platform::Screen::WorkArea();
    // Example: a 1920 x 1040 work area and a 900 x 700 window give (510, 170). Only the vertical
    // offset is kept from going below 0.
    move(area.x() + (area.width() - width()) / 2, area.y() + std::max(0, (area.height() - height()) / 2));
  }
  show();
  raise();
  activateWindow();
}

void frmLocal::Form_Load() {
  setWindowIcon(QIcon(mdlDataDir::GetInstallPath() + QStringLiteral("/icon.ico")));
  {
    // Blocked, so that clearing and refilling the list does not run its change handler.
    const QSignalBlocker block(cmbPositionGlobal);
    cmbPositionGlobal->clear();
    cmbPositionGlobal->addItems({LocalTxt("0001"), LocalTxt("0002"), LocalTxt("0003")});
  }
  IsLoading = true;
  // A missing key, or a value outside the list, selects cover.
  const int g = Rounded(platform::Val(Module1::Setting(QStringLiteral("PositionGlobal"))));
  cmbPositionGlobal->setCurrentIndex(g >= 0 && g <= 2 ? g : 0);
  IsLoading = false;
  CurentPage = 1;
  BuildGrid();
  LetMessagesRun();
  Module1::SetFormFonts(this);
  // Sized after the fonts are set, so each label fits its text in the final font.
  for (QLabel* l : {lblNoPics, lbl2}) if (l) l->adjustSize();
  lblStatusBarText->resize(std::max(1, picStatusBar->width() - 10), picStatusBar->height() - 5);
  // The first page is drawn on the timer's tick, after Form_Load has returned.
  if (Timer1) Timer1->start();
}

void frmLocal::Timer1_Timer() {
  if (Timer1) Timer1->stop();
  ShowThumbs(CurentPage);
}

void frmLocal::Unload() {
  if (!IsLoaded()) return;
  if (IsRenderNow) {
    // The add command in progress closes the window when its render has returned.
    picRender_.StopRender = true;
    unloadWhenRendered_ = true;
    return;
  }
  unloadWhenRendered_ = false;
  ++loads_;
  Form_Unload();
  hide();
  if (Timer1) Timer1->stop();
  // Deleted later, so that an unload started by one of the body's own controls does not delete it
  // while its event is still running.
  QWidget* old = body_;
  body_ = nullptr;
  old->hide();
  old->deleteLater();
  cmdAddPics = picHeader = cmdSelectAll = cmdUnselectAll = cmdRemove = picThumbsContainer = nullptr;
  ContainerBorder = FooterBorder = nullptr;
  // Emptied, so that the next load starts again from CreateSlot(0).
  picThumb1.clear();
  chkThumb.clear();
  cmbPosition.clear();
  picSmall.clear();
  lblNoPics = lblProcessing = lblStatus = lblProcent = lblStatusHidden = lbl2 = lblPage = lblStatusBarText = nullptr;
  contProcessingBorder = contProcessing = picScrolCont = nullptr;
  imgClock = cmdUp = cmdDown = picStatusBar = picStatusBarRight = nullptr;
  cmbPositionGlobal = nullptr;
  cmdCancel = nullptr;
  Timer1 = nullptr;
  mnuOpen = mnuSelect = mnuThumbContext = nullptr;
  mnuOpenDir = mnuOpenFile = mnuSelectAll = mnuOnThisPage = mnuSetBG = mnuRemove = nullptr;
  IsDragging = false;
}

void frmLocal::setIsRenderNow(bool value) {
  IsRenderNow = value;
  // The rendering state is passed to mdlPreviewCleanup as well.
  mdlPreviewCleanup::SetRendering(value);
}

void frmLocal::Form_Unload() { mdlPreviewCleanup::DeleteUnusedCacheFilesLater(); }

void frmLocal::closeEvent(QCloseEvent* e) {
  // Ignoring the close keeps Qt from closing the widget; Unload hides it and drops the controls.
  e->ignore();
  Unload();
}

// ---------------------------------------------------------------------------------------
// Grid

void frmLocal::PaintSkinInto(platform::Picture& frame) {
  // The skin holds a 7-row top edge (rows 0 to 6), a 140-row middle (7 to 146) and a 44-row foot
  // (147 to 190). The top and foot are copied as they are and the middle is stretched to T rows.
  // With T = 105 the frame has 156 rows: top 0 to 6, middle 7 to 111, foot 112 to 155.
  const int T = ThumbHeight;
  frame.blit(0, 0, picThumb2, 0, 0, kFrameWidth, 7);
  frame.blit(0, T + 7, picThumb2, 0, 147, kFrameWidth, 44);
  picNewThumb.resize(kFrameWidth, 140);
  picNewThumb.blit(0, 0, picThumb2, 0, 7, kFrameWidth, 140);
  if (T > 0) {
    const platform::PixelArray bits = modBitmap::GetBitmapBits(picNewThumb);
    const platform::PixelArray small = mdlMyPicResize::MyPicResize(bits, kFrameWidth, 140, kFrameWidth, T);
    picNewThumb.resize(kFrameWidth, T);
    // The resized pixels are written only when MyPicResize returns exactly 200 x T.
    if (small.width == kFrameWidth && small.height == T) modBitmap::SetBitmapBits(picNewThumb, small, 4, 32, 0);
    frame.blit(0, 7, picNewThumb, 0, 0, kFrameWidth, T);
  }
}

void frmLocal::BuildGrid() {
  if (!IsLoaded()) return;
  const QSize screen = platform::Screen::Size();
  const int sw = screen.width(), sh = screen.height();
  const int H0 = HeightTw(picThumbsContainer);
  // A screen size of 0 keeps the previous ThumbHeight and ScreenRatio.
  if (sw > 0 && sh > 0) {
    ScreenRatio = double(sw) / double(sh);
    // Example: a 1920 x 1080 screen gives 186 x 1080 / 1920 = 104.625, rounded to 105.
    ThumbHeight = Rounded(double(int64_t(kThumbWidth) * sh) / double(sw));
  }
  const int T = ThumbHeight;

  // The check box and the list sit under the picture area: 25 and 21 pixels below T.
  chkThumb[0]->move(8, T + 25);
  cmbPosition[0]->move(40, T + 21);
  // The frame's height is set as pixels x 15 twips.
  SizeTw(picThumb1[0], WidthTw(picThumb1[0]), (T + 44 + 7) * 15);
  picThumb1[0]->resize(kFrameWidth, T + 51);

  {
    platform::Picture frame;
    frame.resize(kFrameWidth, T + 51);
    PaintSkinInto(frame);
    picThumb1[0]->setPicture(frame);
  }

  // The body's extra height and width around the container, in twips; the same margins are kept
  // when the container grows.
  const int xh = HeightTw(body_) - HeightTw(picThumbsContainer);
  const int xw = WidthTw(body_) - WidthTw(picThumbsContainer);
  const int fh = (T + 51) * 15;
  const int fw = WidthTw(picThumb1[0]);
  const float Hs = float(sh) * float(platform::Screen::TwipsPerPixelY());
  const float Ws = float(sw) * float(platform::Screen::TwipsPerPixelX());
  // Counts how many frames, each with a 300-twip gap and a 300-twip margin, fit below 90% of the
  // screen side, stopping at 10000. Example at 15 twips per pixel on 1920 x 1080 with T = 105: fh
  // = 2340 and xh = 2715 give 4 rows (5 rows would need 16215 twips, above 14580). fw = 3000 and
  // xw = 480 give 7 columns, so 28 slots.
  auto count = [](int f, int extra, float limit) {
    int n = 0;
    while (n < 10000) {
      const float total = std::round(float(f + 300) * float(n + 1) + 300.0f + float(extra));
      if (!(total < 0.9f * limit)) break;
      ++n;
    }
    return n;
  };
  // At least one row and one column, so that a page always holds a photo.
  VCount = std::max(1, count(fh, xh, Hs));
  HCount = std::max(1, count(fw, xw, Ws));

  const int slotCount = VCount * HCount;
  // One view record and one cache record per slot, all reset.
  ThumbView.assign(size_t(slotCount), ThumbViewRecord{});
  ThumbCache.assign(size_t(slotCount), ThumbCacheRecord{});

  // The per-picture list has key 0004 first, then the three global positions, so a picture's
  // Position value 0 to 3 is its index here.
  const QStringList positions = {LocalTxt("0004"), LocalTxt("0001"), LocalTxt("0002"), LocalTxt("0003")};
  int k = 0;
  for (int row = 0; row < VCount; ++row) {
    for (int col = 0; col < HCount; ++col, ++k) {
      // Slots are added only beyond those that already exist; existing slots are reused.
      if (k > 0 && k >= int(picThumb1.size())) CreateSlot(k);
      picThumb1[k]->hide();
      chkThumb[k]->show();
      cmbPosition[k]->show();
      {
        const QSignalBlocker block(cmbPosition[k]);
        cmbPosition[k]->clear();
        cmbPosition[k]->addItems(positions);
        // No selection unless the picture at this index has a Position from 0 to 3.
        cmbPosition[k]->setCurrentIndex(-1);
      }
      // IsLoading is raised while the slot's list and check box are set from code.
      IsLoading = true;
      if (k < LocalPics.size()) {
        const int pos = LocalPics[k].Position;
        if (pos >= 0 && pos <= 3) cmbPosition[k]->setCurrentIndex(pos);
      }
      chkThumb[k]->setChecked(false);
      IsLoading = false;
      chkThumb[k]->move(8, T + 25);
      cmbPosition[k]->move(40, T + 21);
      // Example with fw = 3000 and fh = 2340: the slot in column 2, row 1 goes to (6900, 2940)
      // twips.
      MoveTw(picThumb1[k], (fw + 300) * col + 300, (fh + 300) * row + 300);
      picThumb1[k]->resize(kFrameWidth, T + 51);
      picThumb1[k]->hide();
      // Every slot starts with slot 0's painted skin.
      if (k > 0) picThumb1[k]->setPicture(picThumb1[0]->picture());
    }
  }

  // The page box's distances from the footer's right end and top are taken before the footer
  // moves, so the box keeps its place relative to the footer.
  const int dx = WidthTw(FooterBorder) - LeftTw(picScrolCont);
  const int dy = TopTw(FooterBorder) - TopTw(picScrolCont);

  SetLanguages();

  const int ch = (fh + 300) * VCount + 300;
  const int cw = (fw + 300) * HCount + 300;
  SizeTw(picThumbsContainer, cw, ch);
  SizeTw(body_, cw + xw, ch + xh);
  setFixedSize(body_->size());
  // Example: 4 rows give ch = 2640 x 4 + 300 = 10860 twips; from the designed 6375 the footer
  // controls move down by 4485.
  const int growth = ch - H0;
  SizeTw(ContainerBorder, cw + 30, ch + 30);
  for (QWidget* w : {static_cast<QWidget*>(lbl2), static_cast<QWidget*>(cmbPositionGlobal),
                     static_cast<QWidget*>(cmdCancel)})
    MoveTw(w, LeftTw(w), TopTw(w) + growth);
  SizeTw(FooterBorder, cw + 30, HeightTw(FooterBorder));
  MoveTw(FooterBorder, LeftTw(FooterBorder), TopTw(FooterBorder) + growth);
  MoveTw(picScrolCont, WidthTw(FooterBorder) - dx, TopTw(FooterBorder) - dy);
  // Cancel is right-aligned with the container.
  MoveTw(cmdCancel, LeftTw(picThumbsContainer) + WidthTw(picThumbsContainer) - WidthTw(cmdCancel), TopTw(cmdCancel));

  // Status bar along the client's foot.
  {
    const int clientW = body_->width(), clientH = body_->height();
    // The status bar sits on the client's bottom edge, and its right piece follows it 15 twips
    // lower.
    const int top = clientH * platform::Screen::TwipsPerPixelY() - HeightTw(picStatusBar);
    const int width = clientW * platform::Screen::TwipsPerPixelX() - WidthTw(picStatusBarRight);
    MoveTw(picStatusBar, 0, top);
    SizeTw(picStatusBar, width, HeightTw(picStatusBar));
    MoveTw(picStatusBarRight, WidthTw(picStatusBar), top + 15);
    // The bar's picture is rebuilt from its left 10 columns, stretched to the new width in pixels.
    picStatusBar->setPicture(StretchLeftColumns(picStatusBar->picture(), WidthTw(picStatusBar) / 15, HeightTw(picStatusBar) / 15));
    lblStatusBarText->resize(std::max(1, picStatusBar->width() - 10), std::max(1, picStatusBar->height() - 5));
  }

  LayoutHeader(true);
  CheckRemoveButton();

  // The processing box is centred in the container and raised above the slots.
  MoveTw(contProcessingBorder, (cw - WidthTw(contProcessingBorder)) / 2, (ch - HeightTw(contProcessingBorder)) / 2);
  contProcessingBorder->raise();
}

void frmLocal::LayoutHeader(bool removeShown) {
  // The right edge of the container border; the Remove button is aligned to it.
  const int right = LeftTw(ContainerBorder) + WidthTw(ContainerBorder);
  MoveTw(cmdRemove, right - WidthTw(cmdRemove), TopTw(cmdRemove));
  if (removeShown) {
    cmdRemove->show();
    // Neighbouring buttons overlap by 15 twips.
    MoveTw(cmdUnselectAll, LeftTw(cmdRemove) - WidthTw(cmdUnselectAll) + 15, TopTw(cmdUnselectAll));
  } else {
    cmdRemove->hide();
    // With Remove hidden, Unselect takes its place at the right end.
    MoveTw(cmdUnselectAll, LeftTw(cmdRemove), TopTw(cmdUnselectAll));
  }
  MoveTw(cmdSelectAll, LeftTw(cmdUnselectAll) - WidthTw(cmdSelectAll) + 15, TopTw(cmdSelectAll));
  // The header fills the space from its left edge to the Select button.
  SizeTw(picHeader, LeftTw(cmdSelectAll) - LeftTw(picHeader), HeightTw(picHeader));
  picHeader->setPicture(StretchLeftColumns(picHeader->picture(), WidthTw(picHeader) / 15, HeightTw(picHeader) / 15));
  cmdSelectAll->raise();
  cmdUnselectAll->raise();
  cmdRemove->raise();
}

void frmLocal::CheckRemoveButton() {
  if (!IsLoaded()) return;
  bool any = false;
  for (const auto& p : LocalPics)
    if (p.Selected) {
      any = true;
      break;
    }
  // Remove is enabled and shown only while at least one picture is selected.
  cmdRemove->setEnabled(any);
  LayoutHeader(any);
}

// Widens the page box to the left when the page text does not fit the designed label; the box's
// right edge stays put. At 15 twips per pixel the design gives a box of 145, a label of 41, gaps
// of 6 and 5 and a right pad of 5, so need = 61 + lw. The box widens only when the label must
// exceed 84 px. Re-laying from the right with lw = 41 puts the arrows back at 48 and 120.
void frmLocal::FitPageBox() {
  if (!IsLoaded()) return;
  // Designed pixels: arrows of 20, the label's width, the gaps around it and the box's width.
  const int tx = platform::Screen::TwipsPerPixelX();
  const int boxW = Rounded(2175.0 / tx), labelW = Rounded(615.0 / tx);
  const int upX = Rounded(720.0 / tx), labelX = Rounded(1110.0 / tx), downX = Rounded(1800.0 / tx);
  const int gapUp = labelX - (upX + cmdUp->width()), gapDown = downX - (labelX + labelW);
  const int rightPad = boxW - (downX + cmdDown->width()), leftPadMin = rightPad;
  // Text width plus both margins plus 4 pixels.
  const int text = lblPage->fontMetrics().horizontalAdvance(lblPage->text()) + 2 * lblPage->margin() + 4;
  const int lw = std::max(labelW, text);
  const int need = leftPadMin + cmdUp->width() + gapUp + lw + gapDown + cmdDown->width() + rightPad;
  const int w = std::max(boxW, need);
  const int right = picScrolCont->x() + picScrolCont->width();
  picScrolCont->setGeometry(right - w, picScrolCont->y(), w, picScrolCont->height());
  cmdDown->move(w - rightPad - cmdDown->width(), cmdDown->y());
  lblPage->setGeometry(cmdDown->x() - gapDown - lw, lblPage->y(), lw, lblPage->height());
  cmdUp->move(lblPage->x() - gapUp - cmdUp->width(), cmdUp->y());
}

void frmLocal::SetLanguages() {
  if (!IsLoaded()) return;
  // The title joins the main window's text 0001 and this window's text 0008 with " - ".
  setWindowTitle(Txt("frmMain", "0001") + QStringLiteral(" - ") + LocalTxt("0008"));
  cmdAddPics->setToolTip(LocalTxt("0012"));
  cmdSelectAll->setToolTip(LocalTxt("0017"));
  cmdUnselectAll->setToolTip(LocalTxt("0018"));
  cmdRemove->setToolTip(LocalTxt("0020"));
  mnuOpenDir->setText(LocalTxt("0005"));
  mnuOpenFile->setText(LocalTxt("0006"));
  mnuSelectAll->setText(LocalTxt("0009"));
  mnuOnThisPage->setText(LocalTxt("0010"));
  mnuSetBG->setText(LocalTxt("0019"));
  mnuRemove->setText(LocalTxt("0020"));
  lbl2->setText(LocalTxt("0013"));
  lbl2->adjustSize();
  lblNoPics->setText(LocalTxt("0014"));
  lblNoPics->adjustSize();
  cmdCancel->setText(LocalTxt("0015"));
  lblProcessing->setText(LocalTxt("0016"));
}

void frmLocal::SetLblStatus(const QString& Caption) {
  if (!IsLoaded()) return;
  lblStatusHidden->setFont(lblStatus->font());
  // Widths are measured with the hidden label set to lblStatus's font.
  auto width = [this](const QString& t) { return lblStatusHidden->fontMetrics().horizontalAdvance(t); };
  QString text = Caption;
  // Keeps the first 3 characters, then "...", then the tail starting at index 10, dropping one
  // more character each round until the text fits. Example: "C:/pictures/holiday/img.jpg" becomes
  // "C:/...s/holiday/img.jpg". When nothing fits, the last round gives "C:/..." with an empty
  // tail.
  int k = 10;
  while (width(text) > lblStatus->width() && k <= Caption.size()) {
    ++k;
    text = Caption.left(3) + QStringLiteral("...") + Caption.mid(k - 1);
  }
  lblStatusHidden->setText(text);
  lblStatus->setText(text);
}

void frmLocal::setLblProcentCaption(const QString& text) {
  // While unloaded the control is null and the setter does nothing.
  if (lblProcent) lblProcent->setText(text);
}

void frmLocal::setLblStatusCaption(const QString& text) {
  if (lblStatus) lblStatus->setText(text);
}
