// The tray menu and the menu bar's commands.
#include "frmMain.h"

#include "core/Module1.h"
#include "core/Module1Categories.h"
#include "core/Module1Change.h"
#include "core/Module1Globals.h"
#include "core/mdlDataDir.h"
#include "core/mdlFavorites.h"
#include "core/mdlLocalPics.h"
#include "frmMainWindows.h"
#include "platform/PlainId.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/Random.h"
#include "platform/SharedFile.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QMenu>

// The cmbClickFromTraySection setting picks the section: "0" to "3" map to fixed suffixes, "4"
// navigates only while RefreshUrl is empty, and any other value leaves the page as it is. The
// window is shown in every case.
void frmMain::OpenTraySection() {
  const QString v = Module1::Setting(QStringLiteral("cmbClickFromTraySection"));
  if (v == QLatin1String("0")) NavigateSection(QString());
  else if (v == QLatin1String("1")) NavigateSection(QStringLiteral("/games"));
  else if (v == QLatin1String("2")) NavigateSection(QStringLiteral("/favorites"));
  else if (v == QLatin1String("3")) NavigateSection(QStringLiteral("/blog"));
  else if (v == QLatin1String("4") && RefreshUrl.isEmpty()) NavigateSection(QString());
  show();
  raise();
  activateWindow();
  SetStateFromSettings();
}

void frmMain::mnuOpenPV_Click() { OpenTraySection(); }

void frmMain::SetStateFromSettings() {
  int16_t state = 0;
  // winState must parse as a 16-bit integer in 0 to 2; any other value leaves the window state
  // unchanged.
  if (!platform::StrictToInt(Module1::Setting(QStringLiteral("winState")), &state)) return;
  if (state >= 0 && state <= 2) SetWindowState(state);
}

void frmMain::BuildTrayMenu() {
  const bool canAdd = mdlFavorites::CanAddCurrentToFavorites();
  mnuBrimble->setVisible(canAdd);
  mnuBrimbleSeparator->setVisible(canAdd);
  Module1::LoadCategories();
  const int count = Module1::Categories.Count;
  // Menu actions are reused by index and created only when the list has grown. Each lambda
  // captures its index, and mnuCat_Click checks that index again against the current count.
  for (int i = 0; i < count; ++i) {
    if (i >= mnuCat.size()) {
      QAction* a = new QAction(mnuChangeFromCategory);
      connect(a, &QAction::triggered, this, [this, i] { mnuCat_Click(i); });
      mnuChangeFromCategory->insertAction(mnuCatSep, a);
      mnuCat.append(a);
    }
    QString name = Module1::Categories.Items[i].Name;
    // A single & in a menu text marks a shortcut letter, so it is doubled to be shown as a
    // character.
    name.replace(QLatin1Char('&'), QLatin1String("&&"));
    mnuCat[i]->setText(name);
    mnuCat[i]->setVisible(true);
  }
  // Items of an earlier, longer list are hidden rather than left with old names.
  for (int i = count; i < mnuCat.size(); ++i) mnuCat[i]->setVisible(false);
  mnuCatSep->setVisible(count > 0);
  mnuCatRandom->setEnabled(count > 0);
  mnuChangeFromMyPhotos->setEnabled(mdlLocalPics::LocalPicCount != 0);
  mnuChangeFromFav->setEnabled(mdlFavorites::FavCount != 0);
  // mnuBrimble is the default item only while it is visible.
  mnuTray->setDefaultAction(canAdd ? mnuBrimble : nullptr);
}

void frmMain::PopupTrayMenu() {
  // The menu is rebuilt before every popup so its categories and enabled states match the current
  // data.
  BuildTrayMenu();
  raise();
  activateWindow();
  mnuTray->exec(QCursor::pos());
}

void frmMain::mnuBrimble_Click() {
  const QString dataDir = mdlDataDir::GetDataDir();
  mdlFavorites::LoadFavoritesBase(dataDir + QStringLiteral("favorites/base.bin"));
  QFile f(dataDir + QStringLiteral("cwp.path"));
  if (!f.open(QIODevice::ReadOnly)) return;
  // Example: a stored path ending in /12345.bmp loses every ".bmp", keeps "12345" after the last
  // slash and starts the helper with " brimble:12345". A path with no slash, or a name that fails
  // IsPlainId, starts nothing.
  QString path = platform::FromAnsi(f.readAll());
  path.remove(QStringLiteral(".bmp"));
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return;
  const QString id = path.mid(slash + 1);
  if (!platform::IsPlainId(id)) return;
  Module1::StartHelper(QStringLiteral(" brimble:") + id);
}

void frmMain::mnuTraySettings_Click() { mnuOpenSettings_Click(); }

void frmMain::mnuSection_Click(const QString& suffix) {
  show();
  raise();
  activateWindow();
  // Unlike OpenTraySection, the stored window state is applied before navigating.
  SetStateFromSettings();
  NavigateSection(suffix);
}

void frmMain::mnuMyPhotos_Click() { frmMainWindows::ShowLocal(); }

void frmMain::mnuChangeFromFav_Click() {
  // LastChange is stamped before each change request.
  LastChange = QDateTime::currentDateTime();
  Module1::ChangeWallpaper(Module1::ChangeFavorites, 0);
}

void frmMain::mnuCat_Click(int index) {
  if (index < 0 || index >= Module1::Categories.Count) return;
  LastChange = QDateTime::currentDateTime();
  Module1::ChangeWallpaper(Module1::ChangeCategory, Module1::Categories.Items[index].Id);
}

void frmMain::mnuCatRandom_Click() {
  const int count = Module1::Categories.Count;
  if (count <= 0) return;
  platform::Randomize();
  LastChange = QDateTime::currentDateTime();
  // Example: count 5 and Rnd 0.73 give 3.65, which truncates to 3. The min keeps the index at
  // count - 1 should the product reach count.
  const int i = std::min(count - 1, int(platform::Rnd() * count));
  Module1::ChangeWallpaper(Module1::ChangeCategory, Module1::Categories.Items[i].Id);
}

void frmMain::mnuChangeFromMyPhotos_Click() {
  LastChange = QDateTime::currentDateTime();
  Module1::ChangeWallpaper(Module1::ChangeLocalPics, 0);
}

void frmMain::mnuChangeRandom_Click() {
  LastChange = QDateTime::currentDateTime();
  Module1::ChangeWallpaper(Module1::ChangeAny, 0);
}

// Only starts Timer1, the same timer the update window's installer hook starts.
void frmMain::mnuExit_Click() { Timer1.start(); }
void frmMain::mnuOpenSettings_Click() { frmMainWindows::ShowSettings(); }
void frmMain::mnuHide_Click() { hide(); }
void frmMain::mnuAbout_Click() { frmMainWindows::ShowAbout(); }
