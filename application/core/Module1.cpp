// The agent's file test and user-agent text (RandomLetters stands in its own file).
#include "core/Module1.h"

#include "core/mdlDataDir.h"
#include "core/mdlFileInfo.h"
#include "korvex32/korvex32.h"

namespace Module1 {

namespace {

const char16_t* Utf16(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

QString AgentProductVersion() {
  return mdlFileInfo::GetFileInfo(mdlDataDir::GetInstallPath() + QStringLiteral("/pavlune")).ProductVersion;
}

}  // namespace

bool FileExists(const QString& path) { return ::FileExists(Utf16(path)) == 1; }

void RemoveUserAgentTag() {
  const QString token = QStringLiteral("pavlune ") + AgentProductVersion();
  ::DelUserAgent(Utf16(token));
}

QString UserAgent() { return QStringLiteral("pavlune ") + AgentProductVersion(); }

}  // namespace Module1
