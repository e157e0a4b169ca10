// The clean-up run by root on a machine with real other users: it removes the data folders that
// the users' agents made and nothing that one user listed of another's; and an administrator
// who never started the agent is asked in the installation's language.
#include "TestEnv.h"
#include "TestUser.h"
#include "core/mdlDataDir.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

using testsupport::TempEnv;
using testsupport::TestUser;

namespace {

// Runs f in a process of its own as user u (groups, group and user ids all the user's, HOME the
// user's home, XDG_DATA_HOME as given: unset when empty).
bool AsUser(const TestUser& u, const QString& dataHome, const std::function<bool()>& f) {
  return testsupport::InChildProcess([&] {
           if (::initgroups(QFile::encodeName(u.name()).constData(), u.gid()) != 0 ||
               ::setresgid(u.gid(), u.gid(), u.gid()) != 0 || ::setresuid(u.uid(), u.uid(), u.uid()) != 0)
             return false;
           ::setenv("HOME", QFile::encodeName(u.home()).constData(), 1);
           if (dataHome.isEmpty())
             ::unsetenv("XDG_DATA_HOME");
           else
             ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome).constData(), 1);
           return f();
         }) == 1;
}

// What the agent does with the data folder at its first start: makes it, copies the
// installation's settings template into it and lists it in the common folder.
bool FirstAgentStart(const QString& install) {
  const QString data = mdlDataDir::GetDataDir();
  return QDir().mkpath(data) && QFile::copy(install + "/settings.ini", data + "settings.ini") &&
         mdlDataDir::RegisterDataDir();
}

void MakeFile(const QString& path, const QByteArray& content = "keep") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(content);
}

// Appends entries to the shared list as any user can (under its lock, as the agent does).
bool AppendToList(const QString& list, const QStringList& entries) {
  QFile f(list);
  if (!f.open(QIODevice::ReadWrite)) return false;
  const int dir = ::open(QFile::encodeName(QFileInfo(list).absolutePath()).constData(), O_RDONLY);
  if (dir < 0 || ::flock(dir, LOCK_EX) != 0) return false;
  platform::BinReader r(f.readAll());
  int32_t count = r.readInt32();
  for (int32_t i = 0; i < count && r.ok(); ++i) r.readTextBytes();
  platform::BinWriter w;
  for (const QString& e : entries) w.writeText(e);
  count += int32_t(entries.size());
  platform::BinWriter head;
  head.writeInt32(count);
  const bool ok = f.seek(r.position()) && f.write(w.data()) == w.data().size() && f.seek(0) &&
                  f.write(head.data()) == 4;
  ::close(dir);
  return ok;
}

struct UninstallRun {
  int code = -1;
  QString errors;
};

