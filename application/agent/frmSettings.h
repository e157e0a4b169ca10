#pragma once
// The settings window: the user options of settings.ini, the categories of the automatic change,
// the update link. One object for the program's life; its controls are made anew at each load.
#include "Module1Windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

struct frmSettingsControls;

class frmSettings : public Module1Windows::Form<frmSettings, frmSettingsControls> {
 public:
  // Hooks set by the main window's author.
  // Shows the local photos manager (frmLocal) modeless in the normal window state; the settings
  // window stays open.
  static inline std::function<void()> OpenLocalPhotos;

  // The maker's social-network page, opened by lblTwitter.
  static inline const QString kTwitterUrl = QStringLiteral("https://twitter.com/pavlune");

  // Window variables: they survive unloads.
  bool CategoryLinkOn = false;
  bool CategoryPictureOn = false;

  // Load() loads the window hidden; Unload() drops its controls and writes nothing.
  // Shows the window (loading it first) in the normal window state, brought forward.
  void Show();

  // Controls. Each accessor loads the window when it is not loaded.
  QLabel* lbl1();
  QCheckBox* chkRunInTray();
  QCheckBox* chkAutoChangeWallpaper();
  QLineEdit* txtChangeWallpaperInterval();
  QComboBox* cmbChangeWallpaperInterval();
  QCheckBox* optRandomWallpaper();
  QCheckBox* optWallpaperFromTheCategory();
  QCheckBox* optLocalWallpapers();
  Module1Windows::ClickLabel* lblSelectCategory();
  Module1Windows::ClickLabel* picSelectCategories();
  QListWidget* List1();
  Module1Windows::ClickLabel* lblMyPhotos();
  QCheckBox* chkRememberMainWinSize();
  QCheckBox* chkAutoUpdates();
  QLabel* lbl2();
  QRadioButton* optDoNothing();
  QRadioButton* optOpenSelectedSection();
  QComboBox* cmbStartSection();
  QLabel* lbl3();
  QComboBox* cmbClickFromTraySection();
  QCheckBox* chkShowNotifications();
  QCheckBox* chkCache();
  QLineEdit* txtCacheSize();
  QLabel* lbl5();
  QCheckBox* chkWelcomeNotice();
  QLabel* lbl4();
  Module1Windows::ClickLabel* lblTwitter();
  QLabel* lblUpdate();
  Module1Windows::ClickLabel* imgUpdate();
  QPushButton* cmdSave();
  QPushButton* cmdCancel();

  // Handlers.
  void Form_Load();
  void Form_Click();
  void List1_LostFocus();
  void lblSelectCategory_Click();
  void picSelectCategories_Click();
  void chkAutoChangeWallpaper_Click();
  void chkCache_Click();
  void optDoNothing_Click();
  void optOpenSelectedSection_Click();
  void txtChangeWallpaperInterval_Change();
  void txtCacheSize_Change();
  void cmdSave_Click();
  void cmdCancel_Click();
  void imgUpdate_Click();
  void lblMyPhotos_Click();
  void lblTwitter_Click();

  // The digit filter of the two text boxes: digits only, at most limit of them.
  static QString DigitFilter(const QString& text, int limit);

 private:
  friend Form;
  using Controls = frmSettingsControls;
  frmSettings() = default;
  void Create();
  void ToggleCategoryList(bool& on);
  void FilterBox(QLineEdit* box, int limit);

  bool loading_ = false;
};
