// Processes: starts with an argument vector (never a shell), detached and reaped or waited
// for, and the search by program file.
#include "platform/Process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/types.h>

using platform::Process::FindByProgramFile;
using platform::Process::Start;
using platform::Process::StartAndWait;

namespace {

QString WriteScript(const QString& path, const QByteArray& body) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body);
  f.close();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Waits (bounded) until cond holds.
template <typename F>
bool WaitUntil(F cond, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(5);
  }
  return true;
}

bool ProcEntryExists(int64_t pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The arguments reach the program one by one, exactly: nothing is split, quoted or expanded.
TEST(Process, DetachedStartPassesTheArgumentVectorAndIsReaped) {
  QTemporaryDir dir;
  const QString out = dir.filePath("argv.txt");
  const QString release = dir.filePath("release");
  // Prints each argument on a line of its own, then waits until the test releases it.
  const QString script = WriteScript(dir.filePath("prog with blank"),
                                     "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n"
                                     "while [ ! -e \"$RELEASE\" ]; do sleep 0.01; done\n");
  qputenv("OUT", out.toLocal8Bit());
  qputenv("RELEASE", release.toLocal8Bit());
  const QStringList args = {" autochange:123", "two words", "$(touch pwned)", "a;b|c", "\"q\"", ""};
  const int64_t pid = Start(script, args);
  qunsetenv("OUT");
  qunsetenv("RELEASE");
  ASSERT_GT(pid, 0);
  // Start did not wait: the program still runs until it is released.
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(out) && ReadAll(out).count('\n') == args.size(); }));
  EXPECT_TRUE(ProcEntryExists(pid));
  EXPECT_EQ(ReadAll(out), QByteArray("[ autochange:123]\n[two words]\n[$(touch pwned)]\n[a;b|c]\n[\"q\"]\n[]\n"));
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));

  QFile(release).open(QIODevice::WriteOnly);
  // Once it ends it is reaped: no zombie keeps its /proc entry.
  EXPECT_TRUE(WaitUntil([&] { return !ProcEntryExists(pid); }));
}

TEST(Process, ProgramsThatCannotStart) {
  QTemporaryDir dir;
  QFile plain(dir.filePath("not-executable"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("#!/bin/sh\nexit 0\n");
  plain.close();
  for (const QString& program : {dir.filePath("missing"), plain.fileName(), dir.path(), QString()}) {
    EXPECT_EQ(Start(program, {"x"}), 0) << program.toStdString();
    EXPECT_EQ(StartAndWait(program, {"x"}), -1) << program.toStdString();
  }
  // An argument that cannot pass through exec.
  EXPECT_EQ(Start("/bin/true", {QString(QChar(u'\0'))}), 0);
}

TEST(Process, WaitedStartReturnsWhenTheProgramHasEnded) {
  QTemporaryDir dir;
  const QString marker = dir.filePath("marker");
  // The program takes a moment, then leaves its mark: a wait that returned early misses it.
  const QString script = WriteScript(dir.filePath("slow"), "sleep 0.2; echo done > \"$1\"; exit \"$2\"\n");
  EXPECT_EQ(StartAndWait(script, {marker, "7"}), 7);
  EXPECT_EQ(ReadAll(marker), QByteArray("done\n"));
  EXPECT_EQ(StartAndWait(script, {marker, "0"}), 0);
  // Ended by a signal.
  EXPECT_EQ(StartAndWait("/bin/sh", {"-c", "kill -9 $$"}), 128 + SIGKILL);
}

// Copies of one program in two folders, several runs of each: the search tells them apart by
// the program file, keeps the order of the ids, skips and limits.
TEST(Process, FindByProgramFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("install"));
  ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
  const QString prog = dir.filePath("install/pavlune");
  const QString other = dir.filePath("elsewhere/pavlune");
  ASSERT_TRUE(QFile::copy("/bin/sleep", prog));
  ASSERT_TRUE(QFile::copy("/bin/sleep", other));
  ASSERT_TRUE(QFile::link(prog, dir.filePath("link-to-pavlune")));

  EXPECT_TRUE(FindByProgramFile(prog, 2).isEmpty());

  QList<int64_t> ours;
  for (int i = 0; i < 3; ++i) ours << Start(prog, {"30"});
  const int64_t foreign = Start(other, {"30"});
  ASSERT_FALSE(ours.contains(0));
  ASSERT_GT(foreign, 0);
  std::sort(ours.begin(), ours.end());
  // exec has happened once /proc/<pid>/exe names the copy.
  ASSERT_TRUE(WaitUntil([&] { return FindByProgramFile(prog, 10).size() == 3 && FindByProgramFile(other, 10).size() == 1; }));

  EXPECT_EQ(FindByProgramFile(prog, 10), ours);
  EXPECT_EQ(FindByProgramFile(prog, 2), ours.mid(0, 2));
  EXPECT_EQ(FindByProgramFile(prog, 2, 1), ours.mid(1, 2));
  EXPECT_EQ(FindByProgramFile(prog, 1, 2), ours.mid(2, 1));
  EXPECT_TRUE(FindByProgramFile(prog, 2, 3).isEmpty());
  EXPECT_TRUE(FindByProgramFile(prog, 0).isEmpty());
  EXPECT_EQ(FindByProgramFile(dir.filePath("link-to-pavlune"), 10), ours);
  EXPECT_EQ(FindByProgramFile(dir.filePath("install/../install/pavlune"), 10), ours);
  EXPECT_EQ(FindByProgramFile(other, 10), QList<int64_t>{foreign});
  // Letter case counts on this file system.
  EXPECT_TRUE(FindByProgramFile(dir.filePath("install/PAVLUNE"), 10).isEmpty());
  EXPECT_TRUE(FindByProgramFile(dir.filePath("install/pav"), 10).isEmpty());

  for (int64_t pid : ours) ::kill(pid_t(pid), SIGTERM);
  ::kill(pid_t(foreign), SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return FindByProgramFile(prog, 10).isEmpty() && FindByProgramFile(other, 10).isEmpty(); }));
}
