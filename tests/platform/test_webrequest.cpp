// The web request object against a small HTTP server on loopback that runs on its own thread
// (so that a synchronous request, which does not run the caller's event loop, can be answered).
#include "platform/WebRequest.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Request paths:
//   /hello          200, "hello world", Content-Length
//   /slow           200 after 150 ms
//   /chunks         200, kChunkCount blocks of kChunkSize bytes, 30 ms apart, Content-Length
//   /missing        404 with a body
//   /ua             200, the request's User-Agent header as the body
//   /redirect       302 to /hello
//   /redirect-file  302 to file:///etc/hostname
//   /loop           307 to itself, for ever
//   /utf8           200, UTF-8 text with charset
//   /close          headers promising 100 bytes, 10 bytes, then the connection closes
constexpr int kChunkCount = 4;
// The 4 x 50000 = 200000 byte body is large enough to arrive in more than one data event.
constexpr int kChunkSize = 50000;

// The body repeats a to z. Both the server and the test's comparison build it with this one
// function.
QByteArray ChunkBody() {
  QByteArray b;
  b.reserve(kChunkCount * kChunkSize);
  for (int i = 0; i < kChunkCount * kChunkSize; ++i) b.append(char('a' + i % 26));
  return b;
}

// The server lives on its own thread with its own event loop. The constructor blocks until run()
// has bound the port, so url() and the destructor always see port_ and loopObject_ set.
class TestServer {
 public:
  TestServer() {
    thread_.reset(QThread::create([this] { run(); }));
    thread_->start();
    // This waits for the release in run(), which comes only after listen() has picked a port.
    ready_.acquire();
  }
  ~TestServer() {
    // The queued call runs on the server thread, because loopObject_ lives there, and ends that
    // thread's event loop. wait() then joins, and the server is destroyed on its own thread.
    QMetaObject::invokeMethod(loopObject_, [] { QThread::currentThread()->exit(); }, Qt::QueuedConnection);
    thread_->wait();
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }

 private:
  void run() {
    QTcpServer server;
    // Port 0 lets the system choose a free port, which serverPort() then reports.
    server.listen(QHostAddress::LocalHost, 0);
    port_ = server.serverPort();
    loopObject_ = &server;
    // The server is the context object, so connection handling runs on the server thread.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
      while (QTcpSocket* sock = server.nextPendingConnection()) {
        // The buffer collects a request that arrives in pieces, and is freed when its socket is
        // destroyed.
        auto* buffer = new QByteArray;
        QObject::connect(sock, &QObject::destroyed, [buffer] { delete buffer; });
        // Deleting the socket on disconnect also frees its buffer through the destroyed connection
        // above.
        QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        QObject::connect(sock, &QTcpSocket::readyRead, sock, [sock, buffer] {
          *buffer += sock->readAll();
          // Only the header block matters. It is answered once the blank line arrives, and the
          // buffer is cleared so the next request on a kept-alive connection starts fresh.
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QByteArray head = buffer->left(end);
          buffer->clear();
          Answer(sock, head);
        });
      }
    });
    ready_.release();
    QEventLoop loop;
    loop.exec();
  }

  // Content-Length always matches the body. Each extra header must end in CRLF, because the blank
  // line follows it directly.
  static void Reply(QTcpSocket* sock, const QByteArray& status, const QByteArray& type, const QByteArray& body,
                    const QByteArray& extra = {}) {
    sock->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body);
  }

  // The path is the second word of the request line, so "GET /hello HTTP/1.1" gives "/hello".
  // mid(11) skips the 11 characters of "user-agent:", matched without regard to case.
  static void Answer(QTcpSocket* sock, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QByteArray path = first.value(1);
    QByteArray userAgent;
    for (const QByteArray& l : lines)
      if (l.toLower().startsWith("user-agent:")) userAgent = l.mid(11).trimmed();
    if (path == "/hello") {
      Reply(sock, "200 OK", "text/plain", "hello world");
    } else if (path == "/slow") {
      // Using the socket as context drops the timer if the socket is gone before 150 ms.
      QTimer::singleShot(150, sock, [sock] { Reply(sock, "200 OK", "text/plain", "slow answer"); });
    } else if (path == "/chunks") {
      // The headers announce all 200000 bytes at once. The four blocks follow at 30, 60, 90 and
      // 120 ms.
      sock->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                  QByteArray::number(kChunkCount * kChunkSize) + "\r\n\r\n");
      const QByteArray body = ChunkBody();
      for (int i = 0; i < kChunkCount; ++i)
        QTimer::singleShot(30 * (i + 1), sock, [sock, part = body.mid(i * kChunkSize, kChunkSize)] { sock->write(part); });
    } else if (path == "/missing") {
      Reply(sock, "404 Not Found", "text/html", "<html>not here</html>");
    } else if (path == "/ua") {
      Reply(sock, "200 OK", "text/plain", userAgent);
    } else if (path == "/redirect") {
      Reply(sock, "302 Found", "text/plain", "", "Location: /hello\r\n");
    } else if (path == "/loop") {
      // The absolute Location points back at the same port and path, so the client redirects
      // without end until it gives up.
      Reply(sock, "307 Temporary Redirect", "text/plain", "", "Location: http://127.0.0.1:" +
                                                                 QByteArray::number(sock->localPort()) + "/loop\r\n");
    } else if (path == "/redirect-file") {
      Reply(sock, "302 Found", "text/plain", "", "Location: file:///etc/hostname\r\n");
    } else if (path == "/utf8") {
      Reply(sock, "200 OK", "text/plain; charset=utf-8", QStringLiteral("caf\u00e9").toUtf8());
    } else if (path == "/close") {
      // 100 bytes are announced but only 10 are sent. The socket is flushed, then closed 20 ms
      // later, cutting the body short.
      sock->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n0123456789");
      sock->flush();
      QTimer::singleShot(20, sock, [sock] { sock->disconnectFromHost(); });
    } else {
      // Any other path gets 400.
      Reply(sock, "400 Bad Request", "text/plain", "?");
    }
  }

  std::unique_ptr<QThread> thread_;
  QSemaphore ready_;
  // This points at the QTcpServer on run()'s stack, so it is valid only while that loop runs.
  QObject* loopObject_ = nullptr;
  int port_ = 0;
};

