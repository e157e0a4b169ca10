#include "modTrayIcon.h"

#include "core/mdlDataDir.h"
#include "platform/Codec.h"

#include <QCoreApplication>
#include <QIcon>
#include <QList>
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

void ShowBalloonWhenDocked(TrayWindow* w);

TrayWindow::TrayWindow(const QString& name, const QString& iconFile, QObject* parent)
    : QObject(parent), iconFile_(iconFile) {
  setObjectName(name);
  balloonTimer_.setParent(this);
  connect(&balloonTimer_, &QTimer::timeout, this, [this] { modTrayIcon::BalloonTimerProc(this); });
  dockTimer_.setParent(this);
  dockTimer_.setInterval(20);
  connect(&dockTimer_, &QTimer::timeout, this, [this] { ShowBalloonWhenDocked(this); });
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

// Puts the window's icon into the notification area, when one exists.
bool InstallIconImpl(TrayWindow* w) {
  if (!modTrayIcon::TrayAvailable() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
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
  return true;
}

// Icons added while there was no notification area go there once one appears.
void WatchForTray(TrayWindow* w) {
  static QList<QPointer<TrayWindow>> waiting;
  static QTimer* timer = nullptr;
  if (!waiting.contains(w)) waiting.append(w);
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, [] {
      waiting.removeAll(nullptr);
      if (!modTrayIcon::TrayAvailable() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        if (waiting.isEmpty()) timer->stop();
        return;
      }
      for (const QPointer<TrayWindow>& t : std::as_const(waiting))
        if (t && t->IconShown()) InstallIconImpl(t);
      waiting.clear();
      timer->stop();
    });
  }
  if (!timer->isActive()) timer->start();
}

void ShowTrayIconImpl(TrayWindow* w, const QString& text, const QString& title, int32_t infoFlags, bool balloon,
                      int32_t balloonTime) {
  if (!w->loaded_) w->Load();
  w->iconShown_ = true;
  w->tip_ = Field(title, 128);
  w->balloonText_ = balloon ? Field(text, 256) : QString();
  w->balloonTitle_ = balloon ? Field(title, 64) : QString();
  w->dockTimer_.stop();
  if (InstallIconImpl(w)) {
    if (balloon) {
      w->pendingTitle_ = w->balloonTitle_;
      w->pendingText_ = w->balloonText_;
      w->pendingOwnIcon_ = infoFlags == 4;
      w->pendingTime_ = balloonTime;
      w->dockWaits_ = 0;
      ShowBalloonWhenDocked(w);
    }
  } else if (qgetenv("PAVLUNE_TRAY").trimmed().isEmpty()) {
    WatchForTray(w);
  }
  w->balloonTimer_.start(balloonTime > 0 ? balloonTime : 0);
}

// The icon is docked once the notification area has placed it: before that its window lies at
// the screen's corner, where a balloon would point.
void ShowBalloonWhenDocked(TrayWindow* w) {
  if (!w->icon_ || !w->iconShown_) return;
  const QRect at = w->icon_->geometry();
  const bool docked = at.isValid() && !at.isEmpty() && at.topLeft() != QPoint(0, 0);
  if (!docked && ++w->dockWaits_ < 150) {
    if (!w->dockTimer_.isActive()) w->dockTimer_.start();
    return;
  }
  w->dockTimer_.stop();
  if (w->pendingOwnIcon_)
    w->icon_->showMessage(w->pendingTitle_, w->pendingText_, w->icon_->icon(), w->pendingTime_);
  else
    w->icon_->showMessage(w->pendingTitle_, w->pendingText_, QSystemTrayIcon::Information, w->pendingTime_);
}

void RemoveTrayIconImpl(TrayWindow* w) {
  w->dockTimer_.stop();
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
    // The icon given an empty balloon: the balloon on the screen closes, also one that the
    // pointer was resting on when its own time ran out.
    if (r->icon_ && r->iconShown_ && r->icon_->isVisible())
      r->icon_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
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
