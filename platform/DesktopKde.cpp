// KDE Plasma takes the wallpaper through a script that plasmashell runs for every desktop.
#include "platform/DesktopBackends.h"

namespace platform::Desktop::detail {

namespace {

// FillMode of the org.kde.image plugin.
int FillMode(Style style) {
  switch (style) {
    case Style::Center: return 6;   // centred, not scaled
    case Style::Tile: return 3;     // tiled
    case Style::Stretch: return 0;  // stretched
    default: return -1;
  }
}

QString Script(const QString& picture, Style style) {
  QString s = QStringLiteral(
      "var ds = desktops();\n"
      "for (var i = 0; i < ds.length; i++) {\n"
      "  var d = ds[i];\n");
  if (style == Style::None) {
    s += QStringLiteral("  d.wallpaperPlugin = \"org.kde.color\";\n");
  } else {
    s += QStringLiteral(
        "  d.wallpaperPlugin = \"org.kde.image\";\n"
        "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n");
    const int mode = FillMode(style);
    if (mode >= 0) s += QStringLiteral("  d.writeConfig(\"FillMode\", %1);\n").arg(mode);
    s += QStringLiteral("  d.writeConfig(\"Image\", ") + JsString(FileUri(picture)) + QStringLiteral(");\n");
  }
  s += QStringLiteral("}\n");
  return s;
}

}  // namespace

bool SetKde(const QString& picture, Style style) {
  const QString script = Script(picture, style);
  const QString service = QStringLiteral("org.kde.plasmashell");
  const QString path = QStringLiteral("/PlasmaShell");
  const QString method = QStringLiteral("org.kde.PlasmaShell.evaluateScript");
  // gdbus parses its arguments as GVariant text; qdbus takes a string argument as it stands.
  CommandResult r = RunCommand(QStringLiteral("gdbus"),
                               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                service, QStringLiteral("--object-path"), path, QStringLiteral("--method"),
                                method, GVariantString(script)});
  if (r.started) return r.exitCode == 0;
  for (const char* qdbus : {"qdbus6", "qdbus"}) {
    r = RunCommand(QLatin1String(qdbus), {service, path, method, script});
    if (r.started) return r.exitCode == 0;
  }
  return false;
}

}  // namespace platform::Desktop::detail
