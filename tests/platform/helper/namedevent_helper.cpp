// Takes named events in a process of its own, for the cross-process tests.
//   hold <name>                  wait, print "taken", then sleep until killed
//   count <name> <file> <times>  times over: wait, add one to the number in file, set
//   fds                          print the targets of the open file descriptors
#include "platform/NamedEvent.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  return 1;
}
