#pragma once
// The message hook of the agent's user-interface thread: the local socket that stands for the
// agent's windows, and the procedure that sees every message posted there.
#include <QString>
#include <cstdint>
#include <functional>

namespace mdlHook {

// The windows a posted message reaches: every top-level window of the agent.
enum class Window { Main, Other };

// Starts listening for messages posted to this process's windows (SetWindowsHookEx); false
// when the socket cannot be made.
bool Install();
// Stops listening and removes the socket (UnhookWindowsHookEx).
void Remove();
bool Installed();

// Sees a message retrieved for window. MSG_SHOW_MAIN (wParam 123) addressed to the main window
// calls the handler set with SetShowMain.
void GetMessageProc(Window window, uint32_t msg, uint32_t wParam, int32_t lParam);
void SetShowMain(std::function<void()> handler);

}  // namespace mdlHook
