// Language texts: the language switch with its settings rewrite and category reload, the
// texts of the main window, and the form fonts.
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/Module1Language.h"
#include "platform/Codec.h"
#include "platform/Registry.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

// Lets gtest print a QString in a failure message as quoted UTF-8 text instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using Module1::TextProperty;
using testsupport::LocalService;
using testsupport::ReadAll;
using testsupport::TempEnv;
using testsupport::WriteAll;

namespace {

// One expected call of the text sink: the control, the property set on it, and the section and key
// of the language file the text comes from. Some ids are shared: mnuSettings and mnuTraySettings
// both read frmMain/0002, and mnuChangeRandom and mnuCatRandom both read other/0007.
struct Want {
  const char* target;
  TextProperty property;
  const char* section;
  const char* key;
};
// The main window's texts in the order they are set.
const Want kWant[] = {
    {"frmMain", TextProperty::Caption, "frmMain", "0001"},
    {"mnuSettings", TextProperty::Caption, "frmMain", "0002"},
    {"mnuOpenSettings", TextProperty::Caption, "frmMain", "0003"},
    {"mnuHide", TextProperty::Caption, "frmMain", "0004"},
    {"mnuHelp", TextProperty::Caption, "frmMain", "0005"},
    {"mnuAbout", TextProperty::Caption, "frmMain", "0007"},
    {"mnuOpenPV", TextProperty::Caption, "frmMain", "0008"},
    {"mnuWallpapers", TextProperty::Caption, "frmSettings", "0016"},
    {"mnuGames", TextProperty::Caption, "frmSettings", "0017"},
    {"mnuFavorites", TextProperty::Caption, "frmSettings", "0018"},
    {"mnuBlog", TextProperty::Caption, "frmSettings", "0019"},
    {"mnuExit", TextProperty::Caption, "frmMain", "0009"},
    {"cmdHome", TextProperty::ToolTip, "frmMain", "0015"},
    {"cmdFavorites", TextProperty::ToolTip, "frmSettings", "0018"},
    {"cmdRefresh", TextProperty::ToolTip, "frmMain", "0016"},
    {"cmdBack", TextProperty::ToolTip, "frmMain", "0017"},
    {"cmdForward", TextProperty::ToolTip, "frmMain", "0018"},
    {"picOpenInBrowser", TextProperty::ToolTip, "frmMain", "0019"},
    {"mnuChangeBg", TextProperty::Caption, "other", "0003"},
    {"mnuChangeFromCategory", TextProperty::Caption, "other", "0005"},
    {"mnuChangeFromFav", TextProperty::Caption, "other", "0004"},
    {"mnuChangeFromMyPhotos", TextProperty::Caption, "other", "0006"},
    {"mnuChangeRandom", TextProperty::Caption, "other", "0007"},
    {"mnuMyPhotos", TextProperty::Caption, "frmLocal", "0008"},
    {"mnuCatRandom", TextProperty::Caption, "other", "0007"},
    {"mnuBrimble", TextProperty::Caption, "other", "0002"},
    {"mnuTraySettings", TextProperty::Caption, "frmMain", "0002"},
};

// A language file whose every text names its language, section and key ("ru:other/0007");
// sections written in other letter cases, as the system spells some of them.
QByteArray LanguageFile(const QString& lang, const QStringList& leaveOut = {}) {
  QString out;
  QStringList written;
  // The section headers differ in letter case from the table's spellings, so a lookup that matched
  // case would find none of their keys. The match below ignores case for the same reason.
  for (const char* section : {"frmMain", "FRMSETTINGS", "Other", "frmlocal"}) {
    out += QStringLiteral("[%1]\r\n").arg(section);
    for (const Want& w : kWant) {
      if (QString::fromLatin1(w.section).compare(QLatin1String(section), Qt::CaseInsensitive) != 0) continue;
      const QString id = QStringLiteral("%1/%2").arg(w.section, w.key);
      // A shared id is written once, so no section holds a key twice. An id in leaveOut is left
      // out, so asking for it gives the missing-text result.
      if (leaveOut.contains(id) || written.contains(id)) continue;
      written << id;
      // The text carries the table's spelling of the section, not the header's. For "ru" and
      // frmMain/0001 the line is "0001=ru:frmMain/0001".
      out += QStringLiteral("%1=%2:%3\r\n").arg(w.key, lang, id);
    }
  }
  return out.toUtf8();
}

// One call the sink received, kept in arrival order.
struct Got {
  QString target;
  TextProperty property;
  QString text;
};

// Fixture with an install folder holding an en and a ru file, the registry install path pointing
// at it, settings with language=en, and a cached category list of one marker item.
class LanguageSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switching the language can fetch the category list, so every test needs the local service
    // running.
    ASSERT_TRUE(svc.ok());
    QDir(install.path()).mkpath("lang");
    WriteAll(install.filePath("lang/en.ini"), LanguageFile("en"));
    // The ru file lacks other/0007, so a switch to ru shows how a missing text comes back.
    WriteAll(install.filePath("lang/ru.ini"), LanguageFile("ru", {"other/0007"}));
    // Points the install path at the temporary folder, whose lang folder holds the two files.
    platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                  install.path());
    QDir().mkpath(env.dataDir());
    // chkRunInTray lets the tests check that rewriting the language keeps the other keys.
    WriteAll(settingsPath(), "[PavluneSettings]\r\nlanguage=en\r\nchkRunInTray=1\r\n");
    // These module globals outlive a test, so TearDown resets both.
    Module1::SettingsIni.setFileName(settingsPath());
    Module1::LangIni.setFileName(install.filePath("lang/en.ini"));
    // A cached list that the service does not know: it stays only while nothing fetches.
    Module1::CategoryList marker;
    // The service never sends this name. If it is still in Categories after a switch, the list
    // came from the cache file and was not fetched.
    marker.Items.append({"Marker", 42});
    marker.Count = 1;
    WriteAll(binPath(), Module1::EncodeCategories(marker));
    // Empties the list in memory, so whatever is there after a switch came from the cache file or
    // the service.
    Module1::Categories = Module1::CategoryList();
  }
  void TearDown() override {
    Module1::SettingsIni = clsINI();
    Module1::LangIni = clsINI();
    Module1::Categories = Module1::CategoryList();
  }
  QString settingsPath() const { return env.dataDir() + "settings.ini"; }
  QString binPath() const { return env.dataDir() + "categories.bin"; }
  // Reads through a fresh clsINI, so it checks what is on disk rather than what SettingsIni holds
  // in memory.
  QString storedLanguage() const {
    clsINI onDisk;
    onDisk.setFileName(settingsPath());
    return onDisk.Value("PavluneSettings", "language");
  }

  // The code is passed by reference: an empty one comes back as the stored language. The sink
  // appends each call in order.
  std::vector<Got> apply(QString& code) {
    std::vector<Got> got;
    Module1::ApplyLanguage(code, [&](const QString& target, TextProperty p, const QString& text) {
      got.push_back({target, p, text});
    });
    return got;
  }

  // Every text of the table, from the file of lang, in the table's order.
  void expectTexts(const std::vector<Got>& got, const QString& lang, const QStringList& missing = {}) {
    // Asserts the count first, because the loop indexes kWant with the sink's positions.
    ASSERT_EQ(got.size(), std::size(kWant));
    for (size_t i = 0; i < got.size(); ++i) {
      const Want& w = kWant[i];
      SCOPED_TRACE(w.target);
      EXPECT_EQ(got[i].target, QLatin1String(w.target));
      EXPECT_EQ(got[i].property, w.property);
      const QString id = QStringLiteral("%1/%2").arg(w.section, w.key);
      // A missing key yields the platform's nul text, which the test tells apart from an empty
      // string.
      if (missing.contains(id)) EXPECT_TRUE(platform::IsNulText(got[i].text));
      else EXPECT_EQ(got[i].text, lang + ":" + id);
    }
  }

  TempEnv env;
  LocalService svc;
  QTemporaryDir install;
};

}  // namespace

