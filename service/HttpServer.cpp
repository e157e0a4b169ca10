/*
 * A small HTTP/1.x server on the loopback address that parses requests itself and answers them
 * from a Site. Each connection is a Conn keyed by id, and socket callbacks look it up by id, so
 * events for a dropped connection are ignored. A connection handles one request at a time:
 * ProcessInput parses it, and Answer sends the site's reply or waits for its body to be made on
 * the pool, shared and cached per key. Send writes the reply in its delivery style, and Finished
 * either closes or moves to the next pipelined request. Requests matching a hostile rule go to
 * ServeHostile instead.
 */
#include "service/HttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace pavsvc {

struct HttpServer::Conn {
  quint64 id = 0;
  QTcpSocket* sock = nullptr;
  // A single-shot timer and child of the socket. It drops the connection when it fires and is
  // stopped while a reply is made.
  QTimer* idle = nullptr;
  QByteArray in;
  bool busy = false;        // a reply is being made or sent
  bool closeAfter = false;  // close once the reply is out
  // Slow delivery state.
  QByteArray slowBody;
  int slowPiece = 0;
  int slowMs = 0;
};

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
  }
  return "Unknown";
}

// Method names are limited to ASCII letters, digits, '-' and '_', and the empty name is refused.
bool IsToken(const QByteArray& s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Space counts as a control byte here, so a target containing one is refused; bytes from 0x80 up
// pass.
bool HasCtl(const QByteArray& s) {
  for (unsigned char c : s)
    if (c < 0x21 || c == 0x7f) return true;
  return false;
}

}  // namespace

HttpServer::HttpServer(QObject* parent) : QObject(parent) {
  // Four worker threads make reply bodies. The cache cost is the body's byte count, so cached
  // bodies total at most 128 MiB.
  pool_.setMaxThreadCount(4);
  cache_.setMaxCost(128 * 1024 * 1024);
  connect(&server_, &QTcpServer::newConnection, this, &HttpServer::OnNewConnection);
}

HttpServer::~HttpServer() { pool_.waitForDone(); }

bool HttpServer::Listen(quint16 port) {
  server_.setMaxPendingConnections(64);
  return server_.listen(QHostAddress::LocalHost, port);
}

