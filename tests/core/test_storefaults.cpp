// The stores under a full disk and a read-only folder: a write that fails keeps the old file
// byte for byte, leaves no other file behind and is reported; no later step acts on it.
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "core/Module1News.h"
#include "core/Module1Update.h"
#include "core/clsINI.h"
#include "core/mdlDataDir.h"
#include "core/mdlLocalPics.h"
#include "platform/Codec.h"
#include "platform/Registry.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

// gtest picks up this overload, so QString values in failure messages appear as quoted UTF-8 text
// instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using testsupport::Le32;
using testsupport::InChildProcess;
using testsupport::InChildWithFullDisk;
using testsupport::InChildWithReadOnlyFolder;
using testsupport::LocalService;
using testsupport::ReadAll;
using testsupport::TempEnv;
using testsupport::WriteAll;

namespace {

// Builds a length-prefixed text: the byte count as a two-byte little-endian number, then the
// bytes. For example, "ab" becomes 02 00 61 62.
QByteArray Text16(const QByteArray& t) {
  QByteArray b(2, '\0');
  qToLittleEndian<qint16>(qint16(t.size()), b.data());
  return b + t;
}

// One row of the fault table. The path, seed and write are callables, so they are evaluated at
// each use against the fixture's environment rather than when the table is built. When reports is
// false, only the file and the folder listing are checked, not the call's result.
struct Store {
  const char* name;
  std::function<QString()> path;      // the store's file
  std::function<void()> seed;         // writes the old file
  std::function<bool()> write;        // the call that replaces it; its result
  bool reports;                       // the call's result tells the failure
};

class StoreFaults : public ::testing::Test {
 protected:
  // Each seed writes straight into the data and common folders, so both must exist before any row
  // runs. The service must be up because the categories and update rows talk to it.
  void SetUp() override {
    ASSERT_TRUE(svc.ok());
    env.seedSettings();
    QDir().mkpath(env.dataDir());
    QDir().mkpath(env.commonDir());
    install.setAutoRemove(true);
  }
  // The write callables change these globals, so they are reset here to keep one test's settings,
  // language, categories and local pictures out of the next.
  void TearDown() override {
    Module1::SettingsIni = clsINI();
    Module1::LangIni = clsINI();
    Module1::Categories = Module1::CategoryList();
    mdlLocalPics::LocalPics.clear();
    mdlLocalPics::LocalPicCount = 0;
  }

  // Each lambda captures the data folder by value and the fixture through this, so env stays
  // reachable when the row is called later inside a child process.
  std::vector<Store> stores() {
    const QString data = env.dataDir();
    return {
        {"settings.ini", [=, this] { return data + "settings.ini"; }, [=, this] { env.seedSettings(); },
         [=, this] {
           // A fresh clsINI bound to the seeded settings.ini, so UpdateFile has to replace that
           // exact file.
           clsINI ini;
           ini.setFileName(data + "settings.ini");
           ini.setValue("PavluneSettings", "language", "ru");
           return ini.UpdateFile();
         },
         true},
        {"datadirs.bin", [=, this] { return env.commonDir() + "datadirs.bin"; },
         [=, this] { WriteAll(env.commonDir() + "datadirs.bin", Le32(1) + Text16("/home/other/.local/share/Pavlune Agent/")); },
         [] { return mdlDataDir::RegisterDataDir(); }, true},
        {"localpic.bin", [=, this] { return data + "localpic.bin"; },
         [=, this] {
           // Two records, the second with a cache id, so the old file is non-empty and differs
           // from the single default record that the write saves.
           mdlLocalPics::LocalPic a, b;
           a.FileName = data + "a.jpg";
           b.FileName = data + "b.jpg";
           b.CacheId = "cafe";
           WriteAll(data + "localpic.bin", mdlLocalPics::EncodeLocalPics({a, b}));
         },
         [=, this] {
           // The global list is replaced by one default record, so SaveLocalPics has different
           // content to write. Its result is the row's result.
           mdlLocalPics::LocalPics = {mdlLocalPics::LocalPic()};
           return mdlLocalPics::SaveLocalPics();
         },
         true},
        // Count 0: no list, so the load fetches one and writes it.
        {"categories.bin", [=, this] { return data + "categories.bin"; },
         [=, this] { WriteAll(data + "categories.bin", Le32(0) + QByteArray("\x01\x00\0\0\0\0\0\0\0\0", 10)); },
         [=, this] {
           // LoadCategories reads the global SettingsIni, so it is pointed at the seeded settings
           // file before the load.
           Module1::SettingsIni.setFileName(data + "settings.ini");
           return Module1::LoadCategories();
         },
         true},
        {"user registry", [] { return platform::Registry::StorePath(platform::Registry::CurrentUser); },
         [] { platform::Registry::SetString(platform::Registry::CurrentUser, "software\\pavlune agent", "kept", "1"); },
         [] { return platform::Registry::SetString(platform::Registry::CurrentUser, "software\\pavlune agent", "new", "2"); },
         true},
        {"machine registry", [] { return platform::Registry::StorePath(platform::Registry::LocalMachine); },
         [] { platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "kept", "1"); },
         [] { return platform::Registry::DeleteValue(platform::Registry::LocalMachine, "software\\pavlune agent", "kept"); },
         true},
        // Nothing reads sver.txt back: its failure changes no answer, but the old file stays.
        {"sver.txt", [=, this] { return env.dataDir() + "sver.txt"; },
         [=, this] {
           // The update check runs with InstallPath set to the empty temporary install folder.
           platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                         install.path());
           WriteAll(env.dataDir() + "sver.txt", "3.2.0.0");
         },
         [] {
           // The row's result is "not failed". Because reports is false for this row, that result
           // is never compared; only the old file and the folder listing are checked.
           bool failed = false;
           Module1::IsUpdateAvailable(failed);
           return !failed;
         },
         false},
    };
  }

  TempEnv env;
  LocalService svc;
  QTemporaryDir install;
};

}  // namespace

