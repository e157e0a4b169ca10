// Downloads with progress: one file from an http or https address, fetched asynchronously while
// the calling thread's event loop keeps running (so that windows keep painting).
#include "korvex32/korvex32.h"

#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSaveFile>
#include <QString>
#include <QUrl>

#include <atomic>
#include <limits>
#include <string>

namespace {

// Set by StopDownloadThread; checked by the running download. The library runs one download at
// a time per process (the callers are on the user-interface thread).
std::atomic<bool> g_stopRequested{false};
std::atomic<QEventLoop*> g_loop{nullptr};

QString FromUtf16(const char16_t* s) {
  if (!s) return {};
  return QString::fromUtf16(s, qsizetype(std::char_traits<char16_t>::length(s)));
}

int32_t Clamp32(qint64 v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return int32_t(v);
}

enum : int32_t { kFailed = 0, kDone = 1, kStopped = 2 };

}  // namespace

KORVEX32_API int32_t DownloadFileProgress(const char16_t* url, const char16_t* filePath,
                                         KorvexCallback progress) {
  try {
    if (!QCoreApplication::instance()) return kFailed;
    const QString address = FromUtf16(url);
    const QString path = FromUtf16(filePath);
    const QUrl u(address, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (path.isEmpty() || !u.isValid() || (scheme != u"http" && scheme != u"https")) return kFailed;

    g_stopRequested = false;
    // The file appears only when the whole reply arrived: a failed or stopped download leaves
    // no partial installer behind.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return kFailed;

    platform::WebRequest req;
    QEventLoop loop;
    bool failed = false;
    bool finished = false;
    bool statusOk = false;
    qint64 expected = -1;  // Content-Length, when the reply names one
    qint64 done = 0;

    QObject::connect(&req, &platform::WebRequest::OnResponseStart, &loop,
                     [&](int status, const QString&) {
                       statusOk = status >= 200 && status < 300;
                       bool ok = false;
                       const qint64 n = req.GetResponseHeader(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
                       if (ok && n >= 0) expected = n;
                       if (!statusOk) {
                         failed = true;
                         req.Abort();
                         loop.quit();
                       }
                     });
    QObject::connect(&req, &platform::WebRequest::OnResponseDataAvailable, &loop,
                     [&](const QByteArray& data) {
                       if (failed || g_stopRequested) return;
                       if (out.write(data) != data.size()) {
                         failed = true;
                         req.Abort();
                         loop.quit();
                         return;
                       }
                       done += data.size();
                       if (expected >= 0 && done > expected) {  // more than announced: not the file
                         failed = true;
                         req.Abort();
                         loop.quit();
                         return;
                       }
                       if (progress) progress(Clamp32(expected > 0 ? expected : done), Clamp32(done));
                     });
    QObject::connect(&req, &platform::WebRequest::OnResponseFinished, &loop, [&] {
      finished = true;
      loop.quit();
    });
    QObject::connect(&req, &platform::WebRequest::OnError, &loop, [&](int, const QString&) {
      failed = true;
      loop.quit();
    });

    req.Open(address, true);
    if (!req.Send()) {
      out.cancelWriting();
      return kFailed;
    }
    g_loop = &loop;
    if (!finished && !failed && !g_stopRequested) loop.exec();
    g_loop = nullptr;

    if (g_stopRequested) {
      req.Abort();
      out.cancelWriting();
      g_stopRequested = false;
      return kStopped;
    }
    // Only a complete reply counts: a success status, at least one byte, and exactly the
    // announced length when the reply announced one.
    if (failed || !finished || !statusOk || done == 0 || (expected >= 0 && done != expected)) {
      out.cancelWriting();
      return kFailed;
    }
    return out.commit() ? kDone : kFailed;
  } catch (...) {
    g_loop = nullptr;
    return kFailed;
  }
}

KORVEX32_API void StopDownloadThread(int32_t /*handle*/) {
  g_stopRequested = true;
  if (QEventLoop* loop = g_loop.load()) loop->quit();
}
