/*
 * Tests the platform::Desktop wallpaper layer. It covers backend detection from environment
 * strings, the OS version override, the record backend's log file, and the exact command vectors
 * sent to gsettings, xfconf-query, gdbus/qdbus, swaymsg and pcmanfm-qt. FakeRunner installs itself
 * through SetCommandRunner, so those backends are checked by recording calls without running
 * anything, and ScopedEnv forces the backend for each test. The X11 backend is checked against
 * real Xvfb servers: the tests read the root pixmap back through Xlib and compare it pixel by
 * pixel, using the visual's colour masks. Tests that need gsettings, printf or Xvfb skip when the
 * program is not found.
 */
#include "DesktopPaths.h"
#include "platform/Desktop.h"
#include "platform/DesktopBackends.h"

#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace platform::Desktop;
using testsupport::ScopedEnv;
using testsupport::TempEnv;
using desktoptest::kPath;
using desktoptest::kUri;

namespace {

// Compared with the defaulted operator==, so the program, the argument order and every quoting
// character must match.
struct Call {
  QString program;
  QStringList args;
  bool operator==(const Call&) const = default;
};

// Lets gtest print a mismatching call. Each argument is bracketed so blanks and empty arguments
// stay visible.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.program.toStdString() << " [" << c.args.join(QStringLiteral("] [")).toStdString() << "]";
}

// Records every command instead of running it; programs in `missing` do not start.
class FakeRunner {
 public:
  FakeRunner() {
    // Every call is recorded before the missing check, so a program that fails to start still
    // appears in calls. The KDE fallback test relies on this.
    SetCommandRunner([this](const QString& program, const QStringList& args) {
      calls.push_back({program, args});
      CommandResult r;
      // A program listed as missing gets the default-constructed result, with started never set to
      // true.
      if (missing.contains(program)) return r;
      r.started = true;
      r.exitCode = 0;
      r.output = output;
      return r;
    });
  }
  // The installed hook captures this, so it is replaced with an empty one before the object goes
  // away.
  ~FakeRunner() { SetCommandRunner({}); }
  std::vector<Call> calls;
  QStringList missing;
  QByteArray output;
};

// The literal is passed as the last argument exactly as given, already quoted in GVariant text
// form.
Call GSet(const char* schema, const char* key, const QString& literal) {
  return {QStringLiteral("gsettings"), {QStringLiteral("set"), QLatin1String(schema), QLatin1String(key), literal}};
}

}  // namespace

// A forced value wins over everything: the first row gives Gnome even though KDE is current. An
// unrecognised forced value, "none", or "record:" with no file gives Null. Without a forced value,
// the current-desktop string (including colon lists such as ubuntu:GNOME) is read before the
// session name. A display with nothing recognised falls back to X11; no display and no match gives
// Null. "ultimate" shows that "mate" is not matched inside another word.
TEST(Desktop, DetectionTable) {
  struct Case {
    const char* forced;
    const char* current;
    const char* session;
    const char* display;
    Kind want;
  } cases[] = {
      {"gnome", "KDE", "", ":0", Kind::Gnome},
      {"KDE", "", "", "", Kind::Kde},
      {"cinnamon", "", "", "", Kind::Cinnamon},
      {"mate", "", "", "", Kind::Mate},
      {"xfce", "", "", "", Kind::Xfce},
      {"x11", "", "", "", Kind::X11},
      {"none", "GNOME", "gnome", ":0", Kind::Null},
      {"bogus", "GNOME", "gnome", ":0", Kind::Null},  // an unknown forced value touches nothing
      {"record:", "GNOME", "", ":0", Kind::Null},
      {"", "ubuntu:GNOME", "", "", Kind::Gnome},
      {"", "Unity", "", "", Kind::Gnome},
      {"", "Budgie:GNOME", "", "", Kind::Gnome},
      {"", "GNOME-Flashback:GNOME", "", "", Kind::Gnome},
      {"", "X-Cinnamon", "", "", Kind::Cinnamon},
      {"", "MATE", "", "", Kind::Mate},
      {"", "KDE", "", "", Kind::Kde},
      {"", "XFCE", "", "", Kind::Xfce},
      {"", "LXQt", "plasma", ":0", Kind::Lxqt},
      {"lxqt", "", "", "", Kind::Lxqt},
      {"sway", "", "", "", Kind::Sway},
      {"", "Budgie", "", "", Kind::Gnome},
      {"", "Hyprland", "", ":0", Kind::X11},  // an unknown desktop gets the root window
      {"", "", "xubuntu", "", Kind::Xfce},
      {"", "", "cinnamon", "", Kind::Cinnamon},
      {"", "", "ultimate", ":1", Kind::X11},  // no false match inside another word
      {"", "LXDE", "LXDE", ":1", Kind::X11},
      {"", "sway", "", "", Kind::Sway},
      {"", "", "", "", Kind::Null},
  };
  // Kinds are compared as int, so a mismatch prints numbers whether or not Kind has a printer.
  for (const auto& c : cases) {
    const Choice got = Detect(QLatin1String(c.forced), QLatin1String(c.current), QLatin1String(c.session),
                              QLatin1String(c.display));
    EXPECT_EQ(int(got.kind), int(c.want)) << c.forced << " | " << c.current << " | " << c.session << " | "
                                          << c.display;
  }
  // A running sway is found by its socket when the desktop does not name itself.
  EXPECT_EQ(Detect(QString(), QString(), QString(), QStringLiteral(":0"), QStringLiteral("/run/sway.sock")).kind,
            Kind::Sway);
  EXPECT_EQ(Detect(QString(), QStringLiteral("XFCE"), QString(), QString(), QStringLiteral("/run/sway.sock")).kind,
            Kind::Xfce);
  // Everything after the "record:" prefix is the file name, including blanks and further colons.
  const Choice rec = Detect(QStringLiteral("record:/tmp/a b:c.log"), QString(), QString(), QString());
  EXPECT_EQ(rec.kind, Kind::Record);
  EXPECT_EQ(rec.recordFile, QStringLiteral("/tmp/a b:c.log"));
}

