#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::Process {

namespace {

// Spawns program with argv (argv[0] = the program path); 0 on failure.
pid_t Spawn(const QString& program, const QStringList& arguments) {
  if (program.isEmpty()) return 0;
  std::vector<QByteArray> bytes;
  bytes.reserve(size_t(arguments.size()) + 1);
  bytes.push_back(QFile::encodeName(program));
  for (const QString& a : arguments) bytes.push_back(QFile::encodeName(a));
  for (const QByteArray& b : bytes)
    if (b.contains('\0')) return 0;  // cannot pass through exec
  std::vector<char*> argv;
  argv.reserve(bytes.size() + 1);
  for (QByteArray& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever the
  // calling thread has.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return 0;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// End statuses of the children started by Start, kept for ExitStatus (a few bytes each).
std::mutex g_statusLock;
std::map<pid_t, int> g_statuses;

int WaitFor(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int64_t Start(const QString& program, const QStringList& arguments) {
  const pid_t pid = Spawn(program, arguments);
  if (pid <= 0) return 0;
  {
    std::lock_guard<std::mutex> l(g_statusLock);
    g_statuses.erase(pid);  // an earlier child of the same id
  }
  // Reap the child whenever it ends; the thread holds nothing but the id.
  try {
    std::thread([pid] {
      const int status = WaitFor(pid);
      std::lock_guard<std::mutex> l(g_statusLock);
      g_statuses[pid] = status;
    }).detach();
  } catch (...) {
    // No thread: the child is reaped when this process ends.
  }
  return pid;
}

int ExitStatus(int64_t pid) {
  std::lock_guard<std::mutex> l(g_statusLock);
  const auto it = g_statuses.find(pid_t(pid));
  return it == g_statuses.end() ? -1 : it->second;
}

QStringList CommandLine(int64_t pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (pid <= 0 || !f.open(QIODevice::ReadOnly)) return {};
  QByteArray all = f.readAll();
  if (all.endsWith('\0')) all.chop(1);
  QStringList out;
  if (all.isEmpty()) return out;
  for (const QByteArray& a : all.split('\0')) out.append(QFile::decodeName(a));
  return out;
}

int StartAndWait(const QString& program, const QStringList& arguments) {
  const pid_t pid = Spawn(program, arguments);
  if (pid <= 0) return -1;
  return WaitFor(pid);
}

QList<int64_t> FindByProgramFile(const QString& path, int maxCount, int skip) {
  QList<int64_t> out;
  if (path.isEmpty() || maxCount <= 0) return out;
  QString target = QFileInfo(path).canonicalFilePath();
  if (target.isEmpty()) target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QByteArray want = QFile::encodeName(target);

  std::vector<long> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid > 0 && end && *end == '\0') pids.push_back(pid);
    }
    ::closedir(d);
  }
  std::sort(pids.begin(), pids.end());

  char link[64];
  std::vector<char> buf(size_t(want.size()) + 2);
  for (const long pid : pids) {
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    // A target longer than the one wanted cannot match: the buffer holds one byte more.
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n != want.size() || std::memcmp(buf.data(), want.constData(), size_t(n)) != 0) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    out.append(pid);
    if (out.size() >= maxCount) break;
  }
  return out;
}

QString OwnProgramFile() {
  static const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  return own;
}

}  // namespace platform::Process
