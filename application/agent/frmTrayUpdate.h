#pragma once
// The hidden window that owns the icon of an update notice: a click asks whether to update.
#include "modTrayIcon.h"

class frmMain;

class frmTrayUpdate : public TrayWindow {
  Q_OBJECT
 public:
  explicit frmTrayUpdate(frmMain* main);
  void TrayClick(int32_t ClickType) override;

 private:
  frmMain* main_;
};
