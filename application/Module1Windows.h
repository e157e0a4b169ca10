#pragma once
// The update road of the agent's main module, and the small window kit that the settings,
// update and about windows share: top-level forms whose controls are made anew at each load,
// twips placement, clickable labels, message boxes and page opening with seams for tests.
#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace Module1 {

// Unloads the settings window (when loaded) and shows the update window modeless; a loaded
// update window is only brought forward. A new load starts the download at once and returns
// when the update has ended.
void ShowUpdateWindow();

// Progress of the installer download (bytes expected, bytes received): grows the update
// window's bar and sets its percentage, then lets waiting messages run. A total of 0 changes
// nothing.
void UpdateProgress(int32_t total, int32_t done);

}  // namespace Module1

namespace Module1Windows {

// The program's title, carried by every message box that names none of its own.
inline const QString kAppTitle = QStringLiteral("Pavlune Agent");

// Message box seam: when set, message boxes are handed to it instead of being shown (tests);
// it returns the button pressed.
inline std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::Icon icon, const QString& title)>
    MsgBoxHook;
// A modal message box with plain text.
QMessageBox::StandardButton MsgBox(const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::Icon icon, const QString& title = kAppTitle);

// Page-opening seam: when set, addresses are handed to it instead of the user's browser.
inline std::function<void(const QString& url)> OpenPageHook;
// Opens an http or https address in the user's default browser; other addresses are refused.
// Returns false when refused or when it could not be started.
bool OpenPage(const QString& url);

// Text up to its first NUL (a missing setting or language value ends a text there).
QString UpToNul(const QString& text);

// Twips to pixels with the screen's twips per pixel, rounded half to even.
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
// Places a widget at left, top, width and height given in twips.
void PlaceTwips(QWidget* w, double left, double top, double width, double height);

// A top-level window of the agent: its close button and a click on its background are handed
// to the owner.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(QWidget* parent = nullptr);
  std::function<void()> onClose;  // the close button; the owner unloads the window
  std::function<void()> onClick;  // a click on the window's background
 protected:
  void closeEvent(QCloseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// A plain-text label that reports clicks and shows the hand cursor (links, click areas).
class ClickLabel : public QLabel {
 public:
  explicit ClickLabel(QWidget* parent = nullptr);
  std::function<void()> onClick;
 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// A plain-text label.
QLabel* PlainLabel(QWidget* parent);

}  // namespace Module1Windows
