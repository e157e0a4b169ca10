/*
 * Builds and runs the agent's main window: a browser view under a toolbar of picture buttons, a
 * loading overlay with an animated preloader, a hidden address bar, and a tray menu. Controls are
 * placed in twips through TwipsCtl, which converts each edge to pixels with the screen's twips per
 * pixel on every change. Start-up goes through HandOver (the run lock), then Form_Initialize
 * (hook, settings file, language file), which calls Form_Load (geometry, texts, helper object,
 * first page, and only then categories and the scheduler). The window is held inside the screen
 * area. A state given before the window is exposed waits in pendingState_ for a 20 ms timer.
 */
#include "frmMain.h"

#include "Module1Agent.h"
#include "bho/PavluneBHO.h"
#include "core/Module1.h"
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/Module1Update.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "frmMainWindows.h"
#include "frmTray.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"
#include "mdlHook.h"
#include "mdlProcWindow.h"
#include "modMsgBox.h"
#include "modTrayIcon.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QMovie>
#include <QThread>
#include <QTranslator>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>

namespace {

// The frmMain most recently constructed; its destructor clears it. Current() hands it to the
// hook's callback.
frmMain* g_current = nullptr;

double Tx() { return platform::Screen::TwipsPerPixelX(); }
double Ty() { return platform::Screen::TwipsPerPixelY(); }
// Twips to whole pixels: 900 twips at 15 twips per pixel gives 60.
int Px(double twips, double tpp) { return int(platform::RoundHalfEven(twips / tpp)); }
QString Shown(const QString& t) { return platform::IsNulText(t) ? QString() : t; }

// How long the start waits for its first page before it asks for the categories.
constexpr int kFirstPageWaitMs = 3000;
// From the end of the start sequence to the return of its freed memory.
constexpr int kSettleMs = 2000;

void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // Hands free heap memory back to the system; without glibc the call does nothing.
  malloc_trim(0);
#endif
}

// The waiting animation's box: plays only while shown (the overlay comes and goes with loads).
class PreloaderBox : public QLabel {
 public:
  explicit PreloaderBox(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    // The animation plays only while the box is shown and is stopped on hide, so a hidden overlay
    // does not keep decoding frames.
    if (movie() && movie()->state() != QMovie::Running) movie()->start();
    QLabel::showEvent(e);
  }
  void hideEvent(QHideEvent* e) override {
    if (movie()) movie()->stop();
    QLabel::hideEvent(e);
  }
};

