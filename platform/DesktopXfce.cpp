// Xfce keeps a picture per monitor and workspace in the xfce4-desktop channel of xfconf.
#include "platform/DesktopBackends.h"

#include <QRegularExpression>

namespace platform::Desktop::detail {

namespace {

// image-style of xfdesktop.
int ImageStyle(Style style) {
  // Keep falls out of the switch to -1, which SetXfce takes as leaving every workspace's
  // image-style as it is.
  switch (style) {
    case Style::None: return 0;
    case Style::Center: return 1;
    case Style::Tile: return 2;
    case Style::Stretch: return 3;
    case Style::Keep: break;
  }
  return -1;
}

bool Query(const QStringList& args, QByteArray* output = nullptr) {
  QStringList all{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")};
  all += args;
  CommandResult r = RunCommand(QStringLiteral("xfconf-query"), all);
  if (output) *output = std::move(r.output);
  // Failure means the command could not start or exited nonzero; the output is handed back in
  // either case.
  return r.started && r.exitCode == 0;
}

}  // namespace

bool SetXfce(const QString& picture, Style style) {
  QByteArray listing;
  // The listing holds one property path per line; without it nothing is written and the call
  // fails.
  if (!Query({QStringLiteral("-l")}, &listing)) return false;
  // Every monitor and workspace that xfdesktop keeps anything for, also one that has no
  // picture yet.
  static const QRegularExpression property(
      QStringLiteral("^(/backdrop/screen0/monitor[^/\\s]+/workspace[0-9]+)/[^/\\s]+$"));
  const int imageStyle = ImageStyle(style);
  bool any = false;
  bool ok = true;
  QStringList bases;
  for (const QByteArray& raw : listing.split('\n')) {
    const auto m = property.match(QString::fromUtf8(raw.trimmed()));
    // Each workspace has several properties, so its base is kept once:
    // "/backdrop/screen0/monitor0/workspace1/last-image" adds
    // "/backdrop/screen0/monitor0/workspace1".
    if (m.hasMatch() && !bases.contains(m.captured(1))) bases << m.captured(1);
  }
  for (const QString& base : bases) {
    any = true;
    // -n creates the property when it is missing; Query stands before && ok so every later
    // workspace is still written after a failure.
    if (imageStyle >= 0)
      ok = Query({QStringLiteral("-p"), base + QStringLiteral("/image-style"), QStringLiteral("-n"),
                  QStringLiteral("-t"), QStringLiteral("int"), QStringLiteral("-s"),
                  QString::number(imageStyle)}) && ok;
    if (style != Style::None)
      ok = Query({QStringLiteral("-p"), base + QStringLiteral("/last-image"), QStringLiteral("-n"), QStringLiteral("-t"),
                  QStringLiteral("string"), QStringLiteral("-s"), picture}) && ok;
  }
  // False when no workspace was listed or any single write failed.
  return any && ok;
}

}  // namespace platform::Desktop::detail
