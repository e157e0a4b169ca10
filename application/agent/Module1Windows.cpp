/*
 * Implements the update road and the window kit declared with it. The two update calls go to the
 * one settings object and the one update window object. MsgBox and OpenPage hand their work to the
 * test hooks when these are set; otherwise they show a QMessageBox or ask the desktop to open the
 * address. The twips helpers turn design units into pixels with the screen's twips per pixel.
 * FormWindow and ClickLabel turn close and click events into callbacks that the Form template and
 * the windows fill in.
 */
#include "Module1Windows.h"

#include "frmSettings.h"
#include "core/MsgBoxSeam.h"
#include "frmMain.h"
#include "frmUpdate.h"

#include "platform/Numbers.h"
#include "platform/Screen.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include <algorithm>

namespace Module1 {

void ShowUpdateWindow() {
  frmSettings::Instance().Unload();
  frmUpdate::Instance().Show();
}

void UpdateProgress(int32_t total, int32_t done) {
  frmUpdate::Instance().ShowProgress(total, done);
}

}  // namespace Module1

namespace Module1Windows {

QMessageBox::StandardButton MsgBox(const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::Icon icon, const QString& title) {
  // When the hook is set, no box is made: the hook's answer is returned as the pressed button.
  if (MsgBoxHook) return MsgBoxHook(text, buttons, icon, title);
  QMessageBox box(icon, title, text, buttons);
  // Plain text, so that a language text holding markup characters is shown as written.
  box.setTextFormat(Qt::PlainText);
  MsgBoxSeam::FitTitle(box);
  return QMessageBox::StandardButton(box.exec());
}

bool OpenPage(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  if (!u.isValid() || (scheme != u"http" && scheme != u"https") || u.host().isEmpty()) return false;
  if (OpenPageHook) {
    // The hook receives the caller's text, not the parsed URL, and the call counts as started.
    OpenPageHook(url);
    return true;
  }
  return QDesktopServices::openUrl(u);
}

QString UpToNul(const QString& text) {
  // "abc\0def" gives "abc"; a text without a NUL is returned whole.
  const qsizetype i = text.indexOf(QChar(u'\0'));
  return i < 0 ? text : text.left(i);
}

void PlaceForShow(QWidget* w) {
  if (!w) return;
  const frmMain* main = frmMain::Current();
  const bool overMain = main && main->isVisible() && !main->isMinimized();
  const QRect area = platform::Screen::WindowArea(overMain ? main->frameGeometry().center() : QCursor::pos());
  const QPoint centre = overMain ? main->frameGeometry().center() : area.center();
  const QSize size = w->frameGeometry().size();
  // QRect::right() is left + width - 1, hence the + 1. The max keeps the upper bound at or above
  // the lower bound, so a window wider than the area is pinned to its left edge. Example: area
  // 0..1919, window 400 wide, centre 960 gives x = 760, allowed range 0..1520.
  const int x = std::clamp(centre.x() - size.width() / 2, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  const int y = std::clamp(centre.y() - size.height() / 2, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  w->move(x, y);
}

int TwipsToPixelsX(double twips) {
  // At 15 twips per pixel, 1440 twips is 96 px; 22.5 twips is 1.5 px and rounds to 2; 37.5 twips
  // is 2.5 px and also rounds to 2.
  return int(platform::RoundHalfEven(twips / platform::Screen::TwipsPerPixelX()));
}
int TwipsToPixelsY(double twips) {
  return int(platform::RoundHalfEven(twips / platform::Screen::TwipsPerPixelY()));
}

void PlaceTwips(QWidget* w, double left, double top, double width, double height) {
  if (!w) return;
  w->setGeometry(TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width), TwipsToPixelsY(height));
}

// The Qt::Window flag makes the form top-level even when it is given a parent.
FormWindow::FormWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void FormWindow::closeEvent(QCloseEvent* e) {
  e->ignore();  // the owner decides; its unload hides and deletes the window
  if (onClose) onClose();
}

void FormWindow::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  // Only a left-button release inside the window counts, so a press dragged out before release is
  // no click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

// The click is the label's own: it does not go on to the frame or window beneath.
void ClickLabel::mousePressEvent(QMouseEvent* e) { e->accept(); }

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  // Accepted, so the release stops here and does not reach the parent FormWindow's onClick.
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

QLabel* PlainLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* PlainLabel(QWidget* parent, double left, double top, double width, double height) {
  QLabel* l = PlainLabel(parent);
  PlaceTwips(l, left, top, width, height);
  return l;
}

ClickLabel* LinkLabel(QWidget* parent, double left, double top, double width, double height) {
  auto* x = new ClickLabel(parent);
  PlaceTwips(x, left, top, width, height);
  QFont font = x->font();
  font.setUnderline(true);
  x->setFont(font);
  QPalette p = x->palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 192));
  x->setPalette(p);
  return x;
}

void SetTitleFont(QLabel* label) {
  QFont font = label->font();
  font.setPointSize(12);
  font.setBold(true);
  label->setFont(font);
}

}  // namespace Module1Windows
