#pragma once
// The wallpaper backends behind platform::Desktop, one file each.
#include "platform/Desktop.h"

namespace platform::Desktop::detail {

// GNOME, Cinnamon and MATE, through gsettings.
bool SetGnomeFamily(Kind kind, const QString& picture, Style style);
// KDE Plasma: a script for every desktop through D-Bus (gdbus, else qdbus).
bool SetKde(const QString& picture, Style style);
// Xfce: last-image of every monitor and workspace in the xfce4-desktop channel.
bool SetXfce(const QString& picture, Style style);
// LXQt: pcmanfm-qt, the desktop's own file manager.
bool SetLxqt(const QString& picture, Style style);
// sway: the output background through swaymsg (SWAYSOCK names the running sway).
bool SetSway(const QString& picture, Style style);
// Bare X11: the root window's background pixmap.
bool SetX11(const QString& picture, Style style);
// Appends one line to a file.
bool AppendRecord(const QString& file, const QString& picture, Style style);

const char* StyleWord(Style style);
// A string as a GVariant text literal (what gsettings and gdbus parse), in single quotes.
QString GVariantString(const QString& text);
// A string as a JavaScript/JSON string literal, in double quotes.
QString JsString(const QString& text);
// A path as one word of a sway command (empty when it has no safe form there).
QString SwayQuoted(const QString& path);
// A local path as a file:// URI, fully percent-encoded.
QString FileUri(const QString& path);

}  // namespace platform::Desktop::detail
