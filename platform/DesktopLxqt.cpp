// LXQt draws the desktop with pcmanfm-qt, which takes a new wallpaper on its command line and
// hands it to the running desktop.
#include "platform/DesktopBackends.h"

namespace platform::Desktop::detail {

namespace {

// pcmanfm-qt's wallpaper modes.
const char* Mode(Style style) {
  switch (style) {
    case Style::Center: return "center";
    case Style::Tile: return "tile";
    case Style::Stretch: return "stretch";
    case Style::None: return "color";
    case Style::Keep: break;
  }
  return nullptr;
}

}  // namespace

bool SetLxqt(const QString& picture, Style style) {
  QStringList args;
  // The picture is an absolute path, so it never reads as an option.
  if (style != Style::None) args << QStringLiteral("--set-wallpaper") << picture;
  if (const char* mode = Mode(style)) args << QStringLiteral("--wallpaper-mode") << QLatin1String(mode);
  const CommandResult r = RunCommand(QStringLiteral("pcmanfm-qt"), args);
  return r.started && r.exitCode == 0;
}

}  // namespace platform::Desktop::detail
