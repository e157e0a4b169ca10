/*
 * Handles a click on the update notice icon: the icon is removed first, then a yes/no question
 * opens the update window or resets the settings window's update label.
 */
#include "frmTrayUpdate.h"

#include "core/Module1Language.h"
#include "frmMain.h"
#include "frmMainWindows.h"
#include "modMsgBox.h"

frmTrayUpdate::frmTrayUpdate(frmMain* main)
    : TrayWindow(QStringLiteral("frmTrayUpdate"), QStringLiteral("update.ico")), main_(main) {}

void frmTrayUpdate::TrayClick(int32_t) {
  modTrayIcon::RemoveTrayIcon(this);
  if (modMsgBox::MsgBox(modMsgBox::BoxKind::YesNo, Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0028"))))
    frmMainWindows::ShowUpdate();
  else
    frmMainWindows::SetSettingsUpdateLabel(Module1::LangText(QStringLiteral("frmsettings"), QStringLiteral("0026")));
  Unload();
}
