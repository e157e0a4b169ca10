/*
 * Picks a wallpaper backend from environment values and hands the change to it, and holds the
 * shared pieces the backends lean on: the command runner and the quoting helpers. Detect tries the
 * forced choice first, then each XDG_CURRENT_DESKTOP entry, DESKTOP_SESSION, SWAYSOCK and DISPLAY
 * in that order. SetWallpaper makes the path absolute, detects, logs and calls exactly one detail
 * function, turning any exception into false. RunCommand copies the replaceable runner under a
 * mutex and calls it outside the lock, falling back to a real process when the runner is empty.
 */
#include "platform/Desktop.h"

#include "platform/DesktopBackends.h"
#include "platform/Numbers.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>
#include <mutex>

namespace platform::Desktop {

namespace {

Q_LOGGING_CATEGORY(lcDesktop, "pavlune.desktop", QtInfoMsg)

std::mutex g_runnerMutex;
// Empty by default, which means real processes; read and written only while g_runnerMutex is held.
CommandRunner g_runner;

constexpr int kStartWaitMs = 5000;
constexpr int kFinishWaitMs = 15000;

// Reports failure to start within 5 s as started false. A run that passes 15 s is killed; it then
// returns with its output dropped and exitCode -1. Standard input is the null device, so a child
// that reads input gets end of file at once.
CommandResult RunProcess(const QString& program, const QStringList& args) {
  CommandResult r;
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start();
  if (!p.waitForStarted(kStartWaitMs)) return r;
  r.started = true;
  if (!p.waitForFinished(kFinishWaitMs)) {
    p.kill();
    p.waitForFinished(2000);
    return r;
  }
  r.output = p.readAllStandardOutput();
  // A crash is not a normal exit, so exitCode keeps -1 and callers that test for 0 see a failure.
  if (p.exitStatus() == QProcess::NormalExit) r.exitCode = p.exitCode();
  return r;
}

// One entry of XDG_CURRENT_DESKTOP or DESKTOP_SESSION.
Kind KindOfName(QString name) {
  // Case and surrounding spaces do not matter, and a leading "x-" is dropped: "X-Cinnamon" becomes
  // "cinnamon" and gives Kind::Cinnamon.
  name = name.trimmed().toLower();
  if (name.startsWith(QLatin1String("x-"))) name = name.mid(2);
  if (name.isEmpty()) return Kind::Null;
  if (name.startsWith(QLatin1String("cinnamon"))) return Kind::Cinnamon;
  if (name.startsWith(QLatin1String("gnome")) || name.startsWith(QLatin1String("unity")) ||
      name.startsWith(QLatin1String("budgie")))
    return Kind::Gnome;
  if (name == QLatin1String("mate") || name.startsWith(QLatin1String("mate-"))) return Kind::Mate;
  if (name == QLatin1String("kde") || name.startsWith(QLatin1String("plasma"))) return Kind::Kde;
  if (name.startsWith(QLatin1String("xfce")) || name == QLatin1String("xubuntu")) return Kind::Xfce;
  if (name == QLatin1String("lxqt")) return Kind::Lxqt;
  if (name == QLatin1String("sway")) return Kind::Sway;
  return Kind::Null;
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "none";
    case Kind::Record: return "record";
    case Kind::Gnome: return "gnome";
    case Kind::Cinnamon: return "cinnamon";
    case Kind::Mate: return "mate";
    case Kind::Kde: return "kde";
    case Kind::Xfce: return "xfce";
    case Kind::Lxqt: return "lxqt";
    case Kind::Sway: return "sway";
    case Kind::X11: return "x11";
  }
  return "none";
}

Choice Detect(const QString& forced, const QString& currentDesktop, const QString& session,
              const QString& display, const QString& swaySocket) {
  Choice c;
  if (!forced.isEmpty()) {
    // The file name is taken as written, spaces included; "record:" with nothing after it leaves
    // kind Null and still stops detection.
    if (forced.startsWith(QLatin1String("record:"))) {
      c.recordFile = forced.mid(7);
      if (!c.recordFile.isEmpty()) c.kind = Kind::Record;
      return c;
    }
    // Any other word, "none" included, keeps kind Null, and returning here means the environment
    // is not consulted at all.
    const QString f = forced.trimmed().toLower();
    if (f == QLatin1String("gnome")) c.kind = Kind::Gnome;
    else if (f == QLatin1String("cinnamon")) c.kind = Kind::Cinnamon;
    else if (f == QLatin1String("mate")) c.kind = Kind::Mate;
    else if (f == QLatin1String("kde")) c.kind = Kind::Kde;
    else if (f == QLatin1String("xfce")) c.kind = Kind::Xfce;
    else if (f == QLatin1String("lxqt")) c.kind = Kind::Lxqt;
    else if (f == QLatin1String("sway")) c.kind = Kind::Sway;
    else if (f == QLatin1String("x11")) c.kind = Kind::X11;
    return c;
  }
  // The first entry with a known kind wins: "ubuntu:GNOME" gives Null for "ubuntu", then Gnome.
  for (const QString& name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
    c.kind = KindOfName(name);
    if (c.kind != Kind::Null) return c;
  }
  c.kind = KindOfName(session);
  if (c.kind != Kind::Null) return c;
  // SWAYSOCK is checked before DISPLAY, so a session that sets both gets the sway backend.
  if (!swaySocket.trimmed().isEmpty()) c.kind = Kind::Sway;
  else if (!display.trimmed().isEmpty()) c.kind = Kind::X11;
  return c;
}

Choice Detect() {
  return Detect(qEnvironmentVariable("PAVLUNE_DESKTOP"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                qEnvironmentVariable("DESKTOP_SESSION"), qEnvironmentVariable("DISPLAY"),
                qEnvironmentVariable("SWAYSOCK"));
}

bool SetWallpaper(const QString& given, Style style) {
  try {
    // Desktops take absolute paths only; an absolute path also never reads as an option.
    const QString picture = given.isEmpty() ? given : QFileInfo(given).absoluteFilePath();
    const Choice c = Detect();
    qCInfo(lcDesktop, "wallpaper backend: %s (XDG_CURRENT_DESKTOP=%s)", KindName(c.kind),
           qPrintable(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
    switch (c.kind) {
      case Kind::Record: return detail::AppendRecord(c.recordFile, picture, style);
      case Kind::Gnome:
      case Kind::Cinnamon:
      case Kind::Mate: return detail::SetGnomeFamily(c.kind, picture, style);
      case Kind::Kde: return detail::SetKde(picture, style);
      case Kind::Xfce: return detail::SetXfce(picture, style);
      case Kind::Lxqt: return detail::SetLxqt(picture, style);
      case Kind::Sway: return detail::SetSway(picture, style);
      case Kind::X11: return detail::SetX11(picture, style);
      // An undetected desktop runs nothing and reports false.
      case Kind::Null: return false;
    }
  } catch (...) {
  }
  // Reached after an exception in any step, or for a kind value outside the enumeration.
  return false;
}

QString OsVersion() {
  const QString v = qEnvironmentVariable("PAVLUNE_OS_VERSION").trimmed();
  return v.isEmpty() ? QStringLiteral("6.1") : v;
}

int OsMajorVersion() {
  const double v = Val(OsVersion());
  // The negated test also catches NaN, and the upper clamp keeps the int conversion in range;
  // "5.1" gives 5.
  if (!(v >= 0)) return 0;
  if (v > 1e6) return 1000000;
  return int(v);
}

void SetCommandRunner(CommandRunner runner) {
  std::lock_guard<std::mutex> lock(g_runnerMutex);
  g_runner = std::move(runner);
}

CommandResult RunCommand(const QString& program, const QStringList& args) {
  try {
    // Copied under the lock and called after it is released, so a slow runner does not block
    // SetCommandRunner. An exception from the runner gives the default result, with started false.
    CommandRunner runner;
    {
      std::lock_guard<std::mutex> lock(g_runnerMutex);
      runner = g_runner;
    }
    return runner ? runner(program, args) : RunProcess(program, args);
  } catch (...) {
    return {};
  }
}

namespace detail {

const char* StyleWord(Style style) {
  switch (style) {
    case Style::Keep: return "keep";
    case Style::Center: return "center";
    case Style::Tile: return "tile";
    case Style::Stretch: return "stretch";
    case Style::None: return "none";
  }
  return "keep";
}

namespace {
void AppendUnicodeEscape(QString& out, char16_t c) {
  out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}
}  // namespace

// Control characters are escaped so the literal stays on one line; "it's" becomes 'it\'s'.
QString GVariantString(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  out += u'\'';
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'\\': out += QLatin1String("\\\\"); break;
      case u'\'': out += QLatin1String("\\'"); break;
      case u'\n': out += QLatin1String("\\n"); break;
      case u'\t': out += QLatin1String("\\t"); break;
      case u'\r': out += QLatin1String("\\r"); break;
      default:
        if (c < 0x20 || c == 0x7f) AppendUnicodeEscape(out, c);
        else out += ch;
    }
  }
  out += u'\'';
  return out;
}

QString JsString(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  out += u'"';
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'\\': out += QLatin1String("\\\\"); break;
      case u'"': out += QLatin1String("\\\""); break;
      case u'\n': out += QLatin1String("\\n"); break;
      case u'\t': out += QLatin1String("\\t"); break;
      case u'\r': out += QLatin1String("\\r"); break;
      default:
        // U+2028 and U+2029 are escaped as well, because older JavaScript treats them as line
        // terminators inside a string literal.
        if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029) AppendUnicodeEscape(out, c);
        else out += ch;
    }
  }
  out += u'"';
  return out;
}

QString FileUri(const QString& path) {
  return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

}  // namespace detail
}  // namespace platform::Desktop
