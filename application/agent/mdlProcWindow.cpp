#include "mdlProcWindow.h"

#include "core/mdlDataDir.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <unistd.h>

namespace mdlProcWindow {

QString WindowsFolder() {
  const QString dir = platform::NamedEvent::LockFolder() + QStringLiteral("/windows");
  if (!QFileInfo(dir).isDir()) {
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return dir;
}

QString SocketPath(int64_t pid) { return WindowsFolder() + QLatin1Char('/') + QString::number(pid); }

int64_t FindProcessByPath(const QString& path, int64_t skipPid) {
  QCoreApplication::processEvents();
  const QList<int64_t> found = platform::Process::FindByProgramFile(path, 3);
  for (int64_t id : found)
    if (id != skipPid) return id;
  return 0;
}

bool PrevInstance() {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  if (self.isEmpty()) return false;
  const int64_t me = int64_t(::getpid());
  // An agent of this program whose windows this user's session reaches.
  for (int64_t id : platform::Process::FindByProgramFile(self, 2))
    if (id != me && QFileInfo::exists(SocketPath(id))) return true;
  return false;
}

bool PostToProcessWindows(int64_t pid, uint32_t msg, uint32_t wParam, int32_t lParam) {
  if (pid <= 0) return false;
  QLocalSocket socket;
  socket.connectToServer(SocketPath(pid));
  if (!socket.waitForConnected(2000)) return false;
  socket.write(QByteArray::number(msg) + ' ' + QByteArray::number(wParam) + ' ' + QByteArray::number(lParam) + '\n');
  const bool ok = socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return ok;
}

void NotifyRunningInstances() {
  const QString path = mdlDataDir::GetInstallPath() + QStringLiteral("/pavlune");
  const int64_t pid1 = FindProcessByPath(path, 0);
  PostToProcessWindows(pid1, MSG_SHOW_MAIN, MSG_SHOW_MAIN_WPARAM, 0);
  const int64_t pid2 = FindProcessByPath(path, pid1);
  PostToProcessWindows(pid2, MSG_SHOW_MAIN, MSG_SHOW_MAIN_WPARAM, 0);
}

}  // namespace mdlProcWindow
