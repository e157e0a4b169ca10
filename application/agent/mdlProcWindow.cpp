/*
 * Finds this user's other running agents and posts them the show-main message through each agent's
 * local socket in the per-user windows folder. A process counts only when its /proc entry belongs
 * to this process's effective user. Posting connects to the socket named after the pid and writes
 * the message, wParam and lParam as one line of decimal numbers separated by spaces.
 * NotifyRunningInstances tries the installed agent and this executable first, and reads the
 * folder's socket names only when none took the message.
 */
#include "mdlProcWindow.h"

#include "core/mdlDataDir.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <sys/stat.h>
#include <unistd.h>

namespace mdlProcWindow {

QString WindowsFolder() {
  // The per-user folder of the locks; without one there is nowhere safe for the sockets.
  const QString base = platform::NamedEvent::LockFolder();
  if (base.isEmpty()) return QString();
  const QString dir = base + QStringLiteral("/windows");
  // The folder is made owner-only only when it is created; an existing folder keeps its
  // permissions.
  if (!QFileInfo(dir).isDir()) {
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return dir;
}

QString SocketPath(int64_t pid) {
  const QString dir = WindowsFolder();
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QString::number(pid);
}

QList<int64_t> FindProcessesByPath(const QString& path, int64_t skipPid) {
  QCoreApplication::processEvents();
  QList<int64_t> out;
  const uid_t me = ::geteuid();
  for (int64_t id : platform::Process::FindByProgramFile(path, 1 << 20)) {
    if (id == skipPid) continue;
    struct stat st {};
    const QByteArray proc = "/proc/" + QByteArray::number(id);
    // A process that ended since the scan fails stat and is dropped, as is one owned by another
    // user.
    if (::stat(proc.constData(), &st) == 0 && st.st_uid == me) out.append(id);
  }
  return out;
}

int64_t FindProcessByPath(const QString& path, int64_t skipPid) {
  const QList<int64_t> found = FindProcessesByPath(path, skipPid);
  return found.isEmpty() ? 0 : found.first();
}

bool PostToProcessWindows(int64_t pid, uint32_t msg, uint32_t wParam, int32_t lParam) {
  if (pid <= 0) return false;
  const QString path = SocketPath(pid);
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  // With MSG_SHOW_MAIN the line written is "1025 123 0\n". Connecting and writing wait up to 2000
  // ms each.
  if (!socket.waitForConnected(2000)) return false;
  socket.write(QByteArray::number(msg) + ' ' + QByteArray::number(wParam) + ' ' + QByteArray::number(lParam) + '\n');
  const bool ok = socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  // True means the bytes left this side, not that the receiver acted on them.
  return ok;
}

bool NotifyRunningInstances() {
  const int64_t self = int64_t(::getpid());
  QStringList programs = {mdlDataDir::GetInstallPath() + QStringLiteral("/pavlune")};
  const QString own = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  // This executable is scanned only when its canonical path differs from the installed program;
  // seen also stops a second post to one pid.
  if (!own.isEmpty() && QFileInfo(own).canonicalFilePath() != QFileInfo(programs[0]).canonicalFilePath())
    programs.append(own);
  bool posted = false;
  QList<int64_t> seen;
  for (const QString& program : programs) {
    for (int64_t pid : FindProcessesByPath(program, self)) {
      if (seen.contains(pid)) continue;
      seen.append(pid);
      if (PostToProcessWindows(pid, MSG_SHOW_MAIN, MSG_SHOW_MAIN_WPARAM, 0)) posted = true;
    }
  }
  if (posted) return true;
  // The run lock is the user's, whichever installation holds it: the agent of another
  // installation is found by its windows in the user's private folder.
  const QString folder = WindowsFolder();
  if (folder.isEmpty()) return false;
  const QStringList names = QDir(folder).entryList(QDir::System | QDir::Files, QDir::Name);
  for (const QString& name : names) {
    bool ok = false;
    const int64_t pid = name.toLongLong(&ok);
    // Rejects names that toLongLong reads but that are not the socket's own name, such as "0123",
    // which parses to 123 but is not "123".
    if (!ok || pid <= 0 || pid == self || seen.contains(pid) || name != QString::number(pid)) continue;
    struct stat st {};
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    if (::stat(proc.constData(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (PostToProcessWindows(pid, MSG_SHOW_MAIN, MSG_SHOW_MAIN_WPARAM, 0)) posted = true;
  }
  return posted;
}

}  // namespace mdlProcWindow
