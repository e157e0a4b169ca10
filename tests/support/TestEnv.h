#pragma once
// Test seams: every test runs with its own temporary home for the data, common, config and
// registry folders, so that nothing touches the machine's real user state.
#include <QByteArray>
#include <cstdint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary user: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, PAVLUNE_COMMON_DIR,
// PAVLUNE_MACHINE_REGISTRY (with InstallPath set to the build tree's stage folder),
// PAVLUNE_DESKTOP=record:<file> and PAVLUNE_SCREEN (1920x1080 unless given).
class TempEnv {
 public:
  explicit TempEnv(const QString& screen = "1920x1080");
  ~TempEnv();
  QString root() const { return dir_.path(); }
  QString dataHome() const;      // XDG_DATA_HOME
  QString dataDir() const;       // <XDG_DATA_HOME>/Pavlune Agent/
  QString commonDir() const;     // <PAVLUNE_COMMON_DIR>/Pavlune Agent/
  QString configHome() const;    // XDG_CONFIG_HOME
  QString machineRegistry() const;
  QString desktopRecord() const; // file that the recording desktop backend appends to
  QString installDir() const;    // the stage folder of the build tree
  // Copies the stage folder's settings template into the data folder (as the agent's first start).
  void seedSettings() const;
  // Environment for a child process started by the test (inherits the current one).
  QProcessEnvironment processEnvironment() const;

 private:
  QTemporaryDir dir_;
  std::map<std::string, std::unique_ptr<ScopedEnv>> envs_;
};

// The local service, started on a free loopback port for the lifetime of the object; sets
// PAVLUNE_SERVICE_URL to it. extraArguments follow "--port 0" on its command line. The service
// gets SIGKILL when the thread that started it ends (an aborted or killed test included).
class LocalService {
 public:
  explicit LocalService(const QStringList& extraArguments = {});
  ~LocalService();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  qint64 pid() const;
  QString baseUrl() const;  // http://127.0.0.1:<port>/
  QString log() const;      // what the service printed so far (one line per request)
  // Waits until the service's output holds needle; false after timeoutMs.
  bool waitForLog(const QString& needle, int timeoutMs = 10000) const;

 private:
  std::unique_ptr<QProcess> proc_;
  int port_ = 0;
  std::unique_ptr<ScopedEnv> env_;
  mutable QByteArray output_;
};

// The local service answering update/version.txt with the given text.
class VersionService : public LocalService {
 public:
  explicit VersionService(const QString& versionText) : LocalService({"--version-txt", versionText}) {}
};

// Runs f in a forked child process and returns what f returned: 1 for true, 0 for false, -1
// when the child did not end normally. The child ends with _exit (no destructors run) and dies
// with this process. A child cannot use the network thread of its parent: a test that forks
// makes its requests in children only.
int InChildProcess(const std::function<bool()>& f);
// Runs f in a forked child process whose writes fail as on a full disk (RLIMIT_FSIZE 0: no
// write may extend a file; SIGXFSZ ignored, so the write reports EFBIG), as InChildProcess.
int InChildWithFullDisk(const std::function<bool()>& f);
// The same with the folder dir read-only for the child: a private read-only bind mount when
// this process may make one (root), else the folder's write bits cleared while it runs.
int InChildWithReadOnlyFolder(const QString& dir, const std::function<bool()>& f);

// A file's bytes; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// The file's UTF-8 lines, without a last empty one; none when it cannot be read.
QStringList ReadLines(const QString& path);
// Replaces a file's bytes (a failed open fails the running test).
void WriteAll(const QString& path, const QByteArray& data);

// Path of a program or library in the build tree's stage folder.
QString StagePath(const QString& name);

// Little-endian integers as the stores write them.
// The peak memory of this process's children that have ended and been waited for, in KiB.
long ChildrenMaxRssKb();

// What the address sanitizer's quarantine and shadow memory add to a process's peak memory;
// memory bounds of the tests allow it on top.
#ifdef __SANITIZE_ADDRESS__
inline constexpr long kSanitizerMemoryKb = 512 * 1024;
#else
inline constexpr long kSanitizerMemoryKb = 0;
#endif

inline QByteArray Le32(int32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  return b;
}
inline QByteArray Le16(uint16_t v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); }

}  // namespace testsupport
