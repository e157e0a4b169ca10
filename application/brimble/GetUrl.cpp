#include "GetUrl.h"

#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace brimble::GetUrl {

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool SaveUrlToFile(const QString& url, const QString& path, unsigned /*flags*/, bool overwrite) {
  if (FileExists(path)) {
    if (!overwrite) return true;
    QFile::remove(path);
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  platform::WebRequest request;
  bool writeFailed = false;
  QObject::connect(&request, &platform::WebRequest::OnResponseDataAvailable, &request,
                   [&](const QByteArray& data) {
                     if (!writeFailed && file.write(data) != data.size()) writeFailed = true;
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
