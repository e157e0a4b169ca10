// bench_bare_view <url> [WxH]: the smallest browser program, one QWebEngineView showing url;
// the reference that agent_start.sh measures the agent against.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  int w = 888, h = 580;
  if (argc > 2) std::sscanf(argv[2], "%dx%d", &w, &h);
  view.resize(w, h);
  view.load(QUrl(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
