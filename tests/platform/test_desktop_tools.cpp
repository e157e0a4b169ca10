// The wallpaper backends against the desktops' real tools, each on a private session bus:
// gsettings with the dconf service (GNOME, Budgie, Cinnamon, MATE), xfconfd (Xfce), a headless
// sway, pcmanfm-qt's desktop (LXQt), and a stand-in of Plasma's shell object that runs the
// received script (KDE). The values are read back from the tools themselves.
#include "DesktopPaths.h"
#include "platform/Desktop.h"
#include "platform/DesktopBackends.h"

#include "TestEnv.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::Desktop;
using testsupport::ScopedEnv;
using testsupport::TempEnv;
using desktoptest::kPath;
using desktoptest::kUri;

namespace {

// Looks the program up on PATH; the test loops use it to skip, rather than fail, when a desktop's
// tool is not installed.
bool Have(const char* program) { return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(); }

// The code stays -1 after a timeout or a crash, so a check against 0 fails instead of passing on a
// default.
struct Output {
  int code = -1;
  QString out;
};

// Runs the tool to completion, waiting up to 20 s, and keeps only stdout, with stderr discarded,
// so printed values can be compared directly; one trailing newline is chopped, e.g. "'/a.png'\n"
// becomes "'/a.png'".
Output RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  Output o;
  // On timeout the process is killed and briefly awaited so the QProcess is not destroyed while
  // running; the result is code -1 with empty output.
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished(2000);
    return o;
  }
  // A crashed process has no meaningful exit code, so it is reported as -1.
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = QString::fromUtf8(p.readAllStandardOutput());
  if (o.out.endsWith(u'\n')) o.out.chop(1);
  return o;
}

// GVariant text of a string (as gsettings and dconf print it) back to the string.
QString Unquote(const QString& text) {
  // Text not wrapped in matching quotes comes back in angle brackets, so a failed read shows as a
  // visible mismatch: empty output becomes "<>". The check i + 2 < size keeps a backslash from
  // consuming the closing quote; for 'it\'s' the loop yields it's.
  if (text.size() < 2 || (text[0] != u'\'' && text[0] != u'"') || text.back() != text[0]) return QStringLiteral("<") + text + u'>';
  QString out;
  for (qsizetype i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == u'\\' && i + 2 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Polls every 50 ms, so the default of 15000 ms allows 300 tries; one last check after the
// deadline counts a condition that became true during the final sleep.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    QThread::msleep(50);
  }
  return done();
}

// A private session bus for the test; services it starts on demand see the test's environment
// (its temporary configuration and runtime folders). Ends with the test.
class SessionBus {
 public:
  // --nofork keeps the daemon a child of proc_ so the destructor can end it, and --print-address=1
  // writes the address to stdout; reading stops at the first newline or after 200 waits of 50 ms.
  // With no address, ok() is false and the environment is left untouched.
  SessionBus() {
    proc_.setProgram(QStringLiteral("dbus-daemon"));
    proc_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    proc_.setStandardErrorFile(QProcess::nullDevice());
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    QByteArray out;
    for (int i = 0; i < 200 && !out.contains('\n'); ++i) {
      proc_.waitForReadyRead(50);
      out += proc_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out).trimmed();
    // From here on, SetWallpaper and every tool started later connect to this bus instead of the
    // user's.
    if (!address_.isEmpty()) env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  // The address variable is restored before the daemon is stopped, then terminate escalates to
  // kill after 5 s.
  ~SessionBus() {
    env_.reset();
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
  }
  bool ok() const { return !address_.isEmpty(); }

 private:
  QProcess proc_;
  QString address_;
  std::unique_ptr<ScopedEnv> env_;
};

// A long-running helper process, ended with the test.
class Child {
 public:
  // Ends the process only if it is still running: terminate first, kill if it has not exited after
  // 5 s.
  ~Child() {
    if (proc.state() != QProcess::NotRunning) {
      proc.terminate();
      if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(5000);
      }
    }
  }
  QProcess proc;
};

}  // namespace

