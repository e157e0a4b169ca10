// sway sets each output's background from a command sent over its socket (SWAYSOCK).
#include "platform/DesktopBackends.h"

namespace platform::Desktop::detail {

namespace {

// sway's background modes; the desktop's own placement is fill.
const char* Mode(Style style) {
  switch (style) {
    case Style::Center: return "center";
    case Style::Tile: return "tile";
    case Style::Stretch: return "stretch";
    case Style::None: return "solid_color";
    case Style::Keep: break;
  }
  return "fill";
}

}  // namespace

// sway joins swaymsg's arguments into one command, takes quoted parts as one argument (and
// drops the quotes), then expands the file name like a shell word, command substitution
// included. So the path goes in single quotes for that expansion (a quote in it as '\''), the
// whole in double quotes for sway's own reading. A path with a double quote, a backslash or a
// control character has no safe form there: empty is returned.
QString SwayQuoted(const QString& path) {
  for (const QChar ch : path)
    if (ch == u'"' || ch == u'\\' || ch.unicode() < 0x20 || ch.unicode() == 0x7f) return {};
  QString q = path;
  q.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return QLatin1String("\"'") + q + QLatin1String("'\"");
}

bool SetSway(const QString& picture, Style style) {
  QStringList args{QStringLiteral("output"), QStringLiteral("*"), QStringLiteral("bg")};
  if (style == Style::None) {
    args << QStringLiteral("#000000");
  } else {
    const QString quoted = SwayQuoted(picture);
    if (quoted.isEmpty()) return false;
    args << quoted;
  }
  args << QLatin1String(Mode(style));
  const CommandResult r = RunCommand(QStringLiteral("swaymsg"), args);
  return r.started && r.exitCode == 0;
}

}  // namespace platform::Desktop::detail