TEST(Desktop, OsVersionDefaultAndOverride) {
  {
    ScopedEnv env("PAVLUNE_OS_VERSION", QString());
    // With the override empty, the default "6.1" is reported, and the major version is the part
    // before the dot.
    EXPECT_EQ(OsVersion(), QStringLiteral("6.1"));
    EXPECT_EQ(OsMajorVersion(), 6);
  }
  {
    ScopedEnv env("PAVLUNE_OS_VERSION", QStringLiteral("5.1"));
    EXPECT_EQ(OsVersion(), QStringLiteral("5.1"));
    EXPECT_EQ(OsMajorVersion(), 5);
  }
  {
    ScopedEnv env("PAVLUNE_OS_VERSION", QStringLiteral("10.0"));
    // "10.0" gives 10, so the major part is read as a whole number, not as one digit.
    EXPECT_EQ(OsMajorVersion(), 10);
  }
}

TEST(Desktop, RecordBackendAppendsOneLinePerChange) {
  TempEnv env;
  // Each call below appends a line to the file that env.desktopRecord() names: the path, a tab,
  // then the style's name.
  ASSERT_TRUE(SetWallpaper(kPath, Style::Center));
  ASSERT_TRUE(SetWallpaper(QStringLiteral("/x/tab\there\\and\nline.bmp"), Style::Tile));
  // Style::None with no path writes an empty path field before the tab.
  ASSERT_TRUE(SetWallpaper(QString(), Style::None));
  ASSERT_TRUE(SetWallpaper(QStringLiteral("/x/y.bmp"), Style::Keep));
  ASSERT_TRUE(SetWallpaper(QStringLiteral("/x/z.bmp"), Style::Stretch));
  // A relative path, even one starting with '-', is prefixed with the current directory.
  ASSERT_TRUE(SetWallpaper(QStringLiteral("-rel/w.bmp"), Style::Center));  // made absolute
  QFile f(env.desktopRecord());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            kPath + QStringLiteral("\tcenter\n") +
                QStringLiteral("/x/tab\\there\\\\and\\nline.bmp\ttile\n"
                               "\tnone\n"
                               "/x/y.bmp\tkeep\n"
                               "/x/z.bmp\tstretch\n") +
                QDir::currentPath() + QStringLiteral("/-rel/w.bmp\tcenter\n"));
}

TEST(Desktop, NullBackendRunsNothing) {
  FakeRunner runner;
  for (const char* forced : {"none", "bogus"}) {
    ScopedEnv env("PAVLUNE_DESKTOP", QLatin1String(forced));
    // Both an explicit "none" and an unknown forced value refuse the change without launching any
    // command.
    EXPECT_FALSE(SetWallpaper(kPath, Style::Center));
  }
  EXPECT_TRUE(runner.calls.empty());
}

TEST(Desktop, LiteralsEscapeEverythingThatWouldEndThem) {
  struct Case {
    const char* text;
    const char* gvariant;
    const char* js;
  } cases[] = {
      {"plain", "'plain'", "\"plain\""},
      {"it's", "'it\\'s'", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
      {"back\\slash", "'back\\\\slash'", "\"back\\\\slash\""},
      {"two\nlines\ttab\r", "'two\\nlines\\ttab\\r'", "\"two\\nlines\\ttab\\r\""},
      {"bell\x07", "'bell\\u0007'", "\"bell\\u0007\""},
      {"\xC3\xA9\xE6\x97\xA5", "'\xC3\xA9\xE6\x97\xA5'", "\"\xC3\xA9\xE6\x97\xA5\""},
      {"sep\xE2\x80\xA8", "'sep\xE2\x80\xA8'", "\"sep\\u2028\""},
      {"\"); evil(); (\"", "'\"); evil(); (\"'", "\"\\\"); evil(); (\\\"\""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(detail::GVariantString(text), QString::fromUtf8(c.gvariant)) << c.text;
    EXPECT_EQ(detail::JsString(text), QString::fromUtf8(c.js)) << c.text;
  }
  // FileUri percent-encodes blanks, the double quote, the UTF-8 bytes of non-ASCII letters and the
  // percent sign, but keeps the single quote, as kPath against kUri shows.
  EXPECT_EQ(detail::FileUri(kPath), kUri);
}

TEST(Desktop, GnomeFamilyCommands) {
  FakeRunner runner;
  {
    ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("gnome"));
    EXPECT_TRUE(SetWallpaper(kPath, Style::Stretch));
  }
  // The URI inside a GVariant literal: only the single quote it still carries needs a backslash.
  const QString uri = QStringLiteral("'file:///tmp/My%20Pictures/it\\'s%20%22q%22%20%C3%A9%20%E6%97%A5%E6%9C%AC%20100%25.bmp'");
  // Options come before the URI, and GNOME also receives picture-uri-dark with the same URI;
  // Stretch maps to 'stretched'.
  std::vector<Call> want = {
      GSet("org.gnome.desktop.background", "picture-options", QStringLiteral("'stretched'")),
      GSet("org.gnome.desktop.background", "picture-uri", uri),
      GSet("org.gnome.desktop.background", "picture-uri-dark", uri),
  };
  EXPECT_EQ(runner.calls, want);

  runner.calls.clear();
  {
    ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("cinnamon"));
    EXPECT_TRUE(SetWallpaper(kPath, Style::Tile));
  }
  // Cinnamon gets no dark key, and Tile maps to 'wallpaper'.
  want = {GSet("org.cinnamon.desktop.background", "picture-options", QStringLiteral("'wallpaper'")),
          GSet("org.cinnamon.desktop.background", "picture-uri", uri)};
  EXPECT_EQ(runner.calls, want);

  runner.calls.clear();
  {
    ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("mate"));
    EXPECT_TRUE(SetWallpaper(kPath, Style::Center));
    EXPECT_TRUE(SetWallpaper(kPath, Style::Keep));
    EXPECT_TRUE(SetWallpaper(QString(), Style::None));
  }
  // MATE stores the plain path, not a URI, so blanks, double quotes and the percent sign stay
  // unencoded and only the single quote is escaped.
  const QString file = QString::fromUtf8("'/tmp/My Pictures/it\\'s \"q\" é 日本 100%.bmp'");
  // Center writes both keys, Keep writes only the file name, and None writes only the options.
  want = {GSet("org.mate.background", "picture-options", QStringLiteral("'centered'")),
          GSet("org.mate.background", "picture-filename", file),
          GSet("org.mate.background", "picture-filename", file),
          GSet("org.mate.background", "picture-options", QStringLiteral("'none'"))};
  EXPECT_EQ(runner.calls, want);

  // No gsettings at all: the change fails without harm.
  runner.calls.clear();
  runner.missing = {QStringLiteral("gsettings")};
  ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("gnome"));
  // A gsettings that cannot start makes SetWallpaper report false.
  EXPECT_FALSE(SetWallpaper(kPath, Style::Center));
}

