#include "core/mdlDataDir.h"

#include "TestEnv.h"
#include "TestUser.h"
#include "platform/SharedFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

QByteArray ListBytes(int32_t count, const std::vector<QByteArray>& entries) {
  platform::BinWriter w;
  w.writeInt32(count);
  for (const QByteArray& e : entries) w.writeTextBytes(e);
  return w.data();
}

QByteArray ListBytes(const std::vector<QByteArray>& entries) { return ListBytes(int32_t(entries.size()), entries); }

QString ListPath(const TempEnv& env) { return env.commonDir() + "datadirs.bin"; }

void Seed(const TempEnv& env, const QByteArray& bytes) {
  QDir().mkpath(env.commonDir());
  QFile f(ListPath(env));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

ino_t Inode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(DataDir, FoldersFollowTheEnvironment) {
  TempEnv env;
  EXPECT_EQ(mdlDataDir::GetDataDir(), env.dataDir());
  EXPECT_EQ(mdlDataDir::GetCommonDir(), env.commonDir());
  EXPECT_EQ(mdlDataDir::GetInstallPath(), env.installDir());
  EXPECT_FALSE(QFileInfo::exists(env.dataDir()));  // computed, not created

  ScopedEnv other("XDG_DATA_HOME", env.root() + "/elsewhere/");
  EXPECT_EQ(mdlDataDir::GetDataDir(), env.root() + "/elsewhere/Pavlune Agent/");
}

TEST(DataDir, MissingInstallPathIsEmpty) {
  TempEnv env;
  ScopedEnv reg("PAVLUNE_MACHINE_REGISTRY", env.root() + "/etc/none.reg");
  EXPECT_EQ(mdlDataDir::GetInstallPath(), "");
}

TEST(DataDir, FirstStartCreatesListAndSecondStartLeavesItUntouched) {
  TempEnv env;
  ASSERT_FALSE(QFileInfo::exists(env.commonDir()));
  mdlDataDir::RegisterDataDir();
  const QByteArray first = platform::ReadWholeFile(ListPath(env));
  EXPECT_EQ(first, ListBytes({env.dataDir().toUtf8()}));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(env.commonDir()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);  // nobody else can change the list

  const ino_t inode = Inode(ListPath(env));
  mdlDataDir::RegisterDataDir();
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), first);
  EXPECT_EQ(Inode(ListPath(env)), inode);  // not even rewritten

  // A second user appends, in order of registration; the first user again changes nothing.
  const QByteArray firstUser = env.dataDir().toUtf8();
  const QByteArray secondUser = (env.root() + "/user2/Pavlune Agent/").toUtf8();
  {
    ScopedEnv user2("XDG_DATA_HOME", env.root() + "/user2");
    mdlDataDir::RegisterDataDir();
  }
  const QByteArray both = ListBytes({firstUser, secondUser});
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), both);
  mdlDataDir::RegisterDataDir();
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), both);
}

TEST(DataDir, ExistingListsAreExtendedAsFarAsTheyGo) {
  TempEnv env;
  const QByteArray mine = env.dataDir().toUtf8();
  const QByteArray other = "/home/other/.local/share/Pavlune Agent/";
  const QByteArray upper = env.dataDir().toUpper().toUtf8();

  struct Case {
    const char* what;
    QByteArray stored;
    QByteArray want;  // empty: unchanged
  };
  QByteArray truncated = ListBytes(2, {other});
  truncated += QByteArray("\x32\x00", 2) + "only part of it";
  const Case cases[] = {
      {"empty file", QByteArray(), ListBytes({mine})},
      {"short count", QByteArray("\x01\x00", 2), ListBytes({mine})},
      {"letter case differs", ListBytes({upper}), ListBytes({upper, mine})},
      {"count beyond the file", ListBytes(5, {other}), ListBytes({other, mine})},
      {"huge count", ListBytes(0x7fffffff, {other}), ListBytes({other, mine})},
      {"negative count", ListBytes(-3, {other}), ListBytes({mine})},
      {"truncated entry", truncated, ListBytes({other, mine})},
      {"already listed past a short count", ListBytes(9, {other, mine}), QByteArray()},
      {"listed after an empty entry", ListBytes({QByteArray(), mine}), QByteArray()},
      {"bytes after the counted entries", ListBytes(1, {other}) + mine, ListBytes({other, mine})},
      {"a long tail after the counted entries", ListBytes(1, {other}) + QByteArray(600, 'x'), ListBytes({other, mine})},
      {"negative count before a long list", ListBytes(-3, {other + other + other + other}), ListBytes({mine})},
      {"huge count over a long tail", ListBytes(0x4d4d4d4d, {}) + QByteArray(600, 'M'), ListBytes({mine})},
  };
  for (const Case& c : cases) {
    Seed(env, c.stored);
    mdlDataDir::RegisterDataDir();
    EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), c.want.isEmpty() ? c.stored : c.want) << c.what;
    EXPECT_EQ(QDir(env.commonDir()).entryList(QDir::Files), QStringList{"datadirs.bin"}) << c.what;
  }
}

