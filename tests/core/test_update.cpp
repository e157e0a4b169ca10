// The update check against the local service with chosen version replies, and the autostart
// value against the autostart folder of a temporary XDG_CONFIG_HOME.
#include "core/Module1Globals.h"
#include "core/Module1Update.h"
#include "core/mdlFileInfo.h"
#include "platform/Registry.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

// gtest picks up this overload, so QString values in failure messages appear as quoted UTF-8 text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::StagePath;
using testsupport::TempEnv;
using testsupport::VersionService;

namespace {

class UpdateCheck : public ::testing::Test {
 protected:
  // The staged program is copied in as "pavlune", and InstallPath is pointed at its folder. The
  // ProductVersion read from that program is the baseline every reply is compared with.
  void SetUp() override {
    // An installation folder whose agent program carries the build's version note.
    ASSERT_TRUE(QFile::copy(StagePath("brimble"), install.filePath("pavlune")));
    platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                  install.path());
    product = mdlFileInfo::GetFileInfo(install.filePath("pavlune")).ProductVersion;
    ASSERT_FALSE(product.isEmpty());
    // The data folder must exist because each accepted reply is written there as sver.txt.
    ASSERT_TRUE(QDir().mkpath(env.dataDir()));
  }
  // The last reply goes to the data folder; the installation folder stays untouched.
  QString sver() const { return env.dataDir() + "sver.txt"; }

  TempEnv env;
  QTemporaryDir install;
  QString product;
};

// A version with each of its numbers written differently: "3.2.0.17" -> "3.02.00.017".
QString Reformatted(const QString& v) {
  QStringList parts = v.split(u'.');
  for (QString& p : parts) p = "0" + p;
  return parts.join(u'.');
}

}  // namespace

