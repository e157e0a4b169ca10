// The web request object over Qt Network. Every request runs on one shared network thread; a
// synchronous caller waits on a condition (its own event loop does not run), an asynchronous
// caller gets the events queued to its thread.
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaMethod>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace platform {

QString ServiceBaseUrl() {
  QString url = qEnvironmentVariable("PAVLUNE_SERVICE_URL");
  if (url.isEmpty()) url = QStringLiteral(PAVLUNE_SERVICE_URL_DEFAULT);
  if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
  return url;
}

QString ServiceHost() {
  QUrl url(ServiceBaseUrl());
  const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1;
  if (url.port() == defaultPort) url.setPort(-1);
  url.setUserInfo(QString());
  return url.authority();
}

namespace {

// Error numbers as the request object reports them.
enum : int {
  kErrTimeout = 12002,
  kErrNameNotResolved = 12007,
  kErrOperationCancelled = 12017,
  kErrUnrecognizedScheme = 12006,
  kErrInvalidUrl = 12005,
  kErrInternal = 12004,
  kErrCannotConnect = 12029,
  kErrConnectionError = 12030,
  kErrRedirectFailed = 12156,
  kErrSecureFailure = 12175,
  kErrReplyTooLarge = 12184,
};

constexpr int kConnectSendTimeoutMs = 60000;
constexpr int kStallWindowMs = 30000;     // also the wait for the headers once the request is sent
constexpr qint64 kStallBytes = 16 * 1024;  // less than this in one window: the reply stalls
constexpr int kTextDeadlineMs = 60000;
constexpr int kMaxRedirects = 10;
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Blocks handed to the caller's thread and not yet taken there; beyond it reading waits.
constexpr qint64 kMaxQueuedBytes = 1024 * 1024;

// Tests shorten the times with environment variables.
int TimeSetting(const char* name, int fallback) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v > 0 ? v : fallback;
}
int StallWindowMs() { return TimeSetting("PAVLUNE_NET_STALL_MS", kStallWindowMs); }
int TextDeadlineMs() { return TimeSetting("PAVLUNE_NET_DEADLINE_MS", kTextDeadlineMs); }

std::atomic<qint64> g_budgetEnd{0};  // steady-clock ms; 0: none
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_wakeFd{-1};  // write end of the network thread's interrupt pipe

qint64 NowMs() { return QDeadlineTimer::current().deadline(); }

// The earliest of the deadlines that apply to a request sent now (steady-clock ms; 0: none).
qint64 DeadlineFor(ReplyKind kind, int ownMs) {
  const qint64 now = NowMs();
  qint64 at = 0;
  auto take = [&at](qint64 t) {
    if (t > 0 && (at == 0 || t < at)) at = t;
  };
  if (kind != ReplyKind::Body) take(now + TextDeadlineMs());
  if (ownMs > 0) take(now + ownMs);
  take(g_budgetEnd.load());
  return at;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

class Job;
void CancelJob(Job* job);

// State shared by the caller and the network thread for one send.
struct Shared {
  QMutex mutex;
  QWaitCondition cond;
  WebRequest* target = nullptr;  // asynchronous delivery; cleared by Abort, Open and destruction
  bool cancelled = false;
  // Synchronous results, valid once done is set.
  bool done = false;
  bool failed = false;
  int status = 0;
  Headers headers;
  QByteArray body;
  int errorNumber = 0;
  QString errorDescription;
  Job* job = nullptr;  // touched on the network thread only
  qint64 maxBytes = 0;
  qint64 deadlineAt = 0;
  // Flow of a streamed reply: bytes queued to the caller, and whether reading waits for them.
  std::atomic<qint64> queued{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> resumeAsked{false};
};

void ResumeJob(Job* job);
void InterruptJobs();

int ErrorNumberOf(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError: return kErrCannotConnect;
    case QNetworkReply::HostNotFoundError: return kErrNameNotResolved;
    case QNetworkReply::TimeoutError: return kErrTimeout;
    case QNetworkReply::OperationCanceledError: return kErrOperationCancelled;
    case QNetworkReply::SslHandshakeFailedError: return kErrSecureFailure;
    case QNetworkReply::ProtocolUnknownError: return kErrUnrecognizedScheme;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return kErrRedirectFailed;
    default: return kErrConnectionError;
  }
}

// Errors that Qt raises for an HTTP error status: the reply itself is complete.
bool IsHttpStatusError(QNetworkReply::NetworkError e) {
  return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
         e == QNetworkReply::ProtocolInvalidOperationError || e == QNetworkReply::ProxyAuthenticationRequiredError ||
         (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

// The network thread: one per process, started on first use, stopped when the application
// object goes away.
class NetThread : public QThread {
 public:
  using Task = std::function<void(QNetworkAccessManager*, QObject*)>;

  // Runs f on the network thread, starting the thread when `start` is set and none runs.
  // False when there is no thread (none running, or no application object to run one).
  static bool Post(Task f, bool start) {
    QMutexLocker l(&Lock());
    if (!instance_) {
      if (!start || !QCoreApplication::instance()) return false;
      auto* t = new NetThread;
      t->setObjectName(QStringLiteral("pavlune-network"));
      t->start();
      t->ready_.acquire();
      instance_ = t;
      qAddPostRoutine(&NetThread::Stop);
    }
    NetThread* t = instance_;
    QMetaObject::invokeMethod(t->ctx_, [t, f = std::move(f)] { f(t->nam_, t->ctx_); }, Qt::QueuedConnection);
    return true;
  }

 protected:
  void run() override {
    QNetworkAccessManager nam;
    QObject ctx;  // parent of the running jobs; destroyed before the manager
    nam_ = &nam;
    ctx_ = &ctx;
    // A termination asked from a signal handler arrives through this pipe.
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [fd = fds[0]] {
        char buf[16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        InterruptJobs();
      });
      g_wakeFd = fds[1];
    }
    ready_.release();
    if (g_interrupted) InterruptJobs();
    exec();
    g_wakeFd = -1;
    notifier.reset();
    if (fds[0] >= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  }

 private:
  static QMutex& Lock() {
    static QMutex lock;
    return lock;
  }

  static void Stop() {
    NetThread* t = nullptr;
    {
      QMutexLocker l(&Lock());
      t = instance_;
      instance_ = nullptr;
    }
    if (!t) return;
    t->quit();
    t->wait();
    delete t;
  }

  static inline NetThread* instance_ = nullptr;
  QSemaphore ready_;
  QNetworkAccessManager* nam_ = nullptr;
  QObject* ctx_ = nullptr;
};

}  // namespace

qint64 MaxReplyBytes(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Short: return 4 * 1024;
    case ReplyKind::Sizes: return 64 * 1024;
    case ReplyKind::List: return 1024 * 1024;
    case ReplyKind::Body: break;
  }
  return 256LL * 1024 * 1024;
}

void SetNetworkBudget(int ms) {
  const int budget = TimeSetting("PAVLUNE_NET_BUDGET_MS", ms);
  g_budgetEnd = budget > 0 ? NowMs() + budget : 0;
}

void InterruptSyncRequests() {
  g_interrupted = true;
  const int fd = g_wakeFd.load();
  if (fd < 0) return;
  const int savedErrno = errno;
  const char c = 1;
  const ssize_t ignored = ::write(fd, &c, 1);
  (void)ignored;
  errno = savedErrno;
}

struct WebRequest::Impl {
  QString url;
  bool async = false;
  bool opened = false;
  QString userAgent;
  ReplyKind kind = ReplyKind::Body;
  int deadlineMs = 0;
  std::shared_ptr<Shared> current;
  bool keepBody = true;
  // Results as this thread sees them.
  int status = 0;
  Headers headers;
  QByteArray body;
  bool finished = false;
  bool failed = false;
  int errorNumber = 0;
  QString errorDescription;

  void resetResults() {
    status = 0;
    headers.clear();
    body.clear();
    finished = failed = false;
    errorNumber = 0;
    errorDescription.clear();
  }

  // Stops delivery of the current send and cancels its transfer.
  void detach() {
    if (!current) return;
    std::shared_ptr<Shared> s = std::move(current);
    {
      QMutexLocker l(&s->mutex);
      s->target = nullptr;
      s->cancelled = true;
    }
    NetThread::Post([s](QNetworkAccessManager*, QObject*) {
      if (s->job) CancelJob(s->job);
    }, false);
  }
};

// Caller-side handling of the events that the network thread queues.
struct WebRequestAccess {
  static void Start(WebRequest* r, const std::shared_ptr<Shared>& s, int status, const Headers& headers) {
    if (r->d->current != s) return;
    r->d->status = status;
    r->d->headers = headers;
    emit r->OnResponseStart(status, r->GetResponseHeader(QStringLiteral("Content-Type")));
  }
  static void Data(WebRequest* r, const std::shared_ptr<Shared>& s, const QByteArray& data) {
    if (r->d->current == s) {
      if (r->d->keepBody) r->d->body += data;
      emit r->OnResponseDataAvailable(data);
    }
    Taken(s, data.size());
  }
  // The caller took a block: reading goes on when it waited for that.
  static void Taken(const std::shared_ptr<Shared>& s, qint64 bytes) {
    if (s->queued.fetch_sub(bytes) - bytes >= kMaxQueuedBytes || !s->paused) return;
    if (s->resumeAsked.exchange(true)) return;
    NetThread::Post([s](QNetworkAccessManager*, QObject*) {
      s->resumeAsked = false;
      if (s->job) ResumeJob(s->job);
    }, false);
  }
  static void Finished(WebRequest* r, const std::shared_ptr<Shared>& s) {
    if (r->d->current != s) return;
    r->d->finished = true;
    emit r->OnResponseFinished();
  }
  static void Error(WebRequest* r, const std::shared_ptr<Shared>& s, int number, const QString& description) {
    if (r->d->current != s) return;
    r->d->failed = true;
    r->d->body.clear();  // a failed request gives no reply
    r->d->errorNumber = number;
    r->d->errorDescription = description;
    emit r->OnError(number, description);
  }
};

namespace {

// One transfer, living on the network thread.
class Job : public QObject {
 public:
  Job(std::shared_ptr<Shared> s, bool async, QObject* parent) : QObject(parent), s_(std::move(s)), async_(async) {
    s_->job = this;
    if (!async_) syncJobs().insert(this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { fail(kErrTimeout, QStringLiteral("The operation timed out")); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { fail(kErrTimeout, QStringLiteral("The operation timed out")); });
    connect(&stall_, &QTimer::timeout, this, &Job::onStallWindow);
  }

  ~Job() override {
    syncJobs().remove(this);
    s_->job = nullptr;
    if (!ended_) end(true, kErrOperationCancelled, QStringLiteral("Operation canceled"));
    if (reply_) reply_->deleteLater();
  }

  void start(QNetworkAccessManager* nam, const QUrl& url, const QString& userAgent) {
    nam_ = nam;
    userAgent_ = userAgent;
    if (s_->deadlineAt > 0) deadline_.start(int(std::max<qint64>(0, std::min<qint64>(s_->deadlineAt - NowMs(), INT_MAX))));
    get(url);
  }

  void cancel() { fail(kErrOperationCancelled, QStringLiteral("Operation canceled")); }
  void resume() { pump(); }

  // The synchronous transfers running now (network thread only).
  static QSet<Job*>& syncJobs() {
    static QSet<Job*> jobs;
    return jobs;
  }

 private:
  void get(const QUrl& url) {
    QNetworkRequest req(url);
    // Redirects are followed here, one request each, so that each reply keeps its own headers.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!userAgent_.isEmpty()) req.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
    // Bodies as the server sends them, so that Content-Length counts the bytes delivered.
    req.setRawHeader("Accept-Encoding", "identity");
    reply_ = nam_->get(req);
    // What the reply holds unread is bounded; beyond it the socket is not read.
    reply_->setReadBufferSize(kReadBufferBytes);
    redirect_ = false;
    received_ = 0;
    stall_.stop();
    connect(reply_, &QNetworkReply::requestSent, this, [this] {
      if (!stall_.isActive()) timer_.start(StallWindowMs());
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &Job::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &Job::pump);
    connect(reply_, &QNetworkReply::finished, this, &Job::onFinished);
    timer_.start(kConnectSendTimeoutMs);
  }

  int statusOf() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

  // Ends the transfer as failed; the reply's end (or this call, once it has ended) reports it.
  void fail(int number, const QString& description) {
    if (ended_ || abortNumber_) return;
    abortNumber_ = number;
    abortText_ = description;
    if (reply_ && !reply_->isFinished()) {
      reply_->abort();  // finished follows
      if (ended_) return;
    }
    stopTimers();
    end(true, number, description);
    deleteLater();
  }

  void stopTimers() {
    timer_.stop();
    stall_.stop();
    deadline_.stop();
  }

  void onMetaData() {
    timer_.stop();
    const int status = statusOf();
    // A redirect is no response of its own: it is followed or refused when it ends.
    redirect_ = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                reply_->hasRawHeader("Location");
    if (!stall_.isActive()) {
      windowBytes_ = 0;
      stall_.start(StallWindowMs());
    }
    if (redirect_ || status <= 0) return;
    bool lengthOk = false;
    const qint64 length = reply_->rawHeader("Content-Length").trimmed().toLongLong(&lengthOk);
    if (lengthOk && length > s_->maxBytes) {
      fail(kErrReplyTooLarge, QStringLiteral("The reply is larger than allowed"));
      return;
    }
    responseStart();
  }

  // A window of the stall rule ended: too little arrived, unless the caller held the reading up.
  void onStallWindow() {
    const bool heldUp = s_->paused;
    if (!heldUp && windowBytes_ < kStallBytes) {
      fail(kErrTimeout, QStringLiteral("The operation timed out"));
      return;
    }
    windowBytes_ = 0;
  }

  void responseStart() {
    if (started_) return;
    started_ = true;
    const int status = statusOf();
    const Headers headers = reply_->rawHeaderPairs();
    if (!async_) {
      s_->status = status;
      s_->headers = headers;
      return;
    }
    deliver([status, headers](WebRequest* r, const std::shared_ptr<Shared>& s) {
      WebRequestAccess::Start(r, s, status, headers);
    });
  }

  // Reads what may be read now: a streamed reply waits while the caller has enough queued.
  void pump() {
    while (!ended_ && !abortNumber_ && reply_ && reply_->bytesAvailable() > 0) {
      if (async_ && !redirect_ && s_->queued.load() >= kMaxQueuedBytes) {
        s_->paused = true;
        // Taken may have missed the flag: look again once.
        if (s_->queued.load() >= kMaxQueuedBytes) return;
      }
      s_->paused = false;
      const QByteArray data = reply_->read(kReadBufferBytes);
      if (data.isEmpty()) break;
      windowBytes_ += data.size();
      if (redirect_) continue;
      received_ += data.size();
      if (received_ > s_->maxBytes) {
        fail(kErrReplyTooLarge, QStringLiteral("The reply is larger than allowed"));
        return;
      }
      responseStart();
      if (!async_) {
        s_->body += data;
        continue;
      }
      s_->queued += data.size();
      if (!deliver([data](WebRequest* r, const std::shared_ptr<Shared>& s) { WebRequestAccess::Data(r, s, data); }))
        s_->queued -= data.size();
    }
    s_->paused = false;
    if (finishing_ && !ended_ && !abortNumber_) finish();
  }

  // The next address of a redirect, or an empty one when it is not to be followed: only http
  // and https, never from https to http, at most kMaxRedirects.
  QUrl redirectTarget() const {
    const QUrl from = reply_->url();
    const QUrl to = from.resolved(QUrl(QString::fromLatin1(reply_->rawHeader("Location").trimmed())));
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() || redirects_ >= kMaxRedirects) return QUrl();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && from.scheme() == QLatin1String("http")))
      return QUrl();
    return to;
  }

  void onFinished() {
    if (ended_ || sender() != reply_) return;
    timer_.stop();
    stall_.stop();
    const QNetworkReply::NetworkError e = reply_->error();
    const bool answered = statusOf() > 0 && (e == QNetworkReply::NoError || IsHttpStatusError(e));
    if (abortNumber_) {
      end(true, abortNumber_, abortText_);
    } else if (!answered) {
      end(true, ErrorNumberOf(e), reply_->errorString());
    } else if (redirect_) {
      const QUrl next = redirectTarget();
      if (next.isEmpty()) {
        end(true, kErrRedirectFailed, QStringLiteral("The redirection failed"));
      } else {
        ++redirects_;
        reply_->disconnect(this);
        reply_->deleteLater();
        get(next);
        return;
      }
    } else {
      // The rest of the body is taken first (a streamed reply as fast as the caller takes it).
      finishing_ = true;
      pump();
      return;
    }
    deadline_.stop();
    deleteLater();
  }

  void finish() {
    deadline_.stop();
    bool lengthOk = false;
    const qint64 length = reply_->rawHeader("Content-Length").trimmed().toLongLong(&lengthOk);
    if (lengthOk && received_ < length) {
      // The connection closed before the announced length arrived.
      end(true, kErrConnectionError, QStringLiteral("The connection with the server was terminated abnormally"));
    } else {
      responseStart();
      end(false, 0, QString());
    }
    deleteLater();
  }

  void end(bool failed, int number, const QString& description) {
    ended_ = true;
    if (!async_) {
      if (failed) s_->body.clear();
      QMutexLocker l(&s_->mutex);
      s_->failed = failed;
      s_->errorNumber = number;
      s_->errorDescription = description;
      s_->done = true;
      s_->cond.wakeAll();
      return;
    }
    if (failed) {
      deliver([number, description](WebRequest* r, const std::shared_ptr<Shared>& s) {
        WebRequestAccess::Error(r, s, number, description);
      });
    } else {
      deliver([](WebRequest* r, const std::shared_ptr<Shared>& s) { WebRequestAccess::Finished(r, s); });
    }
  }

  // Queues f to the request object's thread while it still wants the events.
  bool deliver(std::function<void(WebRequest*, const std::shared_ptr<Shared>&)> f) {
    QMutexLocker l(&s_->mutex);
    WebRequest* r = s_->target;
    if (!r) return false;
    QMetaObject::invokeMethod(r, [r, s = s_, f = std::move(f)] { f(r, s); }, Qt::QueuedConnection);
    return true;
  }

  std::shared_ptr<Shared> s_;
  bool async_;
  QPointer<QNetworkReply> reply_;
  QTimer timer_{this};     // connecting and sending, then waiting for the headers
  QTimer stall_{this};     // windows of the stall rule once the headers are in
  QTimer deadline_{this};  // the overall deadline
  QNetworkAccessManager* nam_ = nullptr;
  QString userAgent_;
  bool started_ = false, ended_ = false, redirect_ = false, finishing_ = false;
  int abortNumber_ = 0;
  QString abortText_;
  int redirects_ = 0;
  qint64 received_ = 0;
  qint64 windowBytes_ = 0;
};

void CancelJob(Job* job) { job->cancel(); }
void ResumeJob(Job* job) { job->resume(); }
void InterruptJobs() {
  const QSet<Job*> jobs = Job::syncJobs();
  for (Job* job : jobs)
    if (Job::syncJobs().contains(job)) job->cancel();
}

}  // namespace

WebRequest::WebRequest(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

WebRequest::~WebRequest() { d->detach(); }

void WebRequest::Open(const QString& url, bool async) {
  d->detach();
  d->resetResults();
  d->url = url;
  d->async = async;
  d->opened = true;
}

void WebRequest::SetUserAgent(const QString& userAgent) { d->userAgent = userAgent; }
void WebRequest::SetReplyKind(ReplyKind kind) { d->kind = kind; }
void WebRequest::SetDeadline(int ms) { d->deadlineMs = ms; }

bool WebRequest::Send() {
  if (!d->opened) return false;
  d->detach();
  d->resetResults();
  auto s = std::make_shared<Shared>();
  d->current = s;
  d->keepBody = !d->async || !isSignalConnected(QMetaMethod::fromSignal(&WebRequest::OnResponseDataAvailable));

  const QUrl url(d->url);
  const QString scheme = url.scheme().toLower();
  int refusal = 0;
  QString why;
  if (!url.isValid() || url.host().isEmpty()) {
    refusal = scheme == QLatin1String("http") || scheme == QLatin1String("https") || url.scheme().isEmpty()
                  ? kErrInvalidUrl : kErrUnrecognizedScheme;
    why = refusal == kErrInvalidUrl ? QStringLiteral("The URL is invalid") : QStringLiteral("The URL does not use a recognized protocol");
  } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    refusal = kErrUnrecognizedScheme;
    why = QStringLiteral("The URL does not use a recognized protocol");
  } else if (!d->async && g_interrupted) {
    refusal = kErrOperationCancelled;
    why = QStringLiteral("Operation canceled");
  }
  const bool async = d->async;
  s->maxBytes = MaxReplyBytes(d->kind);
  s->deadlineAt = DeadlineFor(d->kind, d->deadlineMs);
  if (!refusal) {
    if (async) s->target = this;
    const QString ua = d->userAgent;
    const bool posted = NetThread::Post([s, url, ua, async](QNetworkAccessManager* nam, QObject* ctx) {
      {
        QMutexLocker l(&s->mutex);
        if (s->cancelled || (!async && g_interrupted)) {
          s->done = true;
          s->failed = true;
          s->cond.wakeAll();
          return;
        }
      }
      (new Job(s, async, ctx))->start(nam, url, ua);
    }, true);
    if (!posted) {
      s->target = nullptr;
      refusal = kErrInternal;
      why = QStringLiteral("No application object");
    }
  }
  if (refusal) {
    if (d->async) {  // reported like any failure: by the queued event
      QMetaObject::invokeMethod(this, [this, s, refusal, why] { WebRequestAccess::Error(this, s, refusal, why); },
                                Qt::QueuedConnection);
    } else {
      d->failed = true;
      d->errorNumber = refusal;
      d->errorDescription = why;
    }
    return false;
  }

  if (async) return true;

  QMutexLocker l(&s->mutex);
  while (!s->done) s->cond.wait(&s->mutex);
  d->status = s->status;
  d->headers = std::move(s->headers);
  d->failed = s->failed;
  if (!d->failed) d->body = std::move(s->body);
  d->errorNumber = s->errorNumber;
  d->errorDescription = s->errorDescription;
  d->finished = !s->failed;
  return !d->failed;
}

bool WebRequest::WaitForResponse(int timeoutMs) {
  if (d->async && d->current && !d->finished && !d->failed) {
    QEventLoop loop;
    connect(this, &WebRequest::OnResponseFinished, &loop, &QEventLoop::quit);
    connect(this, &WebRequest::OnError, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0) QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return d->finished && !d->failed;
}

void WebRequest::Abort() { d->detach(); }

QByteArray WebRequest::ResponseBody() const { return d->body; }

QString WebRequest::ResponseText() const {
  const QString type = GetResponseHeader(QStringLiteral("Content-Type"));
  for (const QString& part : type.split(QLatin1Char(';'))) {
    const QString p = part.trimmed();
    if (!p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) continue;
    QString name = p.mid(8).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) name = name.mid(1, name.size() - 2);
    QStringDecoder decoder(name.toLatin1().constData());
    if (decoder.isValid()) return decoder.decode(d->body);
    break;
  }
  return QString::fromLatin1(d->body);
}

QString WebRequest::GetResponseHeader(const QString& name) const {
  const QByteArray key = name.toLatin1();
  for (const auto& [k, v] : d->headers)
    if (k.compare(key, Qt::CaseInsensitive) == 0) return QString::fromLatin1(v);
  return QString();
}

int WebRequest::Status() const { return d->status; }
bool WebRequest::Succeeded() const { return d->finished && !d->failed && IsSuccessStatus(d->status); }
bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }
bool WebRequest::Failed() const { return d->failed; }
int WebRequest::ErrorNumber() const { return d->errorNumber; }
QString WebRequest::ErrorDescription() const { return d->errorDescription; }

QByteArray HttpGet(const QString& url, const QString& userAgent, bool* ok, ReplyKind kind) {
  WebRequest r;
  r.SetUserAgent(userAgent);
  r.SetReplyKind(kind);
  r.Open(url, false);
  const bool good = r.Send() && r.Succeeded();
  if (ok) *ok = good;
  return good ? r.ResponseBody() : QByteArray();
}

}  // namespace platform
