#pragma once
// The hidden window that owns the icon of a news notice: a click opens the announced item.
#include "modTrayIcon.h"

class frmMain;

class frmTrayRss : public TrayWindow {
  Q_OBJECT
 public:
  explicit frmTrayRss(frmMain* main);
  void TrayClick(int32_t ClickType) override;
  QString RssUrl;

 private:
  frmMain* main_;
};
