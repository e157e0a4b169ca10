// Entry point of the browser helper object tests: the library's address scheme is registered
// before the application object exists.
#include "WebTestMain.h"
#include "bho/QuorrelScheme.h"

#include <QApplication>

int main(int argc, char** argv) {
  return webtestmain::Main(argc, argv, &Quorrel::RegisterSchemes,
                           [] { QApplication::setApplicationDisplayName(QStringLiteral("Pavlune Agent")); });
}