TEST(DataDir, UnusableCommonFolderIsSilentlySkipped) {
  TempEnv env;
  {
    ScopedEnv common("PAVLUNE_COMMON_DIR", env.root() + "/no/such/parent");
    mdlDataDir::RegisterDataDir();
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/no"));
  }
  {
    // A plain file where the folder should be.
    QFile f(env.root() + "/common/Pavlune Agent");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    mdlDataDir::RegisterDataDir();
    EXPECT_TRUE(QFileInfo(env.root() + "/common/Pavlune Agent").isFile());
  }
}

TEST(DataDir, UnreadableListIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempEnv env;
  const QByteArray stored = ListBytes({QByteArray("/home/other/Pavlune Agent/")});
  Seed(env, stored);
  QFile::setPermissions(ListPath(env), QFileDevice::Permissions());
  mdlDataDir::RegisterDataDir();
  QFile::setPermissions(ListPath(env), QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), stored);
}

namespace {

// Entries of the list as they stand in the file.
std::vector<QByteArray> Entries(const QString& path) {
  platform::BinReader r(platform::ReadWholeFile(path));
  std::vector<QByteArray> out;
  const int32_t count = r.readInt32();
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    QByteArray e = r.readTextBytes();
    if (r.ok()) out.push_back(std::move(e));
  }
  return out;
}

// The common folder as the install makes it (the installed tool that the package's scripts run).
bool PrepareAsInstalled(const TempEnv& env) {
  QProcess p;
  p.start(env.installDir() + "/pavlune-regset", {"--common-folder", QDir::cleanPath(env.commonDir())});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// Users of the machine register at the same instant, each under a user id of its own, in the
// common folder that the install made: every one of them is listed once.
TEST(DataDir, UsersRegisteringAtOnceAreAllListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  TempEnv env;
  ASSERT_TRUE(QFile::setPermissions(env.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther));
  ASSERT_TRUE(PrepareAsInstalled(env));
  constexpr int kUsers = 12;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kUsers; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(gate[1]);
      const uid_t id = uid_t(43000 + i);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) ::_exit(3);
      ::setenv("XDG_DATA_HOME", QFile::encodeName(env.root() + QString("/home%1/data").arg(i)).constData(), 1);
      char c;
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      mdlDataDir::RegisterDataDir();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // all start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<QByteArray> entries = Entries(ListPath(env));
  EXPECT_EQ(entries.size(), size_t(kUsers));
  for (int i = 0; i < kUsers; ++i) {
    const QByteArray want = QFile::encodeName(env.root() + QString("/home%1/data/Pavlune Agent/").arg(i));
    EXPECT_EQ(std::count(entries.begin(), entries.end(), want), 1) << want.constData();
  }
  // The list still belongs to the install and stays open to every user.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(ListPath(env)).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A link or a pipe put in the list's place by another user is not written through or waited on.
TEST(DataDir, ListThatIsNoPlainFileIsLeftAlone) {
  TempEnv env;
  QDir().mkpath(env.commonDir());
  const QString victim = env.root() + "/victim";
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
  }
  ASSERT_TRUE(QFile::link(victim, ListPath(env)));
  mdlDataDir::RegisterDataDir();
  EXPECT_EQ(platform::ReadWholeFile(victim), QByteArray("precious"));
  QFile::remove(ListPath(env));
  ASSERT_EQ(::mkfifo(QFile::encodeName(ListPath(env)).constData(), 0666), 0);
  mdlDataDir::RegisterDataDir();  // returns instead of waiting for a writer
  EXPECT_FALSE(QFileInfo(ListPath(env)).isFile());
}

