#include "Module1.h"
#include "Run.h"

#include "Command.h"
#include "Gui.h"
#include "Log.h"
#include "MsgBox.h"
#include "core/mdlDataDir.h"
#include "platform/SharedFile.h"
#include "korvex32/korvex32.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimble::Module1 {

namespace {

QString LocalAppDataFolder() {
  constexpr int32_t capacity = 4096;
  std::vector<char16_t> buf(capacity, u' ');
  int32_t len = 0;
  ::GetDataFolder(buf.data(), capacity, &len, KORVEX_FOLDER_LOCAL_APPDATA);
  if (len < 0 || len > capacity) len = 0;
  return QString::fromUtf16(buf.data(), len);
}

// Empties the open folder fd (and closes it): sub-folders are opened without following links
// and only on the folder's own file system; links are removed as links.
void EmptyFolder(int fd, dev_t device) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) continue;  // a mount inside the folder stays
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      EmptyFolder(sub, device);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

QStringList HomeFolders() {
  QStringList homes;
  const QString own = qEnvironmentVariable("HOME");
  if (!own.isEmpty()) homes << QDir::cleanPath(own);
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (pw->pw_dir && pw->pw_dir[0]) homes << QDir::cleanPath(QFile::decodeName(pw->pw_dir));
  ::endpwent();
  return homes;
}

}  // namespace

QString CutAtNull(const QString& text) {
  const qsizetype k = text.indexOf(QChar(u'\0'));
  return k < 0 ? text : text.left(k);
}

bool IsDataFolder(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  for (const QChar ch : path)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) return false;  // NUL cuts a path short
  const QString clean = QDir::cleanPath(path);
  if (clean == QLatin1String("/") || QFileInfo(clean).fileName() != QLatin1String("Pavlune Agent")) return false;
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  for (const QString& home : HomeFolders())
    if (clean == home || (!canonical.isEmpty() && canonical == QFileInfo(home).canonicalFilePath())) return false;
  return true;
}

void DeleteFolderTree(const QString& path) {
  if (!IsDataFolder(path)) return;
  const QByteArray folder = QFile::encodeName(QDir::cleanPath(path));
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // missing, or a link: left alone
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  EmptyFolder(fd, st.st_dev);
  ::rmdir(folder.constData());
}

bool CheckInstallMarker() {
  const QString marker = LocalAppDataFolder() + QLatin1String("/pvinstall.bin");
  const QFileInfo info(marker);
  if (info.exists()) {
    const qint64 written = info.lastModified().toMSecsSinceEpoch();
    if (!(written + 5 * 60 * 1000 < QDateTime::currentMSecsSinceEpoch())) return true;
  }
  platform::WriteFileAtomic(marker, QByteArray(1, '\0'));
  return false;
}

namespace {

// The data folder below a home folder as the agent makes it when the user's environment names
// no folder of its own: what root can know of another user's agent.
const QStringList kDefaultDataSteps = {QStringLiteral(".local"), QStringLiteral("share"), QStringLiteral("Pavlune Agent")};

// A listed folder that the clean-up does not delete is named in the log and on standard error.
void LeftAlone(const QString& path, const QString& why) {
  const QString text = QStringLiteral("left alone: ") + path + QStringLiteral(" (") + why + QLatin1Char(')');
  WriteLog(QStringLiteral("brimble"), QStringLiteral("RemoveDataFolders"), text);
  QString shown = text;  // a listed text reaches the terminal without its control characters
  for (QChar& ch : shown)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch.category() == QChar::Other_Control) ch = QLatin1Char('?');
  std::fprintf(stderr, "brimble: %s\n", shown.toLocal8Bit().constData());
}

// One way a user's agent reaches its data folder: from a start folder, step by step.
struct AgentFolder {
  uid_t owner;
  QByteArray start;
  QStringList steps;
};

// The users whose agent registers `clean` as its data folder: root's own agent with this run's
// environment, and every user of the password database whose home holds it at the default place.
std::vector<AgentFolder> AgentsRegistering(const QString& clean) {
  std::vector<AgentFolder> found;
  if (clean == QDir::cleanPath(::mdlDataDir::GetDataDir()))
    found.push_back({::geteuid(), QByteArray("/"), clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)});
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    if (!pw->pw_dir || pw->pw_dir[0] != '/') continue;
    const QString home = QDir::cleanPath(QFile::decodeName(pw->pw_dir));
    if (QDir::cleanPath(home + QLatin1Char('/') + kDefaultDataSteps.join(QLatin1Char('/'))) == clean)
      found.push_back({pw->pw_uid, QFile::encodeName(home), kDefaultDataSteps});
  }
  ::endpwent();
  return found;
}