TEST_F(LanguageSwitch, TheStoredLanguageIsAppliedAndTheSettingsRewritten) {
  // With the file gone, an empty code still resolves to en. The file reappears, which shows it was
  // written again.
  QFile::remove(settingsPath());
  QString code;
  const auto got = apply(code);
  EXPECT_EQ(code, "en");
  EXPECT_EQ(storedLanguage(), "en");  // rewritten although nothing changed
  EXPECT_EQ(Module1::LangIni.FileName(), install.filePath("lang/en.ini"));
  expectTexts(got, "en");
  // The cache of this language stays.
  ASSERT_EQ(Module1::Categories.Count, 1);
  EXPECT_EQ(Module1::Categories.Items[0].Name, "Marker");
  // The language did not change, so no fetch is made and the marker cache stays.
  EXPECT_FALSE(svc.log().contains("getcats.php"));
}

TEST_F(LanguageSwitch, ALanguageWithAFileSwitchesTextsAndCategories) {
  QString code = "ru";
  const auto got = apply(code);
  EXPECT_EQ(code, "ru");
  EXPECT_EQ(storedLanguage(), "ru");
  EXPECT_EQ(Module1::SettingsIni.Value("PavluneSettings", "language"), "ru");
  EXPECT_EQ(Module1::SettingsIni.Value("PavluneSettings", "chkRunInTray"), "1");
  EXPECT_EQ(Module1::LangIni.FileName(), install.filePath("lang/ru.ini"));
  expectTexts(got, "ru", {"other/0007"});
  // Eight categories come from the local service for ru. The cache file now holds the new names.
  ASSERT_EQ(Module1::Categories.Count, 8);
  EXPECT_EQ(Module1::Categories.Items[0].Name, QString::fromUtf8("Природа"));
  EXPECT_TRUE(ReadAll(binPath()).contains(QByteArray("Природа")));
  EXPECT_TRUE(svc.waitForLog("GET /agent/getcats.php?isutf=yes&lang=ru 200"));
}

