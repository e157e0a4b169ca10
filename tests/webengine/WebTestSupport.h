#pragma once
// Support for the browser layer tests: a loopback HTTP server, an event recorder sink and
// waiting on the event loop.
#include "WebTestMain.h"
#include "platform/web/WebBrowser.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace webtest {

using webtestmain::Profile;
using webtestmain::Pump;
// Runs the event loop until cond holds or ms pass; returns cond().
inline bool WaitFor(const std::function<bool()>& cond, int ms = 20000) { return webtestmain::WaitFor(cond, ms); }

// A tiny HTTP/1.1 server on 127.0.0.1: each path answers with its route, others with 404.
class LoopbackServer : public QObject {
 public:
  LoopbackServer();
  ~LoopbackServer() override;
  void Route(const QString& path, const QByteArray& body, const QByteArray& contentType = "text/html; charset=utf-8",
             int status = 200);
  // A 302 reply from path to the address to.
  void Redirect(const QString& path, const QString& to);
  // Closes the connection for path without a reply (a network error).
  void Drop(const QString& path);
  QString Url(const QString& path) const;
  QStringList Requests() const { return requests_; }  // request paths, in order
  bool Saw(const QString& path) const { return requests_.contains(path); }

 private:
  struct Reply {
    int status;
    QByteArray contentType;
    QByteArray body;
    QByteArray location;
  };
  void Serve(class QTcpSocket* socket);
  QTcpServer server_;
  QMap<QString, Reply> routes_;
  QStringList requests_;
};

// A loopback port on which nothing listens.
int ClosedPort();

// Records every event as "<name> <event> <argument>" into a shared log.
class Recorder : public platform::WebBrowserSink {
 public:
  Recorder(QString name, std::shared_ptr<QStringList> log) : name_(std::move(name)), log_(std::move(log)) {}
  std::function<void(platform::WebBrowser&, const QString&, bool&)> onBefore;
  std::function<void(platform::WebBrowser&, const QString&, int, bool&)> onError;
  std::function<void(platform::WebBrowser&, const QString&)> onComplete;

  void BeforeNavigate2(platform::WebBrowser& b, const QString& url, bool& cancel) override;
  void NavigateComplete2(platform::WebBrowser& b, const QString& url) override;
  void DocumentComplete(platform::WebBrowser& b, const QString& url) override;
  void NavigateError(platform::WebBrowser& b, const QString& url, int code, bool& cancel) override;
  void StatusTextChange(platform::WebBrowser& b, const QString& text) override;

  QStringList Events() const;  // this sink's entries without its name
  bool Has(const QString& entry) const { return Events().contains(entry); }

 private:
  QString name_;
  std::shared_ptr<QStringList> log_;
};

}  // namespace webtest
