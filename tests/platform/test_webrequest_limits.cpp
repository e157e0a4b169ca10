// The request object's limits against the real local service answering in hostile ways: every
// reply kind has a size limit, text replies a deadline, stalled bodies end, streamed bodies are
// read only as fast as they are taken. Memory is measured in forked children (ru_maxrss).
#include "platform/WebRequest.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/resource.h>

using testsupport::ChildrenMaxRssKb;

namespace {

using platform::ReplyKind;
using testsupport::InChildProcess;
using testsupport::LocalService;
using testsupport::ScopedEnv;

constexpr long kMemoryBoundKb = 200 * 1024 + testsupport::kSanitizerMemoryKb;  // far below the bodies sent, far above the program
constexpr int kHangGuardMs = 60000;

// A streamed GET on this thread's event loop; each block goes to take. True when it finished.
bool Stream(const QString& url, ReplyKind kind, const std::function<void(const QByteArray&)>& take,
            int* errorNumber = nullptr) {
  platform::WebRequest r;
  r.SetReplyKind(kind);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&r, &platform::WebRequest::OnResponseDataAvailable, &loop, take);
  QObject::connect(&r, &platform::WebRequest::OnResponseFinished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QObject::connect(&r, &platform::WebRequest::OnError, &loop, [&](int n, const QString&) {
    if (errorNumber) *errorNumber = n;
    loop.quit();
  });
  QTimer::singleShot(kHangGuardMs, &loop, &QEventLoop::quit);
  r.Open(url, true);
  if (!r.Send()) return false;
  loop.exec();
  return finished;
}

TEST(WebRequestLimits, EachTextKindRefusesALongerReply) {
  LocalService service({"--hostile", "oversize:version", "--hostile", "flood=5000:count", "--hostile",
                        "flood=70000:sizes", "--hostile", "flood:cats", "--hostile", "oversize=1100000:news"});
  ASSERT_TRUE(service.ok());
  const QString b = service.baseUrl();
  struct Case {
    QString url;
    ReplyKind kind;
    bool ok;
  } cases[] = {
      {b + "update/version.txt", ReplyKind::Short, false},
      {b + "agent/getcats.php?lang=en&type=count&catid=1", ReplyKind::Short, false},
      {b + "agent/getres.php?wid=1000", ReplyKind::Sizes, false},
      {b + "agent/getcats.php?isutf=yes&lang=en", ReplyKind::List, false},
      {b + "en/rss/?fromagent=1&isutf=yes", ReplyKind::List, false},
      // Replies that fit their kind.
      {b + "rating.php?id=1000", ReplyKind::Short, true},
      {b + "en/blog", ReplyKind::List, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(InChildProcess([&] {
                bool ok = false;
                const QByteArray body = platform::HttpGet(c.url, "test", &ok, c.kind);
                return ok == c.ok && (c.ok ? !body.isEmpty() : body.isEmpty()) &&
                       body.size() <= platform::MaxReplyBytes(c.kind);
              }),
              1);
  }
  EXPECT_LT(ChildrenMaxRssKb(), kMemoryBoundKb);
}

TEST(WebRequestLimits, BodyOverItsLimitFailsWithBoundedMemory) {
  // 300 MB: announced (a preview), and unannounced (a picture, ended by closing).
  LocalService service({"--hostile", "flood:picture", "--hostile", "oversize:preview"});
  ASSERT_TRUE(service.ok());
  for (const QString& path : {QString("pictures/1920x1080/1000.jpg"), QString("pictures/186x105/1000.jpg")}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(InChildProcess([&] {
                qint64 taken = 0;
                int error = 0;
                const bool done = Stream(service.baseUrl() + path, ReplyKind::Body,
                                         [&](const QByteArray& d) { taken += d.size(); }, &error);
                return !done && error != 0 && taken <= platform::MaxReplyBytes(ReplyKind::Body);
              }),
              1);
  }
  EXPECT_LT(ChildrenMaxRssKb(), kMemoryBoundKb);
}

TEST(WebRequestLimits, StreamedBodyIsReadOnlyAsFastAsItIsTaken) {
  constexpr qint64 kSize = 200LL * 1024 * 1024;
  LocalService service({"--hostile", "oversize=" + QString::number(kSize) + ":picture"});
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(InChildProcess([&] {
              qint64 taken = 0;
              quint16 sum = 0;
              // A taker slower than loopback: each block is checksummed several times.
              const bool done = Stream(service.baseUrl() + "pictures/1920x1080/1000.jpg", ReplyKind::Body,
                                       [&](const QByteArray& d) {
                                         for (int i = 0; i < 8; ++i) sum ^= qChecksum(d);
                                         taken += d.size();
                                       });
              return done && taken == kSize;
            }),
            1);
  EXPECT_LT(ChildrenMaxRssKb(), kMemoryBoundKb);
}

TEST(WebRequestLimits, TextReplyEndsAtItsDeadlineAndAStalledBodyEnds) {
  LocalService service({"--hostile", "trickle=50:cats", "--hostile", "trickle=50:picture", "--hostile", "hang:preview"});
  ASSERT_TRUE(service.ok());
  const QString b = service.baseUrl();
  {
    // Bytes keep coming, so only the overall deadline ends the text reply.
    ScopedEnv deadline("PAVLUNE_NET_DEADLINE_MS", "1500");
    ScopedEnv stall("PAVLUNE_NET_STALL_MS", "600000");
    platform::WebRequest r;
    r.SetReplyKind(ReplyKind::List);
    r.Open(b + "agent/getcats.php?isutf=yes&lang=en", false);
    QElapsedTimer guard;
    guard.start();
    EXPECT_FALSE(r.Send());
    EXPECT_EQ(r.ErrorNumber(), 12002);
    EXPECT_LT(guard.elapsed(), kHangGuardMs);
  }
  // A body gets no overall deadline, but less than 16 KB in a stall window ends it; so does a
  // body that never starts after its headers.
  ScopedEnv deadline("PAVLUNE_NET_DEADLINE_MS", "600000");
  ScopedEnv stall("PAVLUNE_NET_STALL_MS", "1000");
  for (const QString& path : {QString("pictures/1920x1080/1000.jpg"), QString("pictures/186x105/1000.jpg")}) {
    SCOPED_TRACE(path.toStdString());
    int error = 0;
    qint64 taken = 0;
    EXPECT_FALSE(Stream(b + path, ReplyKind::Body, [&](const QByteArray& d) { taken += d.size(); }, &error));
    EXPECT_EQ(error, 12002);
  }
}

TEST(WebRequestLimits, BudgetEndsEveryRequestOfTheProcess) {
  LocalService service({"--hostile", "trickle=20:picture"});
  ASSERT_TRUE(service.ok());
  ScopedEnv stall("PAVLUNE_NET_STALL_MS", "600000");
  EXPECT_EQ(InChildProcess([&] {
              platform::SetNetworkBudget(1000);
              int error = 0;
              const bool done =
                  Stream(service.baseUrl() + "pictures/1920x1080/1000.jpg", ReplyKind::Body, [](const QByteArray&) {}, &error);
              return !done && error == 12002;
            }),
            1);
}

TEST(WebRequestLimits, AfterAnInterruptSynchronousRequestsFailAtOnce) {
  LocalService service;
  ASSERT_TRUE(service.ok());
  EXPECT_EQ(InChildProcess([&] {
              bool before = false, after = true;
              platform::HttpGet(service.baseUrl() + "rating.php?id=1000", "test", &before, ReplyKind::Short);
              platform::InterruptSyncRequests();
              platform::HttpGet(service.baseUrl() + "rating.php?id=1000", "test", &after, ReplyKind::Short);
              return before && !after;
            }),
            1);
}

TEST(WebRequestLimits, KindLimits) {
  EXPECT_EQ(platform::MaxReplyBytes(ReplyKind::Short), 4 * 1024);
  EXPECT_EQ(platform::MaxReplyBytes(ReplyKind::Sizes), 64 * 1024);
  EXPECT_EQ(platform::MaxReplyBytes(ReplyKind::List), 1024 * 1024);
  EXPECT_EQ(platform::MaxReplyBytes(ReplyKind::Body), 256LL * 1024 * 1024);
}

}  // namespace
