// The single-instance hand-over between two real agent processes.
#include "AgentHarness.h"
#include "mdlProcWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace agenttest;

TEST(AgentHandOver, SecondStartOpensTheFirstAgentsWindowAndEnds) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "1"}}});  // hidden start in the tray
  ASSERT_TRUE(a.ok());
  const QString program = testsupport::StagePath("pavlune");

  QProcess first;
  first.setProgram(program);
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start();
  ASSERT_TRUE(first.waitForStarted(10000));
  const int64_t pid = first.processId();
  // Ready once its windows listen and the start sequence has asked for the categories.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(mdlProcWindow::SocketPath(pid)); }, 30000));
  ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 30000));
  EXPECT_FALSE(a.service.log().contains("GET /en/games "));  // hidden: no page yet

  QProcess second;
  second.setProgram(program);
  second.start();
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The second start made no window socket of its own.
  EXPECT_EQ(QDir(mdlProcWindow::WindowsFolder()).entryList(QDir::System | QDir::Files).size(), 1);

  // The first agent opened its window at the tray click's section.
  EXPECT_TRUE(a.service.waitForLog("GET /en/games 200", 30000));
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();
  if (!first.waitForFinished(10000)) {
    first.kill();
    first.waitForFinished(5000);
  }
}

// The agent of another installation of the same user holds the user's run lock: a start of this
// installation hands over to it (its window opens) and ends without waiting for a lock it will
// never get.
TEST(AgentHandOver, SecondStartHandsOverToTheAgentOfAnotherInstallation) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "1"}}});  // hidden start in the tray
  ASSERT_TRUE(a.ok());
  const QString other = a.env.root() + "/other-installation";
  ASSERT_TRUE(QDir().mkpath(other));
  ASSERT_TRUE(QFile::copy(testsupport::StagePath("pavlune"), other + "/pavlune"));
  ASSERT_TRUE(QFile::setPermissions(other + "/pavlune", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  QProcess first;
  first.setProgram(other + "/pavlune");
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start();
  ASSERT_TRUE(first.waitForStarted(10000));
  const int64_t pid = first.processId();
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(mdlProcWindow::SocketPath(pid)); }, 30000));
  ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 30000));
  EXPECT_FALSE(a.service.log().contains("GET /en/games "));

  QProcess second;
  second.setProgram(testsupport::StagePath("pavlune"));
  second.start();
  ASSERT_TRUE(second.waitForStarted(10000));
  // Well before the 60 s that a start waits for an agent that never listens.
  EXPECT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(QDir(mdlProcWindow::WindowsFolder()).entryList(QDir::System | QDir::Files),
            QStringList{QString::number(pid)});
  EXPECT_TRUE(a.service.waitForLog("GET /en/games 200", 30000));
  EXPECT_EQ(first.state(), QProcess::Running);

  for (QProcess* p : {&second, &first}) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(10000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
}
