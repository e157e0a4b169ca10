/*
 * Checks the number and text helpers and the binary and file helpers. Val reads the leading number
 * of a text and gives 0 when there is none. StrictToLong refuses trailing junk, empty or null text
 * and values outside int32, and then leaves its output untouched. The case-insensitive search
 * returns 1-based positions, with 0 for no match. BinReader turns its ok flag false when it reads
 * past the end. WriteFileAtomic replaces a file whole, keeps its mode, and keeps the old bytes
 * when the disk refuses the write.
 */
#include "platform/Codec.h"
#include "platform/Numbers.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;

TEST(Numbers, LeadingNumberValue) {
  // Leading blanks and a sign are accepted, and reading stops at the first character that cannot
  // continue the number: "12e" gives 12 because the exponent has no digits, and "1920x1080" gives
  // 1920.
  struct Case { const char* text; double want; } cases[] = {
      {"42", 42}, {"  17abc", 17}, {"-3.5x", -3.5}, {"abc", 0}, {"", 0}, {"1e3", 1000},
      {"12e", 12}, {".5", 0.5}, {"1920x1080", 1920}, {"+7", 7},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(QString::fromUtf8(c.text)), c.want) << c.text;
  EXPECT_EQ(Val(NulText()), 0);
}

TEST(Numbers, StrictConversionFailsOnNonNumbers) {
  int32_t v = 99;
  EXPECT_FALSE(StrictToLong("12a", &v));
  EXPECT_FALSE(StrictToLong("", &v));
  EXPECT_FALSE(StrictToLong(NulText(), &v));
  // 99999999999 does not fit in int32, so this fails too; after all four failures v still holds
  // 99.
  EXPECT_FALSE(StrictToLong("99999999999", &v));
  EXPECT_EQ(v, 99);
  // Surrounding blanks are accepted and " 2.5 " is stored as 2.
  EXPECT_TRUE(StrictToLong(" 2.5 ", &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(StrictToLong("-7", &v));
  EXPECT_EQ(v, -7);
}

TEST(Numbers, RoundsHalfToEven) {
  // Ties go to the even neighbour: 139.5 gives 140, 138.5 gives 138 and -64.5 gives -64. 2.51 is
  // not a tie, so it rounds to 3.
  EXPECT_EQ(RoundHalfEven(139.5), 140);
  EXPECT_EQ(RoundHalfEven(138.5), 138);
  EXPECT_EQ(RoundHalfEven(-64.5), -64);
  EXPECT_EQ(RoundHalfEven(2.51), 3);
}

TEST(Numbers, CaseInsensitiveSearchAndReplace) {
  // 1-based: "F" of "Favorites" is the 9th character, and case is ignored.
  EXPECT_EQ(InStrNoCase("C:/Data/Favorites/12.bmp", "favorites/"), 9);
  EXPECT_EQ(InStrNoCase("abc", "x"), 0);
  // Every match is replaced whatever its case, so both ".BMP" and ".bmp" go and "a" is left. An
  // empty search text leaves the text as it was.
  EXPECT_EQ(ReplaceNoCase("a.BMP.bmp", ".bmp", ""), "a");
  EXPECT_EQ(ReplaceNoCase("abc", "", "x"), "abc");
}

TEST(SharedFile, BinaryReaderStopsAtEndOfData) {
  BinWriter w;
  w.writeInt32(3);
  w.writeText("héllo");
  w.writeFlag(true);
  BinReader r(w.data());
  EXPECT_EQ(r.readInt32(), 3);
  EXPECT_EQ(r.readText(), "héllo");
  EXPECT_TRUE(r.readFlag());
  EXPECT_TRUE(r.ok());
  // All data is read, so even one more byte does not fit; the next readInt32 gives 0 and clears
  // ok.
  EXPECT_FALSE(r.canHold(1, 1));
  EXPECT_EQ(r.readInt32(), 0);
  EXPECT_FALSE(r.ok());
  // A text length larger than what is left fails instead of reading past the end.
  QByteArray bad("\xff\x7f" "ab", 4);
  // A length prefix that asks for more bytes than are left must give empty text and clear ok.
  BinReader r2(bad);
  EXPECT_TRUE(r2.readText().isEmpty());
  EXPECT_FALSE(r2.ok());
}

TEST(SharedFile, AtomicWriteReplacesWholeFile) {
  QTemporaryDir d;
  const QString p = d.path() + "/f.bin";
  ASSERT_TRUE(WriteFileAtomic(p, QByteArray(100, 'a')));
  // The shorter second write must leave no 'a' from the first 100 bytes.
  ASSERT_TRUE(WriteFileAtomic(p, "xy"));
  EXPECT_EQ(ReadWholeFile(p), QByteArray("xy"));
  // A missing parent folder makes the write fail.
  EXPECT_FALSE(WriteFileAtomic(d.path() + "/missing/f.bin", "x"));
}

// A write that the disk refuses (here a file-size limit, as a full disk does) keeps the old file
// byte for byte, reports the cause and leaves no temporary file behind.
TEST(SharedFile, FailedWriteKeepsTheOldFile) {
  QTemporaryDir d;
  const QString p = d.path() + "/base.bin";
  const QByteArray old("three favourites\x01\x02", 18);
  ASSERT_TRUE(WriteFileAtomic(p, old));
  // A limit of 0 refuses even one byte, 8 is shorter than the text, and 1000 fits. The helper runs
  // the write in its own process, so the limit does not touch the test process; it prints "ok" or
  // "failed: " and the reason.
  struct Case { const char* limit; const char* text; bool ok; } cases[] = {
      {"0", "x", false}, {"8", "a longer text than eight bytes", false}, {"1000", "fits", true}};
  for (const auto& c : cases) {
    QProcess helper;
    helper.start(NAMEDEVENT_HELPER, {"write", c.limit, p, c.text});
    ASSERT_TRUE(helper.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(helper.readAllStandardOutput()).trimmed();
    if (c.ok) {
      EXPECT_EQ(out, "ok");
      EXPECT_EQ(ReadWholeFile(p), QByteArray(c.text));
    } else {
      EXPECT_TRUE(out.startsWith("failed: File too large")) << out.toStdString();
      EXPECT_EQ(ReadWholeFile(p), old) << c.limit;
    }
    // Whether the write succeeds or fails, only the target file remains: no temporary file is
    // left.
    EXPECT_EQ(QDir(d.path()).entryList(QDir::Files), QStringList{"base.bin"});
  }
}

TEST(SharedFile, AtomicWriteKeepsTheFileMode) {
  QTemporaryDir d;
  const QString p = d.path() + "/settings.ini";
  ASSERT_TRUE(WriteFileAtomic(p, "a"));
  ASSERT_TRUE(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  ASSERT_TRUE(WriteFileAtomic(p, "b", nullptr, Durability::Unsynced));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
  // The owner read/write and group read rights set before (0640) survive the replacement.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadWholeFile(p), QByteArray("b"));
}

TEST(Numbers, CaseInsensitiveSearchKeepsPositionsAfterWideUpperCase) {
  // "ß" upper-cases to "SS"; the position must still count characters of the original.
  EXPECT_EQ(InStrNoCase(QString::fromUtf8("ßab<ID>"), "<id>"), 4);
  // Searching from position 4 skips the first "c" at 3 and finds the one at 6.
  EXPECT_EQ(InStrNoCase("abcabc", "C", 4), 6);
}

TEST(SharedFile, PlainPathComponent) {
  // A plain component is non-empty, not "." or "..", has no slash, backslash or control character
  // (NUL, 0x7F and 0x85 among them), and has at most 255 UTF-8 bytes. For example, 127 two-byte
  // letters plus "a" make 255 and pass, while 128 make 256 and fail.
  struct Case { QString text; bool plain; } cases[] = {
      {"1234", true},       {"wall paper.bmp", true}, {QString::fromUtf8("обои"), true},
      {"", false},          {".", false},             {"..", false},
      {"a/b", false},       {"..\\x", false},         {QString("a") + QChar(0) + "b", false},
      {"a\nb", false},      {QString("a") + QChar(0x7F), false}, {QString("a") + QChar(0x85), false},
      // At most 255 bytes in UTF-8: "я" takes two.
      {QString(255, 'a'), true}, {QString(256, 'a'), false}, {QString(70000, '1'), false},
      {QString(127, QChar(0x044F)) + "a", true}, {QString(128, QChar(0x044F)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainPathComponent(c.text), c.plain) << c.text.toStdString();
}
