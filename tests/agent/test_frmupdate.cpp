// The update window against the real local service: the installer downloaded with progress into
// a temporary data folder, failed and stopped downloads, and the installer's start.
#include "frmSettings.h"
#include "frmUpdate.h"

#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "korvex32/korvex32.h"
#include "platform/Codec.h"
#include "platform/Process.h"
#include "platform/Screen.h"
#include "platform/WebRequest.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::LocalService;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

QString Lang(const char* section, const char* key) { return Module1::LangText(section, key); }

struct Start {
  QString program;
  QStringList args;
  QString percent;     // the window's percentage when the installer was started
  QImage bar;          // the progress bar then
};

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok());
    env.seedSettings();
    Module1::SettingsIni.setFileName(env.dataDir() + "settings.ini");
    Module1Windows::MsgBoxHook = [this](const QString& text, QMessageBox::StandardButtons, QMessageBox::Icon icon,
                                        const QString& title) {
      boxes.push_back({text, icon});
      EXPECT_EQ(title, "Pavlune Agent");
      return QMessageBox::Ok;
    };
    Module1Windows::OpenPageHook = [this](const QString& url) { opened.push_back(url); };
    frmUpdate::StartProcess = [this](const QString& program, const QStringList& args) -> int64_t {
      frmUpdate& u = frmUpdate::Instance();
      starts.push_back({program, args, u.IsLoaded() ? u.Label8()->text() : QString(),
                        u.IsLoaded() ? u.ProgressPicture() : QImage()});
      return startResult ? startResult(program, args) : 0;
    };
    frmUpdate::OnInstallerStarted = [this] { ++exitTimer; };
    frmUpdate::ShowMainTrayIcon = [this] { ++trayIcon; };
    frmUpdate::ElevationProgram = "pavlune-no-such-elevator";
    frmUpdate::InstallFolderWritable = [this](const QString& folder) {
      EXPECT_EQ(folder, env.installDir());
      return folderWritable;
    };
    upd().InstallerStarted = false;
    upd().UpdateRunning = false;
  }
  void TearDown() override {
    upd().Unload();
    frmSettings::Instance().Unload();
    QCoreApplication::processEvents();
    Module1Windows::MsgBoxHook = nullptr;
    Module1Windows::OpenPageHook = nullptr;
    frmUpdate::StartProcess = nullptr;
    frmUpdate::OnInstallerStarted = nullptr;
    frmUpdate::ShowMainTrayIcon = nullptr;
    frmUpdate::ElevationProgram = "pkexec";
    frmUpdate::InstallFolderWritable = nullptr;
    upd().InstallerStarted = false;
    upd().UpdateRunning = false;
    Module1::SettingsIni = clsINI();
    Module1::LangIni = clsINI();
  }
  static frmUpdate& upd() { return frmUpdate::Instance(); }
  QString installer() const { return env.dataDir() + "update.exe"; }
  QStringList expectedArgs() const {
    return {"/LANG=en", "/SILENT", "/DIR=" + env.installDir()};
  }
  // An executable stand-in for the elevation program in the temporary folder (never run).
  QString fakeElevator() const {
    const QString path = env.root() + "/bin/elevate";
    QDir().mkpath(env.root() + "/bin");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  TempEnv env;
  LocalService svc;
  std::vector<std::pair<QString, QMessageBox::Icon>> boxes;
  std::vector<QString> opened;
  std::vector<Start> starts;
  std::function<int64_t(const QString&, const QStringList&)> startResult;
  int exitTimer = 0;
  int trayIcon = 0;
  bool folderWritable = true;  // whether the person may write the installation folder
};

}  // namespace