TEST_F(StoreFaults, AFailedWriteKeepsEveryStoreAndIsReported) {
  for (const Store& s : stores()) {
    // Every store is tried under both faults, each run in a child process so that the parent's
    // globals and files change only through the child's writes to disk.
    for (const char* fault : {"full disk", "read-only folder"}) {
      SCOPED_TRACE(std::string(s.name) + ", " + fault);
      // The store is seeded again before each fault, so every run starts from the same old file.
      s.seed();
      const QString path = s.path();
      const QByteArray old = ReadAll(path);
      ASSERT_FALSE(old.isEmpty());
      const QString dir = QFileInfo(path).absolutePath();
      // The listing includes hidden files, so a leftover dot-named temporary file would also make
      // the comparison fail.
      const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
      // The child's outcome is -1 when it does not end normally; otherwise it is 1 or 0 for the
      // callable's true or false.
      const int r = QString(fault) == "full disk" ? InChildWithFullDisk(s.write)
                                                  : InChildWithReadOnlyFolder(dir, s.write);
      ASSERT_NE(r, -1) << "the child did not end normally";
      // A reporting store must return false under the fault, which the child passes back as 0.
      if (s.reports) EXPECT_EQ(r, 0) << "the failure was not reported";
      EXPECT_EQ(ReadAll(path), old);
      EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
    }
    // Without a fault the same call writes.
    SCOPED_TRACE(s.name);
    s.seed();
    const QByteArray old = ReadAll(s.path());
    // This checks that the full-disk harness returns 1 for a call that succeeds, so the 0 results
    // above come from the fault and not from the harness itself.
    EXPECT_EQ(InChildWithFullDisk([] { return true; }), 1);
    if (s.reports) {
      // This runs only for reporting stores. Without a fault, the same write must succeed and
      // change the file's bytes.
      EXPECT_EQ(InChildProcess(s.write), 1);
      EXPECT_NE(ReadAll(s.path()), old);
    }
  }
}

