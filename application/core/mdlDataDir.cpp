#include "core/mdlDataDir.h"

#include "korvex32/korvex32.h"
#include "platform/Codec.h"
#include "platform/SharedFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mdlDataDir {

namespace {

// Room for any path of this platform (the native calls fill in whole paths or nothing).
constexpr int32_t kPathCapacity = 4096;

QString Folder(int32_t id) {
  std::vector<char16_t> buf(kPathCapacity, u' ');
  int32_t len = 0;
  GetDataFolder(buf.data(), kPathCapacity, &len, id);
  if (len < 0 || len > kPathCapacity) len = 0;
  return QString::fromUtf16(buf.data(), len) + QStringLiteral("/Pavlune Agent/");
}


}  // namespace

QString GetDataDir() { return Folder(KORVEX_FOLDER_LOCAL_APPDATA); }

QString GetCommonDir() { return Folder(KORVEX_FOLDER_COMMON_APPDATA); }

QString GetInstallPath() {
  std::vector<char16_t> buf(kPathCapacity, u' ');
  GetRegString(KORVEX_HKEY_LOCAL_MACHINE, u"software\\pavlune agent", u"InstallPath", buf.data(), kPathCapacity);
  qsizetype n = 0;
  while (n < kPathCapacity && buf[size_t(n)] != 0) ++n;
  return QString::fromUtf16(buf.data(), n);
}

// datadirs.bin: a 32-bit count, then per entry a 16-bit length and that many bytes of the
// data folder's path in the file codec. A file that is shorter than its count says is read as
// far as it goes; the extended list is written whole to a new file that replaces the old one.
bool RegisterDataDir() {
  const QString common = GetCommonDir();
  const QByteArray commonBytes = QFile::encodeName(common);
  if (::mkdir(commonBytes.constData(), 0755) != 0 && errno != EEXIST) return false;
  if (!QFileInfo(common).isDir()) return false;

  const QByteArray mine = platform::ToAnsi(GetDataDir());
  const QString path = common + QStringLiteral("datadirs.bin");

  // Two users who register at the same moment must not drop each other's entry.
  platform::FileLock lock(common, false);
  bool readOk = true;
  QByteArray old = platform::ReadWholeFile(path, &readOk);
  if (!readOk && QFileInfo::exists(path)) return false;  // never replace a list we cannot read

  platform::BinReader r(std::move(old));
  const int32_t count = r.readInt32();
  std::vector<QByteArray> entries;
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    QByteArray e = r.readTextBytes();
    if (!r.ok()) break;
    if (e == mine) return true;  // already listed: the file stays as it is
    entries.push_back(std::move(e));
  }

  platform::BinWriter w;
  w.writeInt32(int32_t(entries.size() + 1));
  for (const QByteArray& e : entries) w.writeTextBytes(e);
  w.writeTextBytes(mine);
  if (!platform::WriteFileAtomic(path, w.data())) return false;
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return true;
}

}  // namespace mdlDataDir