TEST_F(Update, DownloadsWithProgressAndStartsTheInstaller) {
  // An old installer is deleted first; the downloaded one really runs (the service's inert
  // script, in the temporary data folder).
  QDir().mkpath(env.dataDir());
  {
    QFile old(installer());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old installer");
  }
  startResult = [](const QString& program, const QStringList& args) { return platform::Process::Start(program, args); };
  Module1::ShowUpdateWindow();

  ASSERT_EQ(starts.size(), 1u);
  const Start& s = starts[0];
  EXPECT_EQ(s.program, installer());
  EXPECT_EQ(s.args, expectedArgs());
  EXPECT_EQ(s.percent, "100%");
  // The bar is filled to its end (the fill starts 15 twips in and ends 15 twips short).
  ASSERT_FALSE(s.bar.isNull());
  const int y = s.bar.height() / 2;
  const QRgb fill = s.bar.pixel(2, y);
  EXPECT_EQ(s.bar.pixel(s.bar.width() - 3, y), fill);
  EXPECT_NE(s.bar.pixel(s.bar.width() - 1, y), fill);

  const QByteArray want = platform::HttpGet(svc.baseUrl() + "agent/pavlune_agent_setup.exe", "test");
  ASSERT_GT(want.size(), 1000);
  EXPECT_EQ(ReadAll(installer()), want);
  EXPECT_TRUE(QFileInfo(installer()).isExecutable());
  EXPECT_TRUE(upd().InstallerStarted);
  EXPECT_FALSE(upd().IsLoaded());
  EXPECT_EQ(exitTimer, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(svc.waitForLog("GET /agent/pavlune_agent_setup.exe 200"));

  // Started once only.
  upd().UpdateComplete();
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(exitTimer, 1);
}

TEST_F(Update, ElevationRoads) {
  const QString elevator = fakeElevator();
  frmUpdate::ElevationProgram = elevator;
  startResult = [](const QString&, const QStringList&) -> int64_t { return 4242; };
  // The newer road, where the person may not write the installation folder: through the
  // elevation program, the installer and its arguments after it.
  folderWritable = false;
  upd().Show();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, elevator);
  EXPECT_EQ(starts[0].args, QStringList{installer()} + expectedArgs());
  EXPECT_EQ(exitTimer, 1);

  // A folder the person may write needs no raised rights: the installer starts plainly.
  folderWritable = true;
  upd().InstallerStarted = false;
  upd().Show();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].program, installer());
  EXPECT_EQ(starts[1].args, expectedArgs());
  EXPECT_EQ(exitTimer, 2);

  // The older road: started plainly, and the agent ends whatever the start gave.
  folderWritable = false;
  ScopedEnv xp("PAVLUNE_OS_VERSION", "5.1");
  upd().InstallerStarted = false;
  startResult = nullptr;  // the start fails
  upd().Show();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].program, installer());
  EXPECT_EQ(starts[2].args, expectedArgs());
  EXPECT_TRUE(upd().InstallerStarted);
  EXPECT_EQ(exitTimer, 3);
  EXPECT_EQ(trayIcon, 0);
}

// Raised rights are needed and no elevation program exists: the installer could not work, so
// it is not started; the agent runs on as after a refusal, with no message.
TEST_F(Update, NoElevationProgramWhereOneIsNeededKeepsTheAgentRunning) {
  Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
  folderWritable = false;
  startResult = [](const QString&, const QStringList&) -> int64_t { return 4242; };
  upd().Show();
  EXPECT_TRUE(starts.empty());
  EXPECT_FALSE(upd().InstallerStarted);
  EXPECT_EQ(exitTimer, 0);
  EXPECT_EQ(trayIcon, 1);
  EXPECT_FALSE(upd().IsLoaded());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(frmSettings::Instance().lblUpdate()->text(), Lang("frmsettings", "0026"));
}

