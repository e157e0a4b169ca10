/*
 * Gives each test an isolated environment and controlled child processes. ScopedEnv saves and
 * restores one variable. TempEnv keeps a map of them that points the XDG and PAVLUNE variables
 * into one temporary folder. LocalService starts the staged service on a port the service picks
 * and exports its URL the same way. The InChild functions fork, restrict the child and map its
 * exit status to 1, 0 or -1.
 */
#include "TestEnv.h"

#include "platform/Registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* name, const QString& value) : name_(name) {
  // old_ stays empty when the variable was unset, so the destructor can tell unset from
  // set-to-empty and restore exactly that.
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.toLocal8Bit().constData(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

QString StagePath(const QString& name) { return QStringLiteral(PAVLUNE_STAGE_DIR) + "/" + name; }

TempEnv::TempEnv(const QString& screen) {
  const QString r = dir_.path();
  for (const char* sub : {"data", "config", "common", "runtime", "etc"}) QDir(r).mkpath(sub);
  QFile::setPermissions(r + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Each ScopedEnv stays in envs_ until the TempEnv is destroyed, when every variable gets its
  // earlier value back.
  auto set = [this](const char* n, const QString& v) { envs_[n] = std::make_unique<ScopedEnv>(n, v); };
  set("XDG_DATA_HOME", r + "/data");
  set("XDG_CONFIG_HOME", r + "/config");
  set("XDG_RUNTIME_DIR", r + "/runtime");
  set("PAVLUNE_COMMON_DIR", r + "/common");
  set("PAVLUNE_MACHINE_REGISTRY", r + "/etc/machine.reg");
  set("PAVLUNE_DESKTOP", "record:" + r + "/desktop.log");
  set("PAVLUNE_SCREEN", screen);
  // Runs after the variables are set, so the write happens with PAVLUNE_MACHINE_REGISTRY already
  // naming the temporary etc/machine.reg.
  platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                installDir());
}

TempEnv::~TempEnv() = default;

QString TempEnv::dataHome() const { return dir_.path() + "/data"; }
QString TempEnv::dataDir() const { return dataHome() + "/Pavlune Agent/"; }
QString TempEnv::commonDir() const { return dir_.path() + "/common/Pavlune Agent/"; }
QString TempEnv::configHome() const { return dir_.path() + "/config"; }
QString TempEnv::machineRegistry() const { return dir_.path() + "/etc/machine.reg"; }
QString TempEnv::desktopRecord() const { return dir_.path() + "/desktop.log"; }
QString TempEnv::installDir() const { return QStringLiteral(PAVLUNE_STAGE_DIR); }

void TempEnv::seedSettings() const {
  QDir().mkpath(dataDir());
  // QFile::copy does not overwrite an existing file, so an earlier copy is removed first; the
  // result is owner read/write only.
  QFile::remove(dataDir() + "settings.ini");
  QFile::copy(installDir() + "/settings.ini", dataDir() + "settings.ini");
  QFile::setPermissions(dataDir() + "settings.ini", QFile::ReadOwner | QFile::WriteOwner);
}

QProcessEnvironment TempEnv::processEnvironment() const { return QProcessEnvironment::systemEnvironment(); }

LocalService::LocalService(const QStringList& extraArguments) : proc_(std::make_unique<QProcess>()) {
  proc_->setProgram(StagePath("pavlune-service"));
  proc_->setArguments(QStringList{"--port", "0"} + extraArguments);
  proc_->setProcessChannelMode(QProcess::MergedChannels);
  // The service ends with the test process, also when the test aborts or is killed.
  const pid_t parent = getpid();
  // Runs in the forked child before exec; the getppid check catches a parent that died before
  // prctl took effect.
  proc_->setChildProcessModifier([parent] {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
  });
  proc_->start();
  if (!proc_->waitForStarted(10000)) return;
  // The first line names the port: "listening on 127.0.0.1:<port>".
  static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
  // Polls up to 200 × 50 ms, about 10 seconds, stopping once the port is found or the service has
  // exited; on failure port_ stays 0, so ok() is false and no URL is exported.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    proc_->waitForReadyRead(50);
    output_ += proc_->readAll();
    const auto m = re.match(QString::fromUtf8(output_));
    if (m.hasMatch()) port_ = m.captured(1).toInt();
    if (proc_->state() != QProcess::Running) break;
  }
  if (port_ > 0) env_ = std::make_unique<ScopedEnv>("PAVLUNE_SERVICE_URL", baseUrl());
}

LocalService::~LocalService() {
  // The URL variable is restored first; SIGTERM then gets 3 seconds before SIGKILL.
  env_.reset();
  if (proc_->state() != QProcess::NotRunning) {
    proc_->terminate();
    if (!proc_->waitForFinished(3000)) {
      proc_->kill();
      proc_->waitForFinished(3000);
    }
  }
}

qint64 LocalService::pid() const { return proc_->processId(); }

QString LocalService::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

QString LocalService::log() const {
  // A zero timeout only collects what is already pending; output_ accumulates, so each call
  // returns the whole output so far.
  proc_->waitForReadyRead(0);
  output_ += proc_->readAll();
  return QString::fromUtf8(output_);
}

bool LocalService::waitForLog(const QString& needle, int timeoutMs) const {
  QElapsedTimer t;
  t.start();
  while (!log().contains(needle)) {
    if (t.elapsed() > timeoutMs || proc_->state() != QProcess::Running) return false;
    proc_->waitForReadyRead(50);
  }
  return true;
}

namespace {

// fork, prepare, run f, _exit with its result; the parent waits.
int InChild(const std::function<bool()>& prepare, const std::function<bool()>& f) {
  // Flushing stdio before fork keeps data buffered in the parent from being written again by the
  // child.
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
    if (!prepare()) _exit(2);
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // The child's 0 (f true) becomes 1 and 1 (f false) becomes 0; 2 (prepare failed), 3 (parent
  // gone) and a signal death become -1.
  return code == 0 ? 1 : code == 1 ? 0 : -1;
}

}  // namespace

int InChildProcess(const std::function<bool()>& f) {
  return InChild([] { return true; }, f);
}

int InChildWithFullDisk(const std::function<bool()>& f) {
  return InChild(
      [] {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child; only the soft limit drops to 0.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 0;
        return setrlimit(RLIMIT_FSIZE, &lim) == 0;
      },
      f);
}

int InChildWithReadOnlyFolder(const QString& dir, const std::function<bool()>& f) {
  const QByteArray d = QFile::encodeName(dir);
  struct stat st {};
  if (::stat(d.constData(), &st) != 0) return -1;
  const bool root = geteuid() == 0;
  // Without root the write bits are cleared in the parent, so for the whole process, until the
  // child ends; e.g. 0755 becomes 0555, then 0755 again.
  if (!root) ::chmod(d.constData(), st.st_mode & ~mode_t(0222));
  const int r = InChild(
      [&] {
        if (!root) return true;
        // As root the child gets its own mount namespace; making / recursively private keeps the
        // bind mount from reaching the parent, and the folder is bound onto itself and remounted
        // read-only.
        return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(d.constData(), d.constData(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, d.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      },
      f);
  if (!root) ::chmod(d.constData(), st.st_mode & 07777);
  return r;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

QStringList ReadLines(const QString& path) {
  QStringList lines = QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n'));
  // A final newline leaves an empty last item: "a\nb\n" gives a and b, and an empty or unreadable
  // file gives no lines.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

long ChildrenMaxRssKb() {
  rusage u{};
  // Counts only children that have ended and been waited on, as InChild does; on Linux ru_maxrss
  // is in KiB.
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

}  // namespace testsupport
