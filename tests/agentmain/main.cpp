// Entry point of the agent tests: the helper object's address scheme is registered before the
// application object exists; the program's own style is set after it; message boxes are answered
// and recorded, never shown.
#include "AgentStyle.h"
#include "WebTestMain.h"
#include "bho/QuorrelScheme.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  return webtestmain::Main(
      argc, argv,
      [] {
        setenv("PAVLUNE_AUTO_ANSWER", "yes", 1);
        Quorrel::RegisterSchemes();
      },
      [] {
        QApplication::setApplicationDisplayName(QStringLiteral("Pavlune Agent"));
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setStyle(new AgentStyle);
      });
}
