#pragma once
// The three folders every deliverable finds its files through, and the data-folder list.
#include <QString>

namespace mdlDataDir {

// The user's data folder, with its trailing separator; computed afresh, not created.
QString GetDataDir();
// The machine-wide common folder, with its trailing separator.
QString GetCommonDir();
// The installation folder from the machine registry value InstallPath (no trailing separator).
QString GetInstallPath();
// Makes sure the common folder exists and that datadirs.bin lists this user's data folder.
// False when that could not be done (a list that could not be written keeps its old bytes, and
// a list whose lock another process holds for more than about 2 s is left alone this time,
// with a line on standard error).
bool RegisterDataDir();

}  // namespace mdlDataDir