TEST_F(Update, RefusedElevationKeepsTheAgentRunning) {
  Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
  ASSERT_FALSE(frmSettings::Instance().IsLoaded());
  upd().Show();  // the start is refused (0)
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(upd().InstallerStarted);
  EXPECT_EQ(exitTimer, 0);
  EXPECT_EQ(trayIcon, 1);
  EXPECT_FALSE(upd().IsLoaded());
  // The settings window was loaded hidden with the update marked as known.
  ASSERT_TRUE(frmSettings::Instance().IsLoaded());
  EXPECT_FALSE(frmSettings::Instance().form()->isVisible());
  EXPECT_EQ(frmSettings::Instance().lblUpdate()->text(), Lang("frmsettings", "0026"));
  EXPECT_FALSE(frmSettings::Instance().lblUpdate()->text().isEmpty());
  // A later attempt runs normally.
  startResult = [](const QString&, const QStringList&) -> int64_t { return 4242; };
  upd().Show();
  EXPECT_EQ(starts.size(), 2u);
  EXPECT_TRUE(upd().InstallerStarted);
  EXPECT_EQ(exitTimer, 1);
}

// A real elevation program on PATH (a stand-in pkexec that asks nobody), for an installation
// folder the person may not write: a refusal (126, 127) keeps the agent running without a
// message; a granted one ends the agent once the installer runs in the elevated process, not
// before.
TEST_F(Update, RefusedPkexecKeepsTheAgentGrantedOneEndsIt) {
  frmUpdate::StartProcess = nullptr;
  frmUpdate::ElevationProgram = "pkexec";
  folderWritable = false;
  Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
  const QString bin = env.root() + "/pkbin";
  QDir().mkpath(bin);
  const QString log = env.root() + "/pkexec.log";
  ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
  struct Case {
    const char* name;
    const char* script;
    bool granted;
  } cases[] = {
      {"dismissed", "exit 126", false},
      {"not authorised", "exit 127", false},
      {"granted", "exec \"$@\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(log);
    QFile f(bin + "/pkexec");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("#!/bin/sh\necho \"$@\" >> '") + log.toUtf8() + "'\nsleep 0.5\n" + c.script + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    boxes.clear();
    exitTimer = trayIcon = 0;
    upd().InstallerStarted = false;
    upd().Show();
    // The person has not answered yet: the agent waits.
    EXPECT_EQ(exitTimer, 0);
    EXPECT_EQ(trayIcon, 0);
    QElapsedTimer t;
    t.start();
    while (exitTimer + trayIcon == 0 && t.elapsed() < 20000) {
      QCoreApplication::processEvents();
      QThread::msleep(20);
    }
    EXPECT_EQ(ReadAll(log).trimmed(), (installer() + " " + expectedArgs().join(' ')).toUtf8());
    EXPECT_EQ(exitTimer, c.granted ? 1 : 0);
    EXPECT_EQ(upd().InstallerStarted, c.granted);
    EXPECT_EQ(trayIcon, c.granted ? 0 : 1);
    EXPECT_TRUE(boxes.empty());
    if (!c.granted) EXPECT_EQ(frmSettings::Instance().lblUpdate()->text(), Lang("frmsettings", "0026"));
  }
}

TEST_F(Update, AnInstallerChangedAfterItsDownloadIsNotStarted) {
  startResult = [](const QString&, const QStringList&) -> int64_t { return 4242; };
  upd().UpdateRunning = true;  // load the window without running the update
  upd().Load();
  upd().UpdateRunning = false;
  int32_t result = 0;
  ASSERT_TRUE(upd().DFP(frmUpdate::InstallerUrl(), installer(), result));
  EXPECT_NE(result, 0);
  EXPECT_NE(result, 2);
  const QByteArray original = ReadAll(installer());
  // Grown, or changed in place at the same size: neither is started.
  for (const QByteArray& changed : {original + "\nrm -rf something\n", QByteArray(original).replace(0, 4, "XXXX")}) {
    {
      QFile f(installer());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(changed);
    }
    upd().UpdateComplete();
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(upd().InstallerStarted);
  }
  EXPECT_EQ(trayIcon, 2);
  // The file as downloaded is started.
  {
    QFile f(installer());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(original);
  }
  upd().UpdateComplete();
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_TRUE(upd().InstallerStarted);
}

TEST_F(Update, FailedDownloadsShowTheMessageAndStartNothing) {
  Module1::LangIni.setFileName(Module1::LanguageFilePath("en"));
  QDir().mkpath(env.dataDir());
  for (const QString& base : {QStringLiteral("http://127.0.0.1:1/"), svc.baseUrl() + "nosuch/"}) {
    SCOPED_TRACE(base.toStdString());
    ScopedEnv url("PAVLUNE_SERVICE_URL", base);
    {
      QFile old(installer());
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old installer");
    }
    boxes.clear();
    upd().Show();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, Lang("Updater", "0008"));
    EXPECT_FALSE(boxes[0].first.isEmpty());
    EXPECT_EQ(boxes[0].second, QMessageBox::Critical);
    EXPECT_FALSE(upd().IsLoaded());
    EXPECT_FALSE(QFile::exists(installer()));  // the old one deleted, no partial new one
  }
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(exitTimer, 0);
  EXPECT_FALSE(upd().UpdateRunning);
}

