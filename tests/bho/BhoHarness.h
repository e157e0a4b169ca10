#pragma once
// Support for the browser helper object tests: a browser on the shared engine profile with the
// Quorrel object attached, the local service, a temporary user whose installation folder holds
// a stand-in helper program that records its arguments, and waiting on the event loop.
#include "TestEnv.h"
#include "WebTestMain.h"
#include "bho/PavluneBHO.h"
#include "platform/web/Com.h"
#include "platform/web/Dom.h"
#include "platform/web/WebBrowser.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace bhotest {

using webtestmain::Profile;
using webtestmain::Pump;

// Waits end as soon as their condition holds; the bounds are only there for a failing test and
// are generous, for runs on a loaded machine.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 30000) { return webtestmain::WaitFor(cond, ms); }

// Wallpaper ids "1001", "1002", ... (oldest first).
QStringList Ids(int count);
// Writes a favourites store holding ids (oldest first) to path.
void WriteStore(const QString& path, const QStringList& ids, const QString& dataDir);
void WriteBmp(const QString& path, int width, int height);

using webtestmain::EventLog;

enum class Attach { SetIE, SetSite, None };
enum class Helper { StandIn, Real };

class Harness {
 public:
  explicit Harness(const QString& screen = QStringLiteral("1920x1080"), Attach how = Attach::SetIE,
                   Helper helper = Helper::StandIn);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Everything is in place (service running, object created and attached).
  bool ok() const { return ok_; }
  QString Url(const QString& path) const { return service.baseUrl() + path; }
  QString DataDir() const { return env.dataDir(); }
  QString InstallDir() const { return installDir_; }
  QString StorePath() const { return env.dataDir() + "favorites/base.bin"; }

  // The store of the first count ids; the list of ids kept in `ids`.
  void SetFavorites(int count);
  // What the stand-in helper program leaves after deleting id: the store without it.
  void StoreAfterDeleting(const QString& id, const QStringList& remaining);

  // Navigates to url and waits for the next completed document; its address (empty on time-out).
  QString Load(const QString& url);
  // Waits for a completed document or an error after the first `seen` events; its event text.
  QString WaitNextDocument(qsizetype seen, int ms = 30000);

  // The stand-in helper program's runs: "<argument count> [<argument>]..." per run.
  QStringList Runs() const;
  bool WaitRuns(int count, int ms = 30000) const;
  // "begin <id>" and "end <id>" of the stand-in's deletions.
  QStringList Deletions() const;

  platform::Dom Doc() { return browser->Document(); }
  // Runs a script of the test in the current document (Dom::Call).
  QJsonValue Js(const QString& body, const QJsonValue& args = QJsonValue());
  // Clicks the first link whose address contains text; false when there is none.
  bool ClickLink(const QString& text);

  testsupport::TempEnv env;
  testsupport::LocalService service;
  std::unique_ptr<platform::WebBrowser> browser;
  std::unique_ptr<platform::Com::Object> object;
  Quorrel::_PavluneBHO* bho = nullptr;
  EventLog log;
  QStringList ids;

 private:
  QString installDir_;
  bool ok_ = false;
};

}  // namespace bhotest
