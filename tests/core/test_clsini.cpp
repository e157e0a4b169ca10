#include "core/clsINI.h"

#include "platform/Codec.h"
#include "platform/SharedFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kNul = platform::NulText();

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A file with every line shape that loading tells apart.
const char kSample[] =
    "pre=before any section\r\n"
    "[a]\r\n"
    "k=1\r\n"
    "K=2\r\n"
    "  k = v  \r\n"
    "url=http://x/?a=b&c=d\r\n"
    "cut=http://x/;y\r\n"
    "com=val ;comment\r\n"
    "   ; a comment line\r\n"
    "empty=\r\n"
    "=novalue\r\n"
    "no equals sign\r\n"
    "[]\r\n"
    "[b;c]\r\n"
    "dup=in a\r\n"
    "[A]\r\n"
    "second=yes\r\n"
    "[ sp ace ]ignored text\r\n"
    "q=1\r\n"
    "[u]\r\n"
    "\xC3\xA4=umlaut\r\n";

struct Lookup {
  const char* section;
  const char* key;
  QString want;
};

void ExpectSample(const clsINI& ini) {
  const Lookup cases[] = {
      {"A", "k", "1"},                          // first of k / K, section case ignored
      {"a", "x", kNul},                         // missing key
      {"nosuch", "k", kNul},                    // missing section
      {"a", "k ", " v"},                        // blanks around "=" belong to key and value
      {"a", "url", "http://x/?a=b&c=d"},        // everything after the first "="
      {"a", "cut", "http://x/"},                // ";" starts a comment anywhere
      {"a", "com", "val "},                     // blank before the comment stays
      {"a", "empty", ""},                       // "=" last gives an empty value
      {"a", "", kNul},                          // "=novalue" is no entry
      {"a", "pre", kNul},                       // lines before the first section are skipped
      {"a", "dup", "in a"},                     // "[]" and "[b" open no section
      {"a", "second", kNul},                    // a later section of the same name is not searched
      {" sp ace ", "Q", "1"},                   // inner and outer blanks of a name kept
      {"sp ace", "q", kNul},
      {"U", "\xC3\x84", "umlaut"},              // file codec and Unicode upper-casing
  };
  for (const Lookup& c : cases)
    EXPECT_EQ(ini.Value(QString::fromUtf8(c.section), QString::fromUtf8(c.key)), c.want)
        << c.section << " / " << c.key;
  ASSERT_EQ(ini.SectionsCount(), 4);
  EXPECT_EQ(ini.SectionName(1), "a");
  EXPECT_EQ(ini.SectionName(2), "A");
  EXPECT_EQ(ini.SectionName(3), " sp ace ");
  EXPECT_EQ(ini.SectionName(4), "u");
  EXPECT_EQ(ini.SectionName(0), kNul);
  EXPECT_EQ(ini.SectionName(5), kNul);
  EXPECT_EQ(ini.SectionName(-1), kNul);
}

class ClsIniTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.path() + "/" + name; }
};

}  // namespace

TEST_F(ClsIniTest, LoadsEveryLineShapeFromFile) {
  WriteBytes(path("s.ini"), kSample);
  clsINI ini;
  ini.setFileName(path("s.ini"));
  EXPECT_EQ(ini.FileName(), path("s.ini"));
  ExpectSample(ini);
}

TEST_F(ClsIniTest, FileLinesEndAtCrLfCrOrLf) {
  const QByteArray crlf(kSample);
  QByteArray cr = crlf, lf = crlf, mixed;
  cr.replace("\r\n", "\r");
  lf.replace("\r\n", "\n");
  const QList<QByteArray> lines = crlf.split('\n');
  const char* ends[] = {"\r\n", "\r", "\n"};
  for (qsizetype i = 0; i < lines.size(); ++i) mixed += lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0) + ends[i % 3];
  for (const QByteArray& content : {cr, lf, mixed}) {
    WriteBytes(path("e.ini"), content);
    clsINI ini;
    ini.setFileName(path("e.ini"));
    ExpectSample(ini);
  }
}

TEST_F(ClsIniTest, SetTextSplitsOnlyAtCrLf) {
  clsINI ini;
  ini.setFileName(path("keep.ini"));
  ini.SetText(QString::fromUtf8(kSample));
  ExpectSample(ini);
  EXPECT_EQ(ini.FileName(), path("keep.ini"));

  // A bare LF does not end a line here: "[s]\nk=v" is one section line, the rest ignored.
  ini.SetText("[s]\nk=v\r\nx=1");
  EXPECT_EQ(ini.SectionsCount(), 1);
  EXPECT_EQ(ini.Value("s", "k"), kNul);
  EXPECT_EQ(ini.Value("s", "x"), "1");
}

