/*
 * Checks a named event shared between processes. A helper program takes the event by name and
 * prints "taken", while the test probes the same name with tryWait, wait, set and held. The lock
 * folder from LockFolder is expected under TempEnv's root. The tests check that the folder is
 * private, that any name maps to its own plain file inside it, and that a linked or empty runtime
 * folder falls back to a per-user folder under /tmp. A killed holder must hand the event on, and a
 * held event must not show up in child programs.
 */
#include "platform/NamedEvent.h"

#include "TestEnv.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::NamedEvent;
using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

// Path of the helper program, set by the build; these tests give it the commands "hold", "count",
// "fds" and "write".
const QString kHelper = QStringLiteral(NAMEDEVENT_HELPER);

// The start check is EXPECT, not ASSERT, because an ASSERT cannot leave a function that returns a
// value; a failed start is still reported, and the later checks on the process fail.
std::unique_ptr<QProcess> Start(const QStringList& args) {
  auto p = std::make_unique<QProcess>();
  p->setProgram(kHelper);
  p->setArguments(args);
  p->start();
  EXPECT_TRUE(p->waitForStarted(10000));
  return p;
}

// Waits until the helper printed "taken" (true) or ended / the time ran out (false).
bool Taken(QProcess& p, int ms) {
  QByteArray out;
  while (!out.contains("taken")) {
    // The ms bound applies to each wait for new output, not to the whole loop. A helper that ends,
    // or stays silent for ms, stops the loop.
    if (p.state() != QProcess::Running || !p.waitForReadyRead(ms)) break;
    out += p.readAllStandardOutput();
  }
  // Reads once more, so text printed just before the helper ended still counts.
  out += p.readAllStandardOutput();
  return out.contains("taken");
}

// SIGKILL gives the helper no chance to release the event itself, so only its death can free it;
// waitForFinished lets QProcess see the end.
void Kill(QProcess& p) {
  ::kill(pid_t(p.processId()), SIGKILL);
  p.waitForFinished(10000);
}

}  // namespace

TEST(NamedEvent, KilledHolderGivesTheEventBack) {
  TempEnv env;
  const QString name = "pavlune favorite base";
  auto holder = Start({"hold", name});
  ASSERT_TRUE(Taken(*holder, 10000));

  NamedEvent ev(name);
  ASSERT_TRUE(ev.isValid());
  EXPECT_FALSE(ev.tryWait());

  // A second process waits without limit while the first holds it ...
  auto waiter = Start({"hold", name});
  // 300 ms of silence is taken to mean the waiter is still blocked behind the holder.
  EXPECT_FALSE(Taken(*waiter, 300));
  // ... and gets it as soon as the holder dies.
  Kill(*holder);
  ASSERT_TRUE(Taken(*waiter, 10000));
  // The event went to the waiter, not to this process.
  EXPECT_FALSE(ev.tryWait());
  Kill(*waiter);
  EXPECT_TRUE(ev.tryWait());
  EXPECT_TRUE(ev.held());
}

TEST(NamedEvent, ExcludesAcrossProcesses) {
  TempEnv env;
  const QString counter = env.root() + "/counter";
  QFile f(counter);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("0");
  f.close();
  // Four helpers each add 1 to the counter 200 times under one event. Any overlapping read and
  // write would lose an increment, so only full exclusion leaves exactly 800.
  constexpr int kProcs = 4, kTimes = 200;
  std::vector<std::unique_ptr<QProcess>> procs;
  for (int i = 0; i < kProcs; ++i)
    procs.push_back(Start({"count", "pavlune favorite add", counter, QString::number(kTimes)}));
  for (auto& p : procs) {
    ASSERT_TRUE(p->waitForFinished(50000));
    EXPECT_EQ(p->exitCode(), 0);
  }
  EXPECT_EQ(platform::ReadWholeFile(counter), QByteArray::number(kProcs * kTimes));
}

