#pragma once
// Makes a picture file the desktop wallpaper and records which picture that was (cwp.path).
#include <QString>
#include <cstdint>

namespace Set_WallPaper {

// Records `path` in the data folder's cwp.path, then, when the record was written and the file
// exists, applies it: on
// systems of major version 6 and later as a freshly named copy in the data folder's cwp/,
// always centred; on older ones as the fixed copy "Pavlune Wallpaper.bmp" in the system
// folder (the environment variable "windir", else the folder that holds the data folder),
// with the desktop registry values of the style word ("Center", "Tile", "Stretch", "Clear").
// A file of the apply that could not be written: its folder and the cause (the system's words).
struct WriteFailure {
  QString folder;
  QString cause;
};
// When cwp.path cannot be written, nothing else happens (the desktop stays as it is) and
// `failure`, when given, gets the folder and the cause.
void ApplyWallpaper(const QString& style, const QString& path, WriteFailure* failure = nullptr);

// Writes one string value (root 0x80000001 or 0x80000002); nothing is reported.
void SetRegString(uint32_t rootKey, const QString& keyPath, const QString& valueName, const QString& value);

// Deletes every file matching the data folder's cwp/*.bmp.
void ClearWallpaperCopies();

// The file test of the program that carries this module: the agent's Module1::FileExists
// unless the program names its own (the helper program gives its GetUrl::FileExists).
using FileTest = bool (*)(const QString& path);
void SetFileTest(FileTest test);

}  // namespace Set_WallPaper