// A port on loopback on which nothing listens.
int ClosedPort() {
  // A port the system just handed out and that was then closed, so a connection to it is refused.
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const int port = s.serverPort();
  s.close();
  return port;
}

// What the events of an asynchronous request delivered, in order.
struct Recorder {
  // Consecutive data events collapse into one "data" entry, so the order lists phases and not
  // block counts.
  QStringList order;
  int status = -1;
  QString contentType;
  QString contentLength;
  QList<QByteArray> chunks;
  // This is the thread of every event, later checked to be the test's own thread.
  QList<Qt::HANDLE> threads;
  int errorNumber = 0;

  void attach(platform::WebRequest* r) {
    QObject::connect(r, &platform::WebRequest::OnResponseStart, [this, r](int s, const QString& type) {
      order << "start";
      status = s;
      contentType = type;
      // The header is read inside the start event, so headers must already be available when it
      // fires.
      contentLength = r->GetResponseHeader("content-length");
      threads << QThread::currentThreadId();
    });
    QObject::connect(r, &platform::WebRequest::OnResponseDataAvailable, [this](const QByteArray& data) {
      if (order.isEmpty() || order.last() != "data") order << "data";
      chunks << data;
      threads << QThread::currentThreadId();
    });
    QObject::connect(r, &platform::WebRequest::OnResponseFinished, [this] {
      order << "finished";
      threads << QThread::currentThreadId();
    });
    QObject::connect(r, &platform::WebRequest::OnError, [this](int n, const QString&) {
      order << "error";
      errorNumber = n;
      threads << QThread::currentThreadId();
    });
  }
};

