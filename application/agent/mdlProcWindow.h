#pragma once
// Finding the running agent of this user and handing a second start over to it.
// Every agent listens on a local socket of its own ("its windows"), named by its process id in
// a folder that only its user may enter; posting a message to a process's windows writes one
// line to that socket.
#include <QList>
#include <QString>
#include <cstdint>

namespace mdlProcWindow {

inline constexpr uint32_t MSG_SHOW_MAIN = 0x401;  // WM_USER + 1
inline constexpr uint32_t MSG_SHOW_MAIN_WPARAM = 123;

// Every running process of this user whose program file is path, in process-id order, without
// skipPid.
QList<int64_t> FindProcessesByPath(const QString& path, int64_t skipPid);
// The first of them; 0 when there is none.
int64_t FindProcessByPath(const QString& path, int64_t skipPid);
// Posts MSG_SHOW_MAIN to the windows of every other process of this user that runs the
// installation's agent program (or this program file); when none took it, to every other agent
// whose windows listen in this user's folder (an agent of another installation). True when an
// agent's windows took it.
bool NotifyRunningInstances();
// Posts msg to every top-level window of process pid; false when pid has no windows.
bool PostToProcessWindows(int64_t pid, uint32_t msg, uint32_t wParam, int32_t lParam);
// The folder of the window sockets (empty when this user has no private folder) and the
// socket of pid (empty likewise).
QString WindowsFolder();
QString SocketPath(int64_t pid);

}  // namespace mdlProcWindow
