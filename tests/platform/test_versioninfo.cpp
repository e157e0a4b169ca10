// The version note reader: files the build made, written fixtures in every ELF class and byte
// order, and damaged or foreign files (which must give "no version information", never a crash).
#include "platform/VersionInfo.h"

#include "tests/platform/fixtures/ElfNoteWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using platform::VersionInfo::Block;

// The version the build stamps: project(... VERSION x) of the top-level CMakeLists.txt.
QString ProjectVersion() {
  // PAVLUNE_SOURCE_DIR comes from the build. An unreadable file gives an empty version, which the
  // caller asserts against.
  QFile f(QStringLiteral(PAVLUNE_SOURCE_DIR "/CMakeLists.txt"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  // Only digits and dots after VERSION are captured. With no match, captured(1) is an empty
  // string.
  static const QRegularExpression re(QStringLiteral("project\\(\\s*pavlune\\s+VERSION\\s+([0-9.]+)"));
  return re.match(QString::fromUtf8(f.readAll())).captured(1);
}

// One translation, 0x0409/0x04B0, and one full table under the key "040904B0" whose values start
// with "v-". Later tests rely on eight strings and on "v-CompanyName".
QByteArray DefaultDescriptor() {
  return fixtures::Descriptor({{0x0409, 0x04B0}}, {fixtures::FullTable("040904B0", "v-")});
}

// Each test gets its own temporary directory. Because write() reuses the name "file" by default,
// each call overwrites the previous fixture. A failed write is reported through EXPECT, but the
// test goes on.
class VersionInfoTest : public ::testing::Test {
 protected:
  QString write(const QByteArray& bytes, const QString& name = "file") {
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(fixtures::WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(VersionInfoTest, BuiltLibraryCarriesTheEightStrings) {
  const QString lib = QStringLiteral(PAVLUNE_STAGE_DIR "/libkorvex32.so");
  ASSERT_TRUE(QFile::exists(lib));
  const QString version = ProjectVersion();
  ASSERT_FALSE(version.isEmpty());

  Block b;
  // Strings are keyed as "<table key>\<field name>", which is the form every lookup below uses.
  ASSERT_TRUE(platform::VersionInfo::Read(lib, &b));
  ASSERT_EQ(b.translations.size(), 1);
  EXPECT_EQ(b.translations[0], qMakePair(quint16(0x0409), quint16(0x04B0)));
  EXPECT_EQ(b.strings.value("040904B0\\FileVersion"), version);
  EXPECT_EQ(b.strings.value("040904B0\\ProductVersion"), version);
  EXPECT_EQ(b.strings.value("040904B0\\FileDescription"), "Pavlune native helper library");
  EXPECT_EQ(b.strings.value("040904B0\\OriginalFileName"), "libkorvex32.so");
  EXPECT_EQ(b.strings.value("040904B0\\InternalName"), "korvex32");
  // Every field the reader knows must be present and non-empty, not just the five checked above.
  for (const QString& name : platform::VersionInfo::FieldNames())
    EXPECT_FALSE(b.strings.value("040904B0\\" + name).isEmpty()) << name.toStdString();

  // The note is allocated: stripping the file keeps it.
  const QString strip = QStandardPaths::findExecutable("strip");
  if (strip.isEmpty()) GTEST_SKIP() << "no strip program";
  const QString copy = dir_.filePath("stripped.so");
  ASSERT_TRUE(QFile::copy(lib, copy));
  // The copy may keep read-only permissions from the staged file, and strip has to rewrite it in
  // place.
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_EQ(QProcess::execute(strip, {"--strip-all", copy}), 0);
  Block s;
  ASSERT_TRUE(platform::VersionInfo::Read(copy, &s));
  // The stripped copy must give the very same strings, showing the note survives --strip-all.
  EXPECT_EQ(s.strings, b.strings);
}

// The cases cover 64- and 32-bit classes in both byte orders, plus a foreign note placed before
// ours, which the reader must skip.
TEST_F(VersionInfoTest, EveryClassAndByteOrderReads) {
  struct Case {
    bool is64, big, foreignFirst;
  } cases[] = {{true, false, false}, {false, false, false}, {true, true, false}, {false, true, false},
               {true, false, true},  {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "64=" << c.is64 << " big=" << c.big << " foreign=" << c.foreignFirst);
    fixtures::ElfOptions o;
    o.is64 = c.is64;
    o.bigEndian = c.big;
    o.foreignNoteFirst = c.foreignFirst;
    Block b;
    ASSERT_TRUE(platform::VersionInfo::Read(write(fixtures::ElfWriter(o).write(DefaultDescriptor())), &b));
    EXPECT_EQ(b.translations.size(), 1);
    EXPECT_EQ(b.strings.size(), 8);
    EXPECT_EQ(b.strings.value("040904B0\\CompanyName"), "v-CompanyName");
  }
}

TEST_F(VersionInfoTest, DescriptorKeepsTranslationsAndTablesApart) {
  // The lower-case table key and the duplicate ProductName check key normalisation and which of
  // two equal names is kept.
  fixtures::StringTable lower{"0c0a04b0", {{"ProductName", "Producto"}, {"ProductName", "second"}}};
  fixtures::StringTable utf8{"040704B0", {{"ProductName", QStringLiteral("Gr\u00fc\u00dfe").toUtf8()}}};
  // There are three translations but only two tables, so a translation without a table must still
  // be kept.
  const QByteArray desc = fixtures::Descriptor({{0x0C0A, 0x04B0}, {0x0407, 0x04B0}, {0x0409, 0x04E4}}, {lower, utf8});
  Block b;
  ASSERT_TRUE(platform::VersionInfo::Read(write(fixtures::ElfWriter({}).write(desc)), &b));
  ASSERT_EQ(b.translations.size(), 3);
  EXPECT_EQ(b.translations[2], qMakePair(quint16(0x0409), quint16(0x04E4)));
  EXPECT_EQ(b.strings.value("0C0A04B0\\ProductName"), "Producto");  // key upper-cased, first one wins
  EXPECT_EQ(b.strings.value("040704B0\\ProductName"), QStringLiteral("Gr\u00fc\u00dfe"));
  // The duplicate ProductName adds no second entry, which leaves two strings in all.
  EXPECT_EQ(b.strings.size(), 2);
}

// Each case is a file that is readable but lacks a valid note. Every one must give false rather
// than a partial block.
TEST_F(VersionInfoTest, FilesWithoutTheNoteHaveNoVersionInformation) {
  fixtures::ElfOptions otherSection;
  otherSection.sectionName = ".note.other";
  fixtures::ElfOptions notANote;
  notANote.sectionType = 1;  // PROGBITS
  fixtures::ElfOptions otherOwner;
  // Eight bytes, including the literal's terminating NUL: an owner name one letter away from the
  // expected one.
  otherOwner.noteName = QByteArray("Pavlunf", 8);
  fixtures::ElfOptions otherType;
  otherType.noteType = 2;
  const QByteArray desc = DefaultDescriptor();
  struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"empty", {}},
      {"text", "#!/bin/sh\necho hello\n"},
      {"other section", fixtures::ElfWriter(otherSection).write(desc)},
      {"not a note", fixtures::ElfWriter(notANote).write(desc)},
      {"other owner", fixtures::ElfWriter(otherOwner).write(desc)},
      {"other note type", fixtures::ElfWriter(otherType).write(desc)},
      {"format 2", fixtures::ElfWriter({}).write(fixtures::Descriptor({{0x0409, 0x04B0}}, {}, 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b;
    EXPECT_FALSE(platform::VersionInfo::Read(write(c.bytes), &b));
  }
  Block b;
  // A missing path, a directory and an empty path must also give false.
  EXPECT_FALSE(platform::VersionInfo::Read(dir_.filePath("missing"), &b));
  EXPECT_FALSE(platform::VersionInfo::Read(dir_.path(), &b));
  EXPECT_FALSE(platform::VersionInfo::Read(QString(), &b));
}

// The layout records where each header field was written. Each case overwrites one field through
// put(), with the given width, in the writer's byte order. The baseline read proves that any
// refusal comes from the patch alone.
TEST_F(VersionInfoTest, DamagedFieldsAreRefused) {
  fixtures::ElfLayout l;
  fixtures::ElfWriter w({});
  const QByteArray good = w.write(DefaultDescriptor(), &l);
  Block ok;
  ASSERT_TRUE(platform::VersionInfo::Read(write(good), &ok));
  // sh is the start of the note's section header. In an ELF64 section header, +24 is sh_offset and
  // +32 is sh_size, and sh itself is sh_name.
  const int sh = l.noteSectionHeaderAt;
  struct Case {
    const char* what;
    int at, width;
    quint64 value;
  } cases[] = {
      {"section table past the end", l.shoffAt, 8, quint64(good.size())},
      {"section table offset overflows", l.shoffAt, 8, ~quint64(0) - 16},
      {"no section table", l.shoffAt, 8, 0},
      {"entry size too small", l.shentsizeAt, 2, 1},
      {"entry size zero", l.shentsizeAt, 2, 0},
      {"too many sections", l.shnumAt, 2, 0xFFFE},
      {"name table index out of range", l.shstrndxAt, 2, 7},
      {"extended count in a bogus section 0", l.shnumAt, 2, 0},
      {"note past the end", sh + 24, 8, quint64(good.size())},
      {"note size overflows", sh + 32, 8, ~quint64(0)},
      {"note larger than the file", sh + 32, 8, quint64(good.size()) * 4},
      {"section name out of range", sh, 4, 0xFFFFFF},
      {"note name size huge", l.noteAt, 4, 0xFFFFFFFF},
      {"note descriptor size huge", l.noteAt + 4, 4, 0xFFFFFFFF},
      {"note descriptor past the section", l.noteAt + 4, 4, quint64(good.size())},
      {"translation count beyond the data", l.descAt + 2, 2, 0xFFFF},
      {"table count beyond the data", l.descAt + 8, 2, 0xFFFF},
      {"string count beyond the data", l.descAt + 20, 2, 0xFFFF},
      {"text length beyond the data", l.descAt + 22, 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bad = good;
    w.put(&bad, c.at, c.width, c.value);
    Block b;
    EXPECT_FALSE(platform::VersionInfo::Read(write(bad), &b));
  }
}

// Every cut of the file and every single damaged byte: a clean answer each time, no crash and
// no read outside the file (run under a sanitizer to see the latter).
TEST_F(VersionInfoTest, CutAndScrambledFilesNeverCrash) {
  // The cut and byte-damage checks run over both ELF classes.
  for (bool is64 : {true, false}) {
    fixtures::ElfOptions o;
    o.is64 = is64;
    const QByteArray good = fixtures::ElfWriter(o).write(DefaultDescriptor());
    Block b;
    // Every prefix shorter than the whole file fails, from n = 0 up to one byte short.
    for (int n = 0; n < good.size(); ++n) {
      EXPECT_FALSE(platform::VersionInfo::Read(write(good.left(n)), &b)) << n;
    }
    // Each byte is replaced in turn by three values. The result is ignored, since a damaged byte
    // may still leave a readable file; only a clean return matters.
    for (int i = 0; i < good.size(); ++i) {
      for (char v : {'\xff', '\x00', '\x80'}) {
        QByteArray bad = good;
        bad[i] = v;
        platform::VersionInfo::Read(write(bad), &b);
      }
    }
  }
}

}  // namespace
