/*
 * Each window entry point here has an empty body, so calling it has no effect.
 */
#include "frmMainWindows.h"

namespace frmMainWindows {

void ShowSettings() {}
void ShowAbout() {}
void ShowLocal() {}
void ShowUpdate() {}
void SetSettingsUpdateLabel(const QString&) {}
void UnloadLocal() {}
void UnloadSettings() {}
void WireHooks() {}

}  // namespace frmMainWindows