// A language that settings.ini cannot take is not switched to: the stored one stays in memory,
// in the language texts and in the category list.
TEST_F(StoreFaults, ALanguageThatCannotBeSavedIsNotSwitchedTo) {
  const QString ini = env.dataDir() + "settings.ini";
  const QByteArray old = ReadAll(ini);
  Module1::SettingsIni.setFileName(ini);
  // The categories are loaded once in a child, so categories.bin exists on disk and can be
  // compared after the failed switch.
  ASSERT_EQ(InChildProcess([] { return Module1::LoadCategories(); }), 1);
  const QByteArray categories = ReadAll(env.dataDir() + "categories.bin");
  // Under a full disk, ApplyLanguage must return false. The settings value, the language file and
  // the category list must all still be in English: 8 items, the first named "Nature".
  const int r = InChildWithFullDisk([] {
    QString code = "ru";
    const bool saved = Module1::ApplyLanguage(code);
    // Everything that follows still speaks the stored language.
    return !saved && Module1::Setting("language") == "en" && Module1::LangIni.FileName().endsWith("/en.ini") &&
           Module1::Categories.Count == 8 && Module1::Categories.Items[0].Name == "Nature";
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ReadAll(ini), old);
  EXPECT_EQ(ReadAll(env.dataDir() + "categories.bin"), categories);
  // With room the switch happens.
  EXPECT_EQ(InChildProcess([] {
              QString code = "ru";
              return Module1::ApplyLanguage(code) && Module1::Setting("language") == "ru" &&
                     Module1::Categories.Items[0].Name == QString::fromUtf8("Природа");
            }),
            1);
  EXPECT_NE(ReadAll(ini), old);
}

// The feed link is stored in the one form that settings.ini reads back, so that the same item is
// never announced twice.
TEST(NewsLink, TheStoredFormReadsBackAsCompared) {
  // Pairs of raw input and stored form. Trailing blanks and CR LF are dropped; ';', blanks and
  // non-ASCII bytes are percent-encoded. Any scheme other than http or https, or leading text
  // before the scheme, yields an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8471/en/blog/5", "http://127.0.0.1:8471/en/blog/5"},
      {"http://h.example/a ", "http://h.example/a"},
      {"  http://h.example/a;b", "http://h.example/a%3Bb"},
      {"http://h.example/a b?q=1;2#x", "http://h.example/a%20b?q=1%3B2#x"},
      {"https://h.example/\xc3\xa9t\xc3\xa9", "https://h.example/%C3%A9t%C3%A9"},
      {"http://h.example/a\r\nb", "http://h.example/ab"},
      {"ftp://h.example/a", ""},
      {"javascript:alert(1)", ""},
      {"; http://h.example/", ""},
      {"", ""},
  };
  QTemporaryDir d;
  for (const auto& [raw, want] : cases) {
    SCOPED_TRACE(raw);
    const QString link = Module1::NewsLinkForStore(QString::fromUtf8(raw));
    EXPECT_EQ(link, QString::fromUtf8(want));
    // An empty result means nothing is stored, so there is no round trip to check.
    if (link.isEmpty()) continue;
    // Storing the stored form again gives the same text, so a saved link and a newly normalised
    // one compare equal.
    EXPECT_EQ(Module1::NewsLinkForStore(link), link);
    clsINI ini;
    ini.setValue("rss", "lasturl", link);
    // The link is written to a real file and read back through a fresh clsINI, to show that the
    // ini format returns it unchanged.
    ASSERT_TRUE(ini.UpdateFile(d.filePath("s.ini")));
    clsINI back;
    back.setFileName(d.filePath("s.ini"));
    EXPECT_EQ(back.Value("rss", "lasturl"), link);
  }
}

// The first item wins over the later one. The title has entities decoded once ("&amp;amp;" becomes
// "&amp;"), while the link is returned raw, trailing blank included, because normalising is left
// to NewsLinkForStore.
TEST(NewsLink, FirstItemOfTheFeed) {
  const Module1::NewsItem item = Module1::ParseNewsReply(
      "<rss><title>Feed</title><item><title>A &amp;amp; B</title><link>http://h/1 </link><Date>01.02.2026</Date>"
      "</item><item><title>old</title><link>http://h/0</link></item></rss>");
  EXPECT_TRUE(item.found);
  EXPECT_EQ(item.title, "A &amp; B");
  EXPECT_EQ(item.link, "http://h/1 ");
  EXPECT_EQ(item.date, "01.02.2026");
  // A reply with no item gives found false.
  EXPECT_FALSE(Module1::ParseNewsReply("<rss><title>x</title></rss>").found);
  // This reply is 28 bytes: a NUL byte follows the item tag, and the closing link tag is cut one
  // byte short. It yields no link.
  EXPECT_EQ(Module1::ParseNewsReply(QByteArray("<item>\0<link>http://h/</link>", 28)).link, "");
}
