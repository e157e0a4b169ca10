#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "Form2.h"
#include "GetUrl.h"
#include "core/Module1.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace brimble::Module1 {

QString HttpGetText(const QString& url, bool async) {
  if (async) {
    // Owned by the application object: the hit may go out while the run goes on.
    auto* request = new platform::WebRequest(QCoreApplication::instance());
    request->SetUserAgent(::Module1::UserAgent());
    request->SetReplyKind(platform::ReplyKind::Short);
    request->Open(url, true);
    request->Send();
    return {};
  }
  // The helper's one text reply is a picture's size list.
  platform::WebRequest request;
  request.SetUserAgent(::Module1::UserAgent());
  request.SetReplyKind(platform::ReplyKind::Sizes);
  request.Open(url, false);
  if (!request.Send()) return {};
  return request.ResponseText();
}

bool HttpGetFile(const QString& url, const QString& path, bool overwrite) {
  // An existing file is written over from its start and shortened (the same file: a download's
  // own file keeps its lock).
  if (GetUrl::FileExists(path) && !overwrite) return true;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    ReportWriteFailure(FolderOf(path), file.errorString());
    return false;
  }
  // Streamed into the file while the event loop runs, so that the progress window's close
  // button ends the run; the request's stall rule and the run's budget end a stalled fetch.
  platform::WebRequest request;
  request.SetUserAgent(::Module1::UserAgent());
  QEventLoop loop;
  bool finished = false;
  bool writeFailed = false;
  QObject::connect(&request, &platform::WebRequest::OnResponseDataAvailable, &loop, [&](const QByteArray& data) {
    if (writeFailed || file.write(data) == data.size()) return;
    writeFailed = true;
    ReportWriteFailure(FolderOf(path), file.errorString());
    request.Abort();
    loop.quit();
  });
  QObject::connect(&request, &platform::WebRequest::OnResponseFinished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QObject::connect(&request, &platform::WebRequest::OnError, &loop, &QEventLoop::quit);
  request.Open(url, true);
  if (request.Send()) loop.exec();
  bool ok = finished && !writeFailed;
  if (ok && !file.flush()) {
    ReportWriteFailure(FolderOf(path), file.errorString());
    ok = false;
  }
  file.close();
  if (!ok || file.error() != QFileDevice::NoError) {
    QFile::remove(path);
    return false;
  }
  return true;
}

bool DownloadWithProgress(const QString& url, const QString& path) {
  Form2* form = LoadForm2();
  if (!form) return false;
  form->StartDownload(url, path, ::Module1::UserAgent());
  // Poll at most every 333 ms; the request's events arrive while the loop runs.
  while (form->fPV == 0) {
    QEventLoop loop;
    QTimer poll;
    poll.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(form, &Form2::downloadEnded, &loop, &QEventLoop::quit);
    poll.start(333);
    loop.exec();
  }
  return form->fPV == 1;
}

}  // namespace brimble::Module1