// Runs fn once, when the widget it is installed on is first hidden.
class OnHidden : public QObject {
 public:
  OnHidden(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide && fn_) {
      // std::exchange clears fn_ before the call, so a second Hide before deleteLater takes effect
      // does nothing. Returning false lets the widget still get the event.
      std::exchange(fn_, nullptr)();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ToolButtonBox and TwipsCtl

ToolButtonBox::ToolButtonBox(QWidget* parent) : QLabel(parent) {
  // Tracking sends move events without a pressed button, which feed ButtonMouseMove.
  setMouseTracking(true);
  setScaledContents(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ToolButtonBox::SetPicture(const QPixmap& pixmap) {
  key_ = pixmap.cacheKey();
  setPixmap(pixmap);
}

void ToolButtonBox::mousePressEvent(QMouseEvent* e) {
  // MouseDown is emitted for any button, but only a left press arms a click.
  if (e->button() == Qt::LeftButton) down_ = true;
  emit MouseDown();
}

void ToolButtonBox::mouseReleaseEvent(QMouseEvent* e) {
  emit MouseUp();
  // A click needs a left press and a left release, with the release inside the box; moving off
  // before releasing cancels it.
  const bool click = down_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  down_ = false;
  if (click) emit Click();
}

void ToolButtonBox::mouseMoveEvent(QMouseEvent*) { emit MouseMove(); }

// Every setter stores the twips value and applies the geometry at once; a negative width or height
// is ignored.
void TwipsCtl::SetLeft(double v) {
  Left = v;
  Apply();
}
void TwipsCtl::SetTop(double v) {
  Top = v;
  Apply();
}
void TwipsCtl::SetWidth(double v) {
  if (v < 0) return;
  Width = v;
  Apply();
}
void TwipsCtl::SetHeight(double v) {
  if (v < 0) return;
  Height = v;
  Apply();
}
void TwipsCtl::Move(double left, double top, double width, double height) {
  Left = left;
  Top = top;
  // A negative width or height keeps the current one, while left and top always change.
  if (width >= 0) Width = width;
  if (height >= 0) Height = height;
  Apply();
}
bool TwipsCtl::Visible() const { return w && !w->isHidden(); }
void TwipsCtl::SetVisible(bool visible) {
  if (w) w->setVisible(visible);
}
void TwipsCtl::Apply() const {
  if (!w) return;
  // Each edge is converted on its own with its axis's twips per pixel; with no widget nothing
  // happens.
  w->setGeometry(Px(Left, Tx()), Px(Top, Ty()), Px(Width, Tx()), Px(Height, Ty()));
}

// ---------------------------------------------------------------------------------------------
// Creation

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
  g_current = this;
  setObjectName(QStringLiteral("frmMain"));
  setAttribute(Qt::WA_QuitOnClose, false);
  // Timer1 is a 1 ms single shot that closeEvent uses to exit and Timer1_Timer restarts while a
  // page call runs. The scheduler ticks every 20 s; the RSS icon timer fires once after 900000 ms
  // (15 minutes).
  Timer1.setInterval(1);
  Timer1.setSingleShot(true);
  connect(&Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
  tmrSheduler.setInterval(20000);
  connect(&tmrSheduler, &QTimer::timeout, this, &frmMain::tmrSheduler_Timer);
  tmrMouseOver.setInterval(100);
  connect(&tmrMouseOver, &QTimer::timeout, this, &frmMain::tmrMouseOver_Timer);
  tmrRssIcon.setSingleShot(true);
  tmrRssIcon.setInterval(900000);
  connect(&tmrRssIcon, &QTimer::timeout, this, &frmMain::RssIconTimerProc);
  LastUpdateNotice = QDateTime();
  Tray = std::make_unique<frmTray>(this);
  TrayRss = std::make_unique<frmTrayRss>(this);
  TrayUpdate = std::make_unique<frmTrayUpdate>(this);
  CreateMenus();
  CreateControls();
  stateTimer_.setInterval(20);
  connect(&stateTimer_, &QTimer::timeout, this, &frmMain::ApplyPendingState);
  // Sizing needs the menu bar, so it comes after CreateMenus and CreateControls.
  SetDesignedSize();
}

frmMain::~frmMain() {
  tmrSheduler.stop();
  Timer1.stop();
  // The sink is removed before the helper object and the browser are released. The hook is removed
  // only by the current form, and not while the program exits.
  if (Browser) Browser->RemoveSink(this);
  BhoObject.reset();
  Browser.reset();
  if (g_current == this) {
    g_current = nullptr;
    if (!Module1::IsExiting) mdlHook::Remove();
  }
}

frmMain* frmMain::Current() { return g_current; }

void frmMain::CreateMenus() {
  menuBar = new QMenuBar(this);
  // Every menu text starts empty; SetControlText fills them in by object name.
  mnuSettings = menuBar->addMenu(QString());
  mnuOpenSettings = mnuSettings->addAction(QString(), this, &frmMain::mnuOpenSettings_Click);
  mnuSep1 = mnuSettings->addSeparator();
  mnuHide = mnuSettings->addAction(QString(), this, &frmMain::mnuHide_Click);
  mnuHelp = menuBar->addMenu(QString());
  mnuAbout = mnuHelp->addAction(QString(), this, &frmMain::mnuAbout_Click);

  mnuTray = new QMenu(this);
  mnuBrimble = mnuTray->addAction(QString(), this, &frmMain::mnuBrimble_Click);
  mnuBrimbleSeparator = mnuTray->addSeparator();
  mnuOpenPV = mnuTray->addAction(QString(), this, &frmMain::mnuOpenPV_Click);
  mnuTraySettings = mnuTray->addAction(QString(), this, &frmMain::mnuTraySettings_Click);
  mnuTray->addSeparator();
  mnuWallpapers = mnuTray->addAction(QString(), this, [this] { mnuSection_Click(QString()); });
  mnuGames = mnuTray->addAction(QString(), this, [this] { mnuSection_Click(QStringLiteral("/games")); });
  mnuFavorites = mnuTray->addAction(QString(), this, [this] { mnuSection_Click(QStringLiteral("/favorites")); });
  mnuBlog = mnuTray->addAction(QString(), this, [this] { mnuSection_Click(QStringLiteral("/blog")); });
  mnuMyPhotos = mnuTray->addAction(QString(), this, &frmMain::mnuMyPhotos_Click);
  mnuTray->addSeparator();
  mnuChangeBg = mnuTray->addMenu(QString());
  mnuChangeFromFav = mnuChangeBg->addAction(QString(), this, &frmMain::mnuChangeFromFav_Click);
  mnuChangeFromCategory = mnuChangeBg->addMenu(QString());
  // The first category entry is a hidden item at index 0 of mnuCat, placed before the separator
  // and the random entry.
  QAction* cat0 = mnuChangeFromCategory->addAction(QString(), this, [this] { mnuCat_Click(0); });
  cat0->setVisible(false);
  mnuCat.append(cat0);
  mnuCatSep = mnuChangeFromCategory->addSeparator();
  mnuCatRandom = mnuChangeFromCategory->addAction(QString(), this, &frmMain::mnuCatRandom_Click);
  mnuChangeFromMyPhotos = mnuChangeBg->addAction(QString(), this, &frmMain::mnuChangeFromMyPhotos_Click);
  mnuChangeBg->addSeparator();
  mnuChangeRandom = mnuChangeBg->addAction(QString(), this, &frmMain::mnuChangeRandom_Click);
  mnuTray->addSeparator();
  mnuExit = mnuTray->addAction(QString(), this, &frmMain::mnuExit_Click);
}

void frmMain::CreateControls() {
  // Widgets created later sit above earlier ones; the overlay and the address bar are raised at
  // the end above the toolbar and browser.
  client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));

  Browser = std::make_unique<platform::WebBrowser>(client, Profile);
  Browser->AddSink(this);
  ctlBrowser.w = Browser->View();
  // Its top border lies above the client area.
  ctlBrowser.Move(-30, -30, 13260 + 60, 9570);

  contLoading.w = new QWidget(client);
  contLoading.w->setObjectName(QStringLiteral("contLoading"));
  contLoading.w->setAutoFillBackground(true);
  QPalette pal = contLoading.w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  contLoading.w->setPalette(pal);
  contLoading.w->hide();
  Preloader = new PreloaderBox(contLoading.w);
  Preloader->setObjectName(QStringLiteral("Preloader"));
  ctlPreloader.w = Preloader;
  ctlPreloader.Move(0, 0, 2400, 290);

  imgToolbarSeparatorLabel = new QLabel(client);
  imgToolbarSeparator.w = imgToolbarSeparatorLabel;
  // The separator line is 30 twips high across the designed width of 13260.
  imgToolbarSeparator.Move(0, 0, 13260, 30);

  contToolbar.w = new QWidget(client);
  contToolbar.w->setObjectName(QStringLiteral("contToolbar"));
  contToolbar.Move(0, 0, 13260, 900);
  imgToolbarBackgroundLabel = new QLabel(contToolbar.w);
  imgToolbarBackgroundLabel->setScaledContents(true);
  imgToolbarBackgroundLabel->setMouseTracking(true);
  imgToolbarBackgroundLabel->installEventFilter(this);
  imgToolbarBackground.w = imgToolbarBackgroundLabel;
  imgToolbarBackground.Move(0, 0, 13260, 900);

  // Every toolbar button is 900 twips high and created at the given left. Down, up and move of
  // each button reach the shared handlers with the button itself as the argument.
  auto button = [this](ToolButtonBox*& b, TwipsCtl& c, const char* name, double left, double width) {
    b = new ToolButtonBox(contToolbar.w);
    b->setObjectName(QLatin1String(name));
    c.w = b;
    c.Move(left, 0, width, 900);
    connect(b, &ToolButtonBox::MouseDown, this, [this, b] { ButtonMouseDown(b); });
    connect(b, &ToolButtonBox::MouseUp, this, [this, b] { ButtonMouseUp(b); });
    connect(b, &ToolButtonBox::MouseMove, this, [this, b] { ButtonMouseMove(b); });
  };
  button(cmdHome, ctlHome, "cmdHome", 0, 900);
  button(cmdFavorites, ctlFavorites, "cmdFavorites", 900, 900);
  button(cmdRefresh, ctlRefresh, "cmdRefresh", 0, 900);
  button(cmdBack, ctlBack, "cmdBack", 0, 900);
  button(cmdForward, ctlForward, "cmdForward", 0, 900);
  button(cmdSaveWallpaper, ctlSaveWallpaper, "cmdSaveWallpaper", 0, 900);
  // The RSS close button is 525 wide; it and the wallpaper button start hidden.
  button(cmdRSSClose, ctlRSSClose, "cmdRSSClose", 0, 525);
  cmdSaveWallpaper->hide();
  cmdRSSClose->hide();
  connect(cmdHome, &ToolButtonBox::Click, this, &frmMain::cmdHome_Click);
  connect(cmdFavorites, &ToolButtonBox::Click, this, &frmMain::cmdFavorites_Click);
  connect(cmdRefresh, &ToolButtonBox::Click, this, &frmMain::cmdRefresh_Click);
  connect(cmdBack, &ToolButtonBox::Click, this, &frmMain::cmdBack_Click);
  connect(cmdForward, &ToolButtonBox::Click, this, &frmMain::cmdForward_Click);
  connect(cmdSaveWallpaper, &ToolButtonBox::Click, this, &frmMain::cmdSaveWallpaper_Click);
  connect(cmdRSSClose, &ToolButtonBox::Click, this, &frmMain::cmdRSSClose_Click);

  // The RSS icon, title and date are watched by this form's event filter and stay hidden at first.
  imgRSS = new QLabel(contToolbar.w);
  imgRSS->setObjectName(QStringLiteral("imgRSS"));
  imgRSS->setAlignment(Qt::AlignCenter);
  imgRSS->setMouseTracking(true);
  imgRSS->installEventFilter(this);
  ctlRSS.w = imgRSS;
  ctlRSS.Move(1800, 0, 900, 900);
  lblRSSTitle = new QLabel(contToolbar.w);
  lblRSSTitle->setObjectName(QStringLiteral("lblRSSTitle"));
  // Plain text, so a feed title is never read as rich text.
  lblRSSTitle->setTextFormat(Qt::PlainText);
  lblRSSTitle->setStyleSheet(QStringLiteral("color: rgb(0,89,203); background: transparent;"));
  lblRSSTitle->setMouseTracking(true);
  lblRSSTitle->installEventFilter(this);
  ctlRSSTitle.w = lblRSSTitle;
  ctlRSSTitle.Move(2700, 165, 5400, 315);
  lblRSSDate = new QLabel(contToolbar.w);
  lblRSSDate->setObjectName(QStringLiteral("lblRSSDate"));
  lblRSSDate->setTextFormat(Qt::PlainText);
  lblRSSDate->setStyleSheet(QStringLiteral("color: rgb(128,128,128); background: transparent;"));
  lblRSSDate->setMouseTracking(true);
  lblRSSDate->installEventFilter(this);
  ctlRSSDate.w = lblRSSDate;
  ctlRSSDate.Move(2700, 495, 5400, 255);
  imgRSS->hide();
  lblRSSTitle->hide();
  lblRSSDate->hide();

  picAdressBar.w = new QWidget(client);
  picAdressBar.w->setObjectName(QStringLiteral("picAdressBar"));
  picAdressBar.w->setAutoFillBackground(true);
  picAdressBar.Move(0, 0, 13260, 615);
  picAdressBar.w->hide();
  picOpenInBrowser = new ToolButtonBox(picAdressBar.w);
  picOpenInBrowser->setObjectName(QStringLiteral("picOpenInBrowser"));
  ctlOpenInBrowser.w = picOpenInBrowser;
  ctlOpenInBrowser.Move(0, 0, 675, 615);
  picGoToPage = new ToolButtonBox(picAdressBar.w);
  picGoToPage->setObjectName(QStringLiteral("picGoToPage"));
  ctlGoToPage.w = picGoToPage;
  ctlGoToPage.Move(13260 - 645, 0, 645, 615);
  txtAdress = new QLineEdit(picAdressBar.w);
  txtAdress->setObjectName(QStringLiteral("txtAdress"));
  txtAdress->setFrame(false);
  txtAdress->installEventFilter(this);
  ctlAdress.w = txtAdress;
  // The edit fills the space between the two buttons: 13260 - 675 - 645 = 11940 twips.
  ctlAdress.Move(675, 180, 13260 - 675 - 645, 285);
  connect(picOpenInBrowser, &ToolButtonBox::MouseDown, this, [this] { ButtonMouseDown(picOpenInBrowser); });
  connect(picOpenInBrowser, &ToolButtonBox::MouseUp, this, [this] { ButtonMouseUp(picOpenInBrowser); });
  connect(picGoToPage, &ToolButtonBox::MouseDown, this, [this] { ButtonMouseDown(picGoToPage); });
  connect(picGoToPage, &ToolButtonBox::MouseUp, this, [this] { ButtonMouseUp(picGoToPage); });
  connect(picOpenInBrowser, &ToolButtonBox::Click, this, &frmMain::picOpenInBrowser_Click);
  connect(picGoToPage, &ToolButtonBox::Click, this, &frmMain::picGoToPage_Click);

  contLoading.w->raise();
  picAdressBar.w->raise();
  LoadSkin();
}

// ---------------------------------------------------------------------------------------------
// Start sequence

bool frmMain::HandOver() {
  // Returns true when this start should end: the running agent was told, or the wait ran out.
  // Returns false once this start holds the lock. The lock is tried every 50 ms.
  mdlLocalPics::LoadLocalPics();
  // One agent per user whatever the timing of the starts: the run lock decides. A start that
  // does not get it hands over to the agent that holds it once that agent's windows listen,
  // and ends; should that agent end first, the lock is free and this start becomes the agent.
  QDeadlineTimer deadline(kHandOverWaitMs);
  while (!Module1::TakeRunMutex()) {
    if (mdlProcWindow::NotifyRunningInstances() || deadline.hasExpired()) return true;
    QThread::msleep(50);
  }
  return false;
}

bool frmMain::Form_Initialize() {
  mdlHook::Install();
  // Requests to show the main window go to whichever frmMain is current.
  mdlHook::SetShowMain([] {
    if (frmMain* f = frmMain::Current()) f->mnuOpenPV_Click();
  });
  Module1::CreateRunMutex();
  LastChange = QDateTime::currentDateTime();
  const QString dataDir = mdlDataDir::GetDataDir();
  QDir().mkpath(dataDir);
  // On first use the settings file is copied from the install folder and made readable and
  // writable by its owner only.
  if (!QFileInfo::exists(dataDir + QStringLiteral("settings.ini"))) {
    QFile::copy(mdlDataDir::GetInstallPath() + QStringLiteral("/settings.ini"), dataDir + QStringLiteral("settings.ini"));
    QFile::setPermissions(dataDir + QStringLiteral("settings.ini"), QFile::ReadOwner | QFile::WriteOwner);
  }
  Module1::SettingsIni.setFileName(dataDir + QStringLiteral("settings.ini"));
  // The language file comes from the language setting, so it is named only after SettingsIni.
  Module1::LangIni.setFileName(Module1::LanguageFilePath(Language()));
  Module1::RemoveUserAgentTag();
  // The browser's top edge (-30) was given before the first layout.
  Form_Load();
  // False when the program ended during Form_Load.
  return !Module1::ProcessEnded;
}

void frmMain::Form_Load() {
  WHRSS = std::make_unique<platform::WebRequest>();
  connect(WHRSS.get(), &platform::WebRequest::OnResponseStart, this, [this] { WHRSS_OnResponseStart(); });
  connect(WHRSS.get(), &platform::WebRequest::OnResponseDataAvailable, this,
          [this](const QByteArray& b) { WHRSS_OnResponseDataAvailable(b); });
  connect(WHRSS.get(), &platform::WebRequest::OnResponseFinished, this, [this] { WHRSS_OnResponseFinished(); });
  Module1::SetFormFonts(this);
  setWindowIcon(QIcon(mdlDataDir::GetInstallPath() + QStringLiteral("/icon.ico")));
  mdlDataDir::RegisterDataDir();

  // Size comes before position, so the left and top bounds use the restored frame width. winState
  // 3 centres the window instead. Values that fail the strict parse are skipped. RestoringLayout
  // keeps each size step from laying the window out.
  if (platform::Val(Module1::Setting(QStringLiteral("chkRememberMainWinSize"))) == 1) {
    RestoringLayout = true;
    if (platform::Val(Module1::Setting(QStringLiteral("winState"))) == 3) {
      Module1::CenterMainWindow();
    } else {
      double v = 0;
      if (platform::StrictToDouble(Module1::Setting(QStringLiteral("winHeight")), &v)) SetWinHeight(float(v));
      if (platform::StrictToDouble(Module1::Setting(QStringLiteral("winWidth")), &v)) SetWinWidth(float(v));
      if (platform::StrictToDouble(Module1::Setting(QStringLiteral("winLeft")), &v)) SetWinLeft(float(v));
      if (platform::StrictToDouble(Module1::Setting(QStringLiteral("winTop")), &v)) SetWinTop(float(v));
      int16_t state = 0;
      if (platform::StrictToInt(Module1::Setting(QStringLiteral("winState")), &state)) SetWindowState(state);
    }
    RestoringLayout = false;
  }

  // The category list is loaded below, after the first page was asked for.
  ApplyLanguageTexts(QString(), false);
  // The menu bar has its texts now: the designed client area, or the restored window laid out
  // below the menu bar's real height (once: the sizes restored above did not lay it out, each
  // layout rewrites the settings file).
  if (platform::Val(Module1::Setting(QStringLiteral("chkRememberMainWinSize"))) == 1) {
    RestoringLayout = true;
    Form_Resize();
    RestoringLayout = false;
  } else {
    SetDesignedSize();
  }

  QString error;
  int32_t result = 0;
  // The helper object must accept the browser with result 1; anything else shows a message and
  // exits.
  BhoObject = platform::Com::CreateObject(QString::fromLatin1(Quorrel::kProgId), &error);
  Bho = BhoObject ? platform::Com::Query<Quorrel::_PavluneBHO>(BhoObject.get()) : nullptr;
  if (Bho) result = Bho->SetIE(Browser.get());
  if (result != 1) {
    modMsgBox::MsgBox(modMsgBox::BoxKind::ExclamationOk,
                      Module1::LangText(QStringLiteral("Updater"), QStringLiteral("0007")));
    Module1::ExitProgram();
    return;
  }
  Bho->setContLoading(contLoading.w);

  bool firstPage = false;
  // "True" starts the agent hidden, reachable from the tray.
  const bool hiddenStart = Module1::Setting(QStringLiteral("optDoNothing")) == QStringLiteral("True");
  const QString title = Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0001"));
  const QString text = Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0011"));
  if (hiddenStart) {
    // The check box reads "Show a welcome notice": checked ("1") shows the balloon.
    const int32_t noBalloon = platform::Val(Module1::Setting(QStringLiteral("chkWelcomeNotice"))) == 1 ? 0 : 1;
    modTrayIcon::ShowTrayIcon(Tray.get(), text, title, 4, noBalloon, 15000);
    hide();
    // Without a notification area the agent would be unreachable: the window opens instead.
    if (!modTrayIcon::TrayAvailable()) mnuOpenPV_Click();
  } else {
    const QString section = Module1::Setting(QStringLiteral("cmbStartSection"));
    // cmbStartSection "0" to "3" picks a section path; any other value navigates nowhere and
    // leaves firstPage false.
    static const char* const kSections[] = {"", "/games", "/favorites", "/blog"};
    for (int i = 0; i < 4; ++i)
      if (section == QString::number(i)) {
        NavigateSection(QLatin1String(kSections[i]));
        firstPage = true;
      }
    // The visible start always passes 1 where the hidden start passes noBalloon.
    modTrayIcon::ShowTrayIcon(Tray.get(), text, title, 4, 1, 15000);
    show();
  }

  // The waiting animation, margin-less at the top left, clipped to its box, without context menu.
  auto* movie = new QMovie(mdlDataDir::GetInstallPath() + QStringLiteral("/html/preloader.gif"), QByteArray(), Preloader);
  movie->setCacheMode(QMovie::CacheAll);
  Preloader->setMovie(movie);
  // A hidden box starts the movie when it is next shown, through PreloaderBox.
  if (Preloader->isVisible()) movie->start();
  // Lets the window show and the first navigation start; the program may have ended meanwhile.
  QCoreApplication::processEvents();
  if (Module1::ProcessEnded) return;
  // The category request blocks: a first page is requested and loaded before it, and before the
  // scheduler's first tick. At the latest after kFirstPageWaitMs they run anyway.
  auto done = std::make_shared<bool>(false);
  auto wait = std::make_shared<QMetaObject::Connection>();
  auto rest = [this, done, wait] {
    disconnect(*wait);
    // Order: autorun sync, the blocking category load, an immediate scheduler tick, then the
    // 20-second timer.
    if (*done || Module1::ProcessEnded) return;
    *done = true;
    Module1::SyncAutoRun();
    Module1::LoadCategories();
    tmrSheduler_Timer();
    tmrSheduler.start();
    // The start leaves much freed memory inside the heap; give it back once things settled.
    QTimer::singleShot(kSettleMs, this, [] { ReleaseFreeMemory(); });
  };
  if (!firstPage) {
    rest();
    return;
  }
  // The first page goes on the screen before them: they run once the loading overlay has come
  // off it (and the page was repainted), or once the first load ended with no overlay shown.
  contLoading.w->installEventFilter(new OnHidden(contLoading.w, [this, rest] { QTimer::singleShot(0, this, rest); }));
  *wait = connect(Browser->View(), &QWebEngineView::loadFinished, this, [this, rest] {
    if (!contLoading.Visible()) rest();
  }, Qt::QueuedConnection);
  QTimer::singleShot(kFirstPageWaitMs, this, rest);
}

QString frmMain::Language() const { return Module1::Setting(QStringLiteral("language")); }

void frmMain::ApplyLanguageTexts(QString code, bool loadCategories) {
  Module1::ApplyLanguage(
      code,
      [this](const QString& target, Module1::TextProperty property, const QString& text) {
        // A ToolTip text becomes property 1 and anything else 0, the codes SetControlText expects.
        SetControlText(target, property == Module1::TextProperty::ToolTip ? 1 : 0, text);
      },
      loadCategories);
  LoadToolkitTranslation(Language());
}

// The window toolkit's own texts (the buttons of message boxes and dialogs) in the language.
void frmMain::LoadToolkitTranslation(const QString& code) {
  // The statics keep at most one installed translator. Asking again for the same code changes
  // nothing; a code that is not two letters, such as "en", removes the old one and installs none.
  static QTranslator* installed = nullptr;
  static QString installedCode;
  if (installed && installedCode == code) return;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  installedCode = code;
  if (code.size() != 2 || !code.at(0).isLetter() || !code.at(1).isLetter()) return;
  auto* t = new QTranslator();
  // Loads qtbase_<code> from the toolkit's translations folder; on a failure the translator is
  // deleted and none stays installed.
  if (t->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
              QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(t)) {
    installed = t;
  } else {
    delete t;
  }
}

void frmMain::SetControlText(const QString& target, int property, const QString& textIn) {
  const QString text = Shown(textIn);
  // Targets are matched in turn: the window title, the four menus, the named actions, then any
  // child widget with that object name.
  if (target == QLatin1String("frmMain")) {
    setWindowTitle(text);
    return;
  }
  QAction* action = nullptr;
  static const char* const kMenus[] = {"mnuSettings", "mnuHelp", "mnuChangeBg", "mnuChangeFromCategory"};
  QMenu* menus[] = {mnuSettings, mnuHelp, mnuChangeBg, mnuChangeFromCategory};
  for (int i = 0; i < 4; ++i)
    if (target == QLatin1String(kMenus[i])) action = menus[i]->menuAction();
  const std::pair<const char*, QAction*> actions[] = {
      {"mnuOpenSettings", mnuOpenSettings}, {"mnuHide", mnuHide},
      {"mnuAbout", mnuAbout},               {"mnuBrimble", mnuBrimble},
      {"mnuOpenPV", mnuOpenPV},             {"mnuTraySettings", mnuTraySettings},
      {"mnuWallpapers", mnuWallpapers},     {"mnuGames", mnuGames},
      {"mnuFavorites", mnuFavorites},       {"mnuBlog", mnuBlog},
      {"mnuMyPhotos", mnuMyPhotos},         {"mnuChangeFromFav", mnuChangeFromFav},
      {"mnuCatRandom", mnuCatRandom},       {"mnuChangeFromMyPhotos", mnuChangeFromMyPhotos},
      {"mnuChangeRandom", mnuChangeRandom}, {"mnuExit", mnuExit}};
  for (const auto& [name, a] : actions)
    if (target == QLatin1String(name)) action = a;
  if (action) {
    QString t = text;
    // The ampersand is doubled so it shows as itself instead of marking a shortcut: "A & B"
    // becomes "A && B".
    t.replace(QLatin1Char('&'), QLatin1String("&&"));
    action->setText(t);
    return;
  }
  QWidget* w = findChild<QWidget*>(target);
  if (!w) return;
  // Property 1 sets the tooltip; otherwise only a QLabel's text is set.
  if (property == 1) w->setToolTip(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
}

QString frmMain::Caption() const { return windowTitle(); }

// ---------------------------------------------------------------------------------------------
// Closing and the exit

void frmMain::closeEvent(QCloseEvent* e) {
  // Unless the program is exiting, closing only hides the window.
  if (!Module1::IsExiting) {
    e->ignore();
    hide();
    // Without a notification area nothing would be left to reach the agent by: it exits.
    if (!modTrayIcon::TrayAvailable()) Timer1.start();
    return;
  }
  e->accept();
}

void frmMain::Unload() {
  // close() may only hide through closeEvent; the explicit hide covers either outcome.
  unloaded_ = true;
  tmrSheduler.stop();
  tmrMouseOver.stop();
  tmrRssIcon.stop();
  close();
  hide();
}

void frmMain::Timer1_Timer() {
  // A page call or a browser handler in progress finishes first.
  if (platform::WebBrowser::PageCallInProgress()) {
    // Retries every millisecond until no page call is in progress.
    Timer1.start();
    return;
  }
  Module1::ExitProgram();
}

// ---------------------------------------------------------------------------------------------
// Geometry
//
// The outer geometry is measured without the window manager's frame, which is not known before
// the window is first shown: the size kept is the size given back at the next start, whether
// or not a frame existed at either moment. The position is that of the frame's top-left corner,
// which is where the window manager places a window moved before it is shown.

double frmMain::ScaleWidth() const { return client ? client->width() * Tx() : 0; }
// Client size in twips, 0 before the client exists.
double frmMain::ScaleHeight() const { return client ? client->height() * Ty() : 0; }
// Window geometry in twips, taken from GeometryToSave.
double frmMain::WinLeft() const { return GeometryToSave().x() * Tx(); }
double frmMain::WinTop() const { return GeometryToSave().y() * Ty(); }
double frmMain::WinWidth() const { return GeometryToSave().width() * Tx(); }
double frmMain::WinHeight() const { return GeometryToSave().height() * Ty(); }

bool frmMain::NormalNow() const {
  // Normal means no state waiting to be applied and none of minimised, maximised or full screen.
  return pendingState_ <= 0 &&
         !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

QRect frmMain::GeometryToSave() const {
  // While hidden, the last normal geometry seen while shown is reported, so hiding to the tray
  // after a resize keeps that size.
  if (!isVisible() && shownGeometry_.isValid()) return shownGeometry_;
  return QRect(pos(), size());
}

void frmMain::NoteShownGeometry() {
  // Recorded only while visible and normal, so a maximised or minimised geometry never replaces
  // it.
  if (!isVisible() || !NormalNow()) return;
  shownGeometry_ = QRect(pos(), size());
}

void frmMain::BoundFrame() {
  // Armed on each show and disarmed by the first call that sees frame margins; that call still
  // bounds the window, later ones return at once.
  if (!boundFrame_ || !isVisible() || !NormalNow()) return;
  const QRect frame = frameGeometry();
  const int mw = frame.width() - width(), mh = frame.height() - height();
  // Without a frame yet, the window manager may still add one.
  if (mw > 0 || mh > 0) boundFrame_ = false;
  const QRect area = ScreenArea();
  if (area.contains(frame)) return;
  // Size first, then position: the frame's right edge stays in the area. With an area 1920 wide at
  // x = 0, margins 2 and width 1000, x is at most 918.
  const int w = std::clamp(width(), 1, std::max(1, area.width() - mw));
  const int h = std::clamp(height(), 1, std::max(1, area.height() - mh));
  const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - (w + mw)));
  const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - (h + mh)));
  if (w != width() || h != height()) resize(w, h);
  if (x != frame.x() || y != frame.y()) move(x, y);
}

