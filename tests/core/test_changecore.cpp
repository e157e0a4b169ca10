// The wallpaper change core against the local service, with a stand-in helper program that
// records its argument vector (and one run of the real helper program).
#include "core/Module1Categories.h"
#include "core/Module1Change.h"
#include "core/Module1Globals.h"
#include "core/mdlFavorites.h"
#include "core/mdlLocalPics.h"
#include "platform/Codec.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SharedFile.h"
#include "platform/WebRequest.h"

#include "TestEnv.h"
#include "service/Catalog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using Module1::ChangeWallpaper;
using Module1::CurrentWallpaperId;
using Module1::PickSource;
using Module1::SourceState;
using Module1::WallpaperSource;
using testsupport::LocalService;
using testsupport::ReadAll;
using testsupport::TempEnv;

namespace {

template <typename F>
bool WaitUntil(F cond, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(10);
  }
  return true;
}

struct Options {
  const char* fav = "0";
  const char* cat = "0";
  const char* local = "0";
  QStringList selected;  // SelectedCategories 1..n
};

void SetSettings(const Options& o) {
  QString t = QStringLiteral("[PavluneSettings]\r\nlanguage=en\r\noptRandomWallpaper=%1\r\n"
                             "optWallpaperFromTheCategory=%2\r\noptLocalWallpapers=%3\r\n"
                             "[SelectedCategories]\r\ncount=%4\r\n")
                  .arg(o.fav, o.cat, o.local)
                  .arg(o.selected.size());
  for (int i = 0; i < o.selected.size(); ++i) t += QStringLiteral("%1=%2\r\n").arg(i + 1).arg(o.selected[i]);
  Module1::SettingsIni.SetText(t);
}

class ChangeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok());
    QDir().mkpath(env.dataDir());
    // The installation folder holds a stand-in helper that appends "<argc>|<args>" per run.
    argvLog = install.filePath("argv.log");
    QFile script(install.filePath("brimble"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> \"$(dirname \"$0\")/argv.log\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setInstallPath(install.path());
    CurrentWallpaperId.clear();
    Module1::Categories = Module1::CategoryList();
    mdlLocalPics::LocalPics.clear();
    mdlLocalPics::LocalPicCount = 0;
  }
  void TearDown() override {
    Module1::SettingsIni = clsINI();
    Module1::Categories = Module1::CategoryList();
    CurrentWallpaperId.clear();
    mdlLocalPics::LocalPics.clear();
    mdlLocalPics::LocalPicCount = 0;
  }

  static void setInstallPath(const QString& path) {
    platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath", path);
  }

  // Favourites with real bitmaps in the data folder's favorites/.
  void writeFavorites(const QStringList& ids) {
    QDir().mkpath(env.dataDir() + "favorites");
    QList<mdlFavorites::FavoriteRecord> recs;
    for (const QString& id : ids) {
      mdlFavorites::FavoriteRecord r;
      r.WallpaperId = id;
      r.FileName = favoriteFile(id);
      r.Resolution.ResText = "1920x1080";
      QImage img(4, 4, QImage::Format_RGB32);
      img.fill(0xFF336699u);
      ASSERT_TRUE(img.save(r.FileName, "BMP"));
      recs << r;
    }
    QFile f(env.dataDir() + "favorites/base.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(mdlFavorites::EncodeStore(recs));
  }
  QString favoriteFile(const QString& id) const { return env.dataDir() + "favorites/" + id + ".bmp"; }
  QString cwpPath() const { return env.dataDir() + "cwp.path"; }

  // The stand-in helper's runs, once there are `count` of them.
  QStringList helperRuns(int count) {
    WaitUntil([&] { return ReadAll(argvLog).count('\n') >= count; });
    return QString::fromUtf8(ReadAll(argvLog)).split(u'\n', Qt::SkipEmptyParts);
  }
  // No run came: the helper was started (if at all) before the call returned, and a started
  // run writes at once; a short grace period lets a stray run show.
  bool noHelperRun() {
    QThread::msleep(150);
    return !QFileInfo::exists(argvLog);
  }

  // The service's log once every request made so far is in it.
  QString serviceLog() {
    static int marker = 0;
    const QString m = QStringLiteral("rating.php?id=%1").arg(1000 + (++marker % 900));
    platform::HttpGet(svc.baseUrl() + m, "test");
    EXPECT_TRUE(svc.waitForLog("GET /" + m));
    return svc.log();
  }
  int randRequests() { return int(serviceLog().count("&type=rand&")); }

  TempEnv env;
  LocalService svc;
  QTemporaryDir install;
  QString argvLog;
};

// A helper run for one id of category cat: "1| autochange:<id>" (or addtowall).
void ExpectRunInCategory(const QString& run, const QString& verb, std::initializer_list<int> cats) {
  ASSERT_TRUE(run.startsWith("1| " + verb)) << run.toStdString();
  const long long id = run.mid(3 + verb.size()).toLongLong();
  bool found = false;
  for (int c : cats) found = found || pavsvc::InCategory(*pavsvc::FindCategory(c), id);
  EXPECT_TRUE(found) << run.toStdString();
}

}  // namespace