TEST_F(Update, ProgressFillAndPercentage) {
  upd().UpdateRunning = true;  // load the window without running the update
  upd().Load();
  EXPECT_EQ(upd().Label8()->text(), "0%");
  EXPECT_EQ(upd().picProgressBar()->width(), Module1Windows::TwipsToPixelsX(8895));
  struct Case {
    int32_t total, done;
    QString percent;
    double fillTwips;  // (8895 - 30) * done / total, rounded
  };
  const std::vector<Case> cases = {
      {2, 1, "50%", 4432}, {3, 1, "33%", 2955}, {3, 2, "67%", 5910}, {8, 1, "12%", 1108}, {200, 1, "0%", 44},
  };
  const int x0 = Module1Windows::TwipsToPixelsX(15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent.toStdString());
    upd().Unload();
    upd().Load();  // a fresh bar
    Module1::UpdateProgress(c.total, c.done);
    EXPECT_EQ(upd().Label8()->text(), c.percent);
    const QImage bar = upd().ProgressPicture();
    const int y = bar.height() / 2;
    const int end = x0 + Module1Windows::TwipsToPixelsX(c.fillTwips);  // first pixel after the fill
    const QRgb fill = bar.pixel(x0, y);
    EXPECT_NE(bar.pixel(0, y), fill);
    EXPECT_EQ(bar.pixel(end - 1, y), fill);
    EXPECT_NE(bar.pixel(end + 1, y), fill);
  }
  // Nothing is erased between reports: a smaller one leaves the longer fill.
  upd().Unload();
  upd().Load();
  Module1::UpdateProgress(2, 1);
  const QImage half = upd().ProgressPicture();
  Module1::UpdateProgress(4, 1);
  EXPECT_EQ(upd().ProgressPicture(), half);
  EXPECT_EQ(upd().Label8()->text(), "25%");
  Module1::UpdateProgress(0, 0);  // no total: nothing changes
  EXPECT_EQ(upd().Label8()->text(), "25%");
}

TEST_F(Update, InstallerArgumentsFollowTheInstallationsLanguage) {
  struct Case {
    QString language;
    QStringList args;
  };
  const std::vector<Case> cases = {
      {"en", {"/LANG=en", "/SILENT", "/DIR=/opt/p a"}},
      {"", {"/LANG=", "/SILENT", "/DIR=/opt/p a"}},
      {platform::NulText(), {"/LANG="}},
      {"ru /X", {"/LANG=ru /X", "/SILENT", "/DIR=/opt/p a"}},  // one argument, never split
  };
  for (const Case& c : cases) EXPECT_EQ(frmUpdate::InstallerArguments(c.language, "/opt/p a"), c.args);
}

