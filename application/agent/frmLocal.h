#pragma once
// The local photos manager: the user's own photos as a paged grid of framed thumbnails, with a
// framing and a pan per photo, marking, adding from folders and files, removing, and setting one
// photo as the wallpaper through the helper program.
#include "core/frmPicRender.h"
#include "platform/Picture.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

// A picture box: a widget that shows a picture that keeps what is drawn on it, and reports the
// pointer in its own pixels.
class PicBox : public QWidget {
 public:
  explicit PicBox(QWidget* parent, uint32_t back = 0xFFFFFFFFu);
  platform::Picture& picture() { return pic_; }
  const platform::Picture& picture() const { return pic_; }
  // The picture replaced and shown.
  void setPicture(const platform::Picture& p);
  // Shows the picture's current content.
  void refresh() { update(); }

  std::function<void(Qt::MouseButton, QPointF)> onDown, onMove, onUp;
  std::function<void()> onClick;  // left button released over the box

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  platform::Picture pic_;
  uint32_t back_;
};

class frmLocal : public QWidget, public IPicRenderCaller {
 public:
  // The one window of the program; it lives as long as the program.
  static frmLocal& Instance();
  frmLocal();
  ~frmLocal() override;

  // --- hooks and seams ---------------------------------------------------------------
  // Folder browser: the chosen folder, empty when cancelled (default: QFileDialog).
  static inline std::function<QString(QWidget* owner, const QString& title)> PickFolder;
  // Open-files dialog: the chosen files (and folders), empty when cancelled (default:
  // QFileDialog with several files allowed).
  static inline std::function<QStringList(QWidget* owner, const QString& filter)> PickFiles;
  // The sub-folder question (Yes/No); true for Yes (default: QMessageBox).
  static inline std::function<bool(QWidget* owner, const QString& text, const QString& title)> AskYesNo;
  // Pops up a menu at the pointer (default: QMenu::popup at the cursor); tests record instead.
  static inline std::function<void(QMenu* menu)> PopupMenu;

  // --- load and unload ---------------------------------------------------------------
  bool IsLoaded() const { return body_ != nullptr; }
  // Loads the window when needed (controls made anew, Form_Load) and shows it.
  void ShowWindow();
  // Loads the window hidden when it is not loaded.
  void Load();
  // Unloads the window: Form_Unload, then its controls go; its own variables stay. While a
  // render runs the unload becomes a stop request and happens when the add command ends.
  void Unload();

  // --- members read and written by other parts ----------------------------------------
  int32_t VCount = 0;
  int32_t HCount = 0;
  int32_t CurentPage = 1;
  bool IsRenderNow = false;
  int32_t FirstIndex = 0;
  int32_t MenuPicIndex = 0;
  bool SelectMode = false;

  struct ThumbViewRecord {
    int32_t W = 0, H = 0, OffX = 0, OffY = 0;
    bool Pannable = false;
  };
  struct ThumbCacheRecord {
    QString CacheId;
    int32_t Position = 0;
    int32_t Selected = 0;
  };

  // --- methods ----------------------------------------------------------------------
  void Form_Load();
  void Form_Unload();
  void BuildGrid();
  void SetLanguages();
  void CheckRemoveButton();
  void SetLblStatus(const QString& Caption) override;
  void Timer1_Timer();
  void ShowThumbs(int32_t FromId = 0);
  void PaintThumb(int32_t ThumbId, int32_t Position);
  bool IsSubFoldersExist(const QString& strPath);
  void AddPictures(const QString& strPath, bool Include);
  bool IsDir(const QString& strPath);

  // --- handlers -----------------------------------------------------------------------
  void cmdAddPics_Click();
  void mnuOpenDir_Click();
  void mnuOpenFile_Click();
  void cmdRemove_Click();
  void mnuRemove_Click();
  void mnuSetBG_Click();
  void cmdCancel_Click();
  void cmdUp_Click();
  void cmdDown_Click();
  void chkThumb_Click(int Index);
  void cmbPosition_Click(int Index);
  void cmbPositionGlobal_Click();
  void cmdSelectAll_Click();
  void cmdUnselectAll_Click();
  void mnuSelectAll_Click();
  void mnuOnThisPage_Click();
  void picThumb1_MouseDown(int Index, int Button, int Shift, double X, double Y);
  void picThumb1_MouseMove(int Index, int Button, int Shift, double X, double Y);
  void picThumb1_MouseUp(int Index, int Button, int Shift, double X, double Y);
  void picThumbsContainer_MouseMove();

