#include "Module1Agent.h"

#include "core/Module1Update.h"
#include "frmMain.h"
#include "frmMainWindows.h"
#include "frmTray.h"
#include "frmTrayRss.h"
#include "frmTrayUpdate.h"
#include "mdlHook.h"
#include "platform/NamedEvent.h"
#include "platform/Screen.h"

#include <QCoreApplication>
#include <memory>

namespace Module1 {

bool IsExiting = false;
bool ProcessEnded = false;
std::function<void()> EndProcess = [] { QCoreApplication::exit(0); };

namespace {
std::unique_ptr<platform::NamedEvent> g_runMutex;
}

void CreateRunMutex() {
  g_runMutex = std::make_unique<platform::NamedEvent>(QStringLiteral("pavlune run"));
  if (g_runMutex->isValid()) g_runMutex->tryWait();
}

void ExitProgram() {
  IsExiting = true;
  mdlHook::Remove();
  SyncAutoRun();
  frmMain* f = frmMain::Current();
  if (f) {
    f->Form_Resize();
    if (f->TrayUpdate && f->TrayUpdate->IconShown()) modTrayIcon::RemoveTrayIcon(f->TrayUpdate.get());
    if (f->Tray && f->Tray->IconShown()) modTrayIcon::RemoveTrayIcon(f->Tray.get());
    if (f->TrayRss && f->TrayRss->IconShown()) modTrayIcon::RemoveTrayIcon(f->TrayRss.get());
    if (f->Tray) f->Tray->Unload();
    if (f->TrayRss) f->TrayRss->Unload();
    if (f->TrayUpdate) f->TrayUpdate->Unload();
  }
  frmMainWindows::UnloadLocal();
  frmMainWindows::UnloadSettings();
  if (f) {
    if (f->Browser) f->Browser->Quit();
    if (f->Preloader) f->Preloader->Quit();
    f->Unload();
  }
  g_runMutex.reset();
  ProcessEnded = true;
  if (EndProcess) EndProcess();
}

void CenterMainWindow() {
  frmMain* f = frmMain::Current();
  if (!f) return;
  const QSize screen = platform::Screen::Size();
  const int sw = screen.width(), sh = screen.height();
  // The taskbar's rectangle as the system gives it (right and bottom exclusive).
  const QRect t = platform::Screen::TaskbarRect();
  const int rl = t.isNull() ? 0 : t.left(), rt = t.isNull() ? 0 : t.top();
  const int rr = t.isNull() ? 0 : t.left() + t.width(), rb = t.isNull() ? 0 : t.top() + t.height();
  const double tx = platform::Screen::TwipsPerPixelX(), ty = platform::Screen::TwipsPerPixelY();
  f->SetWinWidth(14475);
  f->SetWinHeight(10380);
  const double W = sw * tx, H = sh * ty, w = f->WinWidth(), h = f->WinHeight();
  double left, top;
  if (rt == 0 && rl == 0 && rb == sh) {
    left = (W - w + (rr - rl) * tx) / 2;
    top = (H - h) / 2;
  } else if (rt == 0 && rl != 0 && rb == sh) {
    left = (W - w - (rr - rl) * tx) / 2;
    top = (H - h) / 2;
  } else if (rt != 0 && rl == 0 && rr == sw) {
    left = (W - w) / 2;
    top = (H - h - (rb - rt) * ty) / 2;
  } else {
    left = (W - w) / 2;
    top = (H - h + (rb - rt) * ty) / 2;
  }
  f->SetWinTop(top);
  f->SetWinLeft(left);
}

QString GetBetween(const QString& text, const QString& startTag, const QString& endTag, int32_t& start) {
  const qsizetype from = start < 1 ? 0 : qsizetype(start) - 1;
  const qsizetype s = text.indexOf(startTag, from, Qt::CaseSensitive);
  if (s < 0) return QString();
  const qsizetype p1 = s + startTag.size();
  const qsizetype p2 = text.indexOf(endTag, p1, Qt::CaseSensitive);
  if (p2 < 0) return QString();
  return text.mid(p1, p2 - p1);
}

QByteArray StringToBytes(const QString& text) {
  QByteArray bytes = text.toLatin1();
  bytes.append('\0');
  return bytes;
}

QString BytesToString(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

}  // namespace Module1