// The literal that the backend builds is read back by the real gsettings as the same path
// (keyfile backend inside the temporary configuration folder).
TEST(Desktop, GnomeLiteralSurvivesRealGsettings) {
  if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) GTEST_SKIP() << "no gsettings";
  TempEnv env;
  ScopedEnv backend("GSETTINGS_BACKEND", QStringLiteral("keyfile"));
  ScopedEnv desktop("PAVLUNE_DESKTOP", QStringLiteral("gnome"));
  QProcess probe;
  probe.start(QStringLiteral("gsettings"), {QStringLiteral("list-keys"), QStringLiteral("org.gnome.desktop.background")});
  probe.waitForFinished(10000);
  // The schema may be absent even where gsettings exists, so the test skips instead of failing.
  if (!probe.readAllStandardOutput().contains("picture-uri")) GTEST_SKIP() << "no GNOME background schema";

  EXPECT_TRUE(SetWallpaper(kPath, Style::Center));
  auto get = [](const char* key) {
    QProcess p;
    p.start(QStringLiteral("gsettings"),
            {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"), QLatin1String(key)});
    p.waitForFinished(10000);
    // gsettings ends its output with a newline, hence the trim.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  };
  // gsettings prints a text with a single quote in double quotes.
  EXPECT_EQ(get("picture-uri"), QLatin1Char('"') + kUri + QLatin1Char('"'));
  // Center maps to 'centered' here as it does for MATE.
  EXPECT_EQ(get("picture-options"), QStringLiteral("'centered'"));
}

TEST(Desktop, XfceSetsEveryMonitorAndWorkspace) {
  FakeRunner runner;
  // Targets come from the listing: only screen0 paths ending exactly in /last-image appear in the
  // expected calls. color-style, last-image-old, the screen1 entry and single-workspace-mode get
  // none.
  runner.output =
      "/backdrop/screen0/monitor0/workspace0/color-style\n"
      "/backdrop/screen0/monitor0/workspace0/last-image\n"
      "/backdrop/screen0/monitoreDP-1/workspace1/last-image\n"
      "/backdrop/screen0/monitoreDP-1/workspace1/last-image-old\n"
      "/backdrop/screen1/monitor0/workspace0/last-image\n"
      "/backdrop/single-workspace-mode\n";
  ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("xfce"));
  EXPECT_TRUE(SetWallpaper(kPath, Style::Tile));
  auto q = [](QStringList args) {
    return Call{QStringLiteral("xfconf-query"), QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")} + args};
  };
  const QString m0 = QStringLiteral("/backdrop/screen0/monitor0/workspace0");
  const QString m1 = QStringLiteral("/backdrop/screen0/monitoreDP-1/workspace1");
  // The listing comes first. Then, for each backdrop, the style is set as an int (Tile gives 2
  // here) and the path as a string; -n lets xfconf-query create a property that does not exist
  // yet.
  std::vector<Call> want = {
      q({"-l"}),
      q({"-p", m0 + "/image-style", "-n", "-t", "int", "-s", "2"}),
      q({"-p", m0 + "/last-image", "-n", "-t", "string", "-s", kPath}),
      q({"-p", m1 + "/image-style", "-n", "-t", "int", "-s", "2"}),
      q({"-p", m1 + "/last-image", "-n", "-t", "string", "-s", kPath}),
  };
  EXPECT_EQ(runner.calls, want);

  runner.calls.clear();
  EXPECT_TRUE(SetWallpaper(kPath, Style::Keep));
  // Keep leaves image-style alone and sets only last-image.
  want = {q({"-l"}), q({"-p", m0 + "/last-image", "-n", "-t", "string", "-s", kPath}),
          q({"-p", m1 + "/last-image", "-n", "-t", "string", "-s", kPath})};
  EXPECT_EQ(runner.calls, want);

  // A channel without backdrops takes nothing.
  runner.calls.clear();
  runner.output = "/desktop-icons/style\n";
  EXPECT_FALSE(SetWallpaper(kPath, Style::Center));
  // Only the listing ran, and the change reports false because no backdrop was found.
  EXPECT_EQ(runner.calls.size(), 1u);
}

TEST(Desktop, KdeScriptThroughGdbusElseQdbus) {
  // The script walks every desktop. The URI sits in JavaScript double quotes without escaping,
  // which works because kUri holds no double quote or backslash.
  const QString script = QStringLiteral(
      "var ds = desktops();\n"
      "for (var i = 0; i < ds.length; i++) {\n"
      "  var d = ds[i];\n"
      "  d.wallpaperPlugin = \"org.kde.image\";\n"
      "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
      "  d.writeConfig(\"FillMode\", 6);\n"
      "  d.writeConfig(\"Image\", \"") + kUri + QStringLiteral("\");\n"
      "}\n");
  const QStringList dbus = {"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript"};
  // gdbus receives the script as a GVariant string literal, so the script's quotes and backslashes
  // are escaped for gdbus's parser.
  const Call gdbus{QStringLiteral("gdbus"),
                   {"call", "--session", "--dest", dbus[0], "--object-path", dbus[1], "--method", dbus[2],
                    detail::GVariantString(script)}};
  FakeRunner runner;
  ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("kde"));
  EXPECT_TRUE(SetWallpaper(kPath, Style::Center));
  EXPECT_EQ(runner.calls, std::vector<Call>{gdbus});
  // The single quote of the path is escaped for gdbus's parser, the script's own quotes are not.
  EXPECT_TRUE(gdbus.args.last().contains(QStringLiteral("/it\\'s%20%22q%22")));
  EXPECT_TRUE(gdbus.args.last().contains(QStringLiteral("d.writeConfig(\"Image\", \"file:///")));

  runner.calls.clear();
  // With gdbus and qdbus6 missing, the backend tries gdbus, then qdbus6, then qdbus. The qdbus
  // programs take the raw script as a plain argument.
  runner.missing = {QStringLiteral("gdbus"), QStringLiteral("qdbus6")};
  // True because qdbus, the third attempt, started under FakeRunner.
  EXPECT_TRUE(SetWallpaper(kPath, Style::Center));
  const std::vector<Call> want = {gdbus, {QStringLiteral("qdbus6"), dbus + QStringList{script}},
                                  {QStringLiteral("qdbus"), dbus + QStringList{script}}};
  EXPECT_EQ(runner.calls, want);

  runner.calls.clear();
  runner.missing.clear();
  // None switches the plugin to the colour one, and the script carries no image setting.
  EXPECT_TRUE(SetWallpaper(QString(), Style::None));
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_TRUE(runner.calls[0].args.last().contains(QStringLiteral("d.wallpaperPlugin = \"org.kde.color\"")));
  EXPECT_FALSE(runner.calls[0].args.last().contains(QStringLiteral("Image")));
}

// The real runner passes arguments as they stand (no shell) and reports a missing program.
TEST(Desktop, RealCommandsTakeArgumentVectors) {
  const QString printf = QStandardPaths::findExecutable(QStringLiteral("printf"));
  if (printf.isEmpty()) GTEST_SKIP() << "no printf program";
  // printf repeats its format for each argument, so "[...][*]" proves each argument arrived whole.
  // No shell split the blanks, ran the $( ), removed the quotes or expanded *.
  const CommandResult r = RunCommand(printf, {QStringLiteral("[%s]"), QStringLiteral("a b; $(echo x) 'q' \"é\""),
                                              QStringLiteral("*")});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(QString::fromUtf8(r.output), QString::fromUtf8("[a b; $(echo x) 'q' \"é\"][*]"));
  const CommandResult missing = RunCommand(QStringLiteral("/nonexistent/pavlune-no-such-program"), {});
  // A path that does not exist gives started false rather than an exit code.
  EXPECT_FALSE(missing.started);
}

namespace {

// Xvfb on a display number that it picks itself; stopped at the end of the test.
class Xvfb {
 public:
  // `screen` as Xvfb takes it: width x height x depth.
  explicit Xvfb(const QString& screen = QStringLiteral("320x240x24"), const QStringList& extra = {}) {
    // Without Xvfb, display_ stays empty; every caller asserts on that.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return;
    proc_.setProgram(program);
    // -displayfd 1 makes Xvfb choose a free display number and write it to its standard output.
    // -noreset keeps the server from resetting, and clearing the root window's properties, when
    // the last client disconnects, which happens between reads below. TCP listening is off.
    proc_.setArguments(QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                   QStringLiteral("0"), screen, QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                   QStringLiteral("tcp")} +
                       extra);
    proc_.setStandardErrorFile(QProcess::nullDevice());
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    QByteArray out;
    // Waits up to 200 times 50 ms for the line holding the number, and gives up if the server
    // exits.
    for (int i = 0; i < 200 && !out.contains('\n'); ++i) {
      if (proc_.state() != QProcess::Running) return;
      proc_.waitForReadyRead(50);
      out += proc_.readAllStandardOutput();
    }
    bool ok = false;
    // Output that is not a number leaves display_ empty.
    const int n = out.trimmed().toInt(&ok);
    if (!ok) return;
    // Ready once its socket exists.
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
    // waitForFinished works here as a 25 ms sleep that returns early if the server dies, for at
    // most 200 rounds.
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i) proc_.waitForFinished(25);
    if (QFile::exists(socket)) display_ = QStringLiteral(":%1").arg(n);
  }
  ~Xvfb() {
    // Terminates first, and kills only if the server has not exited after five seconds.
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
      }
    }
  }
  const QString& display() const { return display_; }
  // Used to read the server's /proc status and to set its address-space limit.
  qint64 pid() const { return proc_.processId(); }

 private:
  QProcess proc_;
  QString display_;
};

