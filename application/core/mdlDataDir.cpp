#include "core/mdlDataDir.h"

#include "korvex32/korvex32.h"
#include "platform/Codec.h"
#include "platform/Process.h"
#include "platform/SharedFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mdlDataDir {

namespace {

// How long a start waits for the data-folder list's lock.
constexpr int kListLockWaitMs = 2000;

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
  if (n > 0) return QString::fromUtf16(buf.data(), n);
  // No recorded folder: the agent and the helper program know where they are installed.
  const QFileInfo own(platform::Process::OwnProgramFile());
  if (own.fileName() == u"pavlune" || own.fileName() == u"brimble") return own.absolutePath();
  return {};
}

// datadirs.bin: a 32-bit count, then per entry a 16-bit length and that many bytes of the
// data folder's path in the file codec. The common folder is shared by every user of the
// machine (the install makes it sticky and writable by all, the list writable by all), so
// the list is extended in place under a lock on the folder: a user cannot replace a file
// that another owns there. A list that is shorter than its count says is read as far as it
// goes.
namespace {

// Opens the list for reading and writing: never through a symbolic link and only a plain
// file; made when missing, writable by every user when the folder is shared.
int OpenList(const QByteArray& folder) {
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = ::openat(dir, "datadirs.bin", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 && errno == ENOENT) {
    fd = ::openat(dir, "datadirs.bin", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 && ::fstat(dir, &st) == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH))
      ::fchmod(fd, 0666);
  }
  ::close(dir);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

QByteArray ReadAll(int fd) {
  QByteArray all;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, n);
    at += n;
  }
  return all;
}

bool WriteAt(int fd, const QByteArray& bytes, off_t at) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Takes the list's lock on the open common folder, waiting at most timeoutMs: any user can
// open that folder and hold its lock for good, so no start waits on it for long.
bool LockWithin(int fd, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
}

}  // namespace

bool RegisterDataDir() {
  const QString common = GetCommonDir();
  const QByteArray commonBytes = QFile::encodeName(common);
  if (::mkdir(commonBytes.constData(), 0755) != 0 && errno != EEXIST) return false;
  if (!QFileInfo(common).isDir()) return false;

  const QByteArray mine = platform::ToAnsi(GetDataDir());

  // Two users who register at the same moment must not drop each other's entry.
  const int lockFd = ::open(commonBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd < 0) return false;
  if (!LockWithin(lockFd, kListLockWaitMs)) {
    ::close(lockFd);
    std::fprintf(stderr, "pavlune: %s is locked by another process; this start does not list %s there\n",
                 (commonBytes + "datadirs.bin").constData(), mine.constData());
    return false;
  }
  const int fd = OpenList(commonBytes);
  if (fd < 0) {
    ::close(lockFd);
    return false;
  }

  const QByteArray old = ReadAll(fd);
  platform::BinReader r(old);
  const int32_t count = r.readInt32();
  // The end of the entries that are there: the new one goes right after them.
  off_t listEnd = 4;
  std::vector<QByteArray> entries;
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    QByteArray e = r.readTextBytes();
    if (!r.ok()) break;
    if (e == mine) {  // already listed: the file stays as it is
      ::close(fd);
      ::close(lockFd);
      return true;
    }
    entries.push_back(std::move(e));
    listEnd = off_t(r.position());
  }

  platform::BinWriter entry;
  entry.writeTextBytes(mine);
  platform::BinWriter head;
  head.writeInt32(int32_t(entries.size() + 1));
  // The new entry first, then the count: a write that fails half way leaves the old list whole,
  // and what the failed write added (a full disk) is cut off again.
  bool written = WriteAt(fd, entry.data(), listEnd) && ::fdatasync(fd) == 0 && WriteAt(fd, head.data(), 0);
  if (!written) {
    (void)!::ftruncate(fd, std::min(listEnd, off_t(old.size())));
  } else {
    // Nothing of an older, longer file stays behind the list.
    written = ::ftruncate(fd, listEnd + off_t(entry.data().size())) == 0;
    if (written) ::fdatasync(fd);
  }
  ::close(fd);
  ::close(lockFd);
  return written;
}

}  // namespace mdlDataDir