  // --- IPicRenderCaller ----------------------------------------------------------------
  void setIsRenderNow(bool value) override;
  void setLblProcentCaption(const QString& text) override;
  void setLblStatusCaption(const QString& text) override;

  // --- read access for callers and tests -------------------------------------------------
  int32_t thumbHeight() const { return ThumbHeight; }
  double screenRatio() const { return ScreenRatio; }
  const std::vector<ThumbViewRecord>& thumbView() const { return ThumbView; }
  const std::vector<ThumbCacheRecord>& thumbCache() const { return ThumbCache; }
  frmPicRender& picRender() { return picRender_; }

  // Controls (valid while loaded).
  PicBox* cmdAddPics = nullptr;
  PicBox* picHeader = nullptr;
  PicBox* cmdSelectAll = nullptr;
  PicBox* cmdUnselectAll = nullptr;
  PicBox* cmdRemove = nullptr;
  PicBox* picThumbsContainer = nullptr;
  QFrame* ContainerBorder = nullptr;
  std::vector<PicBox*> picThumb1;
  std::vector<QCheckBox*> chkThumb;
  std::vector<QComboBox*> cmbPosition;
  std::vector<platform::Picture> picSmall;
  QLabel* lblNoPics = nullptr;
  QWidget* contProcessingBorder = nullptr;
  QWidget* contProcessing = nullptr;
  QLabel* lblProcessing = nullptr;
  PicBox* imgClock = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblProcent = nullptr;
  QLabel* lblStatusHidden = nullptr;
  QFrame* FooterBorder = nullptr;
  QLabel* lbl2 = nullptr;
  QComboBox* cmbPositionGlobal = nullptr;
  QWidget* picScrolCont = nullptr;
  PicBox* cmdUp = nullptr;
  PicBox* cmdDown = nullptr;
  QLabel* lblPage = nullptr;
  QPushButton* cmdCancel = nullptr;
  PicBox* picStatusBar = nullptr;
  QLabel* lblStatusBarText = nullptr;
  PicBox* picStatusBarRight = nullptr;
  QTimer* Timer1 = nullptr;
  QMenu* mnuOpen = nullptr;
  QAction* mnuOpenDir = nullptr;
  QAction* mnuOpenFile = nullptr;
  QMenu* mnuSelect = nullptr;
  QAction* mnuSelectAll = nullptr;
  QAction* mnuOnThisPage = nullptr;
  QMenu* mnuThumbContext = nullptr;
  QAction* mnuSetBG = nullptr;
  QAction* mnuRemove = nullptr;

  // Hidden pictures: the frame skin and the picture buttons' released and pressed pictures.
  platform::Picture picThumb2;
  platform::Picture imgAddStatic, imgAddMD, imgSelectStatic, imgSelectMD, imgUnselectStatic, imgUnselectMD,
      imgRemoveStatic, imgRemoveMD;
  // Work surfaces.
  platform::Picture picNewThumb, picload, picTmp;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateControls();
  void CreateSlot(int k);
  void LayoutHeader(bool removeShown);
  // Widens the page label to its text and moves the arrows beside it; the paging box keeps its
  // right edge and grows to the left when the designed width is too small.
  void FitPageBox();
  void RenderAndShow(int32_t oldCount);
  // The framing a photo is drawn in: its own, or the global one for 0.
  int32_t DrawnPosition(int32_t position) const;
  void GrayThumb(int32_t ThumbId);
  void DrawEmptyFrame(int32_t s);
  void PaintSkinInto(platform::Picture& frame);
  void ButtonPictures(PicBox* box, const platform::Picture* up, const platform::Picture* down,
                      std::function<void()> click);


  double ScreenRatio = 0;
  int32_t ThumbHeight = 0;
  bool IsLoading = false;
  std::vector<ThumbViewRecord> ThumbView;
  std::vector<ThumbCacheRecord> ThumbCache;

  bool IsDragging = false;
  int32_t DragThumb = 0;
  int32_t DragX = 0, DragY = 0, DragOffX = 0, DragOffY = 0;

  QWidget* body_ = nullptr;  // every control of the loaded window
  uint32_t loads_ = 0;       // counts loads and unloads: a page fill stops when the window changed
  frmPicRender picRender_;
  bool unloadWhenRendered_ = false;
  // A page fill lets waiting messages run; a handler that asks for a page meanwhile does not
  // start a fill inside it but has the running fill start over on the page then asked for.
  bool fillingPage_ = false;
  bool refillWanted_ = false;
  // One pass of ShowThumbs; false when it stopped early (a new page was asked for, or the
  // window was unloaded).
  bool FillPage();
};
