#pragma once
// The update road of the agent's main module, and the small window kit that the settings,
// update and about windows share: top-level forms whose controls are made anew at each load,
// twips placement, clickable labels, message boxes and page opening with seams for tests.
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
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
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// A plain-text label.
QLabel* PlainLabel(QWidget* parent);
// A plain-text label placed in twips.
QLabel* PlainLabel(QWidget* parent, double left, double top, double width, double height);
// A clickable label drawn as a link (underlined, blue), placed in twips.
ClickLabel* LinkLabel(QWidget* parent, double left, double top, double width, double height);
// Sets a label's font to the bold 12-point title font.
void SetTitleFont(QLabel* label);
// Places a window that is about to be shown: centred over the main window while that is on the
// screen, otherwise centred in the available area of the screen under the pointer; always
// inside that area.
void PlaceForShow(QWidget* w);

// The window object of an agent window, one for the program's life: its top-level window and
// its controls (Controls, made anew at each load by Self::Create) exist while it is loaded.
// Self provides Create() (calling NewWindow first) and Form_Load(), and may provide
// Form_Unload(), which runs before an unload drops the window.
template <class Self, class Controls>
class Form {
 public:
  static Self& Instance() {
    static Self* instance = new Self;  // lives as long as the program
    return *instance;
  }

  bool IsLoaded() const { return form_ != nullptr; }
  // Loads the window (Create, then the load sequence) when it is not loaded.
  void Load() {
    if (form_) return;
    self().Create();
    self().Form_Load();
  }
  // Shows the window modeless (loading it first), brought forward.
  void Show() {
    Load();
    BringForward();
  }
  // Unloads the window: its controls go, the window hides and is deleted. Nothing happens when
  // not loaded.
  void Unload() {
    if (!form_) return;
    if constexpr (requires(Self& s) { s.Form_Unload(); }) self().Form_Unload();
    FormWindow* f = form_;
    form_ = nullptr;
    dropControls_(c_);  // deletes where Controls is complete
    c_ = nullptr;
    f->hide();
    f->deleteLater();
  }
  // The window itself; loads it.
  QWidget* form() {
    Load();
    return form_;
  }

 protected:
  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // The controls; loads the window.
  Controls& c() {
    Load();
    return *c_;
  }
  // Makes the window (width and height in twips) and fresh controls; its close button unloads it.
  FormWindow* NewWindow(double width, double height) {
    auto* f = new FormWindow;
    form_ = f;
    c_ = new Controls;
    dropControls_ = [](Controls* k) { delete k; };
    f->setFixedSize(TwipsToPixelsX(width), TwipsToPixelsY(height));
    f->onClose = [this, f] {
      if (form_ == f) self().Unload();
    };
    return f;
  }
  // A handler that runs only while window f is the one loaded.
  auto On(FormWindow* f, void (Self::*handler)()) {
    return [this, f, handler] {
      if (form_ == f) (self().*handler)();
    };
  }
  void BringForward() {
    if (!form_->isVisible()) PlaceForShow(form_);
    form_->show();
    form_->raise();
    form_->activateWindow();
  }

  QPointer<FormWindow> form_;
  Controls* c_ = nullptr;  // owned; valid while loaded

 private:
  Self& self() { return static_cast<Self&>(*this); }
  void (*dropControls_)(Controls*) = nullptr;  // set with the controls
};

}  // namespace Module1Windows
