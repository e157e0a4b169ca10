// A terminal's Ctrl+C (SIGINT) and a closed terminal or session (SIGHUP) end the real agent
// program like SIGTERM does: through the exit sequence.
#include "AgentHarness.h"
#include "XSession.h"
#include "mdlProcWindow.h"

#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

using namespace agenttest;

TEST(AgentSignals, InterruptAndHangUpRunTheExitSequence) {
  for (const int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Agent a;  // the template: hidden start, winState 3 (the window centred)
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a.FileSetting("winState"), "3");
    AgentProcess p;
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(WaitFor([&] { return p.WindowsListen(); }, 60000));
    ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 60000));  // the start sequence has run
    const QString socket = mdlProcWindow::SocketPath(p.pid());
    ASSERT_EQ(::kill(pid_t(p.pid()), sig), 0);
    ASSERT_TRUE(p.WaitForEnd(60000));
    EXPECT_EQ(p.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));
    // The centred window's geometry is saved.
    EXPECT_EQ(a.FileSetting("winState"), "0");
    EXPECT_EQ(a.FileSetting("winWidth"), "14475");
  }
}
