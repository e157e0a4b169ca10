// One agent per user, whatever the timing of its starts, and the end of the session: real agent
// processes (offscreen) in the test's temporary user.
#include "AgentHarness.h"
#include "XSession.h"
#include "mdlProcWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace agenttest;

namespace {

QStringList Sockets(const QString& folder) { return QDir(folder).entryList(QDir::System | QDir::Files); }

int Running(const std::vector<std::unique_ptr<AgentProcess>>& ps) {
  int n = 0;
  for (const auto& p : ps) n += p->Running() ? 1 : 0;
  return n;
}

}  // namespace

TEST(AgentInstance, StartsAtTheSameInstantLeaveOneAgent) {
  Agent a;  // the template: hidden start in the tray
  ASSERT_TRUE(a.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<AgentProcess>> ps;
    for (int i = 0; i < 3; ++i) ps.push_back(std::make_unique<AgentProcess>());
    for (auto& p : ps) ASSERT_TRUE(p->Start());
    // The two that lost hand over once the winner's windows listen, and end.
    ASSERT_TRUE(WaitFor([&] { return Running(ps) == 1; }, 120000)) << Running(ps) << " agents";
    AgentProcess* winner = nullptr;
    for (auto& p : ps) {
      if (p->Running()) winner = p.get();
      else EXPECT_EQ(p->process().exitCode(), 0);
    }
    ASSERT_NE(winner, nullptr);
    ASSERT_TRUE(WaitFor([&] { return winner->WindowsListen(); }, 60000));
    EXPECT_EQ(Sockets(mdlProcWindow::WindowsFolder()), QStringList{QString::number(winner->pid())});
    // The winner's window was opened by the hand-over.
    EXPECT_TRUE(a.service.waitForLog("GET /en 200", 60000));
    EXPECT_TRUE(winner->Terminate());
    EXPECT_TRUE(Sockets(mdlProcWindow::WindowsFolder()).isEmpty());
  }
}

// Agents of the same program in other sessions (their own runtime folders) started earlier, so
// that they come first in the process list, do not hide the agent of this session.
TEST(AgentInstance, SecondStartFindsItsAgentBehindOtherProcesses) {
  Agent a({.settings = {{"", "cmbClickFromTraySection", "1"}}});
  ASSERT_TRUE(a.ok());
  std::vector<std::unique_ptr<AgentProcess>> others;
  for (int i = 0; i < 2; ++i) {
    const QString runtime = a.env.root() + QStringLiteral("/runtime-other-%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    others.push_back(std::make_unique<AgentProcess>(QString(), QStringList{"XDG_RUNTIME_DIR=" + runtime}));
    ASSERT_TRUE(others.back()->Start());
  }
  AgentProcess first;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(WaitFor([&] { return first.WindowsListen(); }, 60000));
  for (auto& o : others) ASSERT_TRUE(o->Running());

  AgentProcess second;
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.WaitForEnd(90000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Sockets(mdlProcWindow::WindowsFolder()), QStringList{QString::number(first.pid())});
  // The agent of this session opened its window at the tray click's section.
  EXPECT_TRUE(a.service.waitForLog("GET /en/games 200", 60000));
}

// Logout and shutdown end the agent with SIGTERM: the exit sequence runs first.
TEST(AgentInstance, SigtermRunsTheExitSequence) {
  Agent a;  // the template: hidden start, winState 3 (the window centred)
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a.FileSetting("winState"), "3");
  AgentProcess p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(WaitFor([&] { return p.WindowsListen(); }, 60000));
  ASSERT_TRUE(a.service.waitForLog("/agent/getcats.php", 60000));  // the start sequence has run
  const QString socket = mdlProcWindow::SocketPath(p.pid());
  EXPECT_TRUE(p.Terminate());
  EXPECT_EQ(p.process().exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(socket));
  // The geometry of the centred window (14475 x 10380 twips on 1920 x 1080 pixels) is saved.
  EXPECT_EQ(a.FileSetting("winState"), "0");
  EXPECT_EQ(a.FileSetting("winWidth"), "14475");
  EXPECT_EQ(a.FileSetting("winHeight"), "10380");
  EXPECT_EQ(a.FileSetting("winLeft"), "7170");
  EXPECT_EQ(a.FileSetting("winTop"), "2910");
}

// An empty runtime folder variable: the sockets and locks go to a private folder of the user's
// own in the temporary folder (or the per-user runtime folder), never to the file-system root.
// The root file system is read-only for the agent (a private mount namespace), so that nothing
// can be made outside the test's folder.
TEST(AgentInstance, EmptyRuntimeFolderUsesAPrivateFolder) {
  if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty()) GTEST_SKIP() << "needs root and unshare";
  Agent a;
  ASSERT_TRUE(a.ok());
  const QString root = a.env.root();
  const QString tmp = root + "/tmp";
  ASSERT_TRUE(QDir().mkpath(tmp));
  ASSERT_TRUE(QDir().mkpath(root + "/cache"));
  const QString mounts =
      "mount --make-rprivate / && mount --bind \"$KEEP\" \"$KEEP\" && mount -o remount,ro,bind / && ";
  {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KEEP", root);
    probe.setProcessEnvironment(env);
    StartTied(probe, QStandardPaths::findExecutable("unshare"), {"-m", "sh", "-c", mounts + "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
      GTEST_SKIP() << "no private mount namespace here";
  }
  const QString uid = QString::number(::geteuid());
  QString expected = tmp + "/pavlune-" + uid;
  struct stat st {};
  if (::stat(("/run/user/" + uid).toLocal8Bit().constData(), &st) == 0) expected = "/run/user/" + uid + "/pavlune";

  QProcess agent;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", "");
  env.insert("TMPDIR", tmp);
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("AGENT", testsupport::StagePath("pavlune"));
  env.insert("KEEP", root);
  agent.setProcessEnvironment(env);
  agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  StartTied(agent, QStandardPaths::findExecutable("unshare"),
            {"-m", "sh", "-c", mounts + "exec \"$AGENT\""});
  ASSERT_TRUE(agent.waitForStarted(10000));
  const QString socket = expected + "/windows/" + QString::number(agent.processId());
  EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); }, 60000)) << socket.toStdString();
  EXPECT_TRUE(a.service.waitForLog("/agent/getcats.php", 60000));
  ASSERT_EQ(::lstat(expected.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(agent.state(), QProcess::Running);
  agent.terminate();
  EXPECT_TRUE(agent.waitForFinished(30000));
  EXPECT_FALSE(QFileInfo::exists(socket));
  Stop(agent);
}
