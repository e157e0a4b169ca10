#include "core/Module1.h"
#include "core/Set_WallPaper.h"
#include "platform/Codec.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

const QString kDesktopKey = QStringLiteral("Control Panel\\Desktop");

// A small bitmap of one colour; returns its bytes.
QByteArray MakeBmp(const QString& path, uint32_t colour) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage img(8, 6, QImage::Format_RGB32);
  img.fill(colour);
  EXPECT_TRUE(img.save(path, "BMP"));
  return ReadAll(path);
}

QStringList RecordLines(const TempEnv& env) {
  return QString::fromUtf8(ReadAll(env.desktopRecord())).split(u'\n', Qt::SkipEmptyParts);
}

QStringList CopiesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

std::optional<QString> DesktopValue(const char* name) {
  return platform::Registry::GetString(platform::Registry::CurrentUser, kDesktopKey, QLatin1String(name));
}

void ForgetDesktopValues() {
  platform::Registry::DeleteValue(platform::Registry::CurrentUser, kDesktopKey, QStringLiteral("TileWallpaper"));
  platform::Registry::DeleteValue(platform::Registry::CurrentUser, kDesktopKey, QStringLiteral("WallpaperStyle"));
}

}  // namespace

TEST(Wallpaper, NewerRoadKeepsOneFreshCopy) {
  TempEnv env;
  ScopedEnv os("PAVLUNE_OS_VERSION", QString());
  ForgetDesktopValues();
  const QString data = env.dataDir();
  const QString cwp = data + QStringLiteral("cwp/");
  QDir().mkpath(cwp + QStringLiteral("sub.bmp"));
  for (const char* name : {"stale.bmp", "OLD.BMP", ".hidden.bmp", "notes.txt"}) {
    QFile f(cwp + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString cached = data + QStringLiteral("wallpapers/1234567.bmp");
  const QByteArray cachedBytes = MakeBmp(cached, 0xFF102030u);

  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), cached);

  EXPECT_EQ(ReadAll(data + QStringLiteral("cwp.path")), platform::ToAnsi(cached));
  static const QRegularExpression fresh(QStringLiteral("^[a-z]{16}\\.bmp$"));
  QStringList files = CopiesIn(cwp);
  EXPECT_EQ(files.removeAll(QStringLiteral("notes.txt")), 1);  // not a bitmap: it stays
  ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
  const QString first = files[0];
  EXPECT_TRUE(fresh.match(first).hasMatch()) << first.toStdString();
  EXPECT_EQ(ReadAll(cwp + first), cachedBytes);
  EXPECT_TRUE(QFileInfo(cwp + QStringLiteral("sub.bmp")).isDir());
  EXPECT_EQ(RecordLines(env), QStringList{cwp + first + QStringLiteral("\tcenter")});

  // A second apply, from a shorter path outside the data folder with blanks and accents: the
  // earlier copy goes, the style word is not used, cwp.path holds only the new path.
  const QString photo = env.root() + QString::fromUtf8("/Mes é/p 1.bmp");
  const QByteArray photoBytes = MakeBmp(photo, 0xFF405060u);
  ASSERT_LT(photo.size(), cached.size());
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Clear"), photo);

  EXPECT_EQ(ReadAll(data + QStringLiteral("cwp.path")), photo.toUtf8());
  files = CopiesIn(cwp);
  files.removeAll(QStringLiteral("notes.txt"));
  ASSERT_EQ(files.size(), 1);
  EXPECT_NE(files[0], first);
  EXPECT_TRUE(fresh.match(files[0]).hasMatch());
  EXPECT_EQ(ReadAll(cwp + files[0]), photoBytes);
  EXPECT_EQ(RecordLines(env).value(1), cwp + files[0] + QStringLiteral("\tcenter"));
  EXPECT_FALSE(DesktopValue("TileWallpaper"));
  EXPECT_FALSE(DesktopValue("WallpaperStyle"));
}

