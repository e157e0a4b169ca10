// Saving the wallpaper picture shown in the browser to a file of the user's choice.
#include "frmMain.h"

#include "core/Module1.h"
#include "modMsgBox.h"
#include "platform/WebRequest.h"

#include <QFile>
#include <QFileDialog>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
  // A save still running is replaced; its file is closed with it.
  WHDownFile.reset();
  SaveFile.reset();
  WHDownFile = std::make_unique<platform::WebRequest>();
  platform::WebRequest* r = WHDownFile.get();
  connect(r, &platform::WebRequest::OnResponseStart, this, [this] { WHDownFile_OnResponseStart(); });
  connect(r, &platform::WebRequest::OnResponseDataAvailable, this,
          [this](const QByteArray& b) { WHDownFile_OnResponseDataAvailable(b); });
  connect(r, &platform::WebRequest::OnResponseFinished, this, [this] { WHDownFile_OnResponseFinished(); });
  r->Open(Browser->LocationURL(), true);
  r->SetUserAgent(Module1::UserAgent());
  r->Send();
  Browser->GoBack();
}

namespace {

// The program's error number for a file that could not be opened for writing.
int OpenErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 76;  // Path not found
    case EACCES:
    case EPERM: return 70;  // Permission denied
    case ENOSPC:
    case EDQUOT: return 61;  // Disk full
    case EMFILE:
    case ENFILE: return 67;  // Too many files
    case ENAMETOOLONG: return 52;  // Bad file name or number
    default: return 75;  // Path/File access error (a folder, a read-only disk, ...)
  }
}

}  // namespace

void frmMain::WHDownFile_OnResponseStart() {
  QFile::remove(SavePath);
  const QByteArray path = QFile::encodeName(SavePath);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    SaveFile.reset();
    modMsgBox::MsgBox(modMsgBox::BoxKind::CriticalOk, QString::fromLocal8Bit(std::strerror(error)),
                      QStringLiteral("Download wallpaper error #") + QString::number(OpenErrorNumber(error)));
    return;
  }
  SaveFile = std::make_unique<QFile>(SavePath);
  if (!SaveFile->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    SaveFile.reset();
  }
}

void frmMain::WHDownFile_OnResponseDataAvailable(const QByteArray& block) {
  if (SaveFile && SaveFile->isOpen()) SaveFile->write(block);
}

void frmMain::WHDownFile_OnResponseFinished() {
  if (SaveFile) SaveFile->close();
  SaveFile.reset();
}
