#pragma once
// Notification-area icons with tip and balloon, each owned by one hidden tray window. The
// state of every icon is kept here whether or not the desktop has a notification area; a real
// QSystemTrayIcon is shown only where one exists.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>

class QSystemTrayIcon;

// A hidden window that owns one icon: loaded at its first use, its click handler TrayClick.
class TrayWindow : public QObject {
  Q_OBJECT
 public:
  // iconFile: the .ico file name in the installation folder ("icon.ico").
  explicit TrayWindow(const QString& name, const QString& iconFile, QObject* parent = nullptr);
  ~TrayWindow() override;

  // Icon state (what the notification record last gave the system for this window).
  bool IconShown() const { return iconShown_; }
  QString Tip() const { return tip_; }
  QString BalloonTitle() const { return balloonTitle_; }
  QString BalloonText() const { return balloonText_; }
  bool BalloonTimerActive() const { return balloonTimer_.isActive(); }
  QString IconFile() const { return iconFile_; }

  bool Loaded() const { return loaded_; }
  // Load hooks the window's clicks; Unload removes the hook (the icon stays as it is).
  void Load();
  virtual void Unload();

  // The click on this window's icon, code 1 a left click, 2 a right click, 3 a middle click.
  virtual void TrayClick(int32_t ClickType) = 0;

 private:
  friend void ShowTrayIconImpl(TrayWindow*, const QString&, const QString&, int32_t, bool, int32_t);
  friend void RemoveTrayIconImpl(TrayWindow*);
  friend void BalloonTickImpl(TrayWindow*);
  friend bool InstallIconImpl(TrayWindow*);
  QString iconFile_;
  bool loaded_ = false;
  bool iconShown_ = false;
  QString tip_, balloonTitle_, balloonText_;
  QTimer balloonTimer_;
  QSystemTrayIcon* icon_ = nullptr;
  // A balloon asked for before the notification area has docked the icon waits for the dock
  // (the balloon points at the icon), about three seconds at most.
  QTimer dockTimer_;
  int dockWaits_ = 0;
  QString pendingTitle_, pendingText_;
  bool pendingOwnIcon_ = false;
  int pendingTime_ = 0;
  friend void ShowBalloonWhenDocked(TrayWindow*);
};

namespace modTrayIcon {

// True when a notification area exists. PAVLUNE_TRAY=present or none forces the answer.
bool TrayAvailable();

// Adds the window's icon with title as its tip; unless noBalloon is non-zero, the icon opens a
// balloon with the title and the text. Starts the window's balloon timer (balloonTime ms).
void ShowTrayIcon(TrayWindow* window, const QString& text, const QString& title, int32_t infoFlags,
                  int32_t noBalloon, int32_t balloonTime);
// Deletes the icon of the window (null: the icon that the record describes).
void RemoveTrayIcon(TrayWindow* window);
// The balloon timer's tick for window.
void BalloonTimerProc(TrayWindow* window);
// True when the pointer lies strictly inside the window's screen rectangle (a hidden tray
// window has none, so never).
bool IsCursorOverWindow(TrayWindow* window);
// A click reported for window's icon.
void TrayCallback(TrayWindow* window, int32_t code);

}  // namespace modTrayIcon
