// Saving the wallpaper picture shown in the browser to a file of the user's choice.
#include "frmMain.h"

#include "core/Module1.h"
#include "modMsgBox.h"
#include "platform/WebRequest.h"

#include <QFile>
#include <QFileDialog>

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

void frmMain::WHDownFile_OnResponseStart() {
  QFile::remove(SavePath);
  SaveFile = std::make_unique<QFile>(SavePath);
  if (!SaveFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    const QString why = SaveFile->errorString();
    SaveFile.reset();
    modMsgBox::MsgBox(modMsgBox::BoxKind::CriticalOk, why, QStringLiteral("Download wallpaper error #75"));
  }
}

void frmMain::WHDownFile_OnResponseDataAvailable(const QByteArray& block) {
  if (SaveFile && SaveFile->isOpen()) SaveFile->write(block);
}

void frmMain::WHDownFile_OnResponseFinished() {
  if (SaveFile) SaveFile->close();
  SaveFile.reset();
}
