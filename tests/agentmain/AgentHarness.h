#pragma once
// Support for the agent tests: a temporary user with the local service, the Quorrel library
// registered, settings from the installation's template with the test's changes, and the main
// window started in this process; or the real agent program as a process.
#include "TestEnv.h"
#include "WebTestMain.h"
#include "frmMain.h"
#include "platform/web/WebBrowser.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace agenttest {

inline bool WaitFor(const std::function<bool()>& cond, int ms = 20000) { return webtestmain::WaitFor(cond, ms); }
using webtestmain::Pump;

using webtestmain::EventLog;

struct Setting {
  QString section, key, value;
};

struct Options {
  QString screen = QStringLiteral("1920x1080");
  // Changes to the template's settings (section PavluneSettings unless named).
  std::vector<Setting> settings;
  bool registerQuorrel = true;
  // A temporary installation folder whose helper program records its runs.
  bool standInHelper = false;
  // PAVLUNE_TRAY: "present", "none" or empty (detected).
  QString tray = QStringLiteral("present");
  bool seedSettings = true;
};

// A visible start that opens no page, with the settings changes in more.
inline Options Visible(std::vector<Setting> more = {}) {
  Options o;
  o.settings = {{"", "optDoNothing", "False"}, {"", "cmbStartSection", "9"}};
  for (auto& s : more) o.settings.push_back(s);
  return o;
}

class Agent {
 public:
  explicit Agent(Options options = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Runs the start sequence; its result.
  bool Start();
  bool ok() const { return ok_; }

  QString Url(const QString& path) const { return service.baseUrl() + path; }
  QString DataDir() const { return env.dataDir(); }
  QString InstallDir() const { return installDir_; }
  // A value of the settings file as it is on disk now.
  QString FileSetting(const QString& key, const QString& section = QStringLiteral("PavluneSettings")) const;
  // Message boxes shown: "kind<TAB>title<TAB>text<TAB>answer".
  QStringList Boxes() const;
  // Runs of the stand-in helper program: its arguments joined by "|".
  QStringList Runs() const;

  // Navigates and waits for the next completed document or error; its event text.
  QString Load(const QString& url);
  QString WaitNextDocument(qsizetype seen, int ms = 20000);

  testsupport::TempEnv env;
  testsupport::LocalService service;
  std::unique_ptr<frmMain> f;
  EventLog log;
  bool ended = false;  // the exit sequence ended the process

 private:
  Options options_;
  QString installDir_;
  bool ok_ = false;
  std::unique_ptr<testsupport::ScopedEnv> tray_, box_;
};

using testsupport::ReadLines;

}  // namespace agenttest