// True when the open folder belongs to owner and holds what the owner's agent writes at its
// first start (its settings file, a plain file of the owner's).
bool MadeByAgentOf(int fd, uid_t owner) {
  struct stat st {}, settings {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
         ::fstatat(fd, "settings.ini", &settings, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(settings.st_mode) &&
         settings.st_uid == owner;
}

// Run by root, the clean-up deletes a listed folder only when the agent of the folder's owner
// made it: the folder is that owner's data folder as the owner's own agent registers it, reached
// without a symbolic link on the way (every step opened relative to the one before, so nothing
// can be swapped in between), owned by that user and holding the settings file the agent writes
// at its first start. Anyone can write the shared list, so it must not steer root elsewhere.
void DeleteListedFolderAsRoot(const QString& path) {
  if (!IsDataFolder(path)) {
    LeftAlone(path, QStringLiteral("not a data folder"));
    return;
  }
  const QString clean = QDir::cleanPath(path);
  const std::vector<AgentFolder> agents = AgentsRegistering(clean);
  if (agents.empty()) {
    LeftAlone(path, QStringLiteral("no user's agent keeps its data there"));
    return;
  }
  bool missing = true;
  for (const AgentFolder& a : agents) {
    int parent = ::open(a.start.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = parent < 0 ? errno : 0;
    for (qsizetype i = 0; parent >= 0 && i + 1 < a.steps.size(); ++i) {
      const int next = ::openat(parent, QFile::encodeName(a.steps[i]).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      err = next < 0 ? errno : 0;
      ::close(parent);
      parent = next;
    }
    if (parent < 0) {
      if (err != ENOENT) missing = false;
      continue;
    }
    const QByteArray name = QFile::encodeName(a.steps.last());
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    struct stat st {};
    if (fd >= 0 && MadeByAgentOf(fd, a.owner) && ::fstat(fd, &st) == 0) {
      EmptyFolder(fd, st.st_dev);
      ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
      ::close(parent);
      return;
    }
    if (fd >= 0 || err != ENOENT) missing = false;
    if (fd >= 0) ::close(fd);
    ::close(parent);
  }
  // A folder that no longer exists is passed over quietly.
  if (!missing) LeftAlone(path, QStringLiteral("its owner's agent did not make it"));
}

// The texts of the question: the language of this user's settings or, for an administrator who
// never started the agent, of the installation's template settings. False, after saying why
// once, when neither names a language whose file is installed.
bool LoadUninstallTexts() {
  const QString install = ::mdlDataDir::GetInstallPath();
  QStringList looked;
  for (const QString& settings : {DataDir() + QLatin1String("settings.ini"), install + QLatin1String("/settings.ini")}) {
    if (!QFileInfo(settings).isFile()) {
      looked << settings;
      continue;
    }
    clsINI ini;
    ini.setFileName(settings);
    const QString language = ini.Value(QStringLiteral("PavluneSettings"), QStringLiteral("language"));
    const QString langPath = install + QLatin1String("/lang/") + language + QLatin1String(".ini");
    if (IsPlainId(language) && QFileInfo(langPath).isFile()) {
      LangIni.setFileName(langPath);
      return true;
    }
    looked << (IsPlainId(language) ? langPath : settings + QLatin1String(" (no language)"));
  }
  const QString text = QStringLiteral("The clean-up cannot ask whether to remove Pavlune Agent's data: no language "
                                      "texts were found (looked for ") +
                       looked.join(QLatin1String(", ")) + QStringLiteral("). Nothing was removed.");
  // Without a display the box's text goes to standard error and the log in its stead.
  const int before = Gui::ExitCode();
  MsgBox(BoxKind::CriticalOk, text, QStringLiteral("Pavlune Agent"));
  if (Gui::ExitCode() == before) {
    std::fprintf(stderr, "brimble: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
  }
  return false;
}

}  // namespace

void RemoveDataFolders() {
  const QString common = ::mdlDataDir::GetCommonDir();
  QDir().mkdir(common);
  bool ok = false;
  platform::BinReader r(platform::ReadWholeFile(common + QLatin1String("datadirs.bin"), &ok));
  const int32_t count = ok ? r.readInt32() : 0;
  // Each entry is read from the bytes that are there; a count beyond them ends with the file.
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    const QString folder = r.readText();
    if (!r.ok()) break;
    if (::geteuid() == 0)
      DeleteListedFolderAsRoot(folder);
    else
      DeleteFolderTree(folder);
  }
  DeleteFolderTree(common);
}

void Uninstall() {
  if (!LoadUninstallTexts()) return;
  if (CheckInstallMarker()) return;
  const QString text = LangText(QStringLiteral("Uninstall"), QStringLiteral("0002")) + QLatin1String("\r\n\r\n") +
                       LangText(QStringLiteral("Uninstall"), QStringLiteral("0003"));
  // A box shows its texts up to the first NUL (a missing language text).
  if (MsgBox(BoxKind::YesNoPlain, CutAtNull(text), LangText(QStringLiteral("Uninstall"), QStringLiteral("0001"))))
    RemoveDataFolders();
}

}  // namespace brimble::Module1
