#pragma once
// Autostart entry and the check for a newer version of the agent.
#include <QString>

namespace Module1 {

// The Run key of the current user and the agent's value under it.
inline constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kRunValue[] = u"Pavlune Agent";

// Makes the autostart value agree with chkRunInTray (numeric value not 0: the running
// program's own path, unquoted; otherwise no value). A value in the installer's form (the
// quoted installation folder/pavlune followed by " update") is never touched.
void SyncAutoRun();

// Asks the service for update/version.txt (a short reply: a longer one fails), writes the reply
// to sver.txt in the data folder, and returns true when the reply is 1 to 20 characters, not "new", and differs from
// the installation's agent ProductVersion (exact comparisons). A request that fails (no
// connection, or a reply status other than 2xx) sets failed and returns false.
bool IsUpdateAvailable(bool& failed);
// The decision on a version reply: 1 to 20 characters, not "new", and not the product version.
bool IsOtherVersion(const QString& reply, const QString& productVersion);

}  // namespace Module1
