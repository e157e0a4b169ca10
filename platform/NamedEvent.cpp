#include "platform/NamedEvent.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder that only this user can write: a real directory (not a link), owned by us, with no
// rights for group or others. Creates it 0700 when missing.
bool PrivateFolder(const QByteArray& path) {
  if (path.isEmpty() || path[0] != '/') return false;
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
  return true;
}

// One plain file name per event name: letters, digits, '-', '_' and '.' stay (a leading '.'
// does not), every other byte is written as %XX; names that would grow too long are hashed.
QByteArray LockFileName(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  QByteArray out = "ev-";
  out.reserve(3 + utf8.size() * 3);
  static const char hex[] = "0123456789ABCDEF";
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200)
    out = "evh-" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
  return out + ".lock";
}

}  // namespace

// A folder that the system made for this user alone (its per-user runtime folder).
static bool OwnFolder(const QByteArray& path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

QString NamedEvent::LockFolder() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') {
    const QByteArray p = QByteArray(rt) + "/pavlune";
    if (PrivateFolder(p)) return QString::fromLocal8Bit(p);
  }
  // No runtime folder given: the per-user runtime folder, else a private folder of ours in the
  // temporary folder.
  const QByteArray uid = QByteArray::number(uint(::geteuid()));
  if (const QByteArray run = "/run/user/" + uid; OwnFolder(run) && PrivateFolder(run + "/pavlune"))
    return QString::fromLocal8Bit(run + "/pavlune");
  QByteArray tmp = QFile::encodeName(QDir::tempPath());
  while (tmp.size() > 1 && tmp.endsWith('/')) tmp.chop(1);
  if (const QByteArray p = tmp + "/pavlune-" + uid; PrivateFolder(p)) return QString::fromLocal8Bit(p);
  return {};
}

NamedEvent::NamedEvent(const QString& name) {
  const QString folder = LockFolder();
  if (folder.isEmpty()) return;
  const QByteArray path = folder.toLocal8Bit() + '/' + LockFileName(name);
  // Close-on-exec: a program started while the event is held must not inherit the lock.
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

NamedEvent::~NamedEvent() {
  set();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedEvent::wait() {
  if (fd_ < 0) return false;
  if (held_) return true;  // already ours: a second wait would never end
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  held_ = true;
  return true;
}

bool NamedEvent::tryWait() {
  if (fd_ < 0) return false;
  if (held_) return true;
  int rc;
  do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  held_ = true;
  return true;
}

void NamedEvent::set() {
  if (fd_ < 0 || !held_) return;  // an event that is not ours is already signalled for us
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace platform