TEST_F(ChangeCore, FavouritesModeAppliesAFavouriteNeverTheCurrentOne) {
  writeFavorites({"1001", "1002", "1003", "1004", "1005"});
  SetSettings({});  // optRandomWallpaper 0: the mode alone decides
  CurrentWallpaperId = "1003";
  QSet<QString> seen;
  for (int i = 0; i < 20; ++i) {
    const QString before = CurrentWallpaperId;
    QFile::remove(cwpPath());
    ChangeWallpaper(Module1::ChangeFavorites, 0);
    ASSERT_NE(CurrentWallpaperId, before);
    ASSERT_TRUE(QStringList({"1001", "1002", "1003", "1004", "1005"}).contains(CurrentWallpaperId));
    EXPECT_EQ(ReadAll(cwpPath()), platform::ToAnsi(favoriteFile(CurrentWallpaperId)));
    seen.insert(CurrentWallpaperId);
  }
  EXPECT_GT(seen.size(), 2);
  EXPECT_TRUE(noHelperRun());
  EXPECT_FALSE(serviceLog().contains("getcats.php"));
}

// A record whose bitmap is gone is never drawn: the change takes another favourite, or another
// source when no favourite can be set.
TEST_F(ChangeCore, AFavouriteWithoutItsBitmapIsSkipped) {
  writeFavorites({"1001", "1002", "1003", "1004"});
  QFile::remove(favoriteFile("1002"));
  QFile::remove(favoriteFile("1004"));
  SetSettings({});
  for (int i = 0; i < 20; ++i) {
    QFile::remove(cwpPath());
    ChangeWallpaper(Module1::ChangeFavorites, 0);
    ASSERT_TRUE(CurrentWallpaperId == "1001" || CurrentWallpaperId == "1003") << CurrentWallpaperId.toStdString();
    EXPECT_EQ(ReadAll(cwpPath()), platform::ToAnsi(favoriteFile(CurrentWallpaperId)));
  }

  QFile::remove(favoriteFile("1001"));
  QFile::remove(favoriteFile("1003"));
  QFile::remove(cwpPath());
  CurrentWallpaperId = "keep";
  ChangeWallpaper(Module1::ChangeFavorites, 0);
  EXPECT_EQ(CurrentWallpaperId, "keep");
  EXPECT_FALSE(QFileInfo::exists(cwpPath()));

  // Mode 0 with favourites and photos allowed: every draw lands on the photos.
  SetSettings({"1", "0", "1"});
  mdlLocalPics::LocalPic p;
  p.CacheId = "aaaa";
  p.FileName = env.dataDir() + "aaaa.jpg";
  ASSERT_TRUE(platform::WriteFileAtomic(p.FileName, "photo"));
  mdlLocalPics::LocalPics << p;
  mdlLocalPics::LocalPicCount = 1;
  for (int i = 1; i <= 3; ++i) {
    ChangeWallpaper(Module1::ChangeAny, 0);
    EXPECT_EQ(helperRuns(i).size(), i);
  }
  EXPECT_EQ(helperRuns(3), QStringList({"1| setlocal:1", "1| setlocal:1", "1| setlocal:1"}));
  EXPECT_FALSE(QFileInfo::exists(cwpPath()));
}

TEST_F(ChangeCore, ASingleFavouriteThatIsCurrentIsAppliedAgain) {
  writeFavorites({"1001"});
  SetSettings({});
  CurrentWallpaperId = "1001";
  ChangeWallpaper(Module1::ChangeFavorites, 0);
  EXPECT_EQ(CurrentWallpaperId, "1001");
  EXPECT_EQ(ReadAll(cwpPath()), platform::ToAnsi(favoriteFile("1001")));
}

// Duplicates of the current id fill the store: the redraw is bounded and one of them is taken.
TEST_F(ChangeCore, FavouritesThatAllEqualTheCurrentOneEndTheRedraw) {
  writeFavorites({"1001", "1001", "1001"});
  SetSettings({});
  CurrentWallpaperId = "1001";
  ChangeWallpaper(Module1::ChangeFavorites, 0);
  EXPECT_EQ(ReadAll(cwpPath()), platform::ToAnsi(favoriteFile("1001")));
}

