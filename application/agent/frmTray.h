#pragma once
// The hidden window that owns the program's tray icon: a left click opens the main window,
// any other click pops up the tray menu.
#include "modTrayIcon.h"

class frmMain;

class frmTray : public TrayWindow {
  Q_OBJECT
 public:
  explicit frmTray(frmMain* main);
  void TrayClick(int32_t ClickType) override;

 private:
  frmMain* main_;
};