TEST(Wallpaper, OlderRoadWritesDesktopValuesAndFixedCopy) {
  struct Case {
    const char* style;
    const char* tile;  // nullptr: not written
    const char* wallpaperStyle;
    const char* desktop;  // style the desktop receives
  } cases[] = {
      {"Center", "0", "0", "center"}, {"Tile", "1", "0", "tile"},     {"Stretch", "0", "2", "stretch"},
      {"Clear", "0", "0", "none"},    {"tile", nullptr, nullptr, "keep"}, {"", nullptr, nullptr, "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    TempEnv env;
    ScopedEnv os("PAVLUNE_OS_VERSION", QStringLiteral("5.1"));
    ScopedEnv windir("windir", QString());
    ForgetDesktopValues();
    const QString source = env.dataDir() + QStringLiteral("favorites/42.bmp");
    const QByteArray bytes = MakeBmp(source, 0xFF0000FFu);

    Set_WallPaper::ApplyWallpaper(QLatin1String(c.style), source);

    EXPECT_EQ(ReadAll(env.dataDir() + QStringLiteral("cwp.path")), platform::ToAnsi(source));
    // The folder in place of the Windows folder: the one that holds the data folder.
    const QString copy = env.dataHome() + QStringLiteral("/Pavlune Wallpaper.bmp");
    EXPECT_EQ(ReadAll(copy), bytes);
    EXPECT_EQ(DesktopValue("TileWallpaper"), c.tile ? std::optional<QString>(QLatin1String(c.tile)) : std::nullopt);
    EXPECT_EQ(DesktopValue("WallpaperStyle"),
              c.wallpaperStyle ? std::optional<QString>(QLatin1String(c.wallpaperStyle)) : std::nullopt);
    const QString picture = QLatin1String(c.desktop) == QLatin1String("none") ? QString() : copy;
    EXPECT_EQ(RecordLines(env), QStringList{picture + QLatin1Char('\t') + QLatin1String(c.desktop)});
    EXPECT_FALSE(QFileInfo::exists(env.dataDir() + QStringLiteral("cwp")));
  }
}

TEST(Wallpaper, OlderRoadOverwritesCopyInWindir) {
  TempEnv env;
  ScopedEnv os("PAVLUNE_OS_VERSION", QStringLiteral("5.1"));
  const QString windir = env.root() + QStringLiteral("/win dir");
  QDir().mkpath(windir);
  ScopedEnv windirEnv("windir", windir);
  const QString copy = windir + QStringLiteral("/Pavlune Wallpaper.bmp");
  {
    QFile old(copy);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));  // longer than the new picture
  }
  const QString source = env.dataDir() + QStringLiteral("wallpaper.bmp");
  const QByteArray bytes = MakeBmp(source, 0xFF00FF00u);
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Stretch"), source);
  EXPECT_EQ(ReadAll(copy), bytes);
  EXPECT_EQ(RecordLines(env), QStringList{copy + QStringLiteral("\tstretch")});
}

// A missing picture is recorded, and nothing else happens on either road.
TEST(Wallpaper, MissingPictureIsRecordedOnly) {
  for (const char* version : {"6.1", "5.1"}) {
    SCOPED_TRACE(version);
    TempEnv env;
    ScopedEnv os("PAVLUNE_OS_VERSION", QLatin1String(version));
    ScopedEnv windir("windir", QString());
    ForgetDesktopValues();
    QDir().mkpath(env.dataDir());
    const QString missing = env.dataDir() + QStringLiteral("wallpapers/999.bmp");
    Set_WallPaper::ApplyWallpaper(QStringLiteral("Tile"), missing);
    EXPECT_EQ(ReadAll(env.dataDir() + QStringLiteral("cwp.path")), platform::ToAnsi(missing));
    EXPECT_FALSE(QFileInfo::exists(env.desktopRecord()));
    EXPECT_FALSE(QFileInfo::exists(env.dataDir() + QStringLiteral("cwp")));
    EXPECT_FALSE(QFileInfo::exists(env.dataHome() + QStringLiteral("/Pavlune Wallpaper.bmp")));
    EXPECT_FALSE(DesktopValue("TileWallpaper"));
  }
}

// Without a data folder nothing can be recorded or copied: the desktop stays as it was.
TEST(Wallpaper, MissingDataFolderChangesNothing) {
  TempEnv env;
  ScopedEnv os("PAVLUNE_OS_VERSION", QString());
  const QString source = env.root() + QStringLiteral("/pic.bmp");
  MakeBmp(source, 0xFF000000u);
  ASSERT_FALSE(QFileInfo::exists(env.dataDir()));
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), source);
  EXPECT_FALSE(QFileInfo::exists(env.dataDir()));
  EXPECT_FALSE(QFileInfo::exists(env.desktopRecord()));
}

// With a file test that takes folders too (the helper program's), a folder passes the test
// but is never handed to the desktop.
TEST(Wallpaper, FolderPassingTheFileTestIsNotApplied) {
  TempEnv env;
  ScopedEnv os("PAVLUNE_OS_VERSION", QString());
  Set_WallPaper::SetFileTest([](const QString& p) { return QFileInfo::exists(p); });
  const QString folder = env.dataDir() + QStringLiteral("favorites/");
  QDir().mkpath(folder);
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), folder);
  Set_WallPaper::SetFileTest(nullptr);
  EXPECT_EQ(ReadAll(env.dataDir() + QStringLiteral("cwp.path")), platform::ToAnsi(folder));
  EXPECT_FALSE(QFileInfo::exists(env.desktopRecord()));
  EXPECT_TRUE(CopiesIn(env.dataDir() + QStringLiteral("cwp")).isEmpty());
}

