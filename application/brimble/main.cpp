// The wallpaper helper: one verb per run, e.g. `brimble " addtowall:123"`. The command text is
// the program's arguments joined with one blank each, without the blanks before the verb.
#include "Gui.h"
#include "Module1.h"
#include "platform/WebRequest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// The run's fire-and-forget requests (the rating hits, owned by the application object) that
// have neither been answered nor failed.
QList<QPointer<platform::WebRequest>> PendingHits() {
  QList<QPointer<platform::WebRequest>> pending;
  if (QCoreApplication* app = QCoreApplication::instance())
    for (auto* r : app->findChildren<platform::WebRequest*>(Qt::FindDirectChildrenOnly))
      if (r->Status() == 0 && !r->Failed()) pending << r;
  return pending;
}

// A hit goes out only while the run lives: the run ends once every hit has been answered (the
// request is then written and read by the service) or has failed, or after about 2 s.
void WaitForHits() {
  const QDeadlineTimer deadline(2000);
  for (auto pending = PendingHits(); !pending.isEmpty() && !deadline.hasExpired(); pending = PendingHits()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const auto& r : pending) {
      QObject::connect(r, &platform::WebRequest::OnResponseStart, &loop, &QEventLoop::quit);
      QObject::connect(r, &platform::WebRequest::OnResponseFinished, &loop, &QEventLoop::quit);
      QObject::connect(r, &platform::WebRequest::OnError, &loop, &QEventLoop::quit);
    }
    timer.start(int(std::max<qint64>(1, deadline.remainingTime())));
    loop.exec();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Windowless until a window, a message box or the screen is needed (Gui::Ensure).
  brimble::Gui::Start(argc, argv);
  // Whatever the service does, the run's requests end within two minutes of its start.
  platform::SetNetworkBudget(110 * 1000);
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const int code = brimble::Module1::Main(arguments);
  WaitForHits();
  // The run has given back its locks and closed its files. Tearing the application object down
  // would only cost time: Qt's font database loads the whole fontconfig setup in its destructor
  // even when no text was drawn.
  std::fflush(nullptr);
  ::_exit(code);
}
