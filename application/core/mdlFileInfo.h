#pragma once
// Version strings of a program file.
#include <QString>

struct FileVersionInfo {
  QString CompanyName;
  QString FileDescription;
  QString FileVersion;
  QString InternalName;
  QString LegalCopyright;
  QString OriginalFileName;
  QString ProductName;
  QString ProductVersion;
};

namespace mdlFileInfo {

// The eight strings of the file's first translation: all empty when the file has no version
// information (or none can be read), "?" for each string that the file lacks.
FileVersionInfo GetFileInfo(const QString& path);

}  // namespace mdlFileInfo
