// The agent against a service that trickles: a termination asked while the interface thread
// waits on a request still runs the exit sequence.
#include "AgentHarness.h"
#include "Module1Agent.h"
#include "XSession.h"
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "mdlProcWindow.h"
#include "platform/WebRequest.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace agenttest;

namespace {

constexpr int kHangGuardMs = 120000;

// The request's own limits pushed far out: only the termination can end the wait.
struct NoNetworkLimits {
  testsupport::ScopedEnv deadline{"PAVLUNE_NET_DEADLINE_MS", "600000"};
  testsupport::ScopedEnv stall{"PAVLUNE_NET_STALL_MS", "600000"};
};

// The real local service, run by a thread of its own that reads its request log and sends this
// process SIGTERM once the request it waits for has arrived (the interface thread is blocked
// in that request meanwhile). The service ends with the thread.
class TerminatingService {
 public:
  TerminatingService(const QStringList& options, const QString& trigger) {
    std::promise<int> port;
    auto portReady = port.get_future();
    thread_ = std::thread([this, options, trigger, port = std::move(port)]() mutable {
      QProcess service;
      StartTied(service, testsupport::StagePath("pavlune-service"), QStringList{"--port", "0"} + options);
      QByteArray out;
      int found = 0;
      while (!found && service.waitForReadyRead(20000)) {
        out += service.readAllStandardOutput();
        const qsizetype at = out.indexOf("listening on 127.0.0.1:");
        const qsizetype end = out.indexOf('\n', at);
        if (at >= 0 && end > at) found = out.mid(at + 23, end - at - 23).toInt();
      }
      port.set_value(found);
      QElapsedTimer guard;
      guard.start();
      while (found && !stop_ && guard.elapsed() < kHangGuardMs) {
        if (out.contains(trigger.toUtf8())) {
          signalled_ = true;
          ::kill(::getpid(), SIGTERM);
          break;
        }
        if (service.waitForReadyRead(200)) out += service.readAllStandardOutput();
      }
      while (!stop_) std::this_thread::yield();
      service.kill();
      service.waitForFinished(5000);
    });
    port_ = portReady.get();
  }
  ~TerminatingService() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }
  bool signalled() const { return signalled_; }

 private:
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stop_{false}, signalled_{false};
};

}  // namespace

// The start's category request trickles: SIGTERM ends the agent with its exit sequence.
TEST(AgentHostile, SigtermDuringTheStartsCategoryRequestRunsTheExitSequence) {
  Agent a;  // the template: hidden start, winState 3
  ASSERT_TRUE(a.ok());
  NoNetworkLimits limits;
  testsupport::LocalService hostile({"--hostile", "trickle=1000:cats"});  // the agent's service now
  ASSERT_TRUE(hostile.ok());
  AgentProcess p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(hostile.waitForLog("/agent/getcats.php", 60000));
  const QString socket = mdlProcWindow::SocketPath(p.pid());
  EXPECT_TRUE(p.Terminate(kHangGuardMs));
  EXPECT_EQ(p.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(socket));
  EXPECT_EQ(a.FileSetting("winState"), "0");  // the exit sequence saved the window's state
}

// The scheduled change asks for category counts and the count trickles: SIGTERM gives the
// interface thread back and the exit sequence runs.
TEST(AgentHostile, SigtermDuringTheChangesCountRequestRunsTheExitSequence) {
  Agent a({.settings = {{"", "chkAutoChangeWallpaper", "1"}, {"", "optWallpaperFromTheCategory", "1"}},
           .standInHelper = true});
  ASSERT_TRUE(a.Start());
  frmMain& f = *a.f;
  ASSERT_GT(Module1::Categories.Count, 0);
  Module1::SettingsIni.setValue("SelectedCategories", "count", "1");
  Module1::SettingsIni.setValue("SelectedCategories", "1", QString::number(Module1::Categories.Items[0].Id));
  Module1::WatchSessionEnd();  // the agent's SIGTERM handling, in this process
  NoNetworkLimits limits;

  TerminatingService service({"--hostile", "trickle=1000:count"}, "type=count");
  ASSERT_GT(service.port(), 0);
  testsupport::ScopedEnv url("PAVLUNE_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1/").arg(service.port()));
  f.LastChange = QDateTime::currentDateTime().addDays(-30);
  QElapsedTimer guard;
  guard.start();
  f.tmrSheduler_Timer();  // blocks in the count request until the termination
  EXPECT_TRUE(service.signalled());
  EXPECT_LT(guard.elapsed(), kHangGuardMs);
  ASSERT_TRUE(WaitFor([&] { return a.ended; }, 30000));
  EXPECT_TRUE(Module1::ProcessEnded);
}