// The ids published under _XROOTPMAP_ID and ESETROOT_PMAP_ID (0 when absent), and one pixel of the
// first pixmap.
struct RootPixmap {
  unsigned long xroot = 0;
  unsigned long esetroot = 0;
  std::optional<uint32_t> pixel;  // of the pixmap at the asked point
};

// Asks for one item of type PIXMAP. Xlib hands back format-32 data as an array of long, hence the
// unsigned long read. Any other type, count or format gives 0.
unsigned long ReadProperty(Display* dpy, Window root, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(dpy, root, XInternAtom(dpy, name, False), 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &after, &data) == Success &&
      count == 1 && format == 32 && data)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

// Installed during reads so a stale or wrong pixmap id fails quietly instead of reaching Xlib's
// default handler, which ends the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

RootPixmap ReadRoot(const QString& display, int x, int y) {
  RootPixmap r;
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return r;
  auto old = XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(dpy);
  r.xroot = ReadProperty(dpy, root, "_XROOTPMAP_ID");
  r.esetroot = ReadProperty(dpy, root, "ESETROOT_PMAP_ID");
  if (r.xroot) {
    if (XImage* img = XGetImage(dpy, r.xroot, x, y, 1, 1, AllPlanes, ZPixmap)) {
      // Masked to 24 bits. On the depth-24 servers where this pixel is checked, that gives
      // 0xRRGGBB, comparable with the fill colours.
      r.pixel = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
      XDestroyImage(img);
    }
  }
  // XSync makes any pending error arrive while IgnoreErrors is still installed. The old handler is
  // restored only after the connection closes.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  XSetErrorHandler(old);
  return r;
}

}  // namespace

