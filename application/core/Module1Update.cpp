/*
 * Handles the autorun registry value and the update check. SyncAutoRun leaves the value alone
 * while it holds the installer's update command, and otherwise writes or deletes it to match
 * chkRunInTray. IsUpdateAvailable fetches the service's version text, stores a copy in the data
 * folder and compares it with the installed program's ProductVersion through IsOtherVersion.
 */
#include "core/Module1Update.h"

#include "core/Module1.h"
#include "core/Module1Globals.h"
#include "core/mdlDataDir.h"
#include "core/mdlFileInfo.h"
#include "platform/Numbers.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>

namespace Module1 {

namespace {

using platform::Registry::CurrentUser;

QString RunKey() { return QString::fromUtf16(kRunKey); }
QString RunValue() { return QString::fromUtf16(kRunValue); }

}  // namespace

void SyncAutoRun() {
  const QString current = platform::Registry::GetString(CurrentUser, RunKey(), RunValue()).value_or(QString());
  const QString installer =
      QStringLiteral("\"") + mdlDataDir::GetInstallPath() + QStringLiteral("/pavlune\" update");
  // A pending update entry is neither overwritten nor deleted here.
  if (current == installer) return;
  const QString own = QCoreApplication::applicationFilePath();
  if (platform::Val(Setting(QStringLiteral("chkRunInTray"))) != 0.0) {
    // An empty application path is not written, and whatever value is there stays.
    if (!own.isEmpty()) platform::Registry::SetString(CurrentUser, RunKey(), RunValue(), own);
  } else
    platform::Registry::DeleteValue(CurrentUser, RunKey(), RunValue());
}

bool IsUpdateAvailable(bool& failed) {
  platform::WebRequest request;
  request.SetUserAgent(UserAgent());
  request.SetReplyKind(platform::ReplyKind::Short);
  request.Open(platform::ServiceBaseUrl() + QStringLiteral("update/version.txt"), false);
  const bool sent = request.Send();
  const QString reply = request.ResponseText();
  // A failed send, a request error or a status outside 200..299 sets failed. This function never
  // clears failed, so the caller must reset it.
  if (!sent || request.Failed() || request.Status() < 200 || request.Status() > 299) {
    failed = true;
    return false;
  }

  // The last reply, one byte per character, in the data folder (the installation folder may
  // belong to the package manager); nothing reads it back.
  const QString data = mdlDataDir::GetDataDir();
  if (!data.isEmpty()) platform::WriteFileAtomic(data + QStringLiteral("sver.txt"), reply.toLatin1());
  const QString install = mdlDataDir::GetInstallPath();

  // An empty reply, one longer than 20 characters or the word "new" means no update. Any other
  // text that differs from the installed version, whether older or newer, counts as available.
  if (reply.isEmpty() || reply.size() > 20 || reply == u"new") return false;
  return IsOtherVersion(reply, mdlFileInfo::GetFileInfo(install + QStringLiteral("/pavlune")).ProductVersion);
}

bool IsOtherVersion(const QString& reply, const QString& productVersion) {
  if (reply.isEmpty() || reply.size() > 20 || reply == u"new") return false;
  return reply != productVersion;
}

}  // namespace Module1
