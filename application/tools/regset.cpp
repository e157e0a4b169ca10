// pavlune-regset: the machine-wide steps of the install step and the package's scripts.
//   pavlune-regset HKLM|HKCU <key> <name> <value>   writes one registry string
//   pavlune-regset --delete HKLM|HKCU <key> <name>   removes one value
//   pavlune-regset --common-folder <folder>          makes the common folder that every user
//                                                    of the machine registers a data folder in
// The machine-wide store is PAVLUNE_MACHINE_REGISTRY, else the build's default.
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ParseRoot(const QString& text, platform::Registry::Root* root) {
  if (text.compare(QLatin1String("HKLM"), Qt::CaseInsensitive) == 0) {
    *root = platform::Registry::LocalMachine;
  } else if (text.compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0) {
    *root = platform::Registry::CurrentUser;
  } else {
    std::fprintf(stderr, "pavlune-regset: unknown root %s\n", qPrintable(text));
    return false;
  }
  return true;
}

int Fail(const char* what, const QByteArray& path) {
  std::fprintf(stderr, "pavlune-regset: %s %s: %s\n", what, path.constData(), std::strerror(errno));
  return 1;
}

// The folder belongs to the one who runs this (root for the package) and is sticky and
// writable by everyone, like /tmp: every user can add a file, none can remove or replace
// another's. Its list datadirs.bin belongs to the same owner and is writable by every user,
// who extends it in place under a lock. A symbolic link in either place is not followed.
int MakeCommonFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (path.isEmpty() || path[0] != '/') {
    errno = EINVAL;
    return Fail("not an absolute folder", path);
  }
  QDir().mkpath(QFileInfo(folder).absolutePath());
  if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) return Fail("cannot create", path);
  const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return Fail("not a folder", path);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  struct stat st {};
  if (::fstat(dir, &st) != 0 || ((st.st_uid != uid || st.st_gid != gid) && ::fchown(dir, uid, gid) != 0) ||
      ::fchmod(dir, 01777) != 0) {
    const int e = errno;
    ::close(dir);
    errno = e;
    return Fail("cannot take over", path);
  }
  const QByteArray list = path + "/datadirs.bin";
  int fd = ::openat(dir, "datadirs.bin", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) {
    ::unlinkat(dir, "datadirs.bin", 0);
  }
  if (fd < 0) fd = ::openat(dir, "datadirs.bin", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return Fail("cannot open", list);
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ((st.st_uid == uid && st.st_gid == gid) || ::fchown(fd, uid, gid) == 0) && ::fchmod(fd, 0666) == 0;
  const int e = errno;
  ::close(fd);
  errno = ok ? 0 : (e ? e : EINVAL);
  return ok ? 0 : Fail("cannot share", list);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  platform::Registry::Root root;
  if (args.size() == 3 && args[1] == QLatin1String("--common-folder")) return MakeCommonFolder(args[2]);
  if (args.size() == 5 && args[1] == QLatin1String("--delete")) {
    if (!ParseRoot(args[2], &root)) return 2;
    if (!platform::Registry::GetString(root, args[3], args[4])) return 0;
    if (!platform::Registry::DeleteValue(root, args[3], args[4])) {
      std::fprintf(stderr, "pavlune-regset: cannot write %s\n", qPrintable(platform::Registry::StorePath(root)));
      return 1;
    }
    return 0;
  }
  if (args.size() != 5 || args[1].startsWith(QLatin1String("--"))) {
    std::fprintf(stderr,
                 "usage: pavlune-regset HKLM|HKCU <key> <name> <value>\n"
                 "       pavlune-regset --delete HKLM|HKCU <key> <name>\n"
                 "       pavlune-regset --common-folder <folder>\n");
    return 2;
  }
  if (!ParseRoot(args[1], &root)) return 2;
  if (!platform::Registry::SetString(root, args[2], args[3], args[4])) {
    std::fprintf(stderr, "pavlune-regset: cannot write %s\n", qPrintable(platform::Registry::StorePath(root)));
    return 1;
  }
  return 0;
}
