// The agent's autostart entry across real starts and exits of the agent program: the option
// adds and removes it, and an entry the person switched off in the desktop's start-up
// settings stays off.
#include "AgentHarness.h"
#include "XSession.h"
#include "core/clsINI.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace agenttest;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One run of the agent program: started, its start sequence done (the category request that
// follows the autostart step has reached the service; without a stored list the agent asks
// for it at every start), then ended through its exit sequence.
void RunOnce(Agent& a) {
  QFile::remove(a.DataDir() + "categories.bin");
  const qsizetype asked = a.service.log().count("/agent/getcats.php");
  AgentProcess p;
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(WaitFor([&] { return a.service.log().count("/agent/getcats.php") > asked; }, 90000));
  EXPECT_TRUE(p.Terminate());
  EXPECT_EQ(p.process().exitCode(), 0);
}

void SetRunInTray(Agent& a, const char* value) {
  clsINI ini;
  ini.setFileName(a.DataDir() + "settings.ini");
  ini.setValue("PavluneSettings", "chkRunInTray", value);
  ini.UpdateFile();
}

}  // namespace

TEST(AgentAutostart, SwitchedOffEntryStaysOffAndTheOptionAddsAndRemovesIt) {
  Agent a;  // the template: chkRunInTray=1
  ASSERT_TRUE(a.ok());
  const QString entry = a.env.configHome() + "/autostart/pavlune-agent.desktop";
  const QString program = a.InstallDir() + "/pavlune";

  RunOnce(a);
  ASSERT_TRUE(QFileInfo::exists(entry));
  QByteArray d = ReadAll(entry);
  EXPECT_TRUE(d.contains("\nTryExec=" + program.toUtf8() + "\n")) << d.toStdString();
  EXPECT_TRUE(d.contains("\nIcon=pavlune-agent\n")) << d.toStdString();

  // Switched off the way the desktops do it.
  {
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Hidden=true\nX-GNOME-Autostart-enabled=false\n");
  }
  RunOnce(a);
  d = ReadAll(entry);
  EXPECT_TRUE(d.contains("\nHidden=true\n")) << d.toStdString();
  EXPECT_TRUE(d.contains("\nX-GNOME-Autostart-enabled=false\n")) << d.toStdString();
  EXPECT_TRUE(d.contains("\nTryExec=" + program.toUtf8() + "\n")) << d.toStdString();

  // The option off removes the entry; on again adds a fresh one.
  SetRunInTray(a, "0");
  RunOnce(a);
  EXPECT_FALSE(QFileInfo::exists(entry));
  SetRunInTray(a, "1");
  RunOnce(a);
  d = ReadAll(entry);
  EXPECT_TRUE(d.contains("\nTryExec=" + program.toUtf8() + "\n")) << d.toStdString();
  EXPECT_FALSE(d.contains("Hidden=")) << d.toStdString();
}
