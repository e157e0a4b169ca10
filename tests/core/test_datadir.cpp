#include "core/mdlDataDir.h"

#include "TestEnv.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

QByteArray ListBytes(int32_t count, const std::vector<QByteArray>& entries) {
  platform::BinWriter w;
  w.writeInt32(count);
  for (const QByteArray& e : entries) w.writeTextBytes(e);
  return w.data();
}

QByteArray ListBytes(const std::vector<QByteArray>& entries) { return ListBytes(int32_t(entries.size()), entries); }

QString ListPath(const TempEnv& env) { return env.commonDir() + "datadirs.bin"; }

void Seed(const TempEnv& env, const QByteArray& bytes) {
  QDir().mkpath(env.commonDir());
  QFile f(ListPath(env));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

ino_t Inode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(DataDir, FoldersFollowTheEnvironment) {
  TempEnv env;
  EXPECT_EQ(mdlDataDir::GetDataDir(), env.dataDir());
  EXPECT_EQ(mdlDataDir::GetCommonDir(), env.commonDir());
  EXPECT_EQ(mdlDataDir::GetInstallPath(), env.installDir());
  EXPECT_FALSE(QFileInfo::exists(env.dataDir()));  // computed, not created

  ScopedEnv other("XDG_DATA_HOME", env.root() + "/elsewhere/");
  EXPECT_EQ(mdlDataDir::GetDataDir(), env.root() + "/elsewhere/Pavlune Agent/");
}

TEST(DataDir, MissingInstallPathIsEmpty) {
  TempEnv env;
  ScopedEnv reg("PAVLUNE_MACHINE_REGISTRY", env.root() + "/etc/none.reg");
  EXPECT_EQ(mdlDataDir::GetInstallPath(), "");
}

TEST(DataDir, FirstStartCreatesListAndSecondStartLeavesItUntouched) {
  TempEnv env;
  ASSERT_FALSE(QFileInfo::exists(env.commonDir()));
  mdlDataDir::RegisterDataDir();
  const QByteArray first = platform::ReadWholeFile(ListPath(env));
  EXPECT_EQ(first, ListBytes({env.dataDir().toUtf8()}));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(env.commonDir()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);  // nobody else can change the list

  const ino_t inode = Inode(ListPath(env));
  mdlDataDir::RegisterDataDir();
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), first);
  EXPECT_EQ(Inode(ListPath(env)), inode);  // not even rewritten

  // A second user appends, in order of registration; the first user again changes nothing.
  const QByteArray firstUser = env.dataDir().toUtf8();
  const QByteArray secondUser = (env.root() + "/user2/Pavlune Agent/").toUtf8();
  {
    ScopedEnv user2("XDG_DATA_HOME", env.root() + "/user2");
    mdlDataDir::RegisterDataDir();
  }
  const QByteArray both = ListBytes({firstUser, secondUser});
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), both);
  mdlDataDir::RegisterDataDir();
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), both);
}

TEST(DataDir, ExistingListsAreExtendedAsFarAsTheyGo) {
  TempEnv env;
  const QByteArray mine = env.dataDir().toUtf8();
  const QByteArray other = "/home/other/.local/share/Pavlune Agent/";
  const QByteArray upper = env.dataDir().toUpper().toUtf8();

  struct Case {
    const char* what;
    QByteArray stored;
    QByteArray want;  // empty: unchanged
  };
  QByteArray truncated = ListBytes(2, {other});
  truncated += QByteArray("\x32\x00", 2) + "only part of it";
  const Case cases[] = {
      {"empty file", QByteArray(), ListBytes({mine})},
      {"short count", QByteArray("\x01\x00", 2), ListBytes({mine})},
      {"letter case differs", ListBytes({upper}), ListBytes({upper, mine})},
      {"count beyond the file", ListBytes(5, {other}), ListBytes({other, mine})},
      {"huge count", ListBytes(0x7fffffff, {other}), ListBytes({other, mine})},
      {"negative count", ListBytes(-3, {other}), ListBytes({mine})},
      {"truncated entry", truncated, ListBytes({other, mine})},
      {"already listed past a short count", ListBytes(9, {other, mine}), QByteArray()},
      {"listed after an empty entry", ListBytes({QByteArray(), mine}), QByteArray()},
      {"bytes after the counted entries", ListBytes(1, {other}) + mine, ListBytes({other, mine})},
  };
  for (const Case& c : cases) {
    Seed(env, c.stored);
    mdlDataDir::RegisterDataDir();
    EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), c.want.isEmpty() ? c.stored : c.want) << c.what;
    EXPECT_EQ(QDir(env.commonDir()).entryList(QDir::Files), QStringList{"datadirs.bin"}) << c.what;
  }
}

TEST(DataDir, UnusableCommonFolderIsSilentlySkipped) {
  TempEnv env;
  {
    ScopedEnv common("PAVLUNE_COMMON_DIR", env.root() + "/no/such/parent");
    mdlDataDir::RegisterDataDir();
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/no"));
  }
  {
    // A plain file where the folder should be.
    QFile f(env.root() + "/common/Pavlune Agent");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    mdlDataDir::RegisterDataDir();
    EXPECT_TRUE(QFileInfo(env.root() + "/common/Pavlune Agent").isFile());
  }
}

TEST(DataDir, UnreadableListIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempEnv env;
  const QByteArray stored = ListBytes({QByteArray("/home/other/Pavlune Agent/")});
  Seed(env, stored);
  QFile::setPermissions(ListPath(env), QFileDevice::Permissions());
  mdlDataDir::RegisterDataDir();
  QFile::setPermissions(ListPath(env), QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(platform::ReadWholeFile(ListPath(env)), stored);
}
