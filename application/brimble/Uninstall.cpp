#include "Module1.h"
#include "Run.h"

#include "MsgBox.h"
#include "core/mdlDataDir.h"
#include "platform/SharedFile.h"
#include "korvex32/korvex32.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Run by root, the clean-up deletes a listed folder only as a user could have made it: reached
// from "/" without a symbolic link on the way (every step opened relative to the one before,
// so nothing can be swapped in between), owned by the owner of the folder above it (a user's
// data folder lies in that user's own tree), and, when root owns it, only root's own data
// folder or one that holds the settings file that every data folder of this system has. Anyone
// can write the shared list, so it must not steer root anywhere else.
void DeleteListedFolderAsRoot(const QString& path) {
  if (!IsDataFolder(path)) return;
  const QString clean = QDir::cleanPath(path);
  const bool own = clean == QDir::cleanPath(::mdlDataDir::GetDataDir());
  const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  int parent = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (qsizetype i = 0; parent >= 0 && i + 1 < parts.size(); ++i) {
    const int next = ::openat(parent, QFile::encodeName(parts[i]).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    parent = next;
  }
  if (parent < 0) return;
  const QByteArray name = QFile::encodeName(parts.last());
  const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat above {}, st {};
  struct stat settings {};
  if (fd >= 0 && ::fstat(parent, &above) == 0 && ::fstat(fd, &st) == 0 && st.st_uid == above.st_uid &&
      (st.st_uid != 0 || own ||
       (::fstatat(fd, "settings.ini", &settings, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(settings.st_mode)))) {
    EmptyFolder(fd, st.st_dev);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
  } else if (fd >= 0) {
    ::close(fd);
  }
  ::close(parent);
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
  if (CheckInstallMarker()) return;
  const QString text = LangText(QStringLiteral("Uninstall"), QStringLiteral("0002")) + QLatin1String("\r\n\r\n") +
                       LangText(QStringLiteral("Uninstall"), QStringLiteral("0003"));
  // A box shows its texts up to the first NUL (a missing language text).
  if (MsgBox(BoxKind::YesNoPlain, CutAtNull(text), LangText(QStringLiteral("Uninstall"), QStringLiteral("0001"))))
    RemoveDataFolders();
}

}  // namespace brimble::Module1