class WebRequestTest : public ::testing::Test {
 protected:
  // One server serves the whole suite and is started once.
  static void SetUpTestSuite() { server_ = new TestServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static QString url(const QString& path) { return server_->url(path); }
  static TestServer* server_;
};
TestServer* WebRequestTest::server_ = nullptr;

// A zero-delay timer posted before Send must not fire during it, which proves Send does not spin
// the caller's loop. It fires on the next processEvents.
TEST_F(WebRequestTest, SynchronousSendDoesNotRunTheCallersEventLoop) {
  bool fired = false;
  QTimer::singleShot(0, [&fired] { fired = true; });
  platform::WebRequest r;
  r.Open(url("/slow"), false);
  ASSERT_TRUE(r.Send());
  EXPECT_FALSE(fired) << "a queued timer ran during the synchronous send";
  EXPECT_EQ(r.ResponseBody(), "slow answer");
  EXPECT_EQ(r.Status(), 200);
  EXPECT_FALSE(r.Failed());
  QCoreApplication::processEvents();
  EXPECT_TRUE(fired);
}

// A non-2xx status still makes Send return true and leaves Failed false. The repeated redirect
// rows check that a fresh request follows it the same way every time.
TEST_F(WebRequestTest, SynchronousRepliesWhateverTheStatus) {
  struct Case {
    const char* path;
    int status;
    QByteArray body;
    const char* contentLength;
  } cases[] = {
      {"/hello", 200, "hello world", "11"},
      {"/missing", 404, "<html>not here</html>", "21"},
      {"/redirect", 200, "hello world", "11"},  // followed to /hello; its own headers only
      {"/redirect", 200, "hello world", "11"},
      {"/redirect", 200, "hello world", "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::WebRequest r;
    r.Open(url(c.path), false);
    EXPECT_TRUE(r.Send());
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_EQ(r.ResponseBody(), c.body);
    EXPECT_EQ(r.GetResponseHeader("Content-Length"), c.contentLength);
    // An absent header gives a null string, not an error.
    EXPECT_EQ(r.GetResponseHeader("X-Absent"), QString());
  }
}

// A reply is service text only with a 2xx status; an error page is a failed request.
TEST_F(WebRequestTest, OnlyA2xxReplyIsText) {
  struct Case {
    const char* path;
    bool ok;
    QByteArray text;
  } cases[] = {{"/hello", true, "hello world"}, {"/missing", false, ""}, {"/redirect", true, "hello world"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::WebRequest r;
    r.Open(url(c.path), false);
    EXPECT_TRUE(r.Send());
    EXPECT_EQ(r.Succeeded(), c.ok);
    // ok starts at the opposite of the expected value, so the check proves HttpGet really set it.
    bool ok = !c.ok;
    EXPECT_EQ(platform::HttpGet(url(c.path), "x", &ok), c.text);
    EXPECT_EQ(ok, c.ok);
  }
  // Success means exactly 200 to 299: 199 and 300 lie outside, 204 inside.
  EXPECT_FALSE(platform::IsSuccessStatus(199));
  EXPECT_TRUE(platform::IsSuccessStatus(204));
  EXPECT_FALSE(platform::IsSuccessStatus(300));
}

TEST_F(WebRequestTest, UserAgentIsSent) {
  platform::WebRequest r;
  r.SetUserAgent("pavlune 3.2.0.17");
  r.Open(url("/ua"), false);
  ASSERT_TRUE(r.Send());
  EXPECT_EQ(r.ResponseText(), "pavlune 3.2.0.17");
  // HttpGet's second argument is the User-Agent the server echoes.
  EXPECT_EQ(platform::HttpGet(url("/ua"), "pavlune 1.0"), "pavlune 1.0");
}

TEST_F(WebRequestTest, ResponseTextFollowsTheCharset) {
  platform::WebRequest r;
  r.Open(url("/utf8"), false);
  ASSERT_TRUE(r.Send());
  EXPECT_EQ(r.ResponseText(), QStringLiteral("caf\u00e9"));
  // Without a charset each byte is one character.
  r.Open(url("/chunks"), false);
  ASSERT_TRUE(r.Send());
  EXPECT_EQ(r.ResponseText().size(), kChunkCount * kChunkSize);
}

TEST_F(WebRequestTest, FailuresAreReportedNotAnswered) {
  // The cases are a refused connection, non-HTTP schemes, an invalid URL, a redirect to a file
  // URL, a body cut short and an endless redirect. Each must fail with a nonzero error and no
  // body.
  const QString refused = QStringLiteral("http://127.0.0.1:%1/hello").arg(ClosedPort());
  const QString cases[] = {refused, "file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", url("/redirect-file"),
                           url("/close"), url("/loop")};
  for (const QString& u : cases) {
    SCOPED_TRACE(u.toStdString());
    platform::WebRequest r;
    r.Open(u, false);
    EXPECT_FALSE(r.Send());
    EXPECT_TRUE(r.Failed());
    EXPECT_NE(r.ErrorNumber(), 0);
    EXPECT_TRUE(r.ResponseBody().isEmpty());
    EXPECT_TRUE(platform::HttpGet(u, "x").isEmpty());
  }
}

// Send only starts the request. WaitForResponse then runs events until the end and returns true on
// a finished reply.
TEST_F(WebRequestTest, AsynchronousEventsArriveInOrderOnTheCallersThread) {
  platform::WebRequest r;
  Recorder rec;
  rec.attach(&r);
  r.Open(url("/chunks"), true);
  ASSERT_TRUE(r.Send());
  EXPECT_TRUE(rec.order.isEmpty()) << "events must be queued, not delivered inside Send";
  ASSERT_TRUE(r.WaitForResponse(10000));
  EXPECT_EQ(rec.order, QStringList({"start", "data", "finished"}));
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.contentType, "image/jpeg");
  EXPECT_EQ(rec.contentLength, QString::number(kChunkCount * kChunkSize));
  // The blocks were sent apart in time: they arrive as several events, each as it comes.
  EXPECT_GE(rec.chunks.size(), 2);
  QByteArray joined;
  for (const QByteArray& c : rec.chunks) joined += c;
  EXPECT_EQ(joined, ChunkBody());
  // Every handler ran on the test's thread, even though the server answers from another one.
  for (Qt::HANDLE t : rec.threads) EXPECT_EQ(t, QThread::currentThreadId());
  // A streamed download keeps no copy of the reply.
  EXPECT_TRUE(r.ResponseBody().isEmpty());
}

// In asynchronous mode a 404 is a normal reply: start, its body, then finished, with no error.
TEST_F(WebRequestTest, AsynchronousErrorStatusStillDeliversBodyAndFinishes) {
  platform::WebRequest r;
  Recorder rec;
  rec.attach(&r);
  r.Open(url("/missing"), true);
  ASSERT_TRUE(r.Send());
  ASSERT_TRUE(r.WaitForResponse(10000));
  EXPECT_EQ(rec.order, QStringList({"start", "data", "finished"}));
  EXPECT_EQ(rec.status, 404);
  EXPECT_EQ(rec.chunks.join(), "<html>not here</html>");
}

// With no data listener connected, the body is kept and readable after the wait.
TEST_F(WebRequestTest, AsynchronousWithoutDataListenerKeepsTheBody) {
  platform::WebRequest r;
  r.Open(url("/hello"), true);
  ASSERT_TRUE(r.Send());
  ASSERT_TRUE(r.WaitForResponse(10000));
  EXPECT_EQ(r.ResponseBody(), "hello world");
}

// A failure gives exactly one error as the last event and never finished, and WaitForResponse
// returns false.
TEST_F(WebRequestTest, AsynchronousFailureGivesOnlyOnError) {
  const QString cases[] = {QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort()), "file:///etc/hostname",
                           url("/close")};
  for (const QString& u : cases) {
    SCOPED_TRACE(u.toStdString());
    platform::WebRequest r;
    Recorder rec;
    rec.attach(&r);
    r.Open(u, true);
    r.Send();
    EXPECT_FALSE(r.WaitForResponse(10000));
    ASSERT_FALSE(rec.order.isEmpty());
    EXPECT_EQ(rec.order.last(), "error");
    EXPECT_EQ(rec.order.count("error"), 1);
    EXPECT_FALSE(rec.order.contains("finished"));
    EXPECT_NE(rec.errorNumber, 0);
  }
}

// After Abort, 300 ms of event processing, enough for every block, must deliver no event at all.
TEST_F(WebRequestTest, AbortAndDestructionStopTheEvents) {
  {
    platform::WebRequest r;
    Recorder rec;
    rec.attach(&r);
    r.Open(url("/chunks"), true);
    ASSERT_TRUE(r.Send());
    r.Abort();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(rec.order.isEmpty());
  }
  // A request object destroyed while its reply streams in: nothing reaches the dead object.
  auto* r = new platform::WebRequest;
  r->Open(url("/chunks"), true);
  // The object deletes itself on its first block. The loop then runs long enough for the remaining
  // blocks to arrive with the object gone; the test passes by not crashing.
  QObject::connect(r, &platform::WebRequest::OnResponseDataAvailable, r, &QObject::deleteLater);
  ASSERT_TRUE(r->Send());
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Qt at times reports a reply cut short as complete; the announced length decides.
TEST_F(WebRequestTest, BodyCutShortFailsEveryTime) {
  // Odd i uses /close and even i uses /hello. i % 4 < 2 makes i = 0, 1, 4, 5, 8 and 9
  // asynchronous, so each path is tried in both modes, for example i = 1 (asynchronous /close) and
  // i = 3 (synchronous /close).
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    platform::WebRequest r;
    r.Open(url(i % 2 ? "/close" : "/hello"), i % 4 < 2);
    r.Send();
    EXPECT_EQ(r.WaitForResponse(10000), i % 2 == 0);
    EXPECT_EQ(r.Failed(), i % 2 == 1);
  }
}

// A missing trailing slash is appended to the base. The host keeps its port unless the port is the
// scheme's default, so 443 is dropped for https. An empty variable falls back to a base that still
// ends in '/' and a non-empty host.
TEST(ServiceUrl, BaseUrlEndsInSlashAndHostIsTheAuthority) {
  struct Case {
    const char* env;
    const char* base;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:8471/", "http://127.0.0.1:8471/", "127.0.0.1:8471"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/", "127.0.0.1:9000"},
      {"https://example.com:443/api/", "https://example.com:443/api/", "example.com"},
      {"http://example.com/", "http://example.com/", "example.com"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv env("PAVLUNE_SERVICE_URL", c.env);
    EXPECT_EQ(platform::ServiceBaseUrl(), c.base);
    EXPECT_EQ(platform::ServiceHost(), c.host);
  }
  testsupport::ScopedEnv env("PAVLUNE_SERVICE_URL", "");
  EXPECT_TRUE(platform::ServiceBaseUrl().endsWith('/'));
  EXPECT_FALSE(platform::ServiceHost().isEmpty());
}

}  // namespace
