// Takes named events in a process of its own, for the cross-process tests.
//   hold <name>                  wait, print "taken", then sleep until killed
//   count <name> <file> <times>  times over: wait, add one to the number in file, set
//   fds                          print the targets of the open file descriptors
//   write <limit> <path> <text>  replace path atomically under a file-size limit of limit
//                                bytes (SIGXFSZ ignored); print "ok" or "failed: <cause>"
#include "platform/NamedEvent.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
    platform::NamedEvent ev(QString::fromLocal8Bit(argv[2]));
    if (!ev.wait()) return 2;
    std::printf("taken\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (argc >= 5 && std::strcmp(argv[1], "count") == 0) {
    platform::NamedEvent ev(QString::fromLocal8Bit(argv[2]));
    const QString file = QString::fromLocal8Bit(argv[3]);
    const int times = std::atoi(argv[4]);
    for (int i = 0; i < times; ++i) {
      if (!ev.wait()) return 2;
      QFile f(file);
      if (!f.open(QIODevice::ReadWrite)) return 3;
      const long n = f.readAll().trimmed().toLong();
      f.seek(0);
      f.resize(0);
      ::usleep(50);  // widen the window in which a second writer would interfere
      f.write(QByteArray::number(qlonglong(n + 1)));
      f.close();
      ev.set();
    }
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "fds") == 0) {
    const QDir fdDir("/proc/self/fd");
    for (const QString& fd : fdDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
      std::printf("%s\n", QFile::symLinkTarget(fdDir.filePath(fd)).toLocal8Bit().constData());
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 4;
    QString error;
    if (platform::WriteFileAtomic(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]), &error))
      std::printf("ok\n");
    else
      std::printf("failed: %s\n", error.toLocal8Bit().constData());
    return 0;
  }
  return 1;
}