TEST(Desktop, X11RootPixmapUnderXvfb) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  Xvfb server;
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
  TempEnv env;
  ScopedEnv display("DISPLAY", server.display());
  ScopedEnv desktop("PAVLUNE_DESKTOP", QStringLiteral("x11"));

  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(0xFF123456u);
  const QString bmp = env.root() + QStringLiteral("/small picture é.bmp");
  ASSERT_TRUE(small.save(bmp, "BMP"));

  // Centred: the picture in the middle of 320x240, black around it.
  ASSERT_TRUE(SetWallpaper(bmp, Style::Center));
  // The 40x30 picture covers x 140 to 179 and y 105 to 134 of the 320x240 screen, so (160,120)
  // falls inside it and (5,5) outside.
  RootPixmap first = ReadRoot(server.display(), 160, 120);
  ASSERT_NE(first.xroot, 0u);
  // Both property names must point at the same pixmap.
  EXPECT_EQ(first.esetroot, first.xroot);
  EXPECT_EQ(first.pixel, std::optional<uint32_t>(0x123456u));
  EXPECT_EQ(ReadRoot(server.display(), 5, 5).pixel, std::optional<uint32_t>(0u));

  // Stretched over the whole screen; the earlier pixmap is replaced.
  small.fill(0xFFABCDEFu);
  ASSERT_TRUE(small.save(bmp, "BMP"));
  ASSERT_TRUE(SetWallpaper(bmp, Style::Stretch));
  const RootPixmap second = ReadRoot(server.display(), 5, 5);
  ASSERT_NE(second.xroot, 0u);
  // Each apply publishes a new pixmap id.
  EXPECT_NE(second.xroot, first.xroot);
  EXPECT_EQ(second.esetroot, second.xroot);
  EXPECT_EQ(second.pixel, std::optional<uint32_t>(0xABCDEFu));

  // Tiled: the corner far from the origin is still the picture.
  ASSERT_TRUE(SetWallpaper(bmp, Style::Tile));
  // The picture is one colour, so any covered point shows it; the far corner proves the tiles
  // reach the screen's edge.
  EXPECT_EQ(ReadRoot(server.display(), 319, 239).pixel, std::optional<uint32_t>(0xABCDEFu));

  // A picture that cannot be read leaves the desktop as it was.
  const RootPixmap before = ReadRoot(server.display(), 0, 0);
  EXPECT_FALSE(SetWallpaper(env.root() + QStringLiteral("/missing.bmp"), Style::Center));
  // Only the id is compared: the failed apply published nothing new.
  EXPECT_EQ(ReadRoot(server.display(), 0, 0).xroot, before.xroot);
}

namespace {

// The root pixmap's pixels as the server holds them, and the default visual's masks.
struct RootContents {
  unsigned long pixmap = 0;
  unsigned long esetroot = 0;
  int width = 0;
  int height = 0;
  // Taken from the default visual; PixelOf uses them to turn expected colours into the server's
  // pixel values.
  unsigned long red = 0, green = 0, blue = 0;
  std::vector<unsigned long> px;  // row by row
};

RootContents ReadRootContents(const QString& display) {
  RootContents r;
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return r;
  auto old = XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(dpy);
  const Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  r.red = visual->red_mask;
  r.green = visual->green_mask;
  r.blue = visual->blue_mask;
  r.pixmap = ReadProperty(dpy, root, "_XROOTPMAP_ID");
  r.esetroot = ReadProperty(dpy, root, "ESETROOT_PMAP_ID");
  Window rootOut = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  // Gets the pixmap's own size from XGetGeometry, then reads the whole area in one XGetImage.
  if (r.pixmap && XGetGeometry(dpy, r.pixmap, &rootOut, &x, &y, &w, &h, &border, &depth)) {
    if (XImage* img = XGetImage(dpy, r.pixmap, 0, 0, w, h, AllPlanes, ZPixmap)) {
      r.width = int(w);
      r.height = int(h);
      r.px.reserve(size_t(w) * h);
      // XGetPixel decodes each pixel whatever the image's depth and byte order.
      for (int row = 0; row < int(h); ++row)
        for (int col = 0; col < int(w); ++col) r.px.push_back(XGetPixel(img, col, row));
      XDestroyImage(img);
    }
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  XSetErrorHandler(old);
  return r;
}

bool PixmapExists(const QString& display, unsigned long pixmap) {
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return false;
  auto old = XSetErrorHandler(IgnoreErrors);
  Window rootOut = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  // XGetGeometry returns 0 for an id the server no longer knows; IgnoreErrors swallows the error
  // itself.
  const bool exists = XGetGeometry(dpy, pixmap, &rootOut, &x, &y, &w, &h, &border, &depth) != 0;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  XSetErrorHandler(old);
  return exists;
}

// The value that the visual holds for a colour: each component scaled to its mask, to the nearest.
unsigned long PixelOf(QRgb c, const RootContents& r) {
  // For example, a 16-bit red mask 0xF800 gives a shift of 11 and a max of 31. Red 200 becomes
  // lround(200 × 31 / 255) = lround(24.31) = 24, placed as 24 << 11. A zero mask contributes
  // nothing.
  auto place = [](int v, unsigned long mask) -> unsigned long {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return static_cast<unsigned long>(std::lround(v * double(max) / 255.0)) << shift;
  };
  return place(qRed(c), r.red) | place(qGreen(c), r.green) | place(qBlue(c), r.blue);
}

// Every component different from its neighbours', so that a shifted, flipped or swapped row shows.
QImage Pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // Pixel (1,0) is (7, 3, 1) and pixel (0,1) is (1, 5, 3), so neighbours differ in every
  // component.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 5 + x * 3) & 255, (x ^ (y * 3)) & 255));
  return img;
}

void PutLe(QByteArray& b, int at, uint32_t v, int bytes) {
  // Least significant byte first, as BMP fields are little-endian.
  for (int i = 0; i < bytes; ++i) b[at + i] = char(v >> (8 * i));
}

// An uncompressed BMP written by hand: 24 or 32 bits, rows top-down or bottom-up, an info header
// of infoSize bytes (40, or 124 for the fifth version, whose mask fields are filled with values
// that only a BI_BITFIELDS file would use).
bool WriteBmp(const QString& path, const QImage& img, int bits, bool topDown, int infoSize = 40) {
  const int w = img.width(), h = img.height();
  // Rows are padded to four bytes. Fifty pixels at 24 bits need 150 bytes and are stored as 152;
  // 320 pixels need 960 and get no padding.
  const int stride = ((w * bits / 8) + 3) & ~3;
  // The 14-byte file header, then the info header, then the pixel data directly, with no colour
  // table.
  const int offset = 14 + infoSize;
  QByteArray b(offset + stride * h, '\0');
  b[0] = 'B';
  b[1] = 'M';
  PutLe(b, 2, uint32_t(b.size()), 4);
  PutLe(b, 10, uint32_t(offset), 4);
  PutLe(b, 14, uint32_t(infoSize), 4);
  PutLe(b, 18, uint32_t(w), 4);
  // A negative height marks top-down rows.
  PutLe(b, 22, uint32_t(topDown ? -h : h), 4);
  // Planes at offset 26 must be 1, and the bit count is at 28. Compression at 30 stays 0, which
  // means uncompressed.
  PutLe(b, 26, 1, 2);
  PutLe(b, 28, uint32_t(bits), 2);
  PutLe(b, 34, uint32_t(stride * h), 4);
  if (infoSize >= 108) {
    PutLe(b, 54, 0x000000FFu, 4);  // red
    PutLe(b, 58, 0x0000FF00u, 4);  // green
    PutLe(b, 62, 0x00FF0000u, 4);  // blue
    PutLe(b, 70, 0x73524742u, 4);  // 'sRGB'
  }
  for (int y = 0; y < h; ++y) {
    // Bottom-up files store the last image row first.
    char* row = b.data() + offset + stride * (topDown ? y : h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const QRgb c = img.pixel(x, y);
      char* p = row + x * (bits / 8);
      // Bytes go in blue, green, red order; at 32 bits the fourth byte stays zero.
      p[0] = char(qBlue(c));
      p[1] = char(qGreen(c));
      p[2] = char(qRed(c));
    }
  }
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}

}  // namespace

