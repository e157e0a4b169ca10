// GNOME, Cinnamon and MATE keep the wallpaper in their gsettings schemas.
#include "platform/DesktopBackends.h"

namespace platform::Desktop::detail {

namespace {

// picture-options of the three schemas (the same enumeration in each).
const char* PictureOption(Style style) {
  switch (style) {
    case Style::Center: return "centered";
    case Style::Tile: return "wallpaper";
    case Style::Stretch: return "stretched";
    case Style::None: return "none";
    case Style::Keep: break;
  }
  return nullptr;
}

bool GSet(const QString& schema, const QString& key, const QString& literal) {
  const CommandResult r = RunCommand(QStringLiteral("gsettings"),
                                     {QStringLiteral("set"), schema, key, literal});
  return r.started && r.exitCode == 0;
}

}  // namespace

bool SetGnomeFamily(Kind kind, const QString& picture, Style style) {
  QString schema;
  switch (kind) {
    case Kind::Cinnamon: schema = QStringLiteral("org.cinnamon.desktop.background"); break;
    case Kind::Mate: schema = QStringLiteral("org.mate.background"); break;
    default: schema = QStringLiteral("org.gnome.desktop.background"); break;
  }
  // The placement first, so that the new picture shows in it at once.
  bool ok = true;
  if (const char* option = PictureOption(style))
    ok = GSet(schema, QStringLiteral("picture-options"), GVariantString(QLatin1String(option)));
  if (style == Style::None) return ok;

  if (kind == Kind::Mate)
    return GSet(schema, QStringLiteral("picture-filename"), GVariantString(picture)) && ok;
  const QString uri = GVariantString(FileUri(picture));
  ok = GSet(schema, QStringLiteral("picture-uri"), uri) && ok;
  // GNOME 42 and later show picture-uri-dark in the dark style; older ones lack the key.
  if (kind == Kind::Gnome) GSet(schema, QStringLiteral("picture-uri-dark"), uri);
  return ok;
}

}  // namespace platform::Desktop::detail
