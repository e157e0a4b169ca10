#pragma once
// The agent's main window: the site in the embedded browser, the toolbar with the news strip,
// the hidden address bar, the menus (menu bar and tray menu), the scheduler, and the start
// sequence of the whole agent (Form_Initialize and Form_Load).
#include "platform/SharedFile.h"
#include "platform/web/Com.h"
#include "platform/web/WebBrowser.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QFile;
class QLineEdit;
class QMenu;
class QMenuBar;
class QWebEngineProfile;
class frmTray;
class frmTrayRss;
class frmTrayUpdate;
namespace platform {
class WebRequest;
}
namespace Quorrel {
class _PavluneBHO;
}

// A picture box used as a button: shows a picture and reports the mouse.
class ToolButtonBox : public QLabel {
  Q_OBJECT
 public:
  explicit ToolButtonBox(QWidget* parent = nullptr);
  // The picture shown, compared by its key (the picture handle).
  void SetPicture(const QPixmap& pixmap);
  qint64 PictureKey() const { return key_; }
 signals:
  void MouseDown();
  void MouseUp();
  void MouseMove();
  void Click();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  qint64 key_ = 0;
  bool down_ = false;
};

// A control placed in twips: its four edges as the system sets them, applied to the widget in
// pixels of the screen's twips per pixel. A negative width or height is refused.
struct TwipsCtl {
  QPointer<QWidget> w;  // null once the control is gone (the browser's view after Quit)
  double Left = 0, Top = 0, Width = 0, Height = 0;
  void SetLeft(double v);
  void SetTop(double v);
  void SetWidth(double v);
  void SetHeight(double v);
  void Move(double left, double top, double width, double height);
  bool Visible() const;
  void SetVisible(bool visible);
  void Apply() const;
};

class frmMain : public QWidget, public platform::WebBrowserSink {
  Q_OBJECT
 public:
  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // The main window of the process (null before it is made and after it is gone).
  static frmMain* Current();
  // Engine profile for the embedded browsers (null: the engine's default profile).
  static inline QWebEngineProfile* Profile = nullptr;

  // ---- start-up and shutdown ----
  // The start sequence (steps 1 to 33): false when this process must end now (handed over
  // to a running agent, or the browser helper object could not be attached).
  bool Form_Initialize();
  // Steps 1 and 2, before the window is made: loads the photos list and, when another agent
  // of this user runs, hands over to it; true when this process must end.
  static bool HandOver();
  // How long a second start waits for the running agent's windows.
  static constexpr int kHandOverWaitMs = 60000;
  void Form_Load();
  // Unloads the window (only while the exit sequence runs; otherwise it is hidden).
  void Unload();
  bool Unloaded() const { return unloaded_; }
  void Timer1_Timer();
  QTimer Timer1;  // one-shot, 1 ms: the deferred exit
  bool Handed() const { return handedOver_; }

  // ---- layout and geometry ----
  void Form_Resize();
  bool RestoringLayout = false;
  // Client area and outer geometry in twips; window state 0 normal, 1 minimised, 2 maximised.
  double ScaleWidth() const;
  double ScaleHeight() const;
  double WinLeft() const;
  double WinTop() const;
  double WinWidth() const;
  double WinHeight() const;
  void SetWinLeft(double v);
  void SetWinTop(double v);
  void SetWinWidth(double v);
  void SetWinHeight(double v);
  int WindowState() const;
  void SetWindowState(int state);
  // The menu bar's height as laid out with its fonts and texts, in pixels.
  int MenuBarHeight() const;
  // The designed client area, 13260 x 9570 twips, below the menu bar.
  void SetDesignedSize();

