/*
 * Measures and trims the wallpaper cache in the data folder's wallpapers folder. TrimCache acts
 * only when chkCache is 1 and the txtCacheSize limit is below the size GetCacheSize reports in
 * megabytes. It then removes every bitmap except the one whose path cwall.txt holds.
 */
#include "Module1.h"
#include "Run.h"

#include "Files.h"
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>

namespace brimble::Module1 {

int GetCacheSize() {
  const QDir cache(DataDir() + QLatin1String("wallpapers"));
  double megabytes = 0;
  // Every file counts: bitmaps, and downloads under way or left by runs that were killed.
  const QFileInfoList files = cache.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& f : files) megabytes += double(f.size()) / 1048576.0;
  // Rounded half to even: 2.5 MB reports 2 and 3.5 MB reports 4.
  return int(platform::RoundHalfEven(megabytes));
}

void TrimCache() {
  if (platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("chkCache"))) != 1.0) return;
  const double limit = platform::Val(SettingsIni.Value(QStringLiteral("PavluneSettings"), QStringLiteral("txtCacheSize")));
  // A limit equal to the size trims nothing: a limit of 100 with a cache of 100 returns here.
  if (!(limit < double(GetCacheSize()))) return;
  const QString keep = ReadTextFile(DataDir() + QLatin1String("cwall.txt"));
  const QString folder = DataDir() + QLatin1String("wallpapers");
  RemoveLeftovers(folder, true);
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& name : names) {
    const QString path = folder + QLatin1Char('/') + name;
    // The kept path is compared as exact text, so cwall.txt must hold the path in this same form.
    if (path != keep) QFile::remove(path);
  }
}

QString ReadTextFile(const QString& path, bool* ok) {
  bool read = false;
  const QByteArray bytes = platform::ReadWholeFile(path, &read);
  if (ok) *ok = read;
  // A failed read gives an empty text and sets ok to false.
  return read ? platform::FromAnsi(bytes) : QString();
}

}  // namespace brimble::Module1
