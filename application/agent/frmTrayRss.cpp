/*
 * Handles a click on the news notice icon: it shows the main window, opens RssUrl in its browser
 * when there is one, then unloads itself.
 */
#include "frmTrayRss.h"

#include "frmMain.h"

frmTrayRss::frmTrayRss(frmMain* main)
    : TrayWindow(QStringLiteral("frmTrayRss"), QStringLiteral("rss.ico")), main_(main) {}

void frmTrayRss::TrayClick(int32_t) {
  if (!main_) return;
  main_->show();
  if (main_->Browser) main_->Browser->Navigate(RssUrl);
  main_->CloseRss();
  main_->SetStateFromSettings();
  Unload();
}
