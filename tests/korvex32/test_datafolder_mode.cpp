// The person's data base folder, where the programs make it, is private to the person.
#include "korvex32/korvex32.h"

#include "TestEnv.h"

#include <QDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

QString DataFolder() {
  std::vector<char16_t> buf(4096, u' ');
  int32_t len = 0;
  GetDataFolder(buf.data(), int32_t(buf.size()), &len, KORVEX_FOLDER_LOCAL_APPDATA);
  return QString::fromUtf16(buf.data(), len);
}

unsigned Mode(const QString& path) {
  struct stat st {};
  return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Korvex32DataFolder, MadePrivateWhereMissingAndLeftAloneWhereItExists) {
  TempEnv env;
  const QString home = env.root() + "/home";
  QDir().mkpath(home);
  ::chmod(home.toLocal8Bit().constData(), 0755);
  ScopedEnv h("HOME", home);
  ScopedEnv x("XDG_DATA_HOME", "");
  unsetenv("XDG_DATA_HOME");
  const mode_t old = ::umask(022);
  EXPECT_EQ(DataFolder(), home + "/.local/share");
  EXPECT_EQ(Mode(home + "/.local/share"), 0700u);
  EXPECT_EQ(Mode(home + "/.local"), 0700u);
  EXPECT_EQ(Mode(home), 0755u);

  // An existing folder keeps its mode; a folder named by XDG_DATA_HOME is made the same way.
  ::chmod((home + "/.local/share").toLocal8Bit().constData(), 0755);
  EXPECT_EQ(DataFolder(), home + "/.local/share");
  EXPECT_EQ(Mode(home + "/.local/share"), 0755u);
  ScopedEnv y("XDG_DATA_HOME", env.root() + "/xdg/data");
  EXPECT_EQ(DataFolder(), env.root() + "/xdg/data");
  EXPECT_EQ(Mode(env.root() + "/xdg/data"), 0700u);
  ::umask(old);
}
