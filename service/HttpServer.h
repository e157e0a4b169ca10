#pragma once
// A small HTTP/1.1 server on loopback: GET and HEAD, keep-alive, one request at a time per
// connection (pipelined requests wait their turn), bounded request size, idle time-out.
// Pictures are drawn on a worker pool and kept in a bounded cache.
#include "service/Hostile.h"
#include "service/Site.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QThreadPool>
#include <memory>
#include <unordered_map>

class QTcpSocket;
class QTimer;

namespace pavsvc {

class HttpServer : public QObject {
  Q_OBJECT
 public:
  explicit HttpServer(QObject* parent = nullptr);
  ~HttpServer() override;

  bool Listen(quint16 port);
  quint16 Port() const { return server_.serverPort(); }
  QString ErrorString() const { return server_.errorString(); }
  // The site must be set before the first connection (it needs the port for its links).
  void SetSite(std::unique_ptr<Site> site) { site_ = std::move(site); }
  void SetHostile(QList<HostileRule> rules) { hostile_ = std::move(rules); }

  static constexpr int kMaxHeaderBytes = 16 * 1024;
  static constexpr int kMaxBodyBytes = 64 * 1024;
  static constexpr int kMaxConnections = 256;
  static constexpr int kIdleMs = 30000;

 private:
  struct Conn;
  void OnNewConnection();
  void OnReadyRead(quint64 id);
  void Drop(quint64 id);
  void ProcessInput(Conn& c);
  void Answer(Conn& c, const QByteArray& method, const QByteArray& target, Response r);
  void Send(Conn& c, const QByteArray& method, const QByteArray& target, const Response& r);
  void SendError(Conn& c, int status, const QByteArray& target);
  void SlowStep(quint64 id);
  void Finished(Conn& c);
  void JobDone(const QByteArray& key, const QByteArray& bytes);
  static void Log(const QByteArray& method, const QByteArray& target, int status);

  QTcpServer server_;
  std::unique_ptr<Site> site_;
  QList<HostileRule> hostile_;
  std::unordered_map<quint64, std::unique_ptr<Conn>> conns_;
  quint64 nextId_ = 1;
  QThreadPool pool_;
  QCache<QByteArray, QByteArray> cache_;
  // Pictures being drawn: key -> the connections waiting for it, with their requests.
  struct Waiter {
    quint64 conn;
    QByteArray method;
    QByteArray target;
    Response response;
  };
  QHash<QByteArray, QList<Waiter>> pending_;
};

}  // namespace pavsvc
