// quorrel-register [--unregister] <library>: registers (or unregisters) the ProgID of the
// browser helper object library for the machine, as the install step does.
#include "platform/web/Com.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool unregister = args.removeAll(QStringLiteral("--unregister")) > 0;
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: quorrel-register [--unregister] <library>\n");
    return 2;
  }
  QString error;
  const QString library = QFileInfo(args.first()).absoluteFilePath();
  if (platform::Com::RegisterLibrary(library, unregister, &error) != platform::Com::kOk) {
    std::fprintf(stderr, "quorrel-register: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}
