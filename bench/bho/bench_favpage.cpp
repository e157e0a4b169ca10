// bench_favpage [loads]: the favourites page of 42 places (50 favourites, each with its local
// preview bitmap, normal screen so that every cell is resized too) loaded again and again in
// the real engine; for each load, the time that the helper object's DocumentComplete handler
// takes (from the event to the fully rewritten page) and the page calls it waited for.
#include "TestEnv.h"
#include "bho/PavluneBHO.h"
#include "bho/QuorrelScheme.h"
#include "core/mdlFavorites.h"
#include "platform/web/Com.h"
#include "platform/web/Dom.h"
#include "platform/web/WebBrowser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The number of favourite records written to the store, and the count put at the end of the page
// address.
constexpr int kFavorites = 50;

// Counts the awaited page calls (the page-side entry points of every Dom round trip).
const char kCounter[] = R"JS(
(function () {
  if (!window.__pv || window.__pvCounted) return;
  window.__pvCounted = true;
  window.__pvCalls = 0;
  var run = window.__pv.run, call = window.__pv.call;
  window.__pv.run = function () { window.__pvCalls++; return run.apply(this, arguments); };
  window.__pv.call = function () { window.__pvCalls++; return call.apply(this, arguments); };
})();
)JS";

// Notes each DocumentComplete it receives: the shared clock's reading, the address and a running
// count.
class Stamp : public platform::WebBrowserSink {
 public:
  explicit Stamp(QElapsedTimer& clock) : clock_(clock) {}
  void DocumentComplete(platform::WebBrowser&, const QString& url) override {
    at = clock_.nsecsElapsed();
    this->url = url;
    ++count;
  }
  qint64 at = 0;
  QString url;
  int count = 0;

 private:
  // Held by reference, so both stamps read the one timer started in Run.
  QElapsedTimer& clock_;
};

// Spins a nested event loop, testing cond on a 1 ms timer, until cond holds or ms milliseconds
// pass; cond is tested first so a true condition skips the loop, and the final test is the result.
bool WaitFor(const std::function<bool()>& cond, int ms) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (cond()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!cond()) loop.exec();
  return cond();
}

int Run(int loads) {
  testsupport::TempEnv env(QStringLiteral("1280x1024"));
  testsupport::LocalService service;
  if (!service.ok()) {
    std::fprintf(stderr, "the local service did not start\n");
    return 1;
  }
  const QString data = env.dataDir();
  // The previews go into a folder named by their 186x140 size, the size of thumb below.
  QDir().mkpath(data + "favorites/preview/186x140");
  QFile settings(data + "settings.ini");
  if (settings.open(QIODevice::WriteOnly)) settings.write("[PavluneSettings]\r\nlanguage=en\r\n");
  settings.close();
  QList<mdlFavorites::FavoriteRecord> records;
  QImage thumb(186, 140, QImage::Format_RGB32);
  thumb.fill(Qt::darkCyan);
  // Ids run 1001 to 1050; only each preview bitmap is saved, not the file named in FileName.
  for (int i = 1; i <= kFavorites; ++i) {
    mdlFavorites::FavoriteRecord r;
    r.WallpaperId = QString::number(1000 + i);
    r.FileName = data + "favorites/" + r.WallpaperId + ".bmp";
    records.append(r);
    thumb.save(data + "favorites/preview/186x140/" + r.WallpaperId + ".bmp", "BMP");
  }
  QFile store(data + "favorites/base.bin");
  if (store.open(QIODevice::WriteOnly)) store.write(mdlFavorites::EncodeStore(records));
  store.close();

  QString error;
  if (platform::Com::RegisterLibrary(QStringLiteral(QUORREL_LIBRARY), false, &error) != platform::Com::kOk) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  auto object = platform::Com::CreateObject(QString::fromLatin1(Quorrel::kProgId), &error);
  auto* bho = object ? platform::Com::Query<Quorrel::_PavluneBHO>(object.get()) : nullptr;
  if (!bho) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }

  int rc = 0;
  {
    // Declared before browser, so the browser is destroyed first when the block closes.
    QWebEngineProfile profile;
    platform::WebBrowser browser(nullptr, &profile);
    browser.View()->resize(1280, 1024);
    browser.View()->show();
    QWebEngineScript counter;
    counter.setSourceCode(QString::fromLatin1(kCounter));
    counter.setInjectionPoint(QWebEngineScript::DocumentReady);
    counter.setWorldId(platform::webdetail::DomWorld());
    counter.setRunsOnSubFrames(false);
    browser.Page()->scripts().insert(counter);

    QElapsedTimer clock;
    clock.start();
    // before is added ahead of SetIE and after behind it; the gap between their stamps is the
    // reported time.
    Stamp before(clock), after(clock);
    browser.AddSink(&before);
    bho->SetIE(&browser);
    browser.AddSink(&after);

    const QString url = service.baseUrl() + QStringLiteral("en/favorites/%1").arg(kFavorites);
    std::vector<double> ms;
    std::vector<int> trips;
    for (int i = 0; i < loads + 1; ++i) {  // the first load warms the engine and is not counted
      const int seen = after.count;
      browser.Navigate(url);
      // Waits up to 20 s for after to count one more completion than seen; a timeout ends the run
      // with code 1.
      if (!WaitFor([&] { return after.count > seen; }, 20000)) {
        std::fprintf(stderr, "load %d did not complete\n", i);
        rc = 1;
        break;
      }
      const double elapsed = double(after.at - before.at) / 1e6;
      platform::Dom doc = browser.Document();
      // This reading goes through the wrapped entry points too, so it adds one to the count, taken
      // off below.
      const QJsonValue calls = doc.Call(QStringLiteral("return window.__pvCalls;"), QJsonValue());
      const QString last = doc.GetText(platform::DomTarget::Id(QStringLiteral("check_hidden_42")), "className");
      // A load whose check_hidden_42 element lacks className 1009 is reported as not rewritten and
      // ends the run.
      if (last != QStringLiteral("1009")) {
        std::fprintf(stderr, "load %d: page not rewritten (place 42 holds \"%s\")\n", i, qPrintable(last));
        rc = 1;
        break;
      }
      if (i == 0) continue;
      ms.push_back(elapsed);
      trips.push_back(calls.toInt() - 1);  // without this reading call
    }
    browser.RemoveSink(&before);
    browser.RemoveSink(&after);
    object.reset();
    if (!ms.empty()) {
      // The median is sorted[size / 2]: with 20 loads, index 10, the upper of the two middle
      // values; only the first counted load's round trips are printed.
      std::vector<double> sorted = ms;
      std::sort(sorted.begin(), sorted.end());
      std::printf("favourites page, 42 places, %zu loads: DocumentComplete to rewritten page "
                  "min %.2f ms, median %.2f ms, max %.2f ms; page round trips per load: %d\n",
                  sorted.size(), sorted.front(), sorted[sorted.size() / 2], sorted.back(), trips.front());
    }
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used unless the caller chose one.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-background-networking", 1);
  // At least one load; a count atoi cannot read gives 0 and so 1.
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  // The cache goes into the temporary folder, which is removed when home is destroyed at return.
  for (const char* var : {"XDG_CACHE_HOME"}) setenv(var, (home.path() + "/" + var).toLocal8Bit().constData(), 1);
  Quorrel::RegisterSchemes();
  // Set before QApplication is made, as Qt requires for this attribute.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int rc = 0;
  {
    // The application lives only in this block, so it is gone before main returns while home still
    // exists.
    QApplication app(argc, argv);
    rc = Run(loads);
  }
  return rc;
}