// GNOME and Budgie (one schema), Cinnamon and MATE (their own): each desktop's keys as the
// real gsettings reads them back from the dconf database.
TEST(DesktopTools, GnomeFamilyThroughGsettingsAndDconf) {
  for (const char* tool : {"gsettings", "dconf", "dbus-daemon"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  TempEnv env;
  // Makes gsettings store through the dconf service, so the values can be read back from the dconf
  // database below.
  ScopedEnv backend("GSETTINGS_BACKEND", QStringLiteral("dconf"));
  // Set empty for the test so the desktop is taken from the XDG_CURRENT_DESKTOP each row sets.
  ScopedEnv forced("PAVLUNE_DESKTOP", QString());
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  struct Row {
    const char* desktop;
    const char* schema;
    const char* path;      // dconf folder of the schema
    const char* pictureKey;
    bool uri;              // the key holds a file:// URI (else a plain path)
    bool dark;             // picture-uri-dark is set as well
    Style style;
    const char* option;
  } rows[] = {
      {"GNOME", "org.gnome.desktop.background", "/org/gnome/desktop/background/", "picture-uri", true, true,
       Style::Stretch, "stretched"},
      {"Budgie:GNOME", "org.gnome.desktop.background", "/org/gnome/desktop/background/", "picture-uri", true, true,
       Style::Tile, "wallpaper"},
      {"X-Cinnamon", "org.cinnamon.desktop.background", "/org/cinnamon/desktop/background/", "picture-uri", true,
       false, Style::Center, "centered"},
      {"MATE", "org.mate.background", "/org/mate/desktop/background/", "picture-filename", false, false,
       Style::Tile, "wallpaper"},
  };
  // A missing schema fails that row but continues, so the other desktops are still checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.desktop);
    if (!RunTool(QStringLiteral("gsettings"), {QStringLiteral("list-keys"), QLatin1String(row.schema)})
             .out.contains(QLatin1String(row.pictureKey))) {
      ADD_FAILURE() << "schema " << row.schema << " is not installed (scripts/install-deps.sh)";
      continue;
    }
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", QLatin1String(row.desktop));
    // Each row writes a different file, kPath plus the first two letters of the desktop name
    // ("GN", "Bu", "X-", "MA"); Budgie shares GNOME's schema, so a value left from the GNOME row
    // cannot pass.
    const QString picture = kPath + QLatin1String(row.desktop).left(2);
    ASSERT_TRUE(SetWallpaper(picture, row.style));
    // GNOME, Budgie and Cinnamon expect a file URI; MATE expects the plain path.
    const QString want = row.uri ? detail::FileUri(picture) : picture;
    auto get = [&](const char* key) {
      return Unquote(RunTool(QStringLiteral("gsettings"), {QStringLiteral("get"), QLatin1String(row.schema), QLatin1String(key)}).out);
    };
    EXPECT_EQ(get(row.pictureKey).toStdString(), want.toStdString());
    EXPECT_EQ(get("picture-options").toStdString(), row.option);
    if (row.dark) EXPECT_EQ(get("picture-uri-dark").toStdString(), want.toStdString());
    // Stored in the dconf database itself, not only in a cache of gsettings.
    EXPECT_EQ(Unquote(RunTool(QStringLiteral("dconf"), {QStringLiteral("read"), QLatin1String(row.path) + QLatin1String(row.pictureKey)}).out)
                  .toStdString(),
              want.toStdString());
  }
  // The database file under the temporary configuration folder proves the writes went to the
  // test's own dconf store.
  EXPECT_TRUE(QFileInfo(env.configHome() + "/dconf/user").isFile());
}

// Xfce keeps a picture per monitor and workspace; a monitor that has no picture yet (only
// other properties) gets it too.
TEST(DesktopTools, XfceEveryMonitorAndWorkspaceThroughXfconfd) {
  for (const char* tool : {"xfconf-query", "dbus-daemon"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  TempEnv env;
  ScopedEnv forced("PAVLUNE_DESKTOP", QString());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", QStringLiteral("XFCE"));
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  auto xq = [](QStringList args) {
    return RunTool(QStringLiteral("xfconf-query"), QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")} + args);
  };
  const QString m0w0 = QStringLiteral("/backdrop/screen0/monitor0/workspace0");
  const QString m0w1 = QStringLiteral("/backdrop/screen0/monitor0/workspace1");
  const QString fresh = QStringLiteral("/backdrop/screen0/monitorVirtual-1/workspace0");
  // Seeds two workspaces of monitor0 with old images and a third monitor with only color-style; -n
  // creates the property with the type given by -t.
  ASSERT_EQ(xq({"-p", m0w0 + "/last-image", "-n", "-t", "string", "-s", "/old/a.png"}).code, 0);
  ASSERT_EQ(xq({"-p", m0w1 + "/last-image", "-n", "-t", "string", "-s", "/old/b.png"}).code, 0);
  ASSERT_EQ(xq({"-p", fresh + "/color-style", "-n", "-t", "int", "-s", "0"}).code, 0);

  ASSERT_TRUE(SetWallpaper(kPath, Style::Tile));
  // After Tile, all three bases, the fresh monitor included, hold kPath with image-style 2.
  for (const QString& base : {m0w0, m0w1, fresh}) {
    SCOPED_TRACE(base.toStdString());
    EXPECT_EQ(xq({"-p", base + "/last-image"}).out.toStdString(), kPath.toStdString());
    EXPECT_EQ(xq({"-p", base + "/image-style"}).out.toStdString(), "2");
  }
  // A second call with Stretch must overwrite the image-style the first call created, turning 2
  // into 3.
  ASSERT_TRUE(SetWallpaper(kPath, Style::Stretch));
  EXPECT_EQ(xq({"-p", fresh + "/image-style"}).out.toStdString(), "3");
}

// Plasma runs the backend's script: every desktop gets the image plugin, the file and the fill
// mode (one screen, and three screens), through the real gdbus.
TEST(DesktopTools, PlasmaScriptReachesEveryDesktop) {
#ifndef PLASMA_STANDIN
  // Without the helper built in, the test is skipped rather than failed.
  GTEST_SKIP() << "stand-in not built (no Qt DBus or Qml)";
#else
  for (const char* tool : {"gdbus", "dbus-daemon"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  // Each screen count gets its own temporary folders, bus and shell process.
  for (int screens : {1, 3}) {
    SCOPED_TRACE(screens);
    TempEnv env;
    ScopedEnv forced("PAVLUNE_DESKTOP", QString());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", QStringLiteral("KDE"));
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    // File where the shell process records each desktop's plugin and configuration as a JSON
    // array.
    const QString state = env.root() + "/plasma.json";
    Child shell;
    shell.proc.start(QStringLiteral(PLASMA_STANDIN), {state, QString::number(screens)});
    // SetWallpaper is called only after the process prints "ready", i.e. once its object is
    // reachable on the bus.
    ASSERT_TRUE(shell.proc.waitForReadyRead(15000));
    ASSERT_TRUE(shell.proc.readAllStandardOutput().contains("ready"));

    // Rereads the file on every call, so each check sees the state left by the latest script.
    auto desktops = [&] { return QJsonDocument::fromJson(platform::ReadWholeFile(state)).array(); };
    // Center must give FillMode 6 on every desktop; the later Tile call must give 3.
    ASSERT_TRUE(SetWallpaper(kPath, Style::Center));
    QJsonArray ds = desktops();
    ASSERT_EQ(ds.size(), screens);
    for (const QJsonValue& d : ds) {
      EXPECT_EQ(d["plugin"].toString().toStdString(), "org.kde.image");
      EXPECT_EQ(d["config"]["Wallpaper/org.kde.image/General/Image"].toString().toStdString(), kUri.toStdString());
      EXPECT_EQ(d["config"]["Wallpaper/org.kde.image/General/FillMode"].toInt(), 6);
    }
    ASSERT_TRUE(SetWallpaper(kPath, Style::Tile));
    for (const QJsonValue& d : desktops()) EXPECT_EQ(d["config"]["Wallpaper/org.kde.image/General/FillMode"].toInt(), 3);
    // An empty path with Style::None switches every desktop to the org.kde.color plugin.
    ASSERT_TRUE(SetWallpaper(QString(), Style::None));
    for (const QJsonValue& d : desktops()) EXPECT_EQ(d["plugin"].toString().toStdString(), "org.kde.color");
  }
#endif
}

// sway under its own user (it refuses to run as root), headless; its background program is a
// recorder, so the arguments that sway derived from our command are read back.
TEST(DesktopTools, SwayOutputBackgroundThroughSwaymsg) {
  for (const char* tool : {"sway", "swaymsg", "setpriv"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  // As root, files are handed to another user and sway is started through setpriv.
  const bool root = ::geteuid() == 0;
  TempEnv env;
  ScopedEnv forced("PAVLUNE_DESKTOP", QString());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", QStringLiteral("sway"));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString d = dir.path();
  // Runtime folder for sway's IPC socket; it is made private (0700) below.
  QDir().mkpath(d + "/run");
  const QString recorder = d + "/swaybg-record";
  const QString args = d + "/bg.args";
  {
    QFile f(recorder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The recorder prints each argument on its own line to a temporary file and then renames it,
    // so recorded() never reads a half-written list.
    f.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".new' && mv '" + args + ".new' '" + args + "'\n").toUtf8());
  }
  {
    QFile f(d + "/config");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // XWayland is off, and swaybg_command makes sway run the recorder in place of its background
    // program.
    f.write(("xwayland disable\nswaybg_command " + recorder + "\n").toUtf8());
  }
  // The space, apostrophe and $(x) check that the path reaches the background program as one
  // unexpanded argument.
  const QString picture = d + "/my wall it's $(x).bmp";
  {
    QFile f(picture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BM");
  }
  ::chmod(QFile::encodeName(recorder).constData(), 0755);
  ::chmod(QFile::encodeName(d).constData(), 0755);
  ::chmod(QFile::encodeName(d + "/run").constData(), 0700);
  QStringList command;
  if (root) {
    // The folder, its run folder, the config, the recorder and the picture must belong to the user
    // sway runs as.
    for (const QString& p : {d, d + "/run", d + "/config", recorder, picture})
      ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
    command << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
            << QStringLiteral("--clear-groups");
  }
  // env -i gives sway only these variables: a headless backend with no input devices and the
  // pixman renderer.
  command << QStringLiteral("env") << QStringLiteral("-i") << QStringLiteral("PATH=/usr/bin:/bin") << ("HOME=" + d)
          << ("XDG_RUNTIME_DIR=" + d + "/run") << QStringLiteral("WLR_BACKENDS=headless")
          << QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1") << QStringLiteral("WLR_RENDERER=pixman")
          << QStringLiteral("sway") << QStringLiteral("-c") << (d + "/config");
  Child sway;
  sway.proc.setStandardOutputFile(QProcess::nullDevice());
  sway.proc.setStandardErrorFile(d + "/sway.log");
  // The first word of the command is the program; the rest are its arguments.
  sway.proc.start(command.takeFirst(), command);
  QString socket;
  ASSERT_TRUE(WaitFor([&] {
    // QDir::System is needed because a socket is not a regular file.
    const QStringList s = QDir(d + "/run").entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (!s.isEmpty()) socket = d + "/run/" + s.first();
    // Stops waiting as soon as sway exits, so a failed start is not waited on for the full time.
    return !socket.isEmpty() || sway.proc.state() == QProcess::NotRunning;
  }));
  // No socket means sway could not run here, so the test is skipped and the last 300 bytes of its
  // log are shown.
  if (socket.isEmpty()) GTEST_SKIP() << "headless sway does not run here: " << platform::ReadWholeFile(d + "/sway.log").right(300).constData();
  // swaymsg, and so the backend, find the compositor through SWAYSOCK.
  ScopedEnv sock("SWAYSOCK", socket);

  auto recorded = [&] { return QString::fromUtf8(platform::ReadWholeFile(args)).split(u'\n', Qt::SkipEmptyParts); };
  struct Case {
    Style style;
    const char* mode;
  } cases[] = {{Style::Center, "center"}, {Style::Stretch, "stretch"}, {Style::Tile, "tile"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(SetWallpaper(picture, c.style));
    // Passes once the recorded arguments contain "-i" followed by exactly the picture path and
    // "-m" followed by the expected mode.
    EXPECT_TRUE(WaitFor([&] {
      const QStringList a = recorded();
      const qsizetype i = a.indexOf(QStringLiteral("-i"));
      const qsizetype m = a.indexOf(QStringLiteral("-m"));
      return i >= 0 && i + 1 < a.size() && a[i + 1] == picture && m >= 0 && m + 1 < a.size() &&
             a[m + 1] == QLatin1String(c.mode);
    })) << recorded().join(u' ').toStdString();
  }
}

// LXQt: the running pcmanfm-qt desktop takes the picture from our command.
TEST(DesktopTools, LxqtThroughPcmanfmQtDesktop) {
  for (const char* tool : {"pcmanfm-qt", "gdbus", "dbus-daemon"})
    if (!Have(tool)) GTEST_SKIP() << "no " << tool;
  TempEnv env;
  ScopedEnv forced("PAVLUNE_DESKTOP", QString());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", QStringLiteral("LXQt"));
  // The offscreen platform lets pcmanfm-qt run without a display.
  ScopedEnv platformEnv("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  Child manager;
  manager.proc.setStandardOutputFile(QProcess::nullDevice());
  manager.proc.setStandardErrorFile(QProcess::nullDevice());
  manager.proc.start(QStringLiteral("pcmanfm-qt"), {QStringLiteral("--desktop")});
  // pcmanfm-qt's settings file under the test's temporary configuration folder, where the result
  // is read back.
  const QString conf = env.configHome() + "/pcmanfm-qt/default/settings.conf";
  // Running once its name is on the bus.
  ASSERT_TRUE(WaitFor([&] {
    // Polls the bus's name list until pcmanfm-qt has registered, so the command is not sent before
    // it can be received.
    return RunTool(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                          QStringLiteral("/"), QStringLiteral("--method"),
                                          QStringLiteral("org.freedesktop.DBus.ListNames")})
        .out.contains(QLatin1String("org.pcmanfm.PCManFM"));
  }));
  // The space and apostrophe check the quoting of the path on its way to pcmanfm-qt.
  const QString picture = env.root() + "/my wall it's.png";
  // A real 8x8 PNG is saved so the desktop can load the file.
  QImage(8, 8, QImage::Format_RGB32).save(picture, "PNG");
  ASSERT_TRUE(SetWallpaper(picture, Style::Tile));
  EXPECT_TRUE(WaitFor([&] {
    // A new QSettings on every poll rereads the file, so a later write by pcmanfm-qt is seen.
    QSettings s(conf, QSettings::IniFormat);
    return s.value(QStringLiteral("Desktop/Wallpaper")).toString() == picture;
  }));
}
