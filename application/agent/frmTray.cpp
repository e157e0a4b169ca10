/*
 * Routes clicks on the program's main tray icon to the main window; when there is no main window,
 * every click is ignored.
 */
#include "frmTray.h"

#include "frmMain.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"

frmTray::frmTray(frmMain* main) : TrayWindow(QStringLiteral("frmTray"), QStringLiteral("icon.ico")), main_(main) {}

void frmTray::TrayClick(int32_t ClickType) {
  if (!main_) return;
  // Type 1 also removes both notice icons.
  if (ClickType == 1) {
    main_->OpenTraySection();
    modTrayIcon::RemoveTrayIcon(main_->TrayRss.get());
    modTrayIcon::RemoveTrayIcon(main_->TrayUpdate.get());
    return;
  }
  main_->PopupTrayMenu();
}