namespace {

// Runs f in a forked child whose standard error goes to errFile; its result (1 true, 0 false),
// or -1 when it did not end within the hang guard (it is then killed) or not normally.
int InChildWithin(const std::function<bool()>& f, const QString& errFile, int guardMs = 120000) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int err = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::_exit(f() ? 0 : 1);
  }
  QDeadlineTimer guard(guardMs);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (guard.hasExpired()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    QThread::msleep(20);
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 0 ? 1 : WEXITSTATUS(status) == 1 ? 0 : -1;
}

}  // namespace

// Another real user holds the list's lock and never lets go: the registration gives up after a
// short wait (the agent starts without registering this time), says so, and leaves the list
// as it was; once the lock is free the next start registers.
TEST(DataDir, ListLockHeldByAnotherUserDoesNotStopTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
  TempEnv env;
  ASSERT_TRUE(QFile::setPermissions(env.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther));
  ASSERT_TRUE(PrepareAsInstalled(env));
  testsupport::TestUser other;
  ASSERT_TRUE(other.ok());

  QProcess holder;
  other.start(holder, "flock", {"-o", QDir::cleanPath(env.commonDir()), "sh", "-c", "echo held; exec cat"});
  ASSERT_TRUE(holder.waitForStarted(10000));
  QByteArray said;
  QDeadlineTimer guard(30000);
  while (!said.contains("held") && holder.state() == QProcess::Running && !guard.hasExpired()) {
    holder.waitForReadyRead(100);
    said += holder.readAllStandardOutput();
  }
  ASSERT_TRUE(said.contains("held")) << holder.readAllStandardError().constData();

  const QByteArray before = platform::ReadWholeFile(ListPath(env));
  const QString errors = env.root() + "/register.err";
  EXPECT_EQ(InChildWithin([] { return mdlDataDir::RegisterDataDir(); }, errors), 0);
  EXPECT_EQ(holder.state(), QProcess::Running);  // the lock was never let go meanwhile
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), before);
  const QString said2 = QString::fromUtf8(platform::ReadWholeFile(errors));
  EXPECT_TRUE(said2.contains("datadirs.bin is locked by another process")) << said2.toStdString();
  EXPECT_TRUE(said2.contains(env.dataDir())) << said2.toStdString();

  holder.closeWriteChannel();  // cat ends, flock lets go
  ASSERT_TRUE(holder.waitForFinished(30000));
  EXPECT_TRUE(mdlDataDir::RegisterDataDir());
  EXPECT_EQ(Entries(ListPath(env)), std::vector<QByteArray>{QFile::encodeName(env.dataDir())});
}

// On a full disk the new entry cannot be written whole: what the failed write added is cut off,
// so the file ends where its readable list ends.
TEST(DataDir, FailedExtensionIsCutBackToTheList) {
  TempEnv env;
  const QByteArray other = "/home/other/.local/share/Pavlune Agent/";
  const qsizetype listEnd = 4 + 2 + other.size();
  struct Case {
    const char* what;
    QByteArray stored;
  };
  const Case cases[] = {
      {"a whole list", ListBytes({other})},
      {"a count beyond the file", ListBytes(5, {other})},
      {"bytes after the counted entries", ListBytes(1, {other}) + "left over"},
  };
  for (const Case& c : cases) {
    Seed(env, c.stored);
    const rlim_t room = rlim_t(c.stored.size() + 3);  // the disk fills 3 bytes past the file
    const int r = InChildWithin(
        [room] {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit lim{};
          ::getrlimit(RLIMIT_FSIZE, &lim);
          lim.rlim_cur = room;
          return ::setrlimit(RLIMIT_FSIZE, &lim) == 0 && mdlDataDir::RegisterDataDir();
        },
        env.root() + "/register.err");
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), c.stored.left(listEnd)) << c.what;
    EXPECT_EQ(QDir(env.commonDir()).entryList(QDir::Files), QStringList{"datadirs.bin"}) << c.what;
  }
}