TEST_F(ChangeCore, NothingIsChosenWhenNoSourceIsAllowed) {
  writeFavorites({"1001", "1002"});
  Module1::LoadCategories();
  struct Case {
    const char* name;
    int mode;
    int cat;
    Options opts;
  };
  const std::vector<Case> cases = {
      {"mode 0, all options 0", 0, 0, {"0", "0", "0", {"3", "7"}}},
      {"mode 0, only an empty category", 0, 0, {"0", "1", "0", {"31"}}},
      {"mode 3, a category with no wallpapers", 3, 31, {"1", "1", "1", {}}},
      {"mode 3, an unknown category", 3, 999, {}},
      {"mode 2 without photos", 2, 0, {"1", "0", "1", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSettings(c.opts);
    CurrentWallpaperId = "keep";
    ChangeWallpaper(c.mode, c.cat);
    EXPECT_EQ(CurrentWallpaperId, "keep");
    EXPECT_FALSE(QFileInfo::exists(cwpPath()));
  }
  EXPECT_TRUE(noHelperRun());
  const QString log = serviceLog();
  EXPECT_EQ(log.count("&type=rand&"), 0);
  // Only the category options ask for counts: the empty category, and mode 3's categories.
  EXPECT_FALSE(log.contains("type=count&catid=3 ")) << log.toStdString();
  EXPECT_TRUE(log.contains("type=count&catid=31 "));
  EXPECT_TRUE(log.contains("type=count&catid=999 "));
}

TEST_F(ChangeCore, SelectedCategoriesAreAskedInListOrderAndOneIsHandedToTheHelper) {
  Module1::LoadCategories();
  ASSERT_EQ(Module1::Categories.Count, 8);
  SetSettings({"0", "1", "0", {"25", "99", "7"}});
  ChangeWallpaper(Module1::ChangeAny, 0);
  const QStringList runs = helperRuns(1);
  ASSERT_EQ(runs.size(), 1);
  ExpectRunInCategory(runs[0], "autochange:", {7, 25});
  EXPECT_EQ(runs[0].mid(3 + 11), CurrentWallpaperId);
  const QString log = serviceLog();
  const auto at7 = log.indexOf("type=count&catid=7 "), at25 = log.indexOf("type=count&catid=25 ");
  EXPECT_GE(at7, 0);
  EXPECT_GT(at25, at7);
  EXPECT_FALSE(log.contains("catid=99"));
  EXPECT_FALSE(log.contains("type=count&catid=3 "));
  EXPECT_TRUE(QFileInfo(env.dataDir() + "wallpapers").isDir());
}

TEST_F(ChangeCore, OneCategoryModeAddsToTheWallpaper) {
  SetSettings({});  // the category options play no part in mode 3
  ChangeWallpaper(Module1::ChangeCategory, 3);
  const QStringList runs = helperRuns(1);
  ASSERT_EQ(runs.size(), 1);
  ExpectRunInCategory(runs[0], "addtowall:", {3});
  EXPECT_EQ("1| addtowall:" + CurrentWallpaperId, runs[0]);
}

// A category whose only wallpaper is the current one: asked again a bounded number of times,
// then that wallpaper is set again. Asked once when it is not the current one.
TEST_F(ChangeCore, TheServiceIsAskedAgainWhileItNamesTheCurrentWallpaper) {
  SetSettings({});
  ChangeWallpaper(Module1::ChangeCategory, 30);
  EXPECT_EQ(helperRuns(1), QStringList{"1| addtowall:1300"});
  EXPECT_EQ(randRequests(), 1);

  ASSERT_EQ(CurrentWallpaperId, "1300");
  ChangeWallpaper(Module1::ChangeCategory, 30);
  EXPECT_EQ(helperRuns(2), (QStringList{"1| addtowall:1300", "1| addtowall:1300"}));
  const int asked = randRequests() - 1;
  EXPECT_GE(asked, 2);
  EXPECT_LE(asked, 10);
}

// A service that answers an error status (with a body that starts with digits) gives no count
// and no wallpaper id: nothing is handed to the helper, the current wallpaper stays.
TEST_F(ChangeCore, AnErrorReplyIsNeitherACountNorAnId) {
  SetSettings({"0", "1", "0", {"3"}});
  for (const char* mode : {"503:rand", "503:count", "500", "404:count,rand"}) {
    SCOPED_TRACE(mode);
    LocalService bad({"--error-status", mode});
    ASSERT_TRUE(bad.ok());
    CurrentWallpaperId = "keep";
    ChangeWallpaper(Module1::ChangeAny, 0);
    ChangeWallpaper(Module1::ChangeCategory, 7);
    EXPECT_EQ(CurrentWallpaperId, "keep");
    // A failed count asks for no id.
    if (QString(mode).contains("count") || !QString(mode).contains(':')) {
      platform::HttpGet(bad.baseUrl() + "rating.php?id=1000", "test");
      ASSERT_TRUE(bad.waitForLog("GET /rating.php?id=1000 "));
      EXPECT_FALSE(bad.log().contains("type=rand")) << bad.log().toStdString();
    } else {
      EXPECT_TRUE(bad.waitForLog("type=rand&catid=7 503"));
    }
  }
  EXPECT_TRUE(noHelperRun());
}

// Only digits make a wallpaper id drawn from the service.
TEST(ChangeIds, ServiceIdsAreDigitsOnly) {
  const std::pair<QString, bool> cases[] = {
      {"1300", true},         {"0", true},   {QString(255, u'7'), true}, {QString(256, u'7'), false},
      {"", false},            {"12a", false}, {"503 Service Unavailable", false},
      {"..", false},          {"a/b", false}, {QString::fromUtf8("١٢٣"), false}, {"12\n", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(Module1::IsServiceWallpaperId(id), ok) << id.toStdString();
}

TEST_F(ChangeCore, PhotosModeHandsAPhotoNumberToTheHelper) {
  SetSettings({});
  for (const char* id : {"aaaa", "bbbb", "cccc"}) {
    mdlLocalPics::LocalPic p;
    p.FileName = env.dataDir() + id + ".jpg";
    p.CacheId = QLatin1String(id);
    ASSERT_TRUE(platform::WriteFileAtomic(p.FileName, "photo"));
    mdlLocalPics::LocalPics << p;
  }
  mdlLocalPics::LocalPicCount = 3;
  CurrentWallpaperId = "bbbb";
  for (int i = 1; i <= 6; ++i) {
    const QString before = CurrentWallpaperId;
    ChangeWallpaper(Module1::ChangeLocalPics, 0);
    const QStringList runs = helperRuns(i);
    ASSERT_EQ(runs.size(), i);
    const QString run = runs.last();
    ASSERT_TRUE(run.startsWith("1| setlocal:")) << run.toStdString();
    const int n = run.mid(12).toInt();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 3);
    EXPECT_EQ(run, "1| setlocal:" + QString::number(n));
    EXPECT_EQ(CurrentWallpaperId, mdlLocalPics::LocalPics[n - 1].CacheId);
    EXPECT_NE(CurrentWallpaperId, before);
  }
  // A photo whose file has gone since the list was loaded is not counted: the helper drops it
  // when it loads the list, so later photos are handed over one number lower.
  ASSERT_TRUE(QFile::remove(mdlLocalPics::LocalPics[0].FileName));
  int started = 6;
  for (int i = 0; i < 12; ++i) {
    ChangeWallpaper(Module1::ChangeLocalPics, 0);
    if (CurrentWallpaperId == "aaaa") {
      EXPECT_EQ(helperRuns(started).size(), started);  // nothing is started for it
      continue;
    }
    const QStringList now = helperRuns(++started);
    ASSERT_EQ(now.size(), started);
    EXPECT_EQ(now.last(), CurrentWallpaperId == "bbbb" ? "1| setlocal:1" : "1| setlocal:2");
  }
  ASSERT_TRUE(platform::WriteFileAtomic(mdlLocalPics::LocalPics[0].FileName, "photo"));

  // A single photo that is the current one is set again.
  mdlLocalPics::LocalPics.resize(1);
  mdlLocalPics::LocalPicCount = 1;
  CurrentWallpaperId = "aaaa";
  ChangeWallpaper(Module1::ChangeLocalPics, 0);
  EXPECT_EQ(helperRuns(started + 1).last(), "1| setlocal:1");

  // Photos without previews all have the empty CacheId, which is also the current id at start:
  // the redraw ends all the same.
  mdlLocalPics::LocalPics = {mdlLocalPics::LocalPic(), mdlLocalPics::LocalPic()};
  mdlLocalPics::LocalPicCount = 2;
  CurrentWallpaperId.clear();
  ChangeWallpaper(Module1::ChangeLocalPics, 0);
  const QString run = helperRuns(8).last();
  EXPECT_TRUE(run == "1| setlocal:1" || run == "1| setlocal:2") << run.toStdString();
}

TEST_F(ChangeCore, TheRealHelperSetsTheCategoryWallpaper) {
  setInstallPath(env.installDir());
  env.seedSettings();
  Module1::SettingsIni.setFileName(env.dataDir() + "settings.ini");
  Module1::LoadCategories();
  Module1::SettingsIni.setValue("PavluneSettings", "optWallpaperFromTheCategory", "1");
  Module1::SettingsIni.setValue("SelectedCategories", "count", "1");
  Module1::SettingsIni.setValue("SelectedCategories", "1", "3");
  ChangeWallpaper(Module1::ChangeAny, 0);
  ASSERT_FALSE(CurrentWallpaperId.isEmpty());
  const QString cached = env.dataDir() + "wallpapers/" + CurrentWallpaperId + ".bmp";
  EXPECT_TRUE(WaitUntil([&] { return ReadAll(cwpPath()) == platform::ToAnsi(cached); }, 60000))
      << ReadAll(cwpPath()).toStdString();
  EXPECT_TRUE(QImage(cached).size() == QSize(1920, 1080));
  // Let the run end before its data folder goes.
  const QString helper = testsupport::StagePath("brimble");
  WaitUntil([&] { return platform::Process::FindByProgramFile(helper, 100).isEmpty(); }, 30000);
}

TEST(ChangeInterval, SecondsFromTheSettings) {
  struct Case {
    const char* amount;  // nullptr: key missing
    const char* unit;
    int32_t seconds;
    int32_t error;
  };
  const Case cases[] = {
      {"15", "0", 900, 0},        {"15", "1", 54000, 0},     {"15", nullptr, 900, 0},
      {"15", "2", 54000, 0},      {" 7 ", "0", 420, 0},      {"999", "1", 3596400, 0},
      {"", "0", 0, 13},           {nullptr, "0", 0, 13},     {"abc", "1", 0, 13},
      {"99999999", "1", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.amount ? c.amount : "(missing)") + " / " + (c.unit ? c.unit : "(missing)"));
    QString t = "[PavluneSettings]\r\n";
    if (c.amount) t += QStringLiteral("txtChangeWallpaperInterval=%1\r\n").arg(c.amount);
    if (c.unit) t += QStringLiteral("cmbChangeWallpaperInterval=%1\r\n").arg(c.unit);
    Module1::SettingsIni.SetText(t);
    int32_t error = -1;
    QString description;
    EXPECT_EQ(Module1::GetChangeIntervalSeconds(&error, &description), c.seconds);
    EXPECT_EQ(error, c.error);
    if (c.error) EXPECT_FALSE(description.isEmpty());
  }
  Module1::SettingsIni = clsINI();
}

TEST(ChangeDraw, SourceBands) {
  SourceState all;
  all.hasFavorites = all.categoriesHold = all.hasLocalPics = true;
  all.optFavorites = all.optCategories = all.optLocalPics = true;
  auto with = [&](int mode, auto change) {
    SourceState s = all;
    s.mode = mode;
    change(s);
    return s;
  };
  const auto none = [](SourceState&) {};
  using W = WallpaperSource;
  struct Case {
    const char* name;
    SourceState s;
    std::map<int, W> want;  // r -> source
  };
  const std::vector<Case> cases = {
      {"mode 0, everything on", with(0, none),
       {{0, W::Favorites}, {32, W::Favorites}, {33, W::None}, {34, W::Categories}, {65, W::Categories},
        {66, W::None}, {67, W::LocalPics}, {100, W::LocalPics}}},
      {"mode 0, options off", with(0, [](SourceState& s) { s.optFavorites = s.optCategories = s.optLocalPics = false; }),
       {{0, W::None}, {50, W::None}, {100, W::None}}},
      {"mode 0, empty sources", with(0, [](SourceState& s) { s.hasFavorites = s.categoriesHold = s.hasLocalPics = false; }),
       {{10, W::None}, {50, W::None}, {90, W::None}}},
      {"mode 1, options off", with(1, [](SourceState& s) { s.optFavorites = false; }),
       {{0, W::Favorites}, {32, W::Favorites}, {33, W::None}, {50, W::None}, {90, W::None}}},
      {"mode 2", with(2, none), {{10, W::None}, {50, W::None}, {66, W::None}, {67, W::LocalPics}}},
      {"mode 3", with(3, none), {{10, W::None}, {33, W::None}, {34, W::Categories}, {65, W::Categories}, {80, W::None}}},
      {"mode 3, category empty", with(3, [](SourceState& s) { s.categoriesHold = false; }), {{50, W::None}}},
      {"unknown mode", with(7, none), {{10, W::None}, {50, W::None}, {90, W::None}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [r, w] : c.want) EXPECT_EQ(int(PickSource(r, c.s)), int(w)) << "r=" << r;
  }
}
