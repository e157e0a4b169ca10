// The wallpaper helper: one verb per run, e.g. `brimble " addtowall:123"`. The command text is
// the program's arguments joined with one blank each, without the blanks before the verb.
#include "Gui.h"
#include "Module1.h"
#include "platform/WebRequest.h"

#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  // Windowless until a window, a message box or the screen is needed (Gui::Ensure).
  brimble::Gui::Start(argc, argv);
  // Whatever the service does, the run's requests end within two minutes of its start.
  platform::SetNetworkBudget(110 * 1000);
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const int code = brimble::Module1::Main(arguments);
  // The run has given back its locks and closed its files. Tearing the application object down
  // would only cost time: Qt's font database loads the whole fontconfig setup in its destructor
  // even when no text was drawn. Pending fire-and-forget requests end with the process either way.
  std::fflush(nullptr);
  ::_exit(code);
}