TEST(NamedEvent, AutoResetWithinOneProcess) {
  TempEnv env;
  NamedEvent a("pavlune download wallpaper3");
  NamedEvent b("pavlune download wallpaper3");
  NamedEvent other("pavlune download wallpaper4");
  NamedEvent upper("PAVLUNE DOWNLOAD WALLPAPER3");
  ASSERT_TRUE(a.wait());
  EXPECT_TRUE(a.held());
  EXPECT_TRUE(a.wait());  // already ours: no self-deadlock
  // b names the same event that a holds, so b is refused even inside one process.
  EXPECT_FALSE(b.tryWait());
  EXPECT_TRUE(other.tryWait());  // each name is its own event
  EXPECT_TRUE(upper.tryWait());  // names count case
  a.set();
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(b.tryWait());
  // b holds it now, so a is refused.
  EXPECT_FALSE(a.tryWait());
  b.set();
  b.set();  // setting a free event changes nothing
  EXPECT_TRUE(a.tryWait());
  {
    NamedEvent c("scoped");
    ASSERT_TRUE(c.wait());
  }  // closing gives it back
  NamedEvent d("scoped");
  EXPECT_TRUE(d.tryWait());
}

TEST(NamedEvent, LockFilesStayInThePrivateFolder) {
  TempEnv env;
  const QString folder = NamedEvent::LockFolder();
  // lstat checks the folder itself rather than a link target, and the folder must have owner-only
  // rights 0700.
  EXPECT_EQ(folder, env.root() + "/runtime/pavlune");
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Empty, dotted, slashed, multi-line, very long and non-ASCII names must each still give a valid
  // event.
  const QString names[] = {"../../escape", "a/b", "/abs", ".", "..", "", "x\ny", QString(1000, 'n'),
                           QString::fromUtf8("\xC3\xA4 %41")};
  for (const QString& n : names) {
    NamedEvent ev(n);
    ASSERT_TRUE(ev.isValid()) << n.left(20).toStdString();
    EXPECT_TRUE(ev.tryWait());
  }
  EXPECT_FALSE(QFileInfo::exists(env.root() + "/escape.lock"));
  const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  // One regular file per name inside the folder and nothing at the root means no name escaped and
  // no two names shared a file.
  EXPECT_EQ(files.size(), int(std::size(names)));
  for (const QString& f : files) EXPECT_TRUE(QFileInfo(folder + "/" + f).isFile()) << f.toStdString();

  // Distinct names never share a file.
  NamedEvent a("%41"), b("A");
  // Both calls succeed only if the two names map to different files.
  EXPECT_TRUE(a.tryWait());
  EXPECT_TRUE(b.tryWait());
}

TEST(NamedEvent, RefusesALinkedFolderAndFallsBackToTmp) {
  TempEnv env;
  const QString fallback = "/tmp/pavlune-" + QString::number(::geteuid());
  QDir().mkpath(env.root() + "/target");
  // The private folder is made a symbolic link, which LockFolder must refuse.
  ASSERT_TRUE(QFile::link(env.root() + "/target", env.root() + "/runtime/pavlune"));
  EXPECT_EQ(NamedEvent::LockFolder(), fallback);
  {
    NamedEvent ev("through the fallback");
    EXPECT_TRUE(ev.tryWait());
  }
  EXPECT_TRUE(QDir(env.root() + "/target").isEmpty());

  ScopedEnv unset("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(NamedEvent::LockFolder(), fallback);  // empty (or relative) runtime folder: the fallback
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The fallback must be a real folder owned by this user, with no rights for group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(NamedEvent, ProgramsStartedWhileHeldDoNotInheritIt) {
  TempEnv env;
  NamedEvent ev("pavlune favorite base");
  ASSERT_TRUE(ev.wait());
  auto p = Start({"fds"});
  ASSERT_TRUE(p->waitForFinished(10000));
  const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
  // While this process holds the event, the output of the helper's "fds" command must not mention
  // the lock folder.
  EXPECT_FALSE(out.contains(NamedEvent::LockFolder())) << out.toStdString();
}
