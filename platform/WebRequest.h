#pragma once
// The web request object: GET requests, synchronous or asynchronous, user agent option,
// response text and body, Content-Length and the four response events. The HTTP status is not
// examined. A synchronous send blocks the calling thread without running its event loop (the
// request runs on a network thread). Time-outs: connect 60 s, send and receive 30 s.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

// Service base URL: PAVLUNE_SERVICE_URL, else the build's constant; always ends in "/".
QString ServiceBaseUrl();
// The service host name: the base URL's authority (host and port).
QString ServiceHost();

class WebRequest : public QObject {
  Q_OBJECT
 public:
  explicit WebRequest(QObject* parent = nullptr);
  ~WebRequest() override;

  // Prepares a GET; async selects the asynchronous mode (events on the caller's thread).
  void Open(const QString& url, bool async);
  void SetUserAgent(const QString& userAgent);
  // Synchronous: returns when the reply is complete or failed (false on a network failure).
  // Asynchronous: starts the request and returns true; the events follow.
  bool Send();
  // Asynchronous only: waits (running the event loop) until finished or failed.
  bool WaitForResponse(int timeoutMs = -1);
  void Abort();

  QByteArray ResponseBody() const;
  // The body with each byte as one character (Latin-1), unless the reply names a charset.
  QString ResponseText() const;
  QString GetResponseHeader(const QString& name) const;  // empty when absent
  int Status() const;                                    // 0 when no reply
  bool Failed() const;

 signals:
  void OnResponseStart(int status, const QString& contentType);
  void OnResponseDataAvailable(const QByteArray& data);
  void OnResponseFinished();
  void OnError(int errorNumber, const QString& errorDescription);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// Convenience: synchronous GET with the agent's user agent; empty on failure.
QByteArray HttpGet(const QString& url, const QString& userAgent);

}  // namespace platform
