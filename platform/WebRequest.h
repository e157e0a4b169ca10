#pragma once
// The web request object: GET requests, synchronous or asynchronous, user agent option,
// response text and body, Content-Length and the four response events. The HTTP status is not
// examined: an error status still delivers its body and finishes normally; only network
// failures (no connection, a broken transfer, a time-out) fail. A synchronous send blocks the
// calling thread without running its event loop (the request runs on one shared network thread
// and the caller waits for its result). Time-outs: 60 s until the request is sent (connecting
// and sending), then 30 s until the reply's headers; after them a reply that stalls (less than
// 16 KB in 30 s) fails. A text reply also fails when it is not complete 60 s after Send. Every
// reply has a size limit by its kind: a longer body, or a Content-Length announcing one, fails.
// Streamed replies are read only as fast as the caller takes their blocks. Only http and https
// addresses are
// requested; redirects are followed as long as they are not less safe (http to http or https,
// https to https), at most 10. A QCoreApplication must exist (the network thread runs an event
// loop); without one every request fails.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace platform {

// What a reply holds, which sets its size limit (and for text its overall deadline).
enum class ReplyKind {
  Short,  // a version, a count, an id: 4 KB
  Sizes,  // a picture's size list: 64 KB
  List,   // the category list, the news feed: 1 MB
  Body,   // a picture or a file: 256 MB, no overall deadline (it ends when it stalls)
};
qint64 MaxReplyBytes(ReplyKind kind);

// Every request of this process, running or later, fails once ms have passed from this call
// (a helper run that must end whatever the service does). PAVLUNE_NET_BUDGET_MS overrides ms.
void SetNetworkBudget(int ms);

// Async-signal-safe: a termination was asked. Every synchronous request waiting now fails at
// once, and so does every synchronous request sent later, so that the waiting thread gets back
// to its event loop.
void InterruptSyncRequests();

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
  // The kind of the reply (Body unless set): its size limit and deadline. Applies at Send.
  void SetReplyKind(ReplyKind kind);
  // An overall deadline in ms from Send besides the kind's (0: none). Applies at Send.
  void SetDeadline(int ms);
  // Synchronous: returns when the reply is complete or failed (false on a network failure).
  // Asynchronous: starts the request and returns true; the events follow, queued to the thread
  // that owns this object: start, data..., then either finished or error (a transfer that breaks
  // off after its start ends with error). An address that is not http or https makes Send return
  // false; in asynchronous mode OnError follows too. A failed request keeps no body.
  bool Send();
  // Asynchronous only: waits (running the event loop) until finished or failed.
  bool WaitForResponse(int timeoutMs = -1);
  // Stops the transfer; no further events arrive. Open and destruction abort too.
  void Abort();

  // The whole body. In asynchronous mode it is kept only when nothing is connected to
  // OnResponseDataAvailable at Send (a streamed download keeps no copy of the reply).
  QByteArray ResponseBody() const;
  // The body with each byte as one character (Latin-1), unless the reply names a charset.
  QString ResponseText() const;
  QString GetResponseHeader(const QString& name) const;  // empty when absent
  int Status() const;                                    // 0 when no reply
  // The request finished (not failed) with a 2xx status: what a reader of service text needs.
  bool Succeeded() const;
  bool Failed() const;
  int ErrorNumber() const;            // the failure's number (0 when none)
  QString ErrorDescription() const;

 signals:
  void OnResponseStart(int status, const QString& contentType);
  void OnResponseDataAvailable(const QByteArray& data);
  void OnResponseFinished();
  void OnError(int errorNumber, const QString& errorDescription);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
  friend struct WebRequestAccess;
};

// True for the 2xx statuses.
bool IsSuccessStatus(int status);

// Convenience: synchronous GET with the agent's user agent. Empty on failure: a network failure
// or a status other than 2xx (an error page is never taken for the reply); ok tells a failure
// from an empty reply.
QByteArray HttpGet(const QString& url, const QString& userAgent, bool* ok = nullptr, ReplyKind kind = ReplyKind::Body);

}  // namespace platform
