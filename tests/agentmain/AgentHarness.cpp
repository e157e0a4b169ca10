/*
 * Builds an agent for the tests inside this process. The constructor sets environment variables
 * for the tray and for recording message boxes. When asked, it also stages a separate installation
 * folder whose helper program is a shell script that records its runs, registers the library, and
 * writes the settings file from the installation's template with the test's changes. ok_ stays
 * false if the service did not start, the script cannot be written or the registration fails, and
 * Start refuses to run then. The destructor detaches the event log, unloads the windows and puts
 * back an EndProcess that quits the application.
 */
#include "AgentHarness.h"

#include "Module1Agent.h"
#include "frmMainWindows.h"
#include "core/clsINI.h"
#include "platform/Registry.h"
#include "platform/web/Com.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace agenttest {

namespace {

// The stand-in helper program: records its arguments, one run per line.
const char kStandIn[] = R"SH(#!/bin/sh
here=$(dirname "$0")
line=""
for a in "$@"; do line="$line|$a"; done
printf '%s\n' "${line#|}" >> "$here/runs.log"
)SH";

// Copies only the plain files at the top of the folder; subfolders are skipped, and QFile::copy
// leaves an existing target as it is.
void CopyDir(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& fi : QDir(from).entryInfoList(QDir::Files)) QFile::copy(fi.absoluteFilePath(), to + "/" + fi.fileName());
}

}  // namespace

// env is built from the parameter and is declared before options_, so the screen is read before
// the move.
Agent::Agent(Options options) : env(options.screen), options_(std::move(options)) {
  // Held for the Agent's whole life, so the variables stay set while the agent runs.
  tray_ = std::make_unique<testsupport::ScopedEnv>("PAVLUNE_TRAY", options_.tray);
  box_ = std::make_unique<testsupport::ScopedEnv>("PAVLUNE_MSGBOX_RECORD", env.root() + "/boxes.log");
  if (!service.ok()) return;
  installDir_ = env.installDir();
  if (options_.standInHelper) {
    installDir_ = env.root() + "/install";
    const QString stage = env.installDir();
    CopyDir(stage + "/lang", installDir_ + "/lang");
    CopyDir(stage + "/html", installDir_ + "/html");
    for (const char* f : {"settings.ini", "icon.ico", "rss.ico", "update.ico"})
      QFile::copy(stage + "/" + f, installDir_ + "/" + f);
    // The program is linked, not copied, so the staged build is the one that runs.
    QFile::link(stage + "/pavlune", installDir_ + "/pavlune");
    QFile script(installDir_ + "/brimble");
    if (!script.open(QIODevice::WriteOnly)) return;
    script.write(kStandIn);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Records the temporary folder as InstallPath under the local machine key.
    platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                  installDir_);
  }
  if (options_.registerQuorrel) {
    QString error;
    if (platform::Com::RegisterLibrary(testsupport::StagePath("libQuorrel.so"), false, &error) != platform::Com::kOk) {
      ADD_FAILURE() << error.toStdString();
      return;
    }
  }
  if (options_.seedSettings) {
    QDir().mkpath(env.dataDir());
    QFile::copy(installDir_ + "/settings.ini", env.dataDir() + "settings.ini");
    QFile::setPermissions(env.dataDir() + "settings.ini", QFile::ReadOwner | QFile::WriteOwner);
    clsINI ini;
    ini.setFileName(env.dataDir() + "settings.ini");
    // An empty section means PavluneSettings: Visible() passes "" for optDoNothing, so it is
    // written there.
    for (const Setting& s : options_.settings)
      ini.setValue(s.section.isEmpty() ? QStringLiteral("PavluneSettings") : s.section, s.key, s.value);
    ini.UpdateFile();
  }
  ok_ = true;
}

Agent::~Agent() {
  if (f) {
    // The log is a member of this object, so it is detached before the windows are unloaded.
    if (f->Browser) f->Browser->RemoveSink(&log);
    frmMainWindows::UnloadLocal();
    frmMainWindows::UnloadSettings();
    frmMainWindows::UnloadRemaining();
    f.reset();
  }
  Pump(0);
  // Replaces Start's lambda, which captures this and would outlive it.
  Module1::EndProcess = [] { QCoreApplication::exit(0); };
}

bool Agent::Start() {
  if (!ok_) return false;
  // Reset so an earlier agent's exit does not mark this one as ended.
  Module1::IsExiting = false;
  Module1::ProcessEnded = false;
  Module1::EndProcess = [this] { ended = true; };
  frmMain::Profile = webtestmain::Profile();
  f = std::make_unique<frmMain>();
  frmMainWindows::WireHooks();
  f->Browser->AddSink(&log);
  return f->Form_Initialize();
}

QString Agent::FileSetting(const QString& key, const QString& section) const {
  clsINI ini;
  ini.setFileName(env.dataDir() + "settings.ini");
  return ini.Value(section, key);
}

QStringList Agent::Boxes() const { return ReadLines(env.root() + "/boxes.log"); }
QStringList Agent::Runs() const { return ReadLines(installDir_ + "/runs.log"); }

QString Agent::WaitNextDocument(qsizetype seen, int ms) { return log.WaitNextDocument(seen, ms); }

QString Agent::Load(const QString& url) {
  // The count is taken before navigating, so the wait only looks at events that come after it.
  const qsizetype seen = log.events.size();
  f->Browser->Navigate(url);
  return WaitNextDocument(seen);
}

}  // namespace agenttest