namespace {

// Pixels for a number of twips, bounded to [low, high] before any conversion to an integer.
int BoundedPx(double twips, double tpp, int low, int high) {
  // Compared as doubles before any integer conversion, so 1e12 twips gives high and NaN gives low,
  // with no overflow in Px.
  const double px = twips / tpp;
  if (!(px > low)) return low;
  if (!(px < high)) return high;
  return std::clamp(Px(twips, tpp), low, high);
}

}  // namespace

// The window is never larger than the available screen area and never leaves it, as a window
// manager would keep it; a value beyond that is corrected here, so it is never saved again.
QRect frmMain::ScreenArea() const { return platform::Screen::WindowArea(frameGeometry().center()); }

void frmMain::SetWinLeft(double v) {
  if (!std::isfinite(v)) return;
  // An explicit geometry makes the remembered shown geometry stale.
  shownGeometry_ = QRect();
  const QRect area = ScreenArea();
  const int outer = frameGeometry().width();
  // Bounded so the whole frame, not only the client, fits in the area.
  move(BoundedPx(v, Tx(), area.left(), std::max(area.left(), area.left() + area.width() - outer)), pos().y());
}

void frmMain::SetWinTop(double v) {
  if (!std::isfinite(v)) return;
  shownGeometry_ = QRect();
  const QRect area = ScreenArea();
  const int outer = frameGeometry().height();
  move(pos().x(), BoundedPx(v, Ty(), area.top(), std::max(area.top(), area.top() + area.height() - outer)));
}

