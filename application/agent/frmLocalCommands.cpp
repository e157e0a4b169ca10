// Adding, removing and applying photos, and closing the photos window.
#include "core/Module1.h"
#include "core/Module1Language.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "Module1Windows.h"
#include "frmLocal.h"
#include "platform/Codec.h"
#include "platform/Process.h"

#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QLabel>
#include <QPushButton>

using mdlLocalPics::LocalPicCount;
using mdlLocalPics::LocalPics;

namespace {

QString LocalTxt(const char* key) {
  const QString t = Module1::LangText(QStringLiteral("frmLocal"), QString::fromLatin1(key));
  return platform::IsNulText(t) ? QString() : t;
}

bool HasPictureExtension(const QString& name) {
  if (name.size() < 5) return false;
  const QString l4 = name.right(4).toLower(), l5 = name.right(5).toLower();
  return l4 == QLatin1String(".bmp") || l4 == QLatin1String(".jpg") || l5 == QLatin1String(".jpeg");
}

QString Join(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Entries of a folder in name order, hidden ones included.
QFileInfoList Entries(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                    QDir::Name | QDir::IgnoreCase);
}

QString DefaultPickFolder(QWidget* owner, const QString& title) {
  return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

QStringList DefaultPickFiles(QWidget* owner, const QString& filter) {
  return QFileDialog::getOpenFileNames(owner, QString(), QString(), filter);
}

bool DefaultAskYesNo(QWidget* owner, const QString& text, const QString& title) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool frmLocal::IsSubFoldersExist(const QString& strPath) {
  for (const QFileInfo& e : Entries(strPath))
    if (e.isDir()) return true;
  return false;
}

bool frmLocal::IsDir(const QString& strPath) { return !strPath.isEmpty() && QFileInfo(strPath).isDir(); }

void frmLocal::AddPictures(const QString& strPath, bool Include) {
  for (const QFileInfo& e : Entries(strPath)) {
    const QString name = e.fileName();
    if (e.isDir()) {
      // A linked folder is not followed, so that a link back up cannot loop.
      if (Include && !e.isSymLink()) AddPictures(Join(strPath, name), true);
    } else if (HasPictureExtension(name) && mdlLocalPics::IsPhotoFile(Join(strPath, name))) {
      // Only existing regular files: a dangling link would shift the helper's numbering, and
      // a pipe or a device would stall the renderer.
      mdlLocalPics::AddLocalPic(Join(strPath, name));
    }
  }
}

void frmLocal::cmdAddPics_Click() {
  if (IsRenderNow || !IsLoaded()) return;
  if (PopupMenu) PopupMenu(mnuOpen);
  else mnuOpen->popup(QCursor::pos());
}

void frmLocal::mnuOpenDir_Click() {
  if (IsRenderNow || !IsLoaded()) return;
  const QString title = LocalTxt("0008");
  const QString path = (PickFolder ? PickFolder : DefaultPickFolder)(this, title);
  const int32_t oldCount = LocalPicCount;
  if (path.isEmpty()) return;
  if (IsSubFoldersExist(path)) {
    const bool yes = (AskYesNo ? AskYesNo : DefaultAskYesNo)(this, LocalTxt("0007"), title);
    AddPictures(path, yes);
  } else {
    AddPictures(path, false);
  }
  RenderAndShow(oldCount);
}

void frmLocal::mnuOpenFile_Click() {
  if (IsRenderNow || !IsLoaded()) return;
  const int32_t oldCount = LocalPicCount;
  const QString filter = LocalTxt("0011") + QStringLiteral(" (*.bmp *.jpg);;JPEG (*.jpg);;BMP (*.bmp)");
  const QStringList chosen = (PickFiles ? PickFiles : DefaultPickFiles)(this, filter);
  if (chosen.isEmpty()) return;
  int answer = -1;  // none yet; 1 Yes, 0 No
  for (const QString& p : chosen) {
    if (p.isEmpty()) continue;
    if (!IsDir(p)) {
      if (mdlLocalPics::IsPhotoFile(p)) mdlLocalPics::AddLocalPic(p);
      continue;
    }
    if (answer < 0)
      answer = (AskYesNo ? AskYesNo : DefaultAskYesNo)(this, LocalTxt("0007"), LocalTxt("0008")) ? 1 : 0;
    if (answer == 1) AddPictures(p, true);
  }
  RenderAndShow(oldCount);
}

void frmLocal::RenderAndShow(int32_t oldCount) {
  if (!IsLoaded()) return;
  picRender_.FromId = oldCount + 1;
  lblStatus->clear();
  lblProcent->setText(QStringLiteral("0%"));
  contProcessingBorder->raise();
  contProcessingBorder->show();
  const int slotCount = VCount * HCount;
  for (int s = 0; s < slotCount && s < int(picThumb1.size()); ++s) picThumb1[size_t(s)]->hide();
  lblNoPics->show();
  picRender_.render(this);
  ShowThumbs(CurentPage);
  if (contProcessingBorder) contProcessingBorder->hide();
  mdlLocalPics::SaveLocalPics();
  if (unloadWhenRendered_) Unload();
}

void frmLocal::cmdRemove_Click() {
  if (IsRenderNow || !IsLoaded()) return;
  QList<mdlLocalPics::LocalPic> kept;
  kept.reserve(LocalPics.size());
  for (const auto& p : LocalPics)
    if (!p.Selected) kept.push_back(p);
  LocalPics = std::move(kept);
  LocalPicCount = int32_t(LocalPics.size());
  mdlLocalPics::SaveLocalPics();
  ShowThumbs(CurentPage);
  CheckRemoveButton();
}

void frmLocal::mnuRemove_Click() {
  if (IsRenderNow || !IsLoaded()) return;
  if (MenuPicIndex >= 1 && MenuPicIndex <= LocalPics.size()) LocalPics.removeAt(MenuPicIndex - 1);
  LocalPicCount = int32_t(LocalPics.size());
  mdlLocalPics::SaveLocalPics();
  ShowThumbs(CurentPage);
}

void frmLocal::mnuSetBG_Click() {
  // The helper reads the photo from localpic.bin: not started on a list that was not written.
  QString why;
  if (!mdlLocalPics::SaveLocalPics(&why)) {
    Module1Windows::MsgBox(mdlDataDir::GetDataDir() + QStringLiteral("localpic.bin: ") + why, QMessageBox::Ok,
                           QMessageBox::Critical);
    return;
  }
  // The helper drops the photos whose file has gone when it loads the list: it is given the
  // number that the clicked photo has there (none when the photo itself has gone).
  const int32_t number = mdlLocalPics::NumberAfterLoad(MenuPicIndex);
  if (number < 1) return;
  platform::Process::Start(mdlDataDir::GetInstallPath() + QStringLiteral("/brimble"),
                           {QStringLiteral(" setlocal:") + QString::number(number)});
}

void frmLocal::cmdCancel_Click() {
  if (IsRenderNow) {
    // The add command saves and closes once its render has returned.
    picRender_.StopRender = true;
    unloadWhenRendered_ = true;
    return;
  }
  mdlLocalPics::SaveLocalPics();
  Unload();
}