TEST(Wallpaper, ClearWallpaperCopiesDeletesOnlyBitmaps) {
  TempEnv env;
  Set_WallPaper::ClearWallpaperCopies();  // no folder: nothing to do
  const QString cwp = env.dataDir() + QStringLiteral("cwp/");
  QDir().mkpath(cwp + QStringLiteral("folder.bmp"));
  for (const char* name : {"a.bmp", "B.Bmp", "c.bmp.txt", "d.jpg"}) {
    QFile f(cwp + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A link named like a copy goes, the file it points to stays.
  const QString outside = env.root() + QStringLiteral("/outside.bmp");
  MakeBmp(outside, 0xFFFFFFFFu);
  ASSERT_TRUE(QFile::link(outside, cwp + QStringLiteral("link.bmp")));
  Set_WallPaper::ClearWallpaperCopies();
  EXPECT_EQ(CopiesIn(cwp), (QStringList{"c.bmp.txt", "d.jpg"}));
  EXPECT_TRUE(QFileInfo(cwp + QStringLiteral("folder.bmp")).isDir());
  EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST(Wallpaper, RandomLetters) {
  EXPECT_EQ(Module1::RandomLetters(0), QString());
  EXPECT_EQ(Module1::RandomLetters(-5), QString());
  static const QRegularExpression letters(QStringLiteral("^[a-z]{32}$"));
  EXPECT_TRUE(letters.match(Module1::RandomLetters(32)).hasMatch());

  // Names drawn one right after another differ (the clock does not tick between them).
  std::map<QString, int> names;
  for (int i = 0; i < 200; ++i) ++names[Module1::RandomLetters(16)];
  EXPECT_EQ(names.size(), 200u);

  // 97 + 25 r rounded: every letter occurs, "a" and "z" about half as often as the others.
  std::map<char16_t, int> counts;
  const QString many = Module1::RandomLetters(130000);
  for (const QChar ch : many) ++counts[ch.unicode()];
  ASSERT_EQ(counts.size(), 26u);
  EXPECT_EQ(counts.begin()->first, u'a');
  EXPECT_EQ(counts.rbegin()->first, u'z');
  const double inner = 130000.0 / 25.0;  // each of b..y
  for (const auto& [letter, n] : counts) {
    const double want = (letter == u'a' || letter == u'z') ? inner / 2 : inner;
    EXPECT_NEAR(n, want, want * 0.12) << char(letter);
  }
}

// The desktop's fresh copy is a second name of the picture where the file system allows, and a
// real copy across file systems; replacing the picture afterwards leaves the applied one as it was.
TEST(Wallpaper, FreshCopyIsALinkWhereTheFileSystemAllows) {
  TempEnv env;
  ScopedEnv os("PAVLUNE_OS_VERSION", QString());
  const QString data = env.dataDir();
  const QString cwp = data + QStringLiteral("cwp/");
  const QString cached = data + QStringLiteral("wallpapers/77.bmp");
  const QByteArray bytes = MakeBmp(cached, 0xFF405060u);

  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), cached);
  QStringList files = CopiesIn(cwp);
  ASSERT_EQ(files.size(), 1);
  struct stat source {}, copy {};
  ASSERT_EQ(::stat(QFile::encodeName(cached).constData(), &source), 0);
  ASSERT_EQ(::stat(QFile::encodeName(cwp + files[0]).constData(), &copy), 0);
  EXPECT_EQ(copy.st_ino, source.st_ino);
  EXPECT_EQ(copy.st_dev, source.st_dev);

  // The picture is replaced (as every writer of pictures does): the applied copy keeps its bytes.
  ASSERT_TRUE(platform::WriteFileAtomic(cached, QByteArray("replaced")));
  EXPECT_EQ(ReadAll(cwp + files[0]), bytes);

  // Another file system: a copy of its own.
  if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no /dev/shm";
  QTemporaryDir shm(QStringLiteral("/dev/shm/pavlune-test-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  const QString elsewhere = shm.filePath(QStringLiteral("photo.bmp"));
  const QByteArray other = MakeBmp(elsewhere, 0xFF0000FFu);
  ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &source), 0);
  if (source.st_dev == copy.st_dev) GTEST_SKIP() << "/dev/shm is on the data folder's file system";
  Set_WallPaper::ApplyWallpaper(QStringLiteral("Center"), elsewhere);
  files = CopiesIn(cwp);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(ReadAll(cwp + files[0]), other);
  EXPECT_EQ(ReadAll(data + QStringLiteral("cwp.path")), platform::ToAnsi(elsewhere));
}