  // ---- navigation ----
  QString GetDomain(const QString& url) const;
  void ShowAdressBar();
  void CloseAdressBar();
  void BeforeNavigate2(platform::WebBrowser& browser, const QString& url, bool& cancel) override;
  void NavigateComplete2(platform::WebBrowser& browser, const QString& url) override;
  void DocumentComplete(platform::WebBrowser& browser, const QString& url) override;
  void NavigateError(platform::WebBrowser& browser, const QString& url, int statusCode, bool& cancel) override;
  void StatusTextChange(platform::WebBrowser& browser, const QString& text) override;
  void cmdBack_Click();
  void cmdForward_Click();
  void cmdHome_Click();
  void cmdRefresh_Click();
  void cmdFavorites_Click();
  void txtAdress_KeyDown(int keyCode, int shift);
  void txtAdress_Click();
  void picGoToPage_Click();
  void picOpenInBrowser_Click();
  QString RefreshUrl;
  QDateTime LastUpdateNotice;
  QString Caption() const;

  // ---- tray menu and menu bar ----
  void mnuOpenPV_Click();
  void OpenTraySection();
  void SetStateFromSettings();
  void BuildTrayMenu();
  void PopupTrayMenu();
  void mnuBrimble_Click();
  void mnuTraySettings_Click();
  void mnuSection_Click(const QString& suffix);
  void mnuMyPhotos_Click();
  void mnuChangeFromFav_Click();
  void mnuCat_Click(int index);
  void mnuCatRandom_Click();
  void mnuChangeFromMyPhotos_Click();
  void mnuChangeRandom_Click();
  void mnuExit_Click();
  void mnuOpenSettings_Click();
  void mnuHide_Click();
  void mnuAbout_Click();

  // ---- scheduler and news ----
  void tmrSheduler_Timer();
  void KillJpegs(QString* errorText = nullptr);
  void ShowRss();
  void CloseRss();
  void WHRSS_OnResponseStart();
  void WHRSS_OnResponseDataAvailable(const QByteArray& block);
  void WHRSS_OnResponseFinished();
  void cmdRSSClose_Click();
  void lblRSSTitle_Click();
  void RssIconTimerProc();
  QTimer tmrSheduler;
  QTimer tmrRssIcon;  // window timer 1: the news icon's removal
  QDateTime LastChange;
  QDateTime LastRssCheck;
  QString RssBuffer;
  QString RssLink;
  std::unique_ptr<platform::WebRequest> WHRSS;

  // ---- toolbar skin ----
  void ButtonMouseDown(ToolButtonBox* button);
  void ButtonMouseUp(ToolButtonBox* button);
  void ButtonMouseMove(ToolButtonBox* button);
  void imgToolbarBackground_MouseMove();
  void tmrMouseOver_Timer();
  QTimer tmrMouseOver;
  ToolButtonBox* HoverButton = nullptr;
  const QPixmap* HoverStatic = nullptr;
  struct Skin {
    QPixmap normal, hover, pressed;
  };
  const Skin* SkinOf(ToolButtonBox* button) const;
  void LoadSkin();

  // ---- saving the shown wallpaper ----
  void cmdSaveWallpaper_Click();
  // The save itself, after the dialog (path as returned by it).
  void SaveShownWallpaper(const QString& path);
  void WHDownFile_OnResponseStart();
  void WHDownFile_OnResponseDataAvailable(const QByteArray& block);
  void WHDownFile_OnResponseFinished();
  void SaveFailed(int error);
  QString SavePath;
  std::unique_ptr<platform::AtomicFile> SaveFile;
  qint64 SaveFileSize = 0;
  std::unique_ptr<platform::WebRequest> WHDownFile;
  // Test seam: answers the save dialog (empty: cancelled) in place of showing it.
  static inline std::function<QString()> SaveDialogAnswer;