TEST_F(Update, SiteLinkAndTexts) {
  upd().UpdateRunning = true;
  upd().Load();
  // The load reloaded the settings and the language of the data folder's settings.ini.
  EXPECT_EQ(upd().form()->windowTitle(), Lang("Updater", "0001"));
  EXPECT_FALSE(upd().form()->windowTitle().isEmpty());
  EXPECT_EQ(upd().lbl1()->text(), Lang("Updater", "0002"));
  EXPECT_EQ(upd().lbl3()->text(), Lang("Updater", "0004"));
  EXPECT_EQ(upd().lbl5()->text(), Lang("Updater", "0006"));
  upd().lblSite_Click();
  Module1::SettingsIni.RemoveValue("PavluneSettings", "language");
  upd().lblSite_Click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], svc.baseUrl() + "en/agent/");
  EXPECT_EQ(opened[1], svc.baseUrl());
}

TEST_F(Update, LibraryDownloadStopsAndRefusals) {
  QDir().mkpath(env.dataDir());
  const QString file = env.dataDir() + "dl.bin";
  const std::u16string path = file.toStdU16String();
  static int calls;
  static int32_t lastTotal, lastDone;
  // Stopped from the progress callback: result 2 and no file.
  calls = 0;
  const std::u16string url = (svc.baseUrl() + "agent/pavlune_agent_setup.exe").toStdU16String();
  EXPECT_EQ(DownloadFileProgress(url.c_str(), path.c_str(), [](int32_t, int32_t) {
              ++calls;
              StopDownloadThread(0);
            }),
            2);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(QFile::exists(file));
  // A whole download: the last report has done == total == the file's size.
  calls = 0;
  EXPECT_EQ(DownloadFileProgress(url.c_str(), path.c_str(), [](int32_t total, int32_t done) {
              ++calls;
              lastTotal = total;
              lastDone = done;
            }),
            1);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_EQ(QFileInfo(file).size(), lastDone);
  // Only http and https addresses; an error status fails and leaves the old file alone.
  for (const QString& bad : {QStringLiteral("file:///etc/hostname"), QStringLiteral("ftp://127.0.0.1/x"),
                             QStringLiteral("not a url"), svc.baseUrl() + "agent/nosuch.exe"}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(DownloadFileProgress(bad.toStdU16String().c_str(), path.c_str(), nullptr), 0);
    EXPECT_EQ(QFileInfo(file).size(), lastDone);
  }
}

TEST_F(Update, LibraryDownloadRefusesATruncatedReply) {
  // A service whose pictures announce their full length, send half and close.
  QProcess dropping;
  dropping.setProgram(testsupport::StagePath("pavlune-service"));
  dropping.setArguments({"--port", "0", "--fail-pictures", "drop"});
  dropping.start();
  ASSERT_TRUE(dropping.waitForStarted(10000));
  int port = 0;
  QByteArray out;
  static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
  for (int i = 0; i < 200 && port == 0; ++i) {
    dropping.waitForReadyRead(50);
    out += dropping.readAllStandardOutput();
    if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) port = m.captured(1).toInt();
  }
  ASSERT_GT(port, 0);
  QDir().mkpath(env.dataDir());
  const std::u16string path = (env.dataDir() + "pic.jpg").toStdU16String();
  const QString picture = QStringLiteral("pictures/1920x1080/1000.jpg");
  EXPECT_EQ(DownloadFileProgress(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(picture).toStdU16String().c_str(),
                                 path.c_str(), nullptr),
            0);
  EXPECT_FALSE(QFile::exists(env.dataDir() + "pic.jpg"));
  dropping.kill();
  dropping.waitForFinished(3000);
  // The same picture whole, from the ordinary service.
  EXPECT_EQ(DownloadFileProgress((svc.baseUrl() + picture).toStdU16String().c_str(), path.c_str(), nullptr), 1);
  EXPECT_TRUE(QImage(env.dataDir() + "pic.jpg").size() == QSize(1920, 1080));
}
