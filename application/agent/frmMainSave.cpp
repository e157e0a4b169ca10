// Saving the wallpaper picture shown in the browser to a file of the user's choice.
#include "frmMain.h"

#include "core/Module1.h"
#include "modMsgBox.h"
#include "platform/WebRequest.h"

#include <QFileDialog>

#include <cerrno>
#include <cstring>

void frmMain::cmdSaveWallpaper_Click() {
  QString path;
  if (SaveDialogAnswer) {
    path = SaveDialogAnswer();
  } else {
    path = QFileDialog::getSaveFileName(nullptr, QString(), QStringLiteral("Pavlune Wallpaper.jpg"),
                                        QStringLiteral("JPEG (*.jpg)"), nullptr, QFileDialog::DontConfirmOverwrite);
  }
  if (path.isEmpty()) return;
  SaveShownWallpaper(path);
}

void frmMain::SaveShownWallpaper(const QString& path) {
  const qsizetype nul = path.indexOf(QChar(u'\0'));
  SavePath = nul >= 0 ? path.left(nul) : path;
  if (!SavePath.endsWith(QLatin1String(".jpg"))) SavePath += QStringLiteral(".jpg");
  // A save still running is replaced; what it wrote so far goes with it.
  WHDownFile.reset();
  SaveFile.reset();
  WHDownFile = std::make_unique<platform::WebRequest>();
  platform::WebRequest* r = WHDownFile.get();
  connect(r, &platform::WebRequest::OnResponseStart, this, [this] { WHDownFile_OnResponseStart(); });
  connect(r, &platform::WebRequest::OnResponseDataAvailable, this,
          [this](const QByteArray& b) { WHDownFile_OnResponseDataAvailable(b); });
  connect(r, &platform::WebRequest::OnResponseFinished, this, [this] { WHDownFile_OnResponseFinished(); });
  // A transfer that breaks off replaces nothing: the new file is dropped, the old one stays.
  connect(r, &platform::WebRequest::OnError, this, [this] { SaveFile.reset(); });
  r->Open(Browser->LocationURL(), true);
  r->SetUserAgent(Module1::UserAgent());
  r->Send();
  Browser->GoBack();
}

namespace {

// The program's error number for a file that could not be written.
int FileErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 76;  // Path not found
    case EACCES:
    case EPERM: return 70;  // Permission denied
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;  // Disk full
    case EMFILE:
    case ENFILE: return 67;  // Too many files
    case ENAMETOOLONG: return 52;  // Bad file name or number
    default: return 75;  // Path/File access error (a folder, a read-only disk, ...)
  }
}

}  // namespace

// The box of a save that failed: the file and the cause.
void frmMain::SaveFailed(int error) {
  SaveFile.reset();
  modMsgBox::MsgBox(modMsgBox::BoxKind::CriticalOk,
                    SavePath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)),
                    QStringLiteral("Download wallpaper error #") + QString::number(FileErrorNumber(error)));
}

// The picture goes into a new file beside the target, which replaces the target only when the
// whole body is written: a failure leaves an existing file as it was and makes no new one.
void frmMain::WHDownFile_OnResponseStart() {
  SaveFile = std::make_unique<platform::AtomicFile>();
  SaveFileSize = 0;
  if (!SaveFile->open(SavePath)) SaveFailed(SaveFile->errorNumber());
}

void frmMain::WHDownFile_OnResponseDataAvailable(const QByteArray& block) {
  // After the first failed write the rest is dropped; the finish reports it.
  if (!SaveFile || SaveFile->errorNumber() != 0) return;
  if (SaveFile->write(SaveFileSize, block.constData(), block.size())) SaveFileSize += block.size();
}

void frmMain::WHDownFile_OnResponseFinished() {
  if (!SaveFile) return;
  if (SaveFile->commit(platform::Durability::Synced))
    SaveFile.reset();
  else
    SaveFailed(SaveFile->errorNumber());
}
