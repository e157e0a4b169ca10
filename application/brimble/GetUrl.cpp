#include "GetUrl.h"

#include "Files.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace brimble::GetUrl {

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool SaveUrlToFile(const QString& url, const QString& path, unsigned /*flags*/, bool overwrite) {
  // An existing file is written over from its start and shortened (the same file: a download's
  // own file keeps its lock).
  if (FileExists(path) && !overwrite) return true;
  QFile file(path);
  const QString folder = QFileInfo(path).absolutePath();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    ReportWriteFailure(folder, file.errorString());
    return false;
  }
  platform::WebRequest request;
  bool writeFailed = false;
  QObject::connect(&request, &platform::WebRequest::OnResponseDataAvailable, &request,
                   [&](const QByteArray& data) {
                     if (writeFailed || file.write(data) == data.size()) return;
                     writeFailed = true;
                     ReportWriteFailure(folder, file.errorString());
                   });
  request.Open(url, true);
  bool ok = request.Send();
  if (ok) ok = request.WaitForResponse();
  ok = ok && !request.Failed() && !writeFailed;
  file.close();
  if (!ok || file.error() != QFileDevice::NoError) {
    QFile::remove(path);
    return false;
  }
  return true;
}

void ReadUrlStart(const QString& url, unsigned /*flags*/) {
  // Owned by the application object, so the request lives until the run ends.
  auto* request = new platform::WebRequest(QCoreApplication::instance());
  request->Open(url, true);
  request->Send();
}

}  // namespace brimble::GetUrl