void frmMain::SetWinWidth(double v) {
  // Values are capped at 1e6 twips for the check. A width of under one pixel after rounding is
  // refused, for example 5 twips at 15 twips per pixel. A hidden window is laid out at once unless
  // a restore is in progress.
  if (!std::isfinite(v) || Px(std::min(v, 1e6), Tx()) <= 0) return;  // a size of none is refused
  shownGeometry_ = QRect();
  const int frame = frameGeometry().width() - width();
  resize(BoundedPx(v, Tx(), 1, std::max(1, ScreenArea().width() - frame)), height());
  if (!isVisible() && !RestoringLayout) Form_Resize();
}

void frmMain::SetWinHeight(double v) {
  if (!std::isfinite(v) || Px(std::min(v, 1e6), Ty()) <= 0) return;
  shownGeometry_ = QRect();
  const int frame = frameGeometry().height() - height();
  resize(width(), BoundedPx(v, Ty(), 1, std::max(1, ScreenArea().height() - frame)));
  if (!isVisible() && !RestoringLayout) Form_Resize();
}

int frmMain::WindowState() const {
  // 0 normal, 1 minimised, 2 maximised; a pending state is reported as if applied.
  if (pendingState_ >= 0) return pendingState_;
  const Qt::WindowStates s = windowState();
  if (s & Qt::WindowMinimized) return 1;
  if (s & Qt::WindowMaximized) return 2;
  return 0;
}