namespace {

// Request lines go to stdout from a thread of their own, so that a reader that falls behind
// (a full pipe) never holds up the server; past a bound, lines are dropped.
class LogWriter {
 public:
  // The thread starts in the constructor. thread_ is the last member, so the mutex, condition and
  // queue exist before it runs.
  LogWriter() : thread_([this] { Run(); }) {}
  ~LogWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void Add(QByteArray line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Past 100000 waiting lines, new ones are dropped rather than blocking the server.
      if (queue_.size() >= 100000) return;
      queue_.push_back(std::move(line));
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // Returns only when stopping with the queue empty, so lines queued before stop are still
      // written, outside the lock.
      if (queue_.empty()) return;  // stopping
      std::deque<QByteArray> batch;
      batch.swap(queue_);
      lock.unlock();
      for (const auto& l : batch) std::fwrite(l.constData(), 1, size_t(l.size()), stdout);
      std::fflush(stdout);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<QByteArray> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void HttpServer::Log(const QByteArray& method, const QByteArray& target, int status) {
  static LogWriter writer;
  // Keeps at most 512 bytes of the target and turns control bytes into '?', so a target cannot
  // break the one-line format, e.g. "GET /a 200".
  QByteArray t = target.left(512);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  writer.Add((method.isEmpty() ? QByteArray("-") : method) + ' ' + (t.isEmpty() ? QByteArray("-") : t) + ' ' +
             QByteArray::number(status) + '\n');
}

void HttpServer::OnNewConnection() {
  while (QTcpSocket* s = server_.nextPendingConnection()) {
    // Connections beyond kMaxConnections, or any while no site is set, are closed at once.
    if (conns_.size() >= size_t(kMaxConnections) || !site_) {
      s->abort();
      s->deleteLater();
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->id = nextId_++;
    c->sock = s;
    // A bounded read buffer makes the socket stop reading, so a flooding sender waits in TCP.
    s->setReadBufferSize(kMaxHeaderBytes + kMaxBodyBytes);
    c->idle = new QTimer(s);
    c->idle->setSingleShot(true);
    c->idle->setInterval(kIdleMs);
    const quint64 id = c->id;
    connect(c->idle, &QTimer::timeout, this, [this, id] { Drop(id); });
    connect(s, &QTcpSocket::readyRead, this, [this, id] { OnReadyRead(id); });
    connect(s, &QTcpSocket::disconnected, this, [this, id] { Drop(id); });
    // A remote close is left to the disconnected handler; other errors drop the connection.
    connect(s, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError e) {
      if (e != QAbstractSocket::RemoteHostClosedError) Drop(id);
    });
    c->idle->start();
    conns_.emplace(id, std::move(c));
    // Data may already have arrived before readyRead was connected.
    if (s->bytesAvailable() > 0) OnReadyRead(id);
  }
}

// Unknown ids are ignored, so several signals reporting one end cause one drop.
void HttpServer::Drop(quint64 id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  QTcpSocket* s = it->second->sock;
  conns_.erase(it);
  // Disconnected from this first, so abort's own signals do not call back. The idle timer, a child
  // of the socket, goes with it.
  s->disconnect(this);
  s->abort();
  s->deleteLater();
}

void HttpServer::OnReadyRead(quint64 id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  // A busy connection reads nothing; Finished picks up what arrived meanwhile.
  if (c.busy) return;  // read later, when the reply is out
  c.idle->start();
  ProcessInput(c);
}

// Every error reply closes the connection and discards buffered input; the empty method is logged
// as "-".
void HttpServer::SendError(Conn& c, int status, const QByteArray& target) {
  c.closeAfter = true;
  c.in.clear();
  Response r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = QByteArray(Reason(status)) + '\n';
  Send(c, {}, target, r);
}

void HttpServer::ProcessInput(Conn& c) {
  while (!c.busy) {
    // Take no more than one request's worth beyond what is buffered, so a flood stays bounded;
    // the socket's own buffer is bounded too, so the sender waits.
    const qint64 room = kMaxHeaderBytes + kMaxBodyBytes + 1 - c.in.size();
    // room allows at most one byte past the largest request, which is enough for the header check
    // below to see an overlong head.
    if (room > 0 && c.sock->bytesAvailable() > 0) c.in += c.sock->read(room);
    qsizetype end = c.in.indexOf("\r\n\r\n");
    qsizetype sepLen = 4;
    const qsizetype lfEnd = c.in.indexOf("\n\n");
    // Bare LF line ends are accepted, and the earliest of CRLFCRLF and LFLF ends the head. For
    // example, "GET / HTTP/1.0\n\n" ends at 14 with a 2-byte separator.
    if (lfEnd >= 0 && (end < 0 || lfEnd < end)) {
      end = lfEnd;
      sepLen = 2;
    }
    if (end < 0) {
      // With no end yet, more than kMaxHeaderBytes buffered gets 431; otherwise more input is
      // awaited.
      if (c.in.size() > kMaxHeaderBytes) SendError(c, 431, {});
      return;
    }
    if (end > kMaxHeaderBytes) return SendError(c, 431, {});
    const QByteArray head = c.in.left(end);
    QList<QByteArray> lines = head.split('\n');
    for (auto& l : lines)
      if (l.endsWith('\r')) l.chop(1);
    // Blank lines before a request are allowed.
    while (!lines.isEmpty() && lines.first().isEmpty()) lines.removeFirst();
    if (lines.isEmpty()) {
      c.in.remove(0, end + sepLen);
      continue;
    }
    const QList<QByteArray> parts = lines.first().split(' ');
    // The request line must be exactly three parts separated by single spaces; the target, when
    // present, is kept for the log.
    if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty() || HasCtl(parts[1]) ||
        !parts[2].startsWith("HTTP/"))
      return SendError(c, 400, parts.size() > 1 ? parts[1] : QByteArray());
    const QByteArray method = parts[0];
    QByteArray target = parts[1];
    const bool http10 = parts[2] == "HTTP/1.0";
    if (!http10 && parts[2] != "HTTP/1.1") return SendError(c, 505, target);

    qint64 contentLength = 0;
    bool keepAlive = !http10;
    for (int i = 1; i < lines.size(); ++i) {
      const QByteArray& l = lines[i];
      const qsizetype colon = l.indexOf(':');
      if (colon <= 0) return SendError(c, 400, target);
      const QByteArray name = l.left(colon).trimmed().toLower();
      const QByteArray value = l.mid(colon + 1).trimmed();
      if (name == "content-length") {
        bool ok = false;
        contentLength = value.toLongLong(&ok);
        if (!ok || contentLength < 0) return SendError(c, 400, target);
        // A repeated Content-Length overrides earlier ones; bodies over kMaxBodyBytes get 413.
        if (contentLength > kMaxBodyBytes) return SendError(c, 413, target);
      } else if (name == "transfer-encoding") {
        // Any Transfer-Encoding, chunked included, gets 501 instead of having its body misread.
        return SendError(c, 501, target);
      } else if (name == "connection") {
        const QByteArray v = value.toLower();
        if (v.contains("close")) keepAlive = false;
        // When the value names both, keep-alive wins because it is checked last; HTTP/1.0
        // otherwise closes by default.
        if (v.contains("keep-alive")) keepAlive = true;
      }
    }
    // Waits for the whole body, which is then discarded unread.
    if (c.in.size() < end + sepLen + contentLength) return;  // the body is still coming
    c.in.remove(0, end + sepLen + contentLength);
    c.closeAfter = !keepAlive;

    // Origin form, or absolute form whose authority is dropped.
    if (target.startsWith("http://")) {
      const qsizetype slash = target.indexOf('/', 7);
      target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    if (!target.startsWith('/')) return SendError(c, 400, target);
    // Other methods get 405, and Send adds the Allow header.
    if (method != "GET" && method != "HEAD") {
      Response r;
      r.status = 405;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "Method Not Allowed\n";
      c.busy = true;
      Send(c, method, target, r);
      return;
    }
    Request req;
    req.method = method;
    const qsizetype q = target.indexOf('?');
    req.path = q < 0 ? target : target.left(q);
    req.query = q < 0 ? QByteArray() : target.mid(q + 1);
    const qsizetype hash = req.path.indexOf('#');
    if (hash >= 0) req.path.truncate(hash);
    if (const HostileRule* h = FindHostile(hostile_, req)) {
      Log(method, target, 200);
      QTcpSocket* s = c.sock;
      const quint64 id = c.id;
      s->disconnect(this);
      // The idle timer must be deleted because its Drop callback is not tied to the socket's
      // signals. Erasing the Conn frees c, so nothing touches it afterwards.
      delete c.idle;
      conns_.erase(id);
      ServeHostile(*h, s, site_->Handle(req));
      return;
    }
    c.busy = true;
    c.idle->stop();
    Answer(c, method, target, site_->Handle(req));
    return;  // the rest of the input waits until this reply is out
  }
}

void HttpServer::Answer(Conn& c, const QByteArray& method, const QByteArray& target, Response r) {
  if (!r.make) return Send(c, method, target, r);
  if (const QByteArray* hit = cache_.object(r.cacheKey)) {
    r.body = *hit;
    return Send(c, method, target, r);
  }
  const QByteArray key = r.cacheKey;
  auto& waiters = pending_[key];
  // Requests for the same key while its body is being made wait on that one job instead of
  // starting another.
  const bool first = waiters.isEmpty();
  waiters.append(Waiter{c.id, method, target, r});
  if (!first) return;
  auto make = r.make;
  pool_.start([this, key, make] {
    QByteArray bytes = make();
    // The result returns by a queued call to this object's thread, where conns_ and the cache are
    // used.
    QMetaObject::invokeMethod(this, [this, key, bytes = std::move(bytes)] { JobDone(key, bytes); },
                              Qt::QueuedConnection);
  });
}

void HttpServer::JobDone(const QByteArray& key, const QByteArray& bytes) {
  // All waiters for the key are taken, so a later request hits the cache or starts a fresh job.
  const QList<Waiter> waiters = pending_.take(key);
  // An empty result counts as a failure: it is not cached, and every waiter gets 500 with normal
  // delivery.
  if (!bytes.isEmpty()) cache_.insert(key, new QByteArray(bytes), int(std::min<qsizetype>(bytes.size(), INT_MAX)));
  for (const Waiter& w : waiters) {
    auto it = conns_.find(w.conn);
    if (it == conns_.end()) continue;
    Response r = w.response;
    r.make = nullptr;
    if (bytes.isEmpty()) {
      r.status = 500;
      r.contentType = "text/plain; charset=utf-8";
      r.body = "Internal Server Error\n";
      r.delivery = Delivery::Normal;
    } else {
      r.body = bytes;
    }
    Send(*it->second, w.method, w.target, r);
  }
}

void HttpServer::Send(Conn& c, const QByteArray& method, const QByteArray& target, const Response& r) {
  c.busy = true;
  c.idle->stop();
  const bool head = method == "HEAD";
  // NoLength bodies end only by closing, and Drop closes after half its body, so both force
  // Connection: close.
  const bool closes = c.closeAfter || r.delivery == Delivery::Drop || r.delivery == Delivery::NoLength;
  QByteArray h = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + Reason(r.status) + "\r\n";
  h += "Server: pavlune-service\r\n";
  h += "Content-Type: " + r.contentType + "\r\n";
  // NoLength omits Content-Length; Drop still announces the full size while sending half.
  if (r.delivery != Delivery::NoLength) h += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
  if (!r.location.isEmpty()) h += "Location: " + r.location + "\r\n";
  if (r.status == 405) h += "Allow: GET, HEAD\r\n";
  h += "Cache-Control: no-cache\r\n";
  h += closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  Log(method, target, r.status);
  c.closeAfter = closes;

  // HEAD gets the same headers, including the full body's Content-Length, and no body.
  if (head) {
    c.sock->write(h);
    return Finished(c);
  }
  switch (r.delivery) {
    case Delivery::Normal:
    case Delivery::NoLength:
      c.sock->write(h);
      c.sock->write(r.body);
      return Finished(c);
    case Delivery::Drop:
      c.sock->write(h);
      // Half rounded down, so a 9-byte body sends 4 bytes.
      c.sock->write(r.body.left(r.body.size() / 2));
      return Finished(c);
    case Delivery::Slow: {
      c.sock->write(h);
      c.slowBody = r.body;
      c.slowPiece = 0;
      c.slowMs = site_ ? site_->SlowMs() : 0;
      SlowStep(c.id);
      return;
    }
  }
}

void HttpServer::SlowStep(quint64 id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  const qsizetype n = c.slowBody.size();
  // Piece i covers bytes n*i/K to n*(i+1)/K with K = kSlowPieces, so pieces join without gap or
  // overlap. For n = 10 and K = 3 they are 0-3, 3-6 and 6-10.
  const qsizetype from = n * c.slowPiece / Site::kSlowPieces;
  const qsizetype to = n * (c.slowPiece + 1) / Site::kSlowPieces;
  c.sock->write(c.slowBody.constData() + from, to - from);
  c.sock->flush();
  if (++c.slowPiece >= Site::kSlowPieces) {
    c.slowBody.clear();
    return Finished(c);
  }
  // The timer's context is the socket, so a deleted socket cancels the next step, and the id
  // lookup catches a dropped connection.
  QTimer::singleShot(c.slowMs, c.sock, [this, id] { SlowStep(id); });
}

void HttpServer::Finished(Conn& c) {
  if (c.closeAfter) {
    // Close once the written data has gone out; the disconnected signal then drops it. The
    // connection stays busy (reads nothing more); a peer that never reads is dropped when idle.
    c.in.clear();
    c.idle->start();
    c.sock->disconnectFromHost();
    return;
  }
  c.busy = false;
  c.idle->start();
  // Requests that came while the reply went out are either buffered here or still waiting in
  // the socket (readyRead was passed over while busy and is not raised again for them).
  if (!c.in.isEmpty() || c.sock->bytesAvailable() > 0) {
    const quint64 id = c.id;
    // Next pipelined request, from the event loop, so deep pipelines do not recurse.
    QTimer::singleShot(0, c.sock, [this, id] {
      auto it = conns_.find(id);
      // By then the connection may have been dropped or have become busy again.
      if (it != conns_.end() && !it->second->busy) ProcessInput(*it->second);
    });
  }
}

}  // namespace pavsvc
