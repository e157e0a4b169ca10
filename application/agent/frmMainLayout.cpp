// Main window layout and geometry.
#include "frmMain.h"

#include "core/Module1Globals.h"
#include "platform/Numbers.h"
#include "platform/Screen.h"

#include <QMenuBar>
#include <QPainter>

void frmMain::Form_Resize() {
  if (!client) return;
  const int mb = MenuBarHeight();
  menuBar->setGeometry(0, 0, width(), mb);
  client->setGeometry(0, mb, width(), std::max(0, height() - mb));

  const double W = ScaleWidth(), H = ScaleHeight(), T = ctlBrowser.Top;
  // The browser's edges are worked out first and given to it once: each size given to the view
  // has it render the page anew, and the first height below is only a step on the way.
  const auto setSize = [](double& edge, double v) {
    if (!(v < 0)) edge = v;  // a negative size is refused, as TwipsCtl does
  };
  ctlBrowser.Left = -30;
  setSize(ctlBrowser.Height, H - T + 30);
  setSize(ctlBrowser.Width, W + 60);
  contLoading.Move(0, 0, W, H - 300);
  imgToolbarSeparator.SetWidth(ctlBrowser.Width);
  contToolbar.SetWidth(ctlBrowser.Width);
  imgToolbarBackground.SetWidth(ctlBrowser.Width);
  contToolbar.SetLeft(0);
  setSize(ctlBrowser.Height, ctlBrowser.Height - contToolbar.Height - imgToolbarSeparator.Height);
  ctlBrowser.Apply();
  imgToolbarSeparator.SetTop(T + ctlBrowser.Height - 30);
  contToolbar.SetTop(T + ctlBrowser.Height + imgToolbarSeparator.Height - 30);

  ctlForward.SetLeft(contToolbar.Width - ctlForward.Width - 45);
  ctlBack.SetLeft(ctlForward.Left - ctlBack.Width);
  ctlRefresh.SetLeft(ctlBack.Left - ctlRefresh.Width);
  ctlSaveWallpaper.SetLeft(ctlRefresh.Left);
  ctlRSSClose.SetLeft(ctlRefresh.Left - ctlRSSClose.Width);
  // The news title and date run up to the close button (a long title is no longer cut far
  // before it); their left edges stay.
  ctlRSSTitle.SetWidth(std::max(0.0, ctlRSSClose.Left - ctlRSSTitle.Left - 60));
  ctlRSSDate.SetWidth(ctlRSSTitle.Width);

  ctlPreloader.SetLeft((ctlBrowser.Width - ctlPreloader.Width) / 2);
  ctlPreloader.SetTop((ctlBrowser.Height - ctlPreloader.Height) / 2);

  if (WinHeight() > 1000 && WindowState() != 1 && !RestoringLayout) {
    if (WindowState() == 0) {
      Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("winHeight"),
                                    platform::NumberText(float(WinHeight())));
      Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("winWidth"),
                                    platform::NumberText(float(WinWidth())));
      Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("winLeft"),
                                    platform::NumberText(float(WinLeft())));
      Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("winTop"),
                                    platform::NumberText(float(WinTop())));
    }
    Module1::SettingsIni.setValue(QStringLiteral("PavluneSettings"), QStringLiteral("winState"),
                                  QString::number(WindowState()));
  }
  if (!Module1::SettingsIni.FileName().isEmpty()) Module1::SettingsIni.UpdateFile();

  // The separator picture, stretched to the separator's width.
  if (imgToolbarSeparatorLabel && !separatorPicture_.isNull() && imgToolbarSeparatorLabel->width() > 0) {
    QPixmap line(imgToolbarSeparatorLabel->width(), std::max(1, imgToolbarSeparatorLabel->height()));
    line.fill(Qt::white);
    QPainter p(&line);
    p.drawPixmap(QRect(0, 0, line.width(), separatorPicture_.height()), separatorPicture_);
    p.end();
    imgToolbarSeparatorLabel->setPixmap(line);
  }

  if (picAdressBar.Visible()) {
    picAdressBar.SetWidth(ctlBrowser.Width);
    const double browserIcon = 675, goIcon = 645;
    if (!addressBarBg_.isNull() && picAdressBar.w->width() > 0) {
      QPalette pal = picAdressBar.w->palette();
      pal.setBrush(QPalette::Window, QBrush(addressBarBg_.scaled(addressBarBg_.width(), picAdressBar.w->height())));
      picAdressBar.w->setPalette(pal);
    }
    ctlOpenInBrowser.Move(0, 0, browserIcon, picAdressBar.Height);
    if (const Skin* s = SkinOf(picOpenInBrowser)) picOpenInBrowser->SetPicture(s->normal);
    ctlGoToPage.Move(picAdressBar.Width - goIcon, 0, goIcon, picAdressBar.Height);
    if (const Skin* s = SkinOf(picGoToPage)) picGoToPage->SetPicture(s->normal);
    ctlAdress.SetLeft(ctlOpenInBrowser.Width);
    ctlAdress.SetWidth(picAdressBar.Width - ctlGoToPage.Width - ctlOpenInBrowser.Width);
  }
}
