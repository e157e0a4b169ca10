/*
 * Creates and cleans up the files that downloads write, and reports the first folder that cannot
 * be written. The report goes through a process-wide flag, so only the first failure shows a box.
 * EnsureFolder, PartFile and the AtomicFile callers all report through it. A PartFile holds an
 * exclusive flock on its file for its whole life. RemoveLeftovers deletes a ".part" file only when
 * it can take that same lock without waiting, so a live download is never removed.
 */
#include "Files.h"

#include "Module1.h"
#include "MsgBox.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimble {

namespace {

// Set on the first report and never cleared, so every later failure in the process stays silent.
bool g_writeFailureReported = false;

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString RandomName(int letters) {
  QString out;
  // Each letter is drawn from the system generator in 'a'..'z', so 8 letters give 26^8 possible
  // names.
  for (int i = 0; i < letters; ++i) out += QChar(char16_t(u'a' + QRandomGenerator::system()->bounded(26)));
  return out;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  // The size check comes first, so compare never starts before the string when tail is longer than
  // s.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The pid in "<name>.tmp.<pid>.<n>.<attempt>" (the atomic replacement's own files), or 0.
pid_t TempOwner(const std::string& name) {
  // rfind takes the last ".tmp.", so "a.tmp.b.tmp.42.0.1" yields 42 and not a parse of the earlier
  // one.
  const size_t at = name.rfind(".tmp.");
  if (at == std::string::npos) return 0;
  pid_t pid = 0;
  size_t i = at + 5;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    pid = pid * 10 + (name[i] - '0');
    // Stops long digit runs before pid overflows; a value above 2^24 counts as "not a temp name"
    // (0).
    if (pid > 1 << 24) return 0;
  }
  // The pid must be followed by '.': "x.tmp.12" or "x.tmp..3" give 0 and are left alone.
  return i < name.size() && name[i] == '.' ? pid : 0;
}

}  // namespace

QString WriteFailureText(const QString& folder, const QString& cause) {
  QString f = folder;
  while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
  // Trailing slashes are cut but a lone "/" is kept, so "/data//" shows as "/data".
  return QStringLiteral("Pavlune Agent cannot write to the folder %1: %2").arg(f, cause);
}

void ReportWriteFailure(const QString& folder, const QString& cause) {
  if (g_writeFailureReported) return;
  g_writeFailureReported = true;
  MsgBox(BoxKind::CriticalOk, WriteFailureText(folder, cause),
         Module1::LangText(QStringLiteral("frmMain"), QStringLiteral("0001")));
}

bool WriteFailureReported() { return g_writeFailureReported; }

bool EnsureFolder(const QString& folder) {
  if (QFileInfo(folder).isDir()) return true;
  if (QDir().mkpath(folder)) return true;
  // Find the cause: the first folder on the way that cannot be made.
  QString path = QDir::cleanPath(folder);
  QStringList missing;
  // Climbs to the first existing ancestor; prepending keeps the missing folders ordered from
  // outermost to innermost.
  while (!path.isEmpty() && path != QLatin1String("/") && !QFileInfo(path).exists()) {
    missing.prepend(path);
    path = QFileInfo(path).path();
  }
  // If no mkdir fails, for example because an existing part of the path is a file, ENOTDIR is
  // reported.
  int err = ENOTDIR;
  for (const QString& m : missing) {
    // EEXIST is not a failure here: the folder may have been made meanwhile.
    if (::mkdir(QFile::encodeName(m).constData(), 0777) != 0 && errno != EEXIST) {
      err = errno;
      break;
    }
  }
  ReportWriteFailure(folder, ErrnoText(err));
  return false;
}

PartFile::PartFile(const QString& folder, const QString& id) {
  QString dir = folder;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  int err = EEXIST;
  // Only a name collision (EEXIST) or a lost lock retries with fresh letters; any other open error
  // stops at once.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const QString letters = RandomName(8);
    QString name = id + QLatin1Char('.') + letters + QLatin1String(".part");
    if (!platform::IsPlainPathComponent(name)) name = letters + QLatin1String(".part");
    const QString candidate = dir + name;
    // O_EXCL with O_NOFOLLOW fails rather than reuse an existing file or follow a link placed at
    // the name.
    fd_ = ::open(QFile::encodeName(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      err = errno;
      if (err != EEXIST) break;
      continue;
    }
    // Locked before anything is written; another run's clean-up may have taken the name away
    // between the creation and the lock: then take another one.
    struct stat st {};
    // A link count of 0 means the name was unlinked after the open, so this descriptor no longer
    // has a path.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    path_ = candidate;
  }
  // After 16 failed tries err holds the last open error, or EEXIST if only locks were lost.
  if (fd_ < 0) ReportWriteFailure(folder, ErrnoText(err));
}

PartFile::~PartFile() {
  // The name is removed while the lock is still held, then the descriptor is closed.
  if (fd_ < 0) return;
  ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
}

void RemoveLeftovers(const QString& folder, bool cacheFolder) {
  const QByteArray dirPath = QFile::encodeName(folder);
  // A missing folder, a symlinked one or one that cannot be opened is silently skipped.
  const int dfd = ::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  // The DIR takes over dfd; dfd stays usable for the *at calls until closedir closes both.
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  for (const std::string& name : names) {
    struct stat st {};
    // Only regular files count; "." and "..", folders and symlinks are skipped.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (EndsWith(name, ".part")) {
      // A run that still downloads into it holds its lock.
      const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // The non-blocking lock succeeds only when no PartFile holds the file.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dfd, name.c_str(), 0);
      ::close(fd);
    } else if (const pid_t owner = TempOwner(name); owner > 0) {
      // kill with signal 0 only probes; just ESRCH deletes, while EPERM (a live process of another
      // user) keeps the file.
      if (::kill(owner, 0) != 0 && errno == ESRCH) ::unlinkat(dfd, name.c_str(), 0);
    } else if (cacheFolder && EndsWith(name, ".jpg")) {
      ::unlinkat(dfd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace brimble
