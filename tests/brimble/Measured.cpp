/*
 * Runs the helper as a bare child process to measure its exit code and peak memory. StoreOnePhoto
 * seeds localpic.bin with one photo for such runs.
 */
#include "Measured.h"

#include "core/mdlLocalPics.h"
#include "platform/SharedFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brimbletest {

// Uses fork and execve directly so wait4 can return the child's resource usage. argv and envp are
// built before forking, so the child only calls execve.
Measured RunMeasured(const HelperEnv& h, const QString& command) {
  Measured m;
  const QByteArray program = QFile::encodeName(testsupport::StagePath("brimble"));
  const QByteArray arg = command.toLocal8Bit();
  std::vector<QByteArray> envStore;
  for (const QString& kv : h.runEnvironment().toStringList()) envStore.push_back(kv.toLocal8Bit());
  std::vector<char*> envp;
  for (QByteArray& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(arg.constData()), nullptr};
  const pid_t pid = ::fork();
  // The child asks for SIGKILL if the test process dies, and it exits with 127 when execve fails.
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return m;
  int status = 0;
  rusage ru {};
  QElapsedTimer t;
  t.start();
  // Polls every 5 ms without blocking. After 90 seconds, SIGKILL is sent on each poll until the
  // child is reaped, and a killed or crashed child gives code -2. On Linux, ru_maxrss is in
  // kilobytes.
  for (;;) {
    const pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    if (r < 0) return m;
    if (t.elapsed() > 90000) ::kill(pid, SIGKILL);
    QThread::msleep(5);
  }
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  m.maxRssKb = ru.ru_maxrss;
  return m;
}

// Writes localpic.bin holding a single rendered entry for photo at position 1, and returns whether
// the atomic write succeeded.
bool StoreOnePhoto(const HelperEnv& h, const QString& photo) {
  mdlLocalPics::LocalPic p;
  p.FileName = photo;
  p.Position = 1;
  p.Rendered = true;
  p.CacheId = "abcdefghijklmnopqrstuvwxyzabcdef";
  return platform::WriteFileAtomic(h.dataDir() + "localpic.bin", mdlLocalPics::EncodeLocalPics({p}));
}

}  // namespace brimbletest