// The root pixmap holds exactly the composed desktop, whichever road made it: a screen-sized
// BMP shown centred goes straight into the server's format, everything else through the
// composed picture. Checked pixel by pixel on servers of depth 24, 16, 30 and 8; each apply
// publishes its own pixmap under both names and frees the one before.
TEST(Desktop, X11RootPixelsForEveryRoadAndDepth) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  constexpr int W = 320, H = 240;
  const QImage screenSized = Pattern(W, H);
  const QImage small = Pattern(50, 31);
  const QImage large = Pattern(400, 300);
  QImage halves(40, 30, QImage::Format_RGB32);
  // The left 20 columns take one colour and the right 20 another, so stretching shows where the
  // boundary lands.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) halves.setPixel(x, y, x < 20 ? qRgb(200, 30, 10) : qRgb(10, 40, 220));

  using Expect = std::function<std::optional<QRgb>(int x, int y)>;
  // An Expect gives the wanted colour at a screen point, or nullopt for a point that is not
  // checked.
  const Expect asScreenSized = [&](int x, int y) { return std::optional<QRgb>(screenSized.pixel(x, y)); };
  const Expect black = [](int, int) { return std::optional<QRgb>(qRgb(0, 0, 0)); };
  // What Qt's own decoder makes of a file (the road for files that are not plain 24-bit BMPs).
  auto asDecoded = [](const QString& path) {
    // Decoded once and shared by every copy of the returned function.
    auto img = std::make_shared<QImage>(QImage(path).convertToFormat(QImage::Format_RGB32));
    return Expect([img](int x, int y) { return std::optional<QRgb>(img->pixel(x, y)); });
  };
  struct Case {
    const char* name;
    std::function<bool(const QString&)> write;
    Style style;
    std::function<Expect(const QString&)> expect;
  };
  // Wraps an Expect that does not depend on the file path, so every case can offer a function of
  // the path.
  const auto fixed = [](Expect e) { return std::function<Expect(const QString&)>([e](const QString&) { return e; }); };
  const std::vector<Case> cases = {
      {"screen-sized BMP, centred", [&](const QString& p) { return screenSized.save(p, "BMP"); }, Style::Center,
       fixed(asScreenSized)},
      {"screen-sized BMP, kept", [&](const QString& p) { return screenSized.save(p, "BMP"); }, Style::Keep,
       fixed(asScreenSized)},
      {"screen-sized top-down BMP", [&](const QString& p) { return WriteBmp(p, screenSized, 24, true); }, Style::Center,
       fixed(asScreenSized)},
      {"screen-sized BMP, fifth header", [&](const QString& p) { return WriteBmp(p, screenSized, 24, false, 124); },
       Style::Center, fixed(asScreenSized)},
      {"screen-sized 32-bit BMP", [&](const QString& p) { return WriteBmp(p, screenSized, 32, false); }, Style::Center,
       fixed(asScreenSized)},
      {"screen-sized BMP, tiled", [&](const QString& p) { return screenSized.save(p, "BMP"); }, Style::Tile,
       fixed(asScreenSized)},
      {"screen-sized BMP, stretched", [&](const QString& p) { return screenSized.save(p, "BMP"); }, Style::Stretch,
       fixed(asScreenSized)},
      {"screen-sized PNG, centred", [&](const QString& p) { return screenSized.save(p, "PNG"); },
       Style::Center, fixed(asScreenSized)},
      {"small BMP, centred", [&](const QString& p) { return small.save(p, "BMP"); }, Style::Center,
       fixed([&](int x, int y) {
         // (320 − 50) / 2 = 135 and (240 − 31) / 2 = 104 place the picture; everything outside it
         // is black.
         const int px = x - (W - 50) / 2, py = y - (H - 31) / 2;
         return std::optional<QRgb>(px >= 0 && px < 50 && py >= 0 && py < 31 ? small.pixel(px, py) : qRgb(0, 0, 0));
       })},
      {"small BMP, tiled", [&](const QString& p) { return small.save(p, "BMP"); }, Style::Tile,
       fixed([&](int x, int y) { return std::optional<QRgb>(small.pixel(x % 50, y % 31)); })},
      {"large BMP, centred", [&](const QString& p) { return large.save(p, "BMP"); }, Style::Center,
       fixed([&](int x, int y) { return std::optional<QRgb>(large.pixel(x + 40, y + 30)); })},
      {"two halves, stretched", [&](const QString& p) { return halves.save(p, "BMP"); }, Style::Stretch,
       fixed([&](int x, int) {
         // Smoothing blends the colours only near the middle.
         if (x > 140 && x < 180) return std::optional<QRgb>();
         // Stretching 40 columns to 320 lands the boundary between the halves at x 160.
         return std::optional<QRgb>(x < W / 2 ? qRgb(200, 30, 10) : qRgb(10, 40, 220));
       })},
      {"no picture", [&](const QString& p) { return small.save(p, "BMP"); }, Style::None, fixed(black)},
      {"screen-sized BMP with a palette",
       [&](const QString& p) { return screenSized.convertToFormat(QImage::Format_Indexed8).save(p, "BMP"); },
       Style::Center, asDecoded},
      {"screen-sized BMP cut short",
       [&](const QString& p) {
         QByteArray data;
         {
           QBuffer buffer(&data);
           buffer.open(QIODevice::WriteOnly);
           if (!screenSized.save(&buffer, "BMP")) return false;
         }
         QFile f(p);
         // 54 header bytes, then 100 full rows of 320 × 3 = 960 bytes with no padding, then 17
         // bytes of one more row. Stored bottom-up, these are screen rows 140 to 239.
         return f.open(QIODevice::WriteOnly) && f.write(data.left(54 + W * 3 * 100 + 17)) > 0;
       },
       // The rows in the file (the lowest 100, stored first); Qt leaves the others as they come.
       Style::Center, fixed([&](int x, int y) {
         return y >= H - 100 ? std::optional<QRgb>(screenSized.pixel(x, y)) : std::optional<QRgb>();
       })},
  };

  // Each depth runs on a fresh server, so pixmap ids and freeing are checked per server.
  for (const char* screen : {"320x240x24", "320x240x16", "320x240x30", "320x240x8"}) {
    SCOPED_TRACE(screen);
    Xvfb server{QLatin1String(screen)};
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    TempEnv env;
    ScopedEnv display("DISPLAY", server.display());
    ScopedEnv desktop("PAVLUNE_DESKTOP", QStringLiteral("x11"));
    // The pixmap id from the case before on this server, checked below to be freed.
    unsigned long previous = 0;
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new name each time: nothing is read from a file that an earlier case left.
      const QString path = env.root() + QStringLiteral("/picture %1.img").arg(index++);
      ASSERT_TRUE(c.write(path));
      // Built after the file is written, because asDecoded reads that file.
      const Expect expect = c.expect(path);
      ASSERT_TRUE(SetWallpaper(path, c.style));
      const RootContents root = ReadRootContents(server.display());
      ASSERT_NE(root.pixmap, 0u);
      EXPECT_EQ(root.esetroot, root.pixmap);
      ASSERT_EQ(root.width, W);
      ASSERT_EQ(root.height, H);
      int wrong = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const std::optional<QRgb> want = expect(x, y);
          if (!want) continue;
          const unsigned long got = root.px[size_t(y) * W + x];
          // Every wrong pixel is counted, but only the first three are reported.
          if (got != PixelOf(*want, root) && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << got << " instead of 0x"
                          << PixelOf(*want, root) << std::dec;
        }
      }
      EXPECT_EQ(wrong, 0);
      if (previous) {
        EXPECT_NE(root.pixmap, previous);
        EXPECT_FALSE(PixmapExists(server.display(), previous)) << "the earlier pixmap was not freed";
      }
      previous = root.pixmap;
    }
  }
}