// The real helper program's "uninstall" as root in env, message boxes answered yes and recorded.
UninstallRun Uninstall(const TempEnv& env, const QString& boxes, bool answered = true) {
  QProcess p;
  QProcessEnvironment e = env.processEnvironment();
  if (answered) e.insert("PAVLUNE_AUTO_ANSWER", "yes");
  e.insert("PAVLUNE_MSGBOX_RECORD", boxes);
  e.insert("QT_QPA_PLATFORM", "offscreen");
  if (!answered)
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) e.remove(name);
  p.setProcessEnvironment(e);
  p.setProgram(testsupport::StagePath("brimble"));
  p.setArguments({"uninstall"});
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start();
  UninstallRun r;
  if (!p.waitForStarted(10000)) return r;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(5000);
    return r;
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.errors = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// The machine as root and three users meet it: the common folder as the install makes it, open
// to every user through the temporary root.
bool PrepareMachine(const TempEnv& env) {
  if (!QFile::setPermissions(env.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther))
    return false;
  QProcess p;
  p.start(env.installDir() + "/pavlune-regset", {"--common-folder", QDir::cleanPath(env.commonDir())});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool Exists(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

}  // namespace

TEST(BrimbleUninstallUsers, RemovesOnlyFoldersTheOwnersAgentsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make other users";
  TempEnv env;
  ASSERT_TRUE(PrepareMachine(env));
  const QString install = env.installDir();
  TestUser a, b, c;
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());

  // A and B start their agents; C's agent keeps its data where C's session says. (Root's own
  // data folder is not listed here, so that root's log of the run stays.)
  const QString aData = a.home() + "/.local/share/Pavlune Agent/";
  const QString bData = b.home() + "/.local/share/Pavlune Agent/";
  const QString cData = c.home() + "/custom/Pavlune Agent/";
  ASSERT_TRUE(AsUser(a, {}, [&] {
    MakeFile(mdlDataDir::GetDataDir() + "favorites/1000.bmp");
    return FirstAgentStart(install);
  }));
  ASSERT_TRUE(AsUser(b, {}, [&] { return FirstAgentStart(install); }));
  ASSERT_TRUE(AsUser(c, c.home() + "/custom", [&] { return FirstAgentStart(install); }));
  ASSERT_TRUE(QFileInfo(aData + "favorites/1000.bmp").isFile());

  // A keeps a folder of the same name (with a settings file even) for wallpapers of A's own;
  // C made a folder at the agent's place by hand. B lists both.
  const QString aDocuments = a.home() + "/Documents/Pavlune Agent/";
  const QString cByHand = c.home() + "/.local/share/Pavlune Agent/";
  ASSERT_TRUE(AsUser(a, {}, [&] {
    MakeFile(aDocuments + "beach.jpg");
    MakeFile(aDocuments + "settings.ini", "[mine]\r\n");
    return true;
  }));
  ASSERT_TRUE(AsUser(c, {}, [&] {
    MakeFile(cByHand + "notes.txt");
    return true;
  }));
  ASSERT_TRUE(AsUser(b, {}, [&] { return AppendToList(env.commonDir() + "datadirs.bin", {aDocuments, cByHand}); }));

  // Root has settings of its own (its language).
  ASSERT_TRUE(QDir().mkpath(env.dataDir()));
  ASSERT_TRUE(QFile::copy(install + "/settings.ini", env.dataDir() + "settings.ini"));
  const QString boxes = env.root() + "/boxes.txt";
  const UninstallRun run = Uninstall(env, boxes);
  ASSERT_EQ(run.code, 0) << run.errors.toStdString();
  const QStringList asked = testsupport::ReadLines(boxes);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].startsWith("yesno\tPavlune Agent\tDo you want to delete")) << asked[0].toStdString();

  EXPECT_FALSE(Exists(aData));
  EXPECT_FALSE(Exists(bData));
  EXPECT_FALSE(Exists(env.commonDir()));
  EXPECT_TRUE(QFileInfo(a.home() + "/.local/share").isDir());  // only the data folder itself goes
  // Left alone, and said so: another user's listing, a folder the agent did not make, and a
  // data folder that root cannot know to be C's (C's environment named it).
  EXPECT_TRUE(QFileInfo(aDocuments + "beach.jpg").isFile());
  EXPECT_TRUE(QFileInfo(aDocuments + "settings.ini").isFile());
  EXPECT_TRUE(QFileInfo(cByHand + "notes.txt").isFile());
  EXPECT_TRUE(QFileInfo(cData + "settings.ini").isFile());
  const QStringList log = testsupport::ReadLines(env.dataHome() + "/Pavlune Agent/log.txt");
  for (const QString& kept : {aDocuments, cByHand, cData}) {
    EXPECT_TRUE(run.errors.contains("left alone: " + kept)) << run.errors.toStdString();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.contains("left alone: " + kept); }))
        << log.join('\n').toStdString();
  }
}

// An administrator who never started the agent: the question comes in the language of the
// installation's template, and yes removes what the users' agents made. Without the template
// it says in one message why it cannot ask, and removes nothing.
TEST(BrimbleUninstallUsers, AdministratorWithoutDataFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make other users";
  TempEnv env;
  ASSERT_TRUE(PrepareMachine(env));
  TestUser a;
  ASSERT_TRUE(a.ok());
  const QString aData = a.home() + "/.local/share/Pavlune Agent/";
  ASSERT_TRUE(AsUser(a, {}, [&] { return FirstAgentStart(env.installDir()); }));
  ASSERT_FALSE(QFileInfo::exists(env.dataDir()));

  // An installation without a settings template.
  const QString bare = env.root() + "/bare";
  ASSERT_TRUE(QDir().mkpath(bare + "/lang"));
  ASSERT_TRUE(QFile::copy(env.installDir() + "/lang/en.ini", bare + "/lang/en.ini"));
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath", bare);
  const QString boxes = env.root() + "/boxes.txt";
  UninstallRun run = Uninstall(env, boxes);
  EXPECT_EQ(run.code, 0) << run.errors.toStdString();
  QStringList shown = testsupport::ReadLines(boxes);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("critical\tPavlune Agent\tThe clean-up cannot ask")) << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains(bare + "/settings.ini")) << shown[0].toStdString();
  EXPECT_TRUE(run.errors.contains("brimble: The clean-up cannot ask")) << run.errors.toStdString();
  EXPECT_TRUE(QFileInfo(aData + "settings.ini").isFile());
  EXPECT_TRUE(QFileInfo(env.commonDir() + "datadirs.bin").isFile());
  // Without a display the same message goes to standard error alone, once.
  run = Uninstall(env, boxes, false);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.errors.count("The clean-up cannot ask"), 1) << run.errors.toStdString();
  EXPECT_EQ(testsupport::ReadLines(boxes).size(), 1);
  EXPECT_TRUE(QFileInfo(aData + "settings.ini").isFile());

  // With the installation's template: asked in its language, and yes removes A's folder.
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                env.installDir());
  run = Uninstall(env, boxes);
  EXPECT_EQ(run.code, 0) << run.errors.toStdString();
  shown = testsupport::ReadLines(boxes);
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[1].startsWith("yesno\tPavlune Agent\tDo you want to delete")) << shown[1].toStdString();
  EXPECT_FALSE(Exists(aData));
  EXPECT_FALSE(Exists(env.commonDir()));
  EXPECT_TRUE(QFileInfo(env.dataHome() + "/pvinstall.bin").isFile());
}
