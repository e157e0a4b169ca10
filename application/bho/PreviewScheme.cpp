/*
 * Serves the local favourite preview pictures under the preview scheme. InstallPreviewScheme puts
 * one PreviewSchemeHandler on a browser profile. Each request must be a GET started by an http or
 * https page of the service host. PreviewFileOf then maps the request's path to a real file in the
 * matching size folder, or to nothing. The opened file is parented to the job, so it lives as long
 * as the request, and its extension alone sets the reply's type.
 */
#include "bho/PreviewScheme.h"

#include "bho/QuorrelScheme.h"
#include "bho/mdlBHO.h"
#include "core/mdlDataDir.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace Quorrel {

namespace {

// Only these four size folders can be served; any other size text is refused before the data
// folder is touched.
bool IsPreviewSize(const QString& size) {
  return size == QLatin1String("186x105") || size == QLatin1String("186x140") ||
         size == QLatin1String("640x360") || size == QLatin1String("640x480");
}

// Only the site's own pages get the pictures.
bool FromServicePage(const QUrl& initiator) {
  const QString scheme = initiator.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  QString authority = initiator.host();
  if (initiator.port() >= 0) authority += QLatin1Char(':') + QString::number(initiator.port());
  return authority.compare(platform::ServiceHost(), Qt::CaseInsensitive) == 0;
}

class PreviewSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != QByteArrayLiteral("GET") || !FromServicePage(job->initiator())) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // The path is fully decoded before it is checked, so pavlune-preview:/186x105/12%33.bmp asks
    // for 123.bmp.
    const QString file = PreviewFileOf(job->requestUrl().path(QUrl::FullyDecoded));
    if (file.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* device = new QFile(file, job);
    if (!device->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const bool bmp = file.endsWith(QLatin1String(".bmp"));
    job->reply(bmp ? QByteArrayLiteral("image/bmp") : QByteArrayLiteral("image/jpeg"), device);
  }
};

}  // namespace

QString PreviewFileOf(const QString& path) {
  const QStringList parts = path.split(QLatin1Char('/'));
  // The path must be "/size/name": "/186x105/1.bmp" splits into "", "186x105" and "1.bmp"; a
  // missing leading slash or a deeper path fails here.
  if (parts.size() != 3 || !parts[0].isEmpty()) return {};
  const QString& size = parts[1];
  const QString& name = parts[2];
  if (!IsPreviewSize(size) || !platform::IsPlainPathComponent(name)) return {};
  if (!name.endsWith(QLatin1String(".bmp")) && !name.endsWith(QLatin1String(".jpg"))) return {};
  // A name that is only an extension, such as ".bmp", is refused.
  if (name.size() <= 4) return {};
  const QString folder = mdlDataDir::GetDataDir() + QStringLiteral("favorites/preview/") + size;
  const QFileInfo info(folder + QLatin1Char('/') + name);
  if (!info.isFile()) return {};
  // A link inside the folder may not lead out of it.
  const QString real = info.canonicalFilePath();
  const QString realFolder = QFileInfo(folder).canonicalFilePath();
  if (real.isEmpty() || realFolder.isEmpty() || !real.startsWith(realFolder + QLatin1Char('/'))) return {};
  // The resolved file must sit directly in the size folder, not in a subfolder of it.
  if (real.mid(realFolder.size() + 1).contains(QLatin1Char('/'))) return {};
  return real;
}

void InstallPreviewScheme(QWebEngineProfile* profile) {
  if (!profile) return;
  const QByteArray name(kPreviewScheme);
  // A later call finds the handler already installed; the handler is parented to the profile and
  // goes with it.
  if (profile->urlSchemeHandler(name)) return;
  profile->installUrlSchemeHandler(name, new PreviewSchemeHandler(profile));
}

}  // namespace Quorrel