// DISPLAY names the screen too: the wallpaper goes to that screen's root, in its own size and
// depth, and the other screen keeps none.
// A server that cannot make the pixmap (its address space is full): the apply fails and the
// desktop keeps the wallpaper it had, under both names.
TEST(Desktop, X11PixmapTheServerRefusesIsNotPublished) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  // A screen of 2000 × 1500 at 4 bytes a pixel needs the 12 MB pixmap that the comment below
  // names.
  Xvfb server(QStringLiteral("2000x1500x24"));
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
  TempEnv env;
  ScopedEnv display("DISPLAY", server.display());
  ScopedEnv desktop("PAVLUNE_DESKTOP", QStringLiteral("x11"));
  QImage picture(2000, 1500, QImage::Format_RGB32);
  picture.fill(0xFF123456u);
  const QString bmp = env.root() + QStringLiteral("/screen.bmp");
  ASSERT_TRUE(picture.save(bmp, "BMP"));
  // First apply with no limit in place, giving a wallpaper to keep.
  ASSERT_TRUE(SetWallpaper(bmp, Style::Center));
  const RootPixmap before = ReadRoot(server.display(), 10, 10);
  ASSERT_NE(before.xroot, 0u);

  // The server may grow by 4 MB from now on: a 12 MB pixmap no longer fits.
  QFile status(QStringLiteral("/proc/%1/status").arg(server.pid()));
  ASSERT_TRUE(status.open(QIODevice::ReadOnly));
  qint64 sizeKb = 0;
  // VmSize is in kB, as the first field after the label.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmSize:")) sizeKb = line.mid(7).trimmed().split(' ').first().toLongLong();
  ASSERT_GT(sizeKb, 0);
  // Current size plus 4096 kB, in bytes, for both the soft and the hard limit.
  const rlimit limit{rlim_t(sizeKb + 4096) * 1024, rlim_t(sizeKb + 4096) * 1024};
  // prlimit sets the limit on the running server from outside it.
  ASSERT_EQ(::prlimit(pid_t(server.pid()), RLIMIT_AS, &limit, nullptr), 0);

  picture.fill(0xFFABCDEFu);
  ASSERT_TRUE(picture.save(bmp, "BMP"));
  // The server cannot make the new pixmap, so the apply reports false.
  EXPECT_FALSE(SetWallpaper(bmp, Style::Center));
  const RootPixmap after = ReadRoot(server.display(), 10, 10);
  EXPECT_EQ(after.xroot, before.xroot);
  EXPECT_EQ(after.esetroot, before.xroot);
  EXPECT_EQ(after.pixel, std::optional<uint32_t>(0x123456u));
}

