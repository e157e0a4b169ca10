#pragma once
// The agent's process-wide procedures: the exit sequence, the centring of the main window and
// the text routines of the news reply.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace Module1 {

// False until the exit sequence begins; while False, closing the main window only hides it.
extern bool IsExiting;
// True once the exit sequence has ended the process (its last step ran).
extern bool ProcessEnded;
// The last step of the exit sequence: ends the process (default: leaves the application's
// event loop, after which main() destroys every window). Tests replace it.
extern std::function<void()> EndProcess;

// Takes the run lock "pavlune run" of this user (a lock that the system gives back when the
// process ends); false while another agent of this user holds it.
bool TakeRunMutex();
// Keeps the run lock, held until the exit sequence closes it (taken now when not yet held).
void CreateRunMutex();
// The end of the session runs the exit sequence: SIGTERM (logout, shutdown) and the session
// manager's request to save and quit.
void WatchSessionEnd();
// The exit sequence. Runs from a timer tick or from the start-up.
void ExitProgram();
// Sizes the main window to 14475 x 10380 twips and centres it in the area left by the taskbar.
void CenterMainWindow();

// One byte per character (its file-codec code), plus a final zero byte.
QByteArray StringToBytes(const QString& text);
// One character for each byte.
QString BytesToString(const QByteArray& bytes);

}  // namespace Module1