  // ---- the controls ----
  std::unique_ptr<platform::WebBrowser> Browser;
  // The waiting animation in contLoading: the installation's html/preloader.gif, playing while
  // the overlay is shown.
  QLabel* Preloader = nullptr;
  std::unique_ptr<platform::Com::Object> BhoObject;
  Quorrel::_PavluneBHO* Bho = nullptr;
  TwipsCtl ctlBrowser, contLoading, ctlPreloader, imgToolbarSeparator, contToolbar, imgToolbarBackground;
  TwipsCtl ctlHome, ctlFavorites, ctlRefresh, ctlBack, ctlForward, ctlSaveWallpaper, ctlRSSClose;
  TwipsCtl ctlRSS, ctlRSSTitle, ctlRSSDate;
  TwipsCtl picAdressBar, ctlOpenInBrowser, ctlGoToPage, ctlAdress;
  ToolButtonBox *cmdHome = nullptr, *cmdFavorites = nullptr, *cmdRefresh = nullptr, *cmdBack = nullptr,
         *cmdForward = nullptr, *cmdSaveWallpaper = nullptr, *cmdRSSClose = nullptr;
  ToolButtonBox *picGoToPage = nullptr, *picOpenInBrowser = nullptr;
  QLabel *imgRSS = nullptr, *lblRSSTitle = nullptr, *lblRSSDate = nullptr;
  QLabel *imgToolbarBackgroundLabel = nullptr, *imgToolbarSeparatorLabel = nullptr;
  QLineEdit* txtAdress = nullptr;
  QWidget* client = nullptr;

  QMenuBar* menuBar = nullptr;
  QMenu *mnuSettings = nullptr, *mnuHelp = nullptr, *mnuTray = nullptr, *mnuChangeBg = nullptr,
        *mnuChangeFromCategory = nullptr;
  QAction *mnuOpenSettings = nullptr, *mnuSep1 = nullptr, *mnuHide = nullptr, *mnuAbout = nullptr;
  QAction *mnuBrimble = nullptr, *mnuBrimbleSeparator = nullptr, *mnuOpenPV = nullptr, *mnuTraySettings = nullptr;
  QAction *mnuWallpapers = nullptr, *mnuGames = nullptr, *mnuFavorites = nullptr, *mnuBlog = nullptr,
          *mnuMyPhotos = nullptr;
  QAction *mnuChangeFromFav = nullptr, *mnuCatSep = nullptr, *mnuCatRandom = nullptr,
          *mnuChangeFromMyPhotos = nullptr, *mnuChangeRandom = nullptr, *mnuExit = nullptr;
  QList<QAction*> mnuCat;

  std::unique_ptr<frmTray> Tray;
  std::unique_ptr<frmTrayRss> TrayRss;
  std::unique_ptr<frmTrayUpdate> TrayUpdate;

  // Sets the text of a control named in the language table.
  void SetControlText(const QString& target, int property, const QString& text);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CreateControls();
  void CreateMenus();
  void ApplyLanguageTexts(QString code, bool loadCategories = true);
  static void LoadToolkitTranslation(const QString& code);
  QString Language() const;
  void NavigateSection(const QString& suffix);
  bool OwnStrict(const QString& url) const;
  bool OwnLower(const QString& url) const;
  void ShowUpdateNoticeIfNeeded(const QJsonArray& all);
  void StartSequenceSteps16To33();

  bool unloaded_ = false;
  QRect ScreenArea() const;
  // The normal window's geometry (frame corner, size without the frame) as last seen while it
  // was shown; what a hidden window reports is not taken (a window manager may move a window
  // that is not on the screen, or report it without its frame). Cleared when the program sets
  // the geometry itself.
  QRect shownGeometry_;
  QRect GeometryToSave() const;
  bool NormalNow() const;  // in the normal state, or about to be given it
  void NoteShownGeometry();
  // Once shown, the whole frame is kept inside the available area; armed at each show until a
  // frame is known.
  bool boundFrame_ = false;
  void BoundFrame();
  void WaitToApplyState();
  void ApplyPendingState();
  // The window state to give once the window is on the screen (-1: none).
  int pendingState_ = -1;
  QTimer stateTimer_;
  int stateWaits_ = 0;
  bool handedOver_ = false;
  bool errorPageFailed_ = false;
  QMap<ToolButtonBox*, Skin> skins_;
  QPixmap separatorPicture_, addressBarBg_;
};
