// mdlFileInfo.GetFileInfo: the first translation's eight strings, "?" for a missing one, empty
// texts for a file without version information.
#include "core/mdlFileInfo.h"

#include "TestEnv.h"
#include "core/Module1.h"
#include "platform/Registry.h"
#include "tests/platform/fixtures/ElfNoteWriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Tests that mdlFileInfo::GetFileInfo reads the eight version texts of a file and that Module1
// builds its user agent from them. Most tests write a small ELF file through fixture(), with a
// translation list and string tables, and compare the texts it yields. The result depends only on
// the first translation: a missing string gives "?", and a file with no version information gives
// empty texts. The user-agent tests point the machine registry's InstallPath at a folder and write
// or remove the agent program there.
QStringList Texts(const FileVersionInfo& i) {
  return {i.CompanyName,    i.FileDescription,  i.FileVersion, i.InternalName,
          i.LegalCopyright, i.OriginalFileName, i.ProductName, i.ProductVersion};
}

// Eight empty texts: what GetFileInfo returns when a file has no version information at all, as
// opposed to "?" for a single missing string.
const QStringList kEmpty(8, QString());

// Reads the version from the project(pavlune VERSION x.y.z) line of the top-level CMakeLists.txt.
// It yields an empty string if the file cannot be opened or no line matches, which BuiltFiles
// rejects before comparing anything.
QString ProjectVersion() {
  QFile f(QStringLiteral(PAVLUNE_SOURCE_DIR "/CMakeLists.txt"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  static const QRegularExpression re(QStringLiteral("project\\(\\s*pavlune\\s+VERSION\\s+([0-9.]+)"));
  return re.match(QString::fromUtf8(f.readAll())).captured(1);
}

class FileInfoTest : public ::testing::Test {
 protected:
  // Each call writes a new file named by the incremented counter ("1", "2", ...), so the fixtures
  // of one test never overwrite each other. It uses EXPECT rather than ASSERT because gtest's
  // ASSERT macros need a function returning void.
  QString fixture(const QList<QPair<quint16, quint16>>& translations, const QList<fixtures::StringTable>& tables) {
    const QString path = dir_.filePath(QString::number(++count_));
    EXPECT_TRUE(fixtures::WriteFile(path, fixtures::ElfWriter({}).write(fixtures::Descriptor(translations, tables))));
    return path;
  }
  QTemporaryDir dir_;
  int count_ = 0;
};

TEST_F(FileInfoTest, BuiltFiles) {
  const QString version = ProjectVersion();
  ASSERT_FALSE(version.isEmpty());
  struct Case {
    const char* file;
    const char* description;
    const char* internalName;
  } cases[] = {
      {"libkorvex32.so", "Pavlune native helper library", "korvex32"},
      {"brimble", "Pavlune wallpaper helper", "brimble"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The staged programs must carry the project's own version in both FileVersion and
    // ProductVersion.
    const FileVersionInfo i = mdlFileInfo::GetFileInfo(QStringLiteral(PAVLUNE_STAGE_DIR "/") + c.file);
    EXPECT_EQ(i.CompanyName, "Pavlune");
    EXPECT_EQ(i.FileDescription, c.description);
    EXPECT_EQ(i.FileVersion, version);
    EXPECT_EQ(i.InternalName, c.internalName);
    EXPECT_FALSE(i.LegalCopyright.isEmpty());
    EXPECT_EQ(i.OriginalFileName, c.file);
    EXPECT_EQ(i.ProductName, "Pavlune Agent");
    EXPECT_EQ(i.ProductVersion, version);
  }
}

TEST_F(FileInfoTest, MissingStringGivesQuestionMark) {
  fixtures::StringTable t = fixtures::FullTable("040904B0", "x-");
  t.strings.removeAt(4);  // LegalCopyright
  const FileVersionInfo i = mdlFileInfo::GetFileInfo(fixture({{0x0409, 0x04B0}}, {t}));
  EXPECT_EQ(Texts(i), QStringList({"x-CompanyName", "x-FileDescription", "x-FileVersion", "x-InternalName", "?",
                                   "x-OriginalFileName", "x-ProductName", "x-ProductVersion"}));
}

TEST_F(FileInfoTest, OnlyTheFirstTranslationCounts) {
  const auto german = fixtures::FullTable("040704B0", "de-");
  const auto english = fixtures::FullTable("040904B0", "en-");
  // Tables in either order: the translation list decides.
  for (const auto& tables : {QList<fixtures::StringTable>{german, english}, QList<fixtures::StringTable>{english, german}}) {
    EXPECT_EQ(mdlFileInfo::GetFileInfo(fixture({{0x0407, 0x04B0}, {0x0409, 0x04B0}}, tables)).ProductName,
              "de-ProductName");
    EXPECT_EQ(mdlFileInfo::GetFileInfo(fixture({{0x0409, 0x04B0}, {0x0407, 0x04B0}}, tables)).ProductName,
              "en-ProductName");
  }
  // The first translation has no strings: every text is "?", the second is not consulted.
  EXPECT_EQ(Texts(mdlFileInfo::GetFileInfo(fixture({{0x0C0A, 0x04B0}, {0x0409, 0x04B0}}, {english}))),
            QStringList(8, "?"));
}

// The key is the language and the code page, each as four upper-case hex digits, so 0x0001 and
// 0x000A give "0001000A".
TEST_F(FileInfoTest, KeyIsEightUpperCaseHexDigits) {
  struct Case {
    quint16 language, codePage;
    QByteArray key;
  } cases[] = {
      {0x0409, 0x04B0, "040904B0"},
      {0x0409, 0x04B0, "040904b0"},  // a table written in lower case matches too
      {0x0000, 0x0000, "00000000"},
      {0x0001, 0x000A, "0001000A"},
      {0xFFFF, 0xFFFF, "FFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.toStdString());
    // The table holds only FileVersion, so CompanyName coming back "?" shows the table was found
    // but its other strings were not.
    fixtures::StringTable t{c.key, {{"FileVersion", "1.2.3.4"}}};
    const FileVersionInfo i = mdlFileInfo::GetFileInfo(fixture({{c.language, c.codePage}}, {t}));
    EXPECT_EQ(i.FileVersion, "1.2.3.4");
    EXPECT_EQ(i.CompanyName, "?");
  }
  // A table for another translation is not found.
  fixtures::StringTable other{"04090000", {{"FileVersion", "1"}}};
  // "04090000" has the right language but code page 0000 instead of 04B0, so it does not match the
  // translation.
  EXPECT_EQ(mdlFileInfo::GetFileInfo(fixture({{0x0409, 0x04B0}}, {other})).FileVersion, "?");
}

// 300 'é' characters take 600 bytes in UTF-8 but come back as 255 characters, so the limit counts
// characters and not bytes.
TEST_F(FileInfoTest, TextEndsAtNulAndAt255Characters) {
  const QByteArray longText(300, 'a');
  fixtures::StringTable t{"040904B0",
                          {{"CompanyName", QByteArray("Pav\0lune", 8)}, {"FileDescription", longText},
                           {"ProductName", QStringLiteral("\u00e9").repeated(300).toUtf8()}, {"FileVersion", ""}}};
  const FileVersionInfo i = mdlFileInfo::GetFileInfo(fixture({{0x0409, 0x04B0}}, {t}));
  EXPECT_EQ(i.CompanyName, "Pav");
  EXPECT_EQ(i.FileDescription, QString(255, 'a'));
  EXPECT_EQ(i.ProductName, QStringLiteral("\u00e9").repeated(255));
  EXPECT_EQ(i.FileVersion, "");  // present but empty is not missing
  EXPECT_EQ(i.ProductVersion, "?");
}

TEST_F(FileInfoTest, NoVersionInformationGivesEmptyTexts) {
  const QString text = dir_.filePath("text");
  ASSERT_TRUE(fixtures::WriteFile(text, "not a program"));
  const QString noTranslation = fixture({}, {fixtures::FullTable("040904B0", "x-")});
  // The five inputs are a null path, a missing file, a text file, a folder, and an ELF file with
  // tables but no translation list. Each must give empty texts, not "?".
  for (const QString& path : {QString(), dir_.filePath("missing"), text, dir_.path(), noTranslation}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(Texts(mdlFileInfo::GetFileInfo(path)), kEmpty);
  }
}

// The user agent reads the installation folder's agent program afresh at every call.
TEST_F(FileInfoTest, UserAgentIsTheAgentProgramsProductVersion) {
  testsupport::TempEnv env;
  const QString install = dir_.filePath("install");
  ASSERT_TRUE(QDir().mkpath(install));
  ASSERT_TRUE(platform::Registry::SetString(platform::Registry::LocalMachine, "software\\pavlune agent", "InstallPath",
                                            install));
  // The trailing space stays even when no version is found.
  EXPECT_EQ(Module1::UserAgent(), "pavlune ");  // no agent program: no version
  // FileVersion is set to a different value so that only ProductVersion can explain the user
  // agent.
  auto agent = [&](const QByteArray& version) {
    fixtures::StringTable t{"040904B0", {{"ProductVersion", version}, {"FileVersion", "0.0.0.1"}}};
    return fixtures::WriteFile(install + "/pavlune",
                               fixtures::ElfWriter({}).write(fixtures::Descriptor({{0x0409, 0x04B0}}, {t})));
  };
  ASSERT_TRUE(agent("9.8.7.6"));
  EXPECT_EQ(Module1::UserAgent(), "pavlune 9.8.7.6");
  ASSERT_TRUE(agent("9.8.7.10"));
  // A later version replacing the file must show at once, so the value is not cached between
  // calls.
  EXPECT_EQ(Module1::UserAgent(), "pavlune 9.8.7.10");
  Module1::RemoveUserAgentTag();  // reports nothing; must not disturb what follows
  EXPECT_EQ(Module1::UserAgent(), "pavlune 9.8.7.10");
}

TEST_F(FileInfoTest, UserAgentOfTheBuiltAgent) {
  testsupport::TempEnv env;  // InstallPath is the build's stage folder
  const QString agent = testsupport::StagePath("pavlune");
  // Skipped rather than failed when the stage holds no agent program.
  if (!QFile::exists(agent)) GTEST_SKIP() << "the agent program is not built";
  EXPECT_EQ(mdlFileInfo::GetFileInfo(agent).ProductVersion, ProjectVersion());
  EXPECT_EQ(Module1::UserAgent(), "pavlune " + ProjectVersion());
}

TEST_F(FileInfoTest, FileExistsAsTheNativeLibraryReports) {
  testsupport::TempEnv env;
  const QString file = dir_.filePath("present");
  ASSERT_TRUE(fixtures::WriteFile(file, "x"));
  EXPECT_TRUE(Module1::FileExists(file));
  EXPECT_FALSE(Module1::FileExists(dir_.filePath("absent")));
  // An empty path counts as absent.
  EXPECT_FALSE(Module1::FileExists(QString()));
}

}  // namespace
