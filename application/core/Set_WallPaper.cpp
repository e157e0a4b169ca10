#include "core/Set_WallPaper.h"

#include "core/Module1.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/Desktop.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace Set_WallPaper {

namespace {

std::atomic<FileTest> g_fileTest{nullptr};

bool PictureExists(const QString& path) {
  const FileTest test = g_fileTest.load();
  return test ? test(path) : Module1::FileExists(path);
}

// The folder in place of the Windows folder: "windir" when set, else the data folder's parent.
QString WindowsFolder(const QString& dataDir) {
  const QString windir = qEnvironmentVariable("windir");
  if (!windir.isEmpty()) return windir;
  QString d = dataDir;
  while (d.endsWith(u'/')) d.chop(1);
  return d.left(d.lastIndexOf(u'/'));
}

bool IsFile(const QString& path) { return QFileInfo(path).isFile(); }

// The desktop's fresh copy: a second name for the same file where the file system allows (the
// picture is never written in place, only replaced), else a copy. Neither waits for the disk:
// the copy can be made again.
void LinkOrCopy(const QString& from, const QString& to) {
  if (::linkat(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
               AT_SYMLINK_FOLLOW) == 0)
    return;
  bool ok = false;
  const QByteArray data = platform::ReadWholeFile(from, &ok);
  if (ok) platform::WriteFileAtomic(to, data, nullptr, platform::Durability::Unsynced);
}

}  // namespace

void SetFileTest(FileTest test) { g_fileTest.store(test); }

void SetRegString(uint32_t rootKey, const QString& keyPath, const QString& valueName, const QString& value) {
  try {
    if (rootKey != platform::Registry::CurrentUser && rootKey != platform::Registry::LocalMachine) return;
    platform::Registry::SetString(static_cast<platform::Registry::Root>(rootKey), keyPath, valueName, value);
  } catch (...) {
  }
}

void ClearWallpaperCopies() {
  try {
    const QString folder = mdlDataDir::GetDataDir() + QStringLiteral("cwp/");
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.bmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) QFile::remove(folder + name);
  } catch (...) {
  }
}

void ApplyWallpaper(const QString& style, const QString& path, WriteFailure* failure) {
  using platform::Desktop::Style;
  try {
    const QString dataDir = mdlDataDir::GetDataDir();
    // The source picture is recorded first; a desktop that the record would not name is left
    // as it is.
    QString error;
    if (!platform::WriteFileAtomic(dataDir + QStringLiteral("cwp.path"), platform::ToAnsi(path), &error,
                                   platform::Durability::Unsynced)) {
      if (failure) *failure = {dataDir, error};
      return;
    }

    const int major = platform::Desktop::OsMajorVersion();
    if (!PictureExists(path)) return;

    if (major >= 6) {
      const QString copy = dataDir + QStringLiteral("cwp/") + Module1::RandomLetters(16) + QStringLiteral(".bmp");
      QDir().mkdir(dataDir + QStringLiteral("cwp"));
      ClearWallpaperCopies();
      if (path.toLower() != copy.toLower()) {
        QFile::remove(copy);
        LinkOrCopy(path, copy);
      }
      // A copy that failed leaves the desktop as it is rather than pointing it at nothing.
      if (IsFile(copy)) platform::Desktop::SetWallpaper(copy, Style::Center);
      if (QCoreApplication::instance()) QCoreApplication::processEvents();
      return;
    }

    const QString copy = WindowsFolder(dataDir) + QStringLiteral("/Pavlune Wallpaper.bmp");
    QFile::remove(copy);
    QFile::copy(path, copy);

    const char* tile = nullptr;
    const char* wallpaperStyle = nullptr;
    Style desktopStyle = Style::Keep;
    if (style == QLatin1String("Center")) {
      tile = "0", wallpaperStyle = "0", desktopStyle = Style::Center;
    } else if (style == QLatin1String("Tile")) {
      tile = "1", wallpaperStyle = "0", desktopStyle = Style::Tile;
    } else if (style == QLatin1String("Stretch")) {
      tile = "0", wallpaperStyle = "2", desktopStyle = Style::Stretch;
    } else if (style == QLatin1String("Clear")) {
      tile = "0", wallpaperStyle = "0", desktopStyle = Style::None;
    }
    const QString desktopKey = QStringLiteral("Control Panel\\Desktop");
    if (tile) {
      SetRegString(platform::Registry::CurrentUser, desktopKey, QStringLiteral("TileWallpaper"), QLatin1String(tile));
      SetRegString(platform::Registry::CurrentUser, desktopKey, QStringLiteral("WallpaperStyle"),
                   QLatin1String(wallpaperStyle));
    }
    if (desktopStyle == Style::None) platform::Desktop::SetWallpaper(QString(), Style::None);
    else if (IsFile(copy)) platform::Desktop::SetWallpaper(copy, desktopStyle);
  } catch (...) {
  }
}

}  // namespace Set_WallPaper
