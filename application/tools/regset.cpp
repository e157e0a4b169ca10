// pavlune-regset: writes one registry string, for the install step and the build stage.
//   pavlune-regset HKLM|HKCU <key> <name> <value>
// The machine-wide store is PAVLUNE_MACHINE_REGISTRY, else the build's default.
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: pavlune-regset HKLM|HKCU <key> <name> <value>\n");
    return 2;
  }
  platform::Registry::Root root;
  if (args[1].compare(QLatin1String("HKLM"), Qt::CaseInsensitive) == 0) {
    root = platform::Registry::LocalMachine;
  } else if (args[1].compare(QLatin1String("HKCU"), Qt::CaseInsensitive) == 0) {
    root = platform::Registry::CurrentUser;
  } else {
    std::fprintf(stderr, "pavlune-regset: unknown root %s\n", qPrintable(args[1]));
    return 2;
  }
  if (!platform::Registry::SetString(root, args[2], args[3], args[4])) {
    std::fprintf(stderr, "pavlune-regset: cannot write %s\n", qPrintable(platform::Registry::StorePath(root)));
    return 1;
  }
  return 0;
}
