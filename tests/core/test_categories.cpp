// The category list: the service's UTF-8 reply, categories.bin byte for byte, fetched once
// per language, and what a damaged cache or a silent service gives.
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/UtfToString.h"
#include "platform/WebRequest.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include "service/Catalog.h"

// Lets gtest print a QString as quoted text in failure messages instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using Module1::Categories;
using Module1::CategoryList;
using testsupport::Le16;
using testsupport::Le32;
using testsupport::LocalService;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::TempEnv;
using testsupport::WriteAll;

namespace {

// The file layout written out by hand: count, array header, then name and id per element.
QByteArray Layout(const std::vector<std::pair<QByteArray, int32_t>>& items) {
  // Header: element count, then Le16 dimension count 1, Le32 element count again and Le32 lower
  // bound 0; the "two dimensions" and "lower bound 1" cases change exactly these fields.
  // Layout({{"N", 3}}) is 14 header bytes plus 2 + 1 + 4 = 21.
  QByteArray out = Le32(int32_t(items.size())) + Le16(1) + Le32(int32_t(items.size())) + Le32(0);
  // The name's length is its byte count, not its letter count: "Города" takes 12 bytes, so its
  // prefix is 12.
  for (const auto& [name, id] : items) out += Le16(int16_t(name.size())) + name + Le32(id);
  return out;
}

// Each test gets a fresh data folder and a running local service. SetUp points the settings at
// that folder and empties the global list, and TearDown resets both, so no test sees another's
// categories.
class CategoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.ok());
    env.seedSettings();
    Module1::SettingsIni.setFileName(env.dataDir() + "settings.ini");
    Module1::Categories = CategoryList();
  }
  void TearDown() override {
    Module1::SettingsIni = clsINI();
    Module1::Categories = CategoryList();
  }
  QString binPath() const { return env.dataDir() + "categories.bin"; }
  // The language setting decides which names the service sends, shown in the request's lang= part.
  void setLanguage(const QString& l) { Module1::SettingsIni.setValue("PavluneSettings", "language", l); }

  // Requests of the list so far. A marker request goes first, so that every earlier request
  // has been logged.
  int listRequests() {
    // The marker cycles through ids 1000 to 1899, so within 900 calls each wait matches only this
    // call's own log line.
    static int marker = 0;
    const QString m = QStringLiteral("rating.php?id=%1").arg(1000 + (++marker % 900));
    platform::HttpGet(svc.baseUrl() + m, "test");
    EXPECT_TRUE(svc.waitForLog("GET /" + m));
    // Counts list requests of both languages together, since the lang= part follows the counted
    // text.
    return int(svc.log().count("GET /agent/getcats.php?isutf=yes"));
  }

  std::vector<std::pair<QByteArray, int32_t>> catalogue(bool russian) {
    std::vector<std::pair<QByteArray, int32_t>> out;
    // The expected list is the service's own catalogue in table order, with Russian or English
    // names.
    for (const auto& c : pavsvc::kCategories) out.emplace_back(QByteArray(russian ? c.nameRu : c.nameEn), c.id);
    return out;
  }

  TempEnv env;
  LocalService svc;
};

}  // namespace

TEST_F(CategoryCache, FetchFillsTheListAndWritesTheExactLayout) {
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    // Removing the cache forces a fetch for each language.
    QFile::remove(binPath());
    setLanguage(russian ? "ru" : "en");
    Module1::LoadCategories();
    const auto want = catalogue(russian);
    ASSERT_EQ(Categories.Count, int32_t(want.size()));
    ASSERT_EQ(Categories.Items.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(Categories.Items[qsizetype(i)].Name, QString::fromUtf8(want[i].first));
      EXPECT_EQ(Categories.Items[qsizetype(i)].Id, want[i].second);
    }
    // Names are stored as file-codec (UTF-8) bytes with their byte length.
    EXPECT_EQ(ReadAll(binPath()).toHex(), Layout(want).toHex());
  }
  EXPECT_TRUE(svc.waitForLog("GET /agent/getcats.php?isutf=yes&lang=en 200"));
  EXPECT_TRUE(svc.waitForLog("GET /agent/getcats.php?isutf=yes&lang=ru 200"));
}

TEST_F(CategoryCache, AListInTheFileIsReadWithoutAskingTheService) {
  // The first load fetches and writes the file. Clearing only the in-memory list then shows that a
  // second load reads the file, as the request count stays at 1.
  Module1::LoadCategories();
  ASSERT_EQ(listRequests(), 1);
  Module1::Categories = CategoryList();
  Module1::LoadCategories();
  EXPECT_EQ(Categories.Count, 8);
  EXPECT_EQ(listRequests(), 1);

  // A list written by hand, with a name outside ASCII, is taken as it stands.
  WriteAll(binPath(), Layout({{"Água fria", 3}, {"Города", 7}}));
  Module1::LoadCategories();
  ASSERT_EQ(Categories.Count, 2);
  EXPECT_EQ(Categories.Items[0].Name, QString::fromUtf8("Água fria"));
  EXPECT_EQ(Categories.Items[1].Name, QString::fromUtf8("Города"));
  EXPECT_EQ(Categories.Items[1].Id, 7);
  // Bytes after the last element are not read.
  WriteAll(binPath(), Layout({{"Nature", 3}}) + QByteArray("trailing", 8));
  Module1::LoadCategories();
  ASSERT_EQ(Categories.Count, 1);
  EXPECT_EQ(Categories.Items[0].Id, 3);
  EXPECT_EQ(listRequests(), 1);
}