TEST_F(ClsIniTest, MissingFileOrFolderGivesEmptyObject) {
  for (const QString& p : {path("missing.ini"), dir.path(), QString()}) {
    clsINI ini;
    ini.SetText("[old]\r\nk=v");
    ini.setFileName(p);
    EXPECT_EQ(ini.SectionsCount(), 0);
    EXPECT_EQ(ini.FileName(), p);
    EXPECT_EQ(ini.Value("old", "k"), kNul);
  }
}

TEST_F(ClsIniTest, MissingValueIsTheNulText) {
  clsINI ini;
  const QString v = ini.Value("s", "k");
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(v[0], QChar(u'\0'));
  EXPECT_NE(v, "");
}

TEST_F(ClsIniTest, UpdateFileWritesExactBytes) {
  clsINI ini;
  ini.setValue("n", "k", "v");
  ASSERT_TRUE(ini.UpdateFile(path("one.ini")));
  EXPECT_EQ(ini.FileName(), path("one.ini"));
  EXPECT_EQ(platform::ReadWholeFile(path("one.ini")), QByteArray("[n]\r\nk=v\r\n\r\n"));

  // Duplicate sections, blanks and an empty value are written back as held.
  clsINI two;
  two.SetText("[s]\r\n a = b \r\nE=\r\n[S]\r\nk=2\r\n[empty]");
  ASSERT_TRUE(two.UpdateFile(path("two.ini")));
  EXPECT_EQ(platform::ReadWholeFile(path("two.ini")),
            QByteArray("[s]\r\na = b\r\nE=\r\n\r\n[S]\r\nk=2\r\n\r\n[empty]\r\n\r\n"));

  clsINI none;
  ASSERT_TRUE(none.UpdateFile(path("none.ini")));
  EXPECT_TRUE(QFile::exists(path("none.ini")));
  EXPECT_EQ(QFileInfo(path("none.ini")).size(), 0);

  // Text in the file codec.
  clsINI u;
  u.setValue("s", "k", QString::fromUtf8("\xC3\xA4"));
  u.UpdateFile(path("u.ini"));
  EXPECT_EQ(platform::ReadWholeFile(path("u.ini")), QByteArray("[s]\r\nk=\xC3\xA4\r\n\r\n"));
}

TEST_F(ClsIniTest, UpdateFileWithEmptyArgumentKeepsPathAndRoundTrips) {
  WriteBytes(path("s.ini"), kSample);
  clsINI ini;
  ini.setFileName(path("s.ini"));
  ini.setValue("a", "k", "changed");
  EXPECT_TRUE(ini.UpdateFile(""));
  EXPECT_EQ(ini.FileName(), path("s.ini"));
  clsINI again;
  again.setFileName(path("s.ini"));
  EXPECT_EQ(again.Value("a", "k"), "changed");
  EXPECT_EQ(again.Value("a", "K"), "changed");
  EXPECT_EQ(again.Value("a", "url"), "http://x/?a=b&c=d");
  EXPECT_EQ(again.SectionsCount(), 4);
  EXPECT_EQ(again.Value(" sp ace ", "q"), "1");
}

TEST_F(ClsIniTest, UpdateFileReplacesTheFileInsteadOfRewritingIt) {
  clsINI ini;
  ini.setValue("s", "k", "old");
  ini.UpdateFile(path("r.ini"));
  QFile reader(path("r.ini"));
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));  // a reader that has the old file open
  ini.setValue("s", "k", "new");
  ini.UpdateFile();
  EXPECT_EQ(reader.readAll(), QByteArray("[s]\r\nk=old\r\n\r\n"));
  EXPECT_EQ(platform::ReadWholeFile(path("r.ini")), QByteArray("[s]\r\nk=new\r\n\r\n"));
  // No work files are left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"r.ini"});
}

TEST_F(ClsIniTest, WrittenValuesNeverBreakTheirLine) {
  clsINI ini;
  ini.setValue("s", "k", QStringLiteral("a\r\n[x]\r\ny=1\nz") + QChar(u'\0'));
  ini.setValue("s\n(t)", "k\r\nj", "v");
  ini.UpdateFile(path("i.ini"));
  clsINI back;
  back.setFileName(path("i.ini"));
  EXPECT_EQ(back.SectionsCount(), 2);
  EXPECT_EQ(back.Value("s", "k"), "a[x]y=1z");
  EXPECT_EQ(back.Value("s(t)", "kj"), "v");
  EXPECT_FALSE(back.SectionExists("x"));
}

TEST_F(ClsIniTest, SettingValues) {
  clsINI ini;
  ini.SetText("[s]\r\nk=1\r\nK=2\r\n[S]\r\nk=3");
  ini.setValue("S", "K", "x");    // first key of the first section
  ini.setValue("s", "new", "n");  // appended to the first section
  ini.setValue("t", "k", "t");    // a new section at the end
  ini.UpdateFile(path("v.ini"));
  EXPECT_EQ(platform::ReadWholeFile(path("v.ini")),
            QByteArray("[s]\r\nk=x\r\nK=2\r\nnew=n\r\n\r\n[S]\r\nk=3\r\n\r\n[t]\r\nk=t\r\n\r\n"));
}

