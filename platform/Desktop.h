#pragma once
// The desktop wallpaper, set through the running desktop's own settings, and the OS version
// that picks the wallpaper road. Nothing here throws; a failing step gives false.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace platform::Desktop {

// How the picture fills the desktop. Keep leaves the desktop's own placement as it is;
// None shows no picture at all (the picture path is then ignored).
enum class Style { Keep, Center, Tile, Stretch, None };

enum class Kind { Null, Record, Gnome, Cinnamon, Mate, Kde, Xfce, Lxqt, Sway, X11 };

struct Choice {
  Kind kind = Kind::Null;
  QString recordFile;  // Kind::Record only
};

// The backend for these environment values: `forced` (PAVLUNE_DESKTOP: gnome, cinnamon, mate,
// kde, xfce, lxqt, sway, x11, none or record:FILE; any other non-empty value gives none) wins;
// else the first known desktop in XDG_CURRENT_DESKTOP (a ':'-separated list), then
// DESKTOP_SESSION; else sway when SWAYSOCK is set; else x11 (the root window) when DISPLAY is
// set, whatever the desktop; else none.
Choice Detect(const QString& forced, const QString& currentDesktop, const QString& session,
              const QString& display, const QString& swaySocket = QString());
// The backend's name as PAVLUNE_DESKTOP spells it ("none" for Kind::Null).
const char* KindName(Kind kind);
// The same from the process environment, read afresh at each call.
Choice Detect();

// Makes the picture file the wallpaper of the detected desktop. True when the desktop took it.
// Each call logs the backend it used (category "pavlune.desktop", info level).
// The recording backend appends one line per call to its file: the picture path, a tab and
// the style word ("keep", "center", "tile", "stretch", "none"), then "\n"; a backslash, tab,
// CR or LF in the path is written as "\\", "\t", "\r", "\n".
bool SetWallpaper(const QString& picture, Style style);

// The system's version as "major.minor": "6.1" unless PAVLUNE_OS_VERSION names another
// (for example "5.1" for the older wallpaper road).
QString OsVersion();
int OsMajorVersion();

// Commands that the backends run: a program and its arguments, never a shell, with bounded
// waits. Tests replace the runner; an empty runner restores real processes.
struct CommandResult {
  bool started = false;
  int exitCode = -1;
  QByteArray output;  // standard output
};
using CommandRunner = std::function<CommandResult(const QString& program, const QStringList& args)>;
void SetCommandRunner(CommandRunner runner);
CommandResult RunCommand(const QString& program, const QStringList& args);

}  // namespace platform::Desktop