// Codes without a language file: the language stays, but the cache of the old names goes and
// the list is fetched again in the stored language.
TEST_F(LanguageSwitch, ACodeWithoutALanguageFileKeepsTheLanguage) {
  // Kept so each case starts again from the marker cache.
  const QByteArray marker = ReadAll(binPath());
  // An unknown code, another letter case of an existing code, a path-like code, control and nul
  // characters, and a dot. None of them names a language file.
  const QString cases[] = {"de", "EN", "../lang/ru", "r\nu", QString(QChar(u'\0')), "."};
  for (const QString& c : cases) {
    SCOPED_TRACE(c.toStdString());
    WriteAll(binPath(), marker);
    Module1::Categories = Module1::CategoryList();
    QString code = c;
    const auto got = apply(code);
    // The code is handed back as given, although en stays in use.
    EXPECT_EQ(code, c);
    EXPECT_EQ(storedLanguage(), "en");
    EXPECT_EQ(Module1::SettingsIni.Value("PavluneSettings", "language"), "en");
    EXPECT_EQ(Module1::LangIni.FileName(), install.filePath("lang/en.ini"));
    expectTexts(got, "en");
    ASSERT_EQ(Module1::Categories.Count, 8);
    EXPECT_EQ(Module1::Categories.Items[0].Name, "Nature");
    // The marker is gone: the cache was replaced by the list fetched in en.
    EXPECT_FALSE(ReadAll(binPath()).contains("Marker"));
  }
  // The path-like code never reaches the settings file.
  EXPECT_FALSE(ReadAll(settingsPath()).contains(".."));
}

TEST_F(LanguageSwitch, WithoutASinkOnlyTheLanguageChanges) {
  QString code = "ru";
  Module1::ApplyLanguage(code);
  EXPECT_EQ(storedLanguage(), "ru");
  // The section is asked for in capitals, so text lookup ignores the section's case.
  EXPECT_EQ(Module1::LangText("FRMMAIN", "0001"), "ru:frmMain/0001");
  EXPECT_TRUE(platform::IsNulText(Module1::LangText("other", "0007")));
}

TEST(FormFonts, EveryControlGetsTheCommonFont) {
  QWidget form;
  // The window's own font is 14 points; the check at the end shows it is untouched.
  form.setFont(QFont("DejaVu Sans", 14));
  auto* label = new QLabel("a", &form);
  auto* big = new QPushButton("b", &form);
  QFont f12 = big->font();
  // The button has an explicit 12-point size; the family changes but the size stays.
  f12.setPointSize(12);
  big->setFont(f12);
  auto* frame = new QFrame(&form);
  auto* nested = new QLabel("c", frame);
  auto* pixelSized = new QLabel("d", frame);
  QFont px = pixelSized->font();
  // A pixel size is replaced by the common point size, as the loop below checks.
  px.setPixelSize(20);
  pixelSized->setFont(px);

  Module1::SetFormFonts(&form);
  // A null form must be accepted without crashing.
  Module1::SetFormFonts(nullptr);

  // Asked of the font database: a QFont echoes any family it is given.
  const bool segoe = QFontDatabase::families().contains("Segoe UI");
  // The expected family and size depend on whether the first family is installed: 9 points for it,
  // otherwise 8 for the other.
  const QString family = segoe ? "Segoe UI" : "Tahoma";
  const int size = segoe ? 9 : 8;
  // The frame and the labels inside it count as controls too, so nested children are reached.
  for (QWidget* w : std::initializer_list<QWidget*>{label, frame, nested, pixelSized}) {
    EXPECT_EQ(w->font().family(), family);
    EXPECT_EQ(w->font().pointSize(), size);
  }
  EXPECT_EQ(big->font().family(), family);
  EXPECT_EQ(big->font().pointSize(), 12);
  // The window itself is no control.
  EXPECT_EQ(form.font().family(), "DejaVu Sans");
}
