#pragma once
// Finding the running agent of this installation and handing a second start over to it.
// Every agent listens on a local socket of its own ("its windows"), named by its process id in
// a folder that only its user may enter; posting a message to a process's windows writes one
// line to that socket.
#include <QString>
#include <cstdint>

namespace mdlProcWindow {

inline constexpr uint32_t MSG_SHOW_MAIN = 0x401;  // WM_USER + 1
inline constexpr uint32_t MSG_SHOW_MAIN_WPARAM = 123;

// The id of the first running process whose program file is path and whose id is not skipPid;
// 0 when there is none.
int64_t FindProcessByPath(const QString& path, int64_t skipPid);
// True when another process runs this same program file.
bool PrevInstance();
// Posts MSG_SHOW_MAIN to the windows of up to two processes of the installation's agent.
void NotifyRunningInstances();
// Posts msg to every top-level window of process pid; false when pid has no windows.
bool PostToProcessWindows(int64_t pid, uint32_t msg, uint32_t wParam, int32_t lParam);
// The folder of the window sockets and the socket of pid.
QString WindowsFolder();
QString SocketPath(int64_t pid);

}  // namespace mdlProcWindow
