#include "modTrayIcon.h"

#include "core/mdlDataDir.h"
#include "platform/Codec.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace {

// The tray window that the notification record describes (the icon added or removed last).
QPointer<TrayWindow> g_record;
// The window of the icon added last (the balloon window).
QPointer<TrayWindow> g_balloonWindow;

QString Field(const QString& t, int width) {
  const QString s = platform::IsNulText(t) ? QString() : t;
  return s.left(width);
}

}  // namespace

TrayWindow::TrayWindow(const QString& name, const QString& iconFile, QObject* parent)
    : QObject(parent), iconFile_(iconFile) {
  setObjectName(name);
  balloonTimer_.setParent(this);
  connect(&balloonTimer_, &QTimer::timeout, this, [this] { modTrayIcon::BalloonTimerProc(this); });
}

TrayWindow::~TrayWindow() {
  delete icon_;
  icon_ = nullptr;
}

void TrayWindow::Load() { loaded_ = true; }

void TrayWindow::Unload() {
  loaded_ = false;
  balloonTimer_.stop();
}

void ShowTrayIconImpl(TrayWindow* w, const QString& text, const QString& title, int32_t infoFlags, bool balloon,
                      int32_t balloonTime) {
  if (!w->loaded_) w->Load();
  w->iconShown_ = true;
  w->tip_ = Field(title, 128);
  w->balloonText_ = balloon ? Field(text, 256) : QString();
  w->balloonTitle_ = balloon ? Field(title, 64) : QString();
  if (modTrayIcon::TrayAvailable() && QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!w->icon_) {
      w->icon_ = new QSystemTrayIcon();
      QObject::connect(w->icon_, &QSystemTrayIcon::activated, w, [w](QSystemTrayIcon::ActivationReason r) {
        // The second click of a double click has been reported as a click already.
        if (r == QSystemTrayIcon::DoubleClick) return;
        int32_t code = 1;
        if (r == QSystemTrayIcon::Context) code = 2;
        else if (r == QSystemTrayIcon::MiddleClick) code = 3;
        modTrayIcon::TrayCallback(w, code);
      });
    }
    w->icon_->setIcon(QIcon(mdlDataDir::GetInstallPath() + QLatin1Char('/') + w->iconFile_));
    w->icon_->setToolTip(w->tip_);
    w->icon_->show();
    if (balloon) {
      const QSystemTrayIcon::MessageIcon kind =
          infoFlags == 4 ? QSystemTrayIcon::NoIcon : QSystemTrayIcon::Information;
      if (infoFlags == 4)
        w->icon_->showMessage(w->balloonTitle_, w->balloonText_, w->icon_->icon(), balloonTime);
      else
        w->icon_->showMessage(w->balloonTitle_, w->balloonText_, kind, balloonTime);
    }
  }
  w->balloonTimer_.start(balloonTime > 0 ? balloonTime : 0);
}

void RemoveTrayIconImpl(TrayWindow* w) {
  w->iconShown_ = false;
  w->balloonText_.clear();
  w->balloonTitle_.clear();
  if (w->icon_) w->icon_->hide();
}

void BalloonTickImpl(TrayWindow* w) {
  if (modTrayIcon::IsCursorOverWindow(g_balloonWindow)) return;
  if (TrayWindow* r = g_record) {
    r->balloonText_.clear();
    r->balloonTitle_.clear();
  }
  w->balloonTimer_.stop();
}

namespace modTrayIcon {

bool TrayAvailable() {
  const QByteArray forced = qgetenv("PAVLUNE_TRAY").trimmed().toLower();
  if (forced == "present") return true;
  if (forced == "none") return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void ShowTrayIcon(TrayWindow* window, const QString& text, const QString& title, int32_t infoFlags,
                  int32_t noBalloon, int32_t balloonTime) {
  if (!window) return;
  g_balloonWindow = window;
  g_record = window;
  ShowTrayIconImpl(window, text, title, infoFlags, noBalloon == 0, balloonTime);
}

void RemoveTrayIcon(TrayWindow* window) {
  if (window) g_record = window;
  if (TrayWindow* r = g_record) RemoveTrayIconImpl(r);
}

void BalloonTimerProc(TrayWindow* window) {
  if (window) BalloonTickImpl(window);
}

bool IsCursorOverWindow(TrayWindow*) { return false; }

void TrayCallback(TrayWindow* window, int32_t code) {
  if (!window) return;
  window->TrayClick(code);
}

}  // namespace modTrayIcon