// Every state of the file that holds no usable list leads to a fetch that writes a whole list.
TEST_F(CategoryCache, NoListInTheFileFetchesAgain) {
  // The English list a fetch writes, which every case's file must equal afterwards.
  const QByteArray good = Layout(catalogue(false));
  const std::vector<std::pair<const char*, std::optional<QByteArray>>> cases = {
      {"missing", std::nullopt},
      {"empty", QByteArray()},
      {"shorter than the count", QByteArray("\x05\x00", 2)},
      {"count 0", Layout({})},
      {"count 0 before elements", Le32(0) + Layout({{"Nature", 3}}).mid(4)},
      {"count larger than the bytes", Le32(0x7fffffff) + Le16(1) + Le32(0x7fffffff) + Le32(0) + Le16(2) + "ab"},
      {"element cut off", Layout({{"Nature", 3}, {"Cities", 7}}).chopped(2)},
      {"negative count", Le32(-1) + Le16(1) + Le32(-1) + Le32(0)},
      {"two dimensions", Le32(1) + Le16(2) + Le32(1) + Le32(0) + Le16(1) + "N" + Le32(3)},
      {"lower bound 1", Le32(1) + Le16(1) + Le32(1) + Le32(1) + Le16(1) + "N" + Le32(3)},
  };
  // Each case must add exactly one list request; a case read from the file instead would leave the
  // count behind.
  int expected = 0;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    if (content) WriteAll(binPath(), *content);
    else QFile::remove(binPath());
    // Emptied so that only the file's state decides whether a fetch happens.
    Module1::Categories = CategoryList();
    Module1::LoadCategories();
    EXPECT_EQ(listRequests(), ++expected);
    EXPECT_EQ(Categories.Count, 8);
    EXPECT_EQ(ReadAll(binPath()), good);
  }
}

TEST_F(CategoryCache, ASilentServiceGivesAnEmptyListThatIsAskedForAgain) {
  {
    // Port 1 on the local host gets no answer. The stale list put in memory first shows that a
    // failed fetch empties the list instead of keeping it.
    ScopedEnv dead("PAVLUNE_SERVICE_URL", "http://127.0.0.1:1/");
    Module1::Categories.Items.append({"stale", 99});
    Module1::Categories.Count = 1;
    Module1::LoadCategories();
    EXPECT_EQ(Categories.Count, 0);
    EXPECT_TRUE(Categories.Items.isEmpty());
    // The empty list written here has count 0, which the cases above treat as no list, so the next
    // load asks the service again.
    EXPECT_EQ(ReadAll(binPath()).toHex(), Layout({}).toHex());
  }
  Module1::LoadCategories();
  EXPECT_EQ(Categories.Count, 8);
}

TEST_F(CategoryCache, WithoutADataFolderTheListStillLoads) {
  // Without a data folder the fetched list is still kept in memory, but no file is made.
  QDir(env.dataDir()).removeRecursively();
  Module1::LoadCategories();
  EXPECT_EQ(Categories.Count, 8);
  EXPECT_FALSE(QFile::exists(binPath()));
}

TEST(CategoryReply, Parse) {
  struct Case {
    const char* name;
    QString reply;
    std::vector<std::pair<QString, int32_t>> want;
  };
  // Tags are matched without regard to case and text between them is skipped. A pair cut off at
  // the end is dropped, and an id that is no number drops its pair. Negative ids and empty names
  // are kept.
  const std::vector<Case> cases = {
      {"two", "<id>3</id><name>Nature</name><id>7</id><name>Cities</name>", {{"Nature", 3}, {"Cities", 7}}},
      {"capitals and surroundings",
       "<cats>\n<Category><ID>3</Id> <NAME>Nature</Name></category>x<iD>7</iD>y<Name>Ci ties</NAME></cats>",
       {{"Nature", 3}, {"Ci ties", 7}}},
      {"no id", "<name>Nature</name>", {}},
      {"empty", "", {}},
      {"cut off in the second name", "<id>3</id><name>Nature</name><id>7</id><name>Cit", {{"Nature", 3}}},
      {"cut off in the second id", "<id>3</id><name>Nature</name><id>7", {{"Nature", 3}}},
      {"id that is no number", "<id>x</id><name>Bad</name><id>7</id><name>Cities</name>", {{"Cities", 7}}},
      {"empty name", "<id>12</id><name></name>", {{"", 12}}},
      {"negative id", "<id>-4</id><name>Odd</name>", {{"Odd", -4}}},
      {"case-folding letters before the tags", QString::fromUtf8("ßßßß<id>3</id><name>ẞtraße</name>"),
       {{QString::fromUtf8("ẞtraße"), 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CategoryList list = Module1::ParseCategoryReply(c.reply);
    ASSERT_EQ(list.Count, int32_t(c.want.size()));
    ASSERT_EQ(list.Items.size(), qsizetype(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(list.Items[qsizetype(i)].Name, c.want[i].first);
      EXPECT_EQ(list.Items[qsizetype(i)].Id, c.want[i].second);
    }
  }
}

// Decoding stops at the first zero byte, so "ab\0cd" gives "ab".
TEST(Utf8ToString, DecodesUpToTheFirstZeroByte) {
  EXPECT_EQ(UtfToString::Utf8ToString(QByteArray("Космос")), QString::fromUtf8("Космос"));
  EXPECT_EQ(UtfToString::Utf8ToString(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
  EXPECT_EQ(UtfToString::Utf8ToString(QByteArray()), QString());
  // Bytes that are not UTF-8 become the replacement character; the rest stays.
  EXPECT_EQ(UtfToString::Utf8ToString(QByteArray("a\xff" "b")), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
  // Here the file codec is UTF-8, so the same bytes give the same text by this path too.
  EXPECT_EQ(UtfToString::AnsiBytesToString(QByteArray("Природа")), QString::fromUtf8("Природа"));
}
