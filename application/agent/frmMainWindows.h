#pragma once
// The agent's other windows as the main window reaches them: the settings, about, update and
// photos windows.
#include <QString>

namespace frmMainWindows {

void ShowSettings();
void ShowAbout();
void ShowLocal();
// Module1.ShowUpdateWindow: opens the update window.
void ShowUpdate();
// The caption of the settings window's update link (the window is loaded hidden when needed).
void SetSettingsUpdateLabel(const QString& text);
// Unloads the photos window and the settings window (exit sequence).
void UnloadLocal();
void UnloadSettings();
// The windows that end with the process (about, update): unloaded before the application
// object goes.
void UnloadRemaining();
// Connects the other windows' hooks to the main window (the update window's exit request,
// its tray icon, the settings window's photos link).
void WireHooks();

}  // namespace frmMainWindows
