#pragma once
// The shared part of the browser test programs: their entry point (the engine's settings are
// made before the application object exists, the engine keeps its files in a temporary folder,
// and every browser is gone before the application object ends), the engine profile shared by
// the tests, and waiting on the event loop.
#include "platform/web/WebBrowser.h"

#include <QStringList>
#include <functional>

class QWebEngineProfile;

namespace webtestmain {

// Records a browser's events as "before <url>", "complete <url>", "error <url>".
class EventLog : public platform::WebBrowserSink {
 public:
  void BeforeNavigate2(platform::WebBrowser&, const QString& url, bool&) override { events.append("before " + url); }
  void DocumentComplete(platform::WebBrowser&, const QString& url) override { events.append("complete " + url); }
  void NavigateError(platform::WebBrowser&, const QString& url, int, bool&) override { events.append("error " + url); }
  // Waits until a completed document or an error follows the first `seen` events; its event
  // text, or empty after ms.
  QString WaitNextDocument(qsizetype seen, int ms) const;
  QStringList events;
};

// An off-the-record engine profile shared by the tests; released before the application ends.
QWebEngineProfile* Profile();

// Runs the event loop until cond holds or ms pass; returns cond().
bool WaitFor(const std::function<bool()>& cond, int ms);
// Runs the event loop for ms.
void Pump(int ms);

// Runs the program's tests. beforeApp runs just before the application object is made (address
// schemes), withApp once it exists, before the tests.
int Main(int argc, char** argv, const std::function<void()>& beforeApp = {},
         const std::function<void()>& withApp = {});

}  // namespace webtestmain
