/*
 * Runs a loopback HTTP server that answers from a path-keyed route table and records the paths it
 * was asked for, plus a sink that logs browser events. On a new connection each socket is parented
 * to the server and feeds Serve. Serve buffers the request until its headers end, picks the route
 * or a 404, writes one complete reply and closes the connection. Recorder writes named lines into
 * a log that several recorders can share, then calls its optional callbacks. Events filters that
 * log back by name.
 */
#include "WebTestSupport.h"

#include <QTcpSocket>

namespace webtest {

// Port 0 lets the system choose a free port, which Url reads back. Parenting each socket to the
// server frees it together with the server; deleteLater frees it sooner once it disconnects.
LoopbackServer::LoopbackServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

LoopbackServer::~LoopbackServer() { server_.close(); }

void LoopbackServer::Route(const QString& path, const QByteArray& body, const QByteArray& contentType, int status) {
  routes_[path] = Reply{status, contentType, body, {}};
}

// Status 0 marks a dropped route: Serve closes the connection without writing.
void LoopbackServer::Drop(const QString& path) { routes_[path] = Reply{0, {}, {}, {}}; }

void LoopbackServer::Redirect(const QString& path, const QString& to) {
  // The target goes out as the Location header, with an empty body.
  routes_[path] = Reply{302, "text/html", {}, to.toUtf8()};
}

QString LoopbackServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

// A partial request is kept in a property of the socket across readyRead calls until the blank
// line that ends the headers arrives. Any request body is ignored.
void LoopbackServer::Serve(QTcpSocket* socket) {
  QByteArray request = socket->property("buffer").toByteArray() + socket->readAll();
  if (!request.contains("\r\n\r\n")) {
    socket->setProperty("buffer", request);
    return;
  }
  socket->setProperty("buffer", QByteArray());
  // The path is the second word of the request line, query included: "GET /x?a HTTP/1.1" gives
  // "/x?a". A malformed line gives an empty path, which gets the 404 unless it is routed.
  const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
  const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
  // Favicon requests are still answered but not recorded, so Requests and Saw see only page
  // traffic.
  if (path != QLatin1String("/favicon.ico")) requests_.append(path);
  Reply reply{404, "text/html", "<html><head><title>missing</title></head><body>missing</body></html>", {}};
  if (routes_.contains(path)) reply = routes_.value(path);
  if (reply.status == 0) {
    socket->disconnectFromHost();
    return;
  }
  // The reason phrase is "OK" below 400 and "Error" otherwise. no-store makes the engine request
  // the page again on every load.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status < 400 ? " OK" : " Error") +
                   "\r\nContent-Type: " + reply.contentType +
                   (reply.location.isEmpty() ? QByteArray() : "\r\nLocation: " + reply.location) + "\r\nCache-Control: no-store\r\nConnection: close" +
                   "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
  socket->write(out);
  socket->disconnectFromHost();
}

// Binds a free port and releases it at once, so nothing of this process listens on it afterwards.
int ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

// Logs before the callback runs, so the entry exists even if the callback sets cancel.
void Recorder::BeforeNavigate2(platform::WebBrowser& b, const QString& url, bool& cancel) {
  log_->append(name_ + " before " + url);
  if (onBefore) onBefore(b, url, cancel);
}
void Recorder::NavigateComplete2(platform::WebBrowser&, const QString& url) { log_->append(name_ + " navigated " + url); }
void Recorder::DocumentComplete(platform::WebBrowser& b, const QString& url) {
  log_->append(name_ + " complete " + url);
  if (onComplete) onComplete(b, url);
}
void Recorder::NavigateError(platform::WebBrowser& b, const QString& url, int code, bool& cancel) {
  log_->append(name_ + " error " + QString::number(code) + " " + url);
  if (onError) onError(b, url, code, cancel);
}
void Recorder::StatusTextChange(platform::WebBrowser&, const QString& text) { log_->append(name_ + " status " + text); }

// Keeps this recorder's entries and strips its name: with name "R", "R complete u" becomes
// "complete u". Order across recorders sharing the log is kept.
QStringList Recorder::Events() const {
  QStringList out;
  const QString prefix = name_ + QLatin1Char(' ');
  for (const QString& e : *log_)
    if (e.startsWith(prefix)) out.append(e.mid(prefix.size()));
  return out;
}

}  // namespace webtest
