/*
 * Routes the main window's requests to the single instances of the other windows. WireHooks fills
 * those windows' callback slots with actions on the main window and its tray icon.
 */
#include "frmMainWindows.h"

#include "Module1Windows.h"
#include "core/Module1Language.h"
#include "frmAbout.h"
#include "frmLocal.h"
#include "frmMain.h"
#include "frmSettings.h"
#include "frmTray.h"
#include "frmUpdate.h"
#include "modTrayIcon.h"

#include <QLabel>

namespace frmMainWindows {

void ShowSettings() { frmSettings::Instance().Show(); }
void ShowAbout() { frmAbout::Instance().Show(); }
void ShowLocal() { frmLocal::Instance().ShowWindow(); }
void ShowUpdate() { Module1::ShowUpdateWindow(); }

void SetSettingsUpdateLabel(const QString& text) {
  // The caption is set only when the settings window hands back a label.
  if (QLabel* l = frmSettings::Instance().lblUpdate()) l->setText(Module1Windows::UpToNul(text));
}

void UnloadLocal() {
  frmLocal& w = frmLocal::Instance();
  if (w.IsLoaded()) w.Unload();
}

void UnloadSettings() { frmSettings::Instance().Unload(); }

void UnloadRemaining() {
  frmAbout::Instance().Unload();
  frmUpdate::Instance().Unload();
}

void WireHooks() {
  // Each hook looks up frmMain::Current() when it fires, so it does nothing while there is no main
  // window.
  frmUpdate::OnInstallerStarted = [] {
    if (frmMain* f = frmMain::Current()) f->Timer1.start();
  };
  frmUpdate::ShowMainTrayIcon = [] {
    if (frmMain* f = frmMain::Current())
      modTrayIcon::ShowTrayIcon(f->Tray.get(), Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0011")),
                                Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0001")), 4, 1, 15000);
  };
  frmSettings::OpenLocalPhotos = [] { ShowLocal(); };
}

}  // namespace frmMainWindows