TEST_F(ClsIniTest, SectionMembers) {
  clsINI ini;
  ini.SetText("[one]\r\na=1\r\n[two]\r\nb=2\r\n[ONE]\r\nc=3");
  EXPECT_TRUE(ini.SectionExists("One"));
  EXPECT_FALSE(ini.SectionExists("three"));
  EXPECT_FALSE(ini.AddSection("TWO"));
  EXPECT_TRUE(ini.AddSection("three"));
  EXPECT_EQ(ini.SectionsCount(), 4);
  EXPECT_EQ(ini.SectionName(4), "three");

  // Removing the first "one" moves the others up; the second "one" is now found.
  EXPECT_TRUE(ini.RemoveSection("one"));
  EXPECT_EQ(ini.SectionsCount(), 3);
  EXPECT_EQ(ini.SectionName(1), "two");
  EXPECT_EQ(ini.SectionName(2), "ONE");
  EXPECT_EQ(ini.Value("one", "c"), "3");
  EXPECT_EQ(ini.Value("one", "a"), kNul);
  EXPECT_TRUE(ini.RemoveSection("one"));
  EXPECT_FALSE(ini.RemoveSection("one"));
  EXPECT_EQ(ini.SectionsCount(), 2);
}

TEST_F(ClsIniTest, ValueMembers) {
  clsINI ini;
  ini.SetText("[s]\r\nk1=1\r\nk2=2\r\nk3=3\r\nk4=4");
  EXPECT_TRUE(ini.ValueExists("S", "K2"));
  EXPECT_FALSE(ini.ValueExists("s", "k5"));
  EXPECT_FALSE(ini.ValueExists("t", "k1"));

  EXPECT_TRUE(ini.RemoveValue("s", "K2"));
  EXPECT_FALSE(ini.RemoveValue("s", "k2"));
  EXPECT_FALSE(ini.RemoveValue("t", "k1"));
  ini.UpdateFile(path("r.ini"));
  EXPECT_EQ(platform::ReadWholeFile(path("r.ini")), QByteArray("[s]\r\nk1=1\r\nk3=3\r\nk4=4\r\n\r\n"));

  EXPECT_FALSE(ini.AddValue("S", "K1", "x"));  // exists: unchanged
  EXPECT_EQ(ini.Value("s", "k1"), "1");
  EXPECT_TRUE(ini.AddValue("s", "k5", "5"));
  EXPECT_TRUE(ini.AddValue("new", "a", "b"));  // section appended first
  EXPECT_EQ(ini.SectionsCount(), 2);
  EXPECT_EQ(ini.Value("new", "a"), "b");
  EXPECT_EQ(ini.Value("s", "k5"), "5");
}

TEST_F(ClsIniTest, JunkInputLoadsHarmlessly) {
  // Random bytes with NULs, then a valid section: only the valid part counts.
  QByteArray junk(1 << 20, '\0');
  QRandomGenerator rng(12345);
  for (char& c : junk) {
    c = char(rng.bounded(256));
    if (c == '[' || c == '\r' || c == '\n') c = 'x';  // keep the junk from forming lines of its own
  }
  WriteBytes(path("junk.ini"), junk + "\r\n[ok]\r\nk=v\r\n");
  clsINI ini;
  ini.setFileName(path("junk.ini"));
  EXPECT_EQ(ini.SectionsCount(), 1);
  EXPECT_EQ(ini.Value("ok", "k"), "v");

  // Fully random bytes, no line ends, one huge line, many brackets: no crash, quick.
  QByteArray raw(1 << 20, '\0');
  for (char& c : raw) c = char(rng.bounded(256));
  const QByteArray cases[] = {
      raw,
      QByteArray(4 << 20, 'a'),
      "[s]\r\nk=" + QByteArray(4 << 20, 'x'),
      QByteArray(1 << 20, '['),
      QByteArray(1 << 20, '\r'),
      QByteArray(1 << 20, '='),
      QByteArray(1 << 20, ';'),
  };
  for (const QByteArray& c : cases) {
    WriteBytes(path("j.ini"), c);
    clsINI j;
    j.setFileName(path("j.ini"));
    j.UpdateFile();
  }
  clsINI big;
  big.setFileName(path("j.ini"));  // last case written back: nothing
  EXPECT_EQ(big.SectionsCount(), 0);
  WriteBytes(path("j.ini"), cases[2]);
  big.setFileName(path("j.ini"));
  EXPECT_EQ(big.Value("s", "k").size(), 4 << 20);

  // NUL bytes inside a value are kept on reading.
  WriteBytes(path("n.ini"), QByteArray("[s]\r\nk=a\0b\r\n", 13));
  clsINI n;
  n.setFileName(path("n.ini"));
  EXPECT_EQ(n.Value("s", "k"), QString("a") + QChar(u'\0') + "b");
}