// A state given before the window is on the screen is lost by the window system (X11 drops a
// maximised state set before the first show of a window with a browser view): it is kept and
// given once the window is shown.
void frmMain::SetWindowState(int state) {
  // States outside 0 to 2 are ignored. Before exposure the state is kept; the timer starts only
  // when the window is visible, and otherwise showEvent starts it.
  if (state < 0 || state > 2) return;
  if (!isVisible() || !windowHandle() || !windowHandle()->isExposed()) {
    pendingState_ = state;
    if (isVisible()) WaitToApplyState();
    return;
  }
  pendingState_ = -1;
  if (state == 0) setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  else if (state == 1) setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
  else setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void frmMain::WaitToApplyState() {
  if (stateTimer_.isActive()) return;
  // Each new wait restarts the count of ticks.
  stateWaits_ = 0;
  stateTimer_.start();
}

void frmMain::ApplyPendingState() {
  if (pendingState_ < 0 || !isVisible()) {
    stateTimer_.stop();
    return;
  }
  // Once the window is on the screen, or after about five seconds in any case.
  const bool exposed = windowHandle() && windowHandle()->isExposed();
  // 250 ticks of 20 ms is the five-second limit.
  if (!exposed && ++stateWaits_ < 250) return;
  stateTimer_.stop();
  const int state = pendingState_;
  pendingState_ = -1;
  if (state == 0) setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  else if (state == 1) setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
  else setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

int frmMain::MenuBarHeight() const {
  menuBar->ensurePolished();
  // The height at the current width counts a menu bar that wraps; the size hint is used when that
  // height is not positive.
  const int h = menuBar->heightForWidth(std::max(1, width()));
  return h > 0 ? h : menuBar->sizeHint().height();
}

void frmMain::SetDesignedSize() {
  shownGeometry_ = QRect();
  // The designed client is 13260 x 9570 twips; the menu bar's height is added below it.
  resize(Px(13260, Tx()), Px(9570, Ty()) + MenuBarHeight());
}

void frmMain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Order: start the pending state, arm and run the bounding, then record the geometry.
  if (pendingState_ >= 0) WaitToApplyState();
  boundFrame_ = true;
  BoundFrame();
  NoteShownGeometry();
}

void frmMain::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  BoundFrame();
  NoteShownGeometry();
  // The bounded, recorded size is then laid out by Form_Resize.
  Form_Resize();
}

void frmMain::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  // A move is bounded and recorded like a resize, but needs no layout.
  BoundFrame();
  NoteShownGeometry();
}