TEST_F(UpdateCheck, TheReplyIsComparedExactly) {
  struct Case {
    QString reply;
    bool newer;
  };
  // Only four replies count as no update: the exact product string, lower-case "new", an empty
  // reply, and 21 nines. Any other reply that differs counts as an update, including another
  // letter case, padded numbers, an older version, a trailing blank, or 20 nines.
  const std::vector<Case> cases = {
      {product, false},
      {"new", false},
      {"", false},
      {QString(21, u'9'), false},
      {QString(20, u'9'), true},
      {"NEW", true},
      {"New", true},
      {Reformatted(product), true},
      {"1.0.0.1", true},  // older counts too
      {product + " ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.toStdString());
    // The service answers the version request with exactly this text.
    VersionService svc(c.reply);
    ASSERT_TRUE(svc.ok());
    bool failed = false;
    EXPECT_EQ(Module1::IsUpdateAvailable(failed), c.newer);
    // Every one of these replies is a successful request, whether or not it means an update.
    EXPECT_FALSE(failed);
    // The reply is kept as it came, without line end, a shorter one replacing a longer one.
    EXPECT_EQ(ReadAll(sver()), c.reply.toLatin1());
    // The installation folder must never receive the reply.
    EXPECT_FALSE(QFile::exists(install.filePath("sver.txt")));
  }
}

// A version reply longer than a short reply (4 KB) is a failed request: nothing is written.
TEST_F(UpdateCheck, ALongVersionReplyFailsAndWritesNothing) {
  // Each mode makes the service send a version reply past the 4096-byte limit in a different way.
  for (const char* mode : {"oversize=5000:version", "flood=5000:version", "oversize:version"}) {
    SCOPED_TRACE(mode);
    testsupport::LocalService svc({"--hostile", mode});
    ASSERT_TRUE(svc.ok());
    bool failed = false;
    EXPECT_FALSE(Module1::IsUpdateAvailable(failed));
    EXPECT_TRUE(failed);
    // A failed request creates no sver.txt at all, not even a truncated one.
    EXPECT_FALSE(QFile::exists(sver()));
    EXPECT_FALSE(QFile::exists(install.filePath("sver.txt")));
  }
  // Up to the limit the reply is kept.
  VersionService svc(QString(4096, u'7'));
  ASSERT_TRUE(svc.ok());
  bool failed = false;
  Module1::IsUpdateAvailable(failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ReadAll(sver()).size(), 4096);
}

TEST_F(UpdateCheck, AFailedRequestIsReportedAsFailed) {
  {
    VersionService svc("9.9.9.9");
    ASSERT_TRUE(svc.ok());
    bool failed = false;
    ASSERT_TRUE(Module1::IsUpdateAvailable(failed));
  }
  // Port 1 gives a refused connection, and "not a url/" cannot be parsed as an address. Both must
  // set failed.
  for (const QString& url : {QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("not a url/")}) {
    SCOPED_TRACE(url.toStdString());
    // The service address comes from PAVLUNE_SERVICE_URL, and ScopedEnv restores it when the loop
    // body ends.
    ScopedEnv dead("PAVLUNE_SERVICE_URL", url);
    bool failed = false;
    EXPECT_FALSE(Module1::IsUpdateAvailable(failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadAll(sver()), "9.9.9.9");  // the last reply stays
  }
  // An error page is no version.
  VersionService svc("9.9.9.9");
  ASSERT_TRUE(svc.ok());
  // A path under which the service has nothing, so the answer is an error page rather than a
  // version.
  ScopedEnv missing("PAVLUNE_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1/nothing/").arg(svc.port()));
  bool failed = false;
  EXPECT_FALSE(Module1::IsUpdateAvailable(failed));
  EXPECT_TRUE(failed);
}

namespace {

class AutoRun : public ::testing::Test {
 protected:
  // Each case replaces the settings text, so the global is cleared after the test.
  void TearDown() override { Module1::SettingsIni = clsINI(); }
  static std::optional<QString> Entry() {
    return platform::Registry::GetString(platform::Registry::CurrentUser, QString::fromUtf16(Module1::kRunKey),
                                         QString::fromUtf16(Module1::kRunValue));
  }
  // nullopt deletes the run value, so a case can start with no entry at all.
  static void SetEntry(const std::optional<QString>& v) {
    const QString key = QString::fromUtf16(Module1::kRunKey), name = QString::fromUtf16(Module1::kRunValue);
    if (v) ASSERT_TRUE(platform::Registry::SetString(platform::Registry::CurrentUser, key, name, *v));
    else platform::Registry::DeleteValue(platform::Registry::CurrentUser, key, name);
  }
  QString autostart() const { return env.configHome() + "/autostart"; }
  QStringList desktopFiles() const { return QDir(autostart()).entryList({"*.desktop"}, QDir::Files, QDir::Name); }

  TempEnv env;
};

}  // namespace

TEST_F(AutoRun, TheEntryFollowsTheOptionButTheInstallersFormStays) {
  // The test program's own path, which is the form SyncAutoRun writes as the entry.
  const QString own = QCoreApplication::applicationFilePath();
  // The installer's form: the quoted program path in the install folder, followed by " update".
  const QString installer = "\"" + env.installDir() + "/pavlune\" update";
  QDir().mkpath(autostart());
  // A foreign desktop file with the same Name. It must survive every case byte for byte, and it is
  // left out of the counts.
  QFile foreign(autostart() + "/other.desktop");
  ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
  foreign.write("[Desktop Entry]\nType=Application\nName=Pavlune Agent\nExec=/bin/true\n");
  foreign.close();

  struct Case {
    const char* name;
    std::optional<QString> before;
    std::optional<QString> option;  // chkRunInTray; nullopt: key missing
    std::optional<QString> after;
  };
  // The installer's exact form stays whatever the option says, and so does any entry when the
  // option is missing. Any option other than "0" writes the program's own path. Letter-case
  // variants, a path without quotes, or a path without "update" are not the installer's form and
  // are replaced or removed like any other entry.
  const std::vector<Case> cases = {
      {"none, on", std::nullopt, "1", own},
      {"own, off", own, "0", std::nullopt},
      {"none, off", std::nullopt, "0", std::nullopt},
      {"own, on", own, "1", own},
      {"installer, off", installer, "0", installer},
      {"installer, on", installer, "1", installer},
      {"installer, option missing", installer, std::nullopt, installer},
      {"installer in other letter case, on", "\"" + env.installDir() + "/PAVLUNE\" update", "1", own},
      {"installer in other letter case, off", "\"" + env.installDir() + "/Pavlune\" UPDATE", "0", std::nullopt},
      {"without quotes, on", env.installDir() + "/pavlune update", "1", own},
      {"without update, off", "\"" + env.installDir() + "/pavlune\"", "0", std::nullopt},
      {"other program, option missing", "/usr/bin/other", std::nullopt, std::nullopt},
      {"other program, on as 2", "/usr/bin/other", "2", own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEntry(c.before);
    QStringList filesBefore = desktopFiles();
    filesBefore.removeAll("other.desktop");
    // When the installer's entry already has a desktop file, its bytes are kept so the test can
    // check afterwards that it was not rewritten.
    const QByteArray installerFile =
        c.before == installer && !filesBefore.isEmpty() ? ReadAll(autostart() + "/" + filesBefore.first()) : QByteArray();
    QString settings = "[PavluneSettings]\r\n";
    if (c.option) settings += "chkRunInTray=" + *c.option + "\r\n";
    // The settings are set in memory with CR LF lines. When the option is nullopt, the
    // chkRunInTray key is absent.
    Module1::SettingsIni.SetText(settings);

    Module1::SyncAutoRun();

    EXPECT_EQ(Entry(), c.after);
    QStringList files = desktopFiles();
    // The foreign file must still be there, exactly once.
    EXPECT_TRUE(files.removeAll("other.desktop") == 1);
    // Exactly one desktop file of the program's own must exist when an entry is expected, and none
    // otherwise.
    EXPECT_EQ(files.size(), c.after ? 1 : 0) << files.join(',').toStdString();
    if (c.after == own) {
      // The autostart entry starts the program itself.
      const QString d = QString::fromUtf8(ReadAll(autostart() + "/" + files.first()));
      EXPECT_TRUE(d.contains("\nExec=" + own + "\n")) << d.toStdString();
    }
    if (!installerFile.isEmpty() && !files.isEmpty()) EXPECT_EQ(ReadAll(autostart() + "/" + files.first()), installerFile);
  }
  EXPECT_EQ(ReadAll(autostart() + "/other.desktop"),
            QByteArray("[Desktop Entry]\nType=Application\nName=Pavlune Agent\nExec=/bin/true\n"));
}