TEST(Desktop, X11ScreenNamedByTheDisplay) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  // A second screen of 200x100 at depth 16 next to the first.
  Xvfb server(QStringLiteral("320x240x24"),
              {QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("200x100x16")});
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
  TempEnv env;
  // The ".1" suffix selects screen 1 of the same server.
  const QString second = server.display() + QStringLiteral(".1");
  ScopedEnv display("DISPLAY", second);
  ScopedEnv desktop("PAVLUNE_DESKTOP", QStringLiteral("x11"));
  // Same size as that screen, so Center covers it exactly.
  const QImage picture = Pattern(200, 100);
  const QString path = env.root() + QStringLiteral("/second.bmp");
  ASSERT_TRUE(picture.save(path, "BMP"));
  ASSERT_TRUE(SetWallpaper(path, Style::Center));
  const RootContents root = ReadRootContents(second);
  ASSERT_EQ(root.width, 200);
  ASSERT_EQ(root.height, 100);
  int wrong = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) wrong += root.px[size_t(y) * 200 + x] != PixelOf(picture.pixel(x, y), root);
  EXPECT_EQ(wrong, 0);
  // Screen 0 has no pixmap property at all.
  EXPECT_EQ(ReadRootContents(server.display() + QStringLiteral(".0")).pixmap, 0u);
}

// The command vectors of sway and LXQt for each placement; sway's quoting of a path that would
// otherwise be split or expanded, and its refusal of what cannot be quoted.
TEST(Desktop, SwayAndLxqtCommands) {
  FakeRunner runner;
  // A path with a blank, a single quote and $( ), which sway would otherwise split or expand.
  const QString pic = QStringLiteral("/d/Pavlune Agent/it's $(x).bmp");
  {
    ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("sway"));
    // The path goes in single quotes with each ' written as '\'', and the whole is wrapped in
    // double quotes for swaymsg's own argument parsing.
    const QString quoted = QStringLiteral("\"'/d/Pavlune Agent/it'\\''s $(x).bmp'\"");
    EXPECT_EQ(detail::SwayQuoted(pic), quoted);
    struct Case {
      Style style;
      QStringList tail;
    } cases[] = {{Style::Center, {quoted, "center"}},
                 {Style::Tile, {quoted, "tile"}},
                 {Style::Stretch, {quoted, "stretch"}},
                 {Style::Keep, {quoted, "fill"}},
                 {Style::None, {"#000000", "solid_color"}}};
    // Keep maps to fill, and None paints solid black without passing the path.
    for (const Case& c : cases) {
      runner.calls.clear();
      EXPECT_TRUE(SetWallpaper(pic, c.style));
      EXPECT_EQ(runner.calls, (std::vector<Call>{{"swaymsg", QStringList{"output", "*", "bg"} + c.tail}}));
    }
    runner.calls.clear();
    // A double quote, a backslash or a newline cannot be carried in that quoting, so the change is
    // refused before any command runs.
    for (const char* bad : {"/d/a\"b.bmp", "/d/a\\b.bmp", "/d/a\nb.bmp"})
      EXPECT_FALSE(SetWallpaper(QString::fromUtf8(bad), Style::Center)) << bad;
    EXPECT_TRUE(runner.calls.empty());
  }
  {
    ScopedEnv env("PAVLUNE_DESKTOP", QStringLiteral("lxqt"));
    struct Case {
      Style style;
      QStringList args;
    } cases[] = {{Style::Center, {"--set-wallpaper", pic, "--wallpaper-mode", "center"}},
                 {Style::Tile, {"--set-wallpaper", pic, "--wallpaper-mode", "tile"}},
                 {Style::Stretch, {"--set-wallpaper", pic, "--wallpaper-mode", "stretch"}},
                 {Style::Keep, {"--set-wallpaper", pic}},
                 {Style::None, {"--wallpaper-mode", "color"}}};
    // Keep passes only the picture, leaving the mode alone; None sets colour mode and passes no
    // picture.
    for (const Case& c : cases) {
      runner.calls.clear();
      EXPECT_TRUE(SetWallpaper(pic, c.style));
      EXPECT_EQ(runner.calls, (std::vector<Call>{{"pcmanfm-qt", c.args}}));
    }
  }
}

// An unknown desktop with a display gets the root window, and the log says so.
TEST(Desktop, UnknownDesktopFallsBackToX11AndLogsIt) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  Xvfb server;
  ASSERT_FALSE(server.display().isEmpty());
  TempEnv env;
  ScopedEnv display("DISPLAY", server.display());
  // The forced variable, the session and the sway socket are emptied, so only Hyprland and the
  // display drive detection.
  ScopedEnv forced("PAVLUNE_DESKTOP", QString());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", QStringLiteral("Hyprland"));
  ScopedEnv session("DESKTOP_SESSION", QString());
  ScopedEnv sway("SWAYSOCK", QString());
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(0xFF204060u);
  const QString bmp = env.root() + QStringLiteral("/p.bmp");
  ASSERT_TRUE(small.save(bmp, "BMP"));
  // Static because the handler must be a lambda without captures to convert to QtMessageHandler, a
  // plain function pointer.
  static QStringList logged;
  logged.clear();
  // Keeps only messages of the desktop category that the backend logs under.
  const QtMessageHandler old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    if (ctx.category && QByteArray(ctx.category) == "pavlune.desktop") logged << msg;
  });
  const bool ok = SetWallpaper(bmp, Style::Center);
  qInstallMessageHandler(old);
  EXPECT_TRUE(ok);
  // Exactly one line, naming the x11 backend and the desktop that was not recognised.
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged[0].startsWith(QStringLiteral("wallpaper backend: x11"))) << logged[0].toStdString();
  EXPECT_TRUE(logged[0].contains(QStringLiteral("Hyprland")));
  EXPECT_EQ(ReadRoot(server.display(), 160, 120).pixel, std::optional<uint32_t>(0x204060u));
}
