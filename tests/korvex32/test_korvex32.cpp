/*
 * Exercises C-style entry points that fill caller-supplied UTF-16 buffers: a data-folder lookup by
 * numeric id, registry strings kept per root with key and value names matched regardless of case,
 * a file-existence check and user-agent removal. Each test builds a TempEnv, and expected paths
 * and values are taken from what that environment reports. Buffer puts eight canary characters
 * past the capacity handed to each call, so guardsIntact catches any write beyond the stated size.
 * U lends a QString's UTF-16 storage to a call as a char16_t pointer.
 */
#include "korvex32/korvex32.h"

#include "TestEnv.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <vector>

using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

constexpr char16_t kCanary = u'#';

// A buffer of `capacity` blanks followed by guard characters that must survive every call.
struct Buffer {
  // The vector holds capacity + 8 elements. Only the first capacity elements are handed to a call;
  // the rest keep kCanary.
  explicit Buffer(int32_t capacity, char16_t fill = u' ') : cap(capacity), data(size_t(capacity) + 8, kCanary) {
    std::fill(data.begin(), data.begin() + capacity, fill);
  }
  // Checks only the eight guard positions from cap onward; the window given to the call may hold
  // anything.
  bool guardsIntact() const {
    for (size_t i = size_t(cap); i < data.size(); ++i)
      if (data[i] != kCanary) return false;
    return true;
  }
  // Stops at the first NUL or at cap, so guard characters are never read as text. With no NUL
  // inside cap, the whole window is returned.
  QString upToNul() const {
    size_t n = 0;
    while (n < size_t(cap) && data[n] != 0) ++n;
    return QString::fromUtf16(data.data(), qsizetype(n));
  }
  int32_t cap;
  std::vector<char16_t> data;
};

QString Folder(int32_t id, int32_t capacity = 255) {
  Buffer b(capacity);
  // Starting at -1 lets the EXPECT_GE below catch a call that never sets the length.
  int32_t len = -1;
  GetDataFolder(b.data.data(), capacity, &len, id);
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_GE(len, 0);
  return QString::fromUtf16(b.data.data(), len);
}

// The pointer is valid only while s lives. A temporary built in an argument list lasts to the end
// of the full expression, so U(env.root() + "/link") stays valid through the call.
const char16_t* U(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

}  // namespace

TEST(Korvex32, DataFolderIds) {
  TempEnv env;
  EXPECT_EQ(Folder(KORVEX_FOLDER_LOCAL_APPDATA), env.dataHome());
  EXPECT_EQ(Folder(KORVEX_FOLDER_COMMON_APPDATA), env.root() + "/common");
  // An id the function does not handle gives an empty result with a length of zero.
  EXPECT_EQ(Folder(5), "");
  EXPECT_EQ(Folder(-1), "");

  struct Case {
    const char* var;
    QString value;  // empty: unset
    int32_t id;
    QString want;
  };
  const QString home = env.root() + "/home";
  // HOME points into the temporary root, so the fallback paths below are predictable.
  ScopedEnv h("HOME", home);
  // The rows show that an empty or relative value falls back to the default under HOME. Trailing
  // slashes are trimmed, so env.root() + "/d//" gives env.root() + "/d". A value that trims to
  // nothing, "/", gives an empty result.
  const Case cases[] = {
      {"XDG_DATA_HOME", "", 28, home + "/.local/share"},
      {"XDG_DATA_HOME", "relative/path", 28, home + "/.local/share"},
      {"XDG_DATA_HOME", env.root() + "/d//", 28, env.root() + "/d"},
      {"XDG_DATA_HOME", "/", 28, ""},
      {"PAVLUNE_COMMON_DIR", "", 35, "/var/lib"},
      {"PAVLUNE_COMMON_DIR", "rel", 35, "/var/lib"},
      {"PAVLUNE_COMMON_DIR", env.root() + "/c/", 35, env.root() + "/c"},
  };
  for (const Case& c : cases) {
    ScopedEnv v(c.var, c.value);
    // An empty row stands for no variable at all, so the one ScopedEnv just set is removed for
    // this call.
    if (c.value.isEmpty()) unsetenv(c.var);
    EXPECT_EQ(Folder(c.id), c.want) << c.var << "=" << c.value.toStdString();
  }
}

TEST(Korvex32, DataFolderNeverWritesPastTheBuffer) {
  TempEnv env;
  const QString path = env.dataHome();
  const int32_t n = int32_t(path.size());
  // With capacity equal to the path length, the whole path is written and no terminating NUL is
  // required.
  EXPECT_EQ(Folder(28, n), path);   // exactly fits: no NUL needed
  // One character short, the call writes no cut path, and Folder sees a length of zero.
  EXPECT_EQ(Folder(28, n - 1), "");  // would be cut: nothing
  EXPECT_EQ(Folder(28, 1), "");

  Buffer b(4);
  // Zero capacity, a null buffer, a null length pointer and a negative capacity must all be
  // survived. Where a length pointer is given, it is set to 0, as the 7 below shows.
  GetDataFolder(b.data.data(), 0, nullptr, 28);
  GetDataFolder(nullptr, 255, nullptr, 28);
  int32_t len = 7;
  GetDataFolder(nullptr, 255, &len, 28);
  EXPECT_EQ(len, 0);
  GetDataFolder(b.data.data(), -5, &len, 28);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(b.guardsIntact());
  // The first blank is untouched, so a negative capacity writes nothing at all.
  EXPECT_EQ(b.data[0], u' ');
}

TEST(Korvex32, RegistryStrings) {
  TempEnv env;
  const QString key = "Software\\Pavlune Test";
  SaveRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Name", u"value one");
  {
    Buffer b(256);
    // The key path and the value name differ in case from the save above and are still found.
    GetRegString(KORVEX_HKEY_CURRENT_USER, u"SOFTWARE\\pavlune test", u"name", b.data.data(), b.cap);
    EXPECT_EQ(b.upToNul(), "value one");
    // "value one" has nine characters, so its terminator lands at index 9.
    EXPECT_EQ(b.data[9], 0);
    EXPECT_TRUE(b.guardsIntact());
  }
  {
    // The other root does not see it; a missing value is a lone NUL.
    Buffer b(255, 0);
    GetRegString(KORVEX_HKEY_LOCAL_MACHINE, U(key), u"Name", b.data.data(), b.cap);
    EXPECT_EQ(b.upToNul(), "");
    Buffer c(256);
    GetRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Other", c.data.data(), c.cap);
    EXPECT_EQ(c.data[0], 0);
    EXPECT_EQ(c.data[1], u' ');
  }
  // Buffer limits: the text and its NUL fit exactly, or the answer is a lone NUL.
  for (int32_t cap : {10, 9, 1}) {
    // The nine characters plus NUL need 10. Cap 10 fits exactly; 9 would cut the text and so gives
    // a lone NUL, as does 1.
    Buffer b(cap);
    GetRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Name", b.data.data(), cap);
    EXPECT_EQ(b.upToNul(), cap == 10 ? "value one" : "") << cap;
    EXPECT_TRUE(b.guardsIntact()) << cap;
  }
  {
    Buffer b(4);
    GetRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Name", b.data.data(), 0);
    // A null key still writes an empty string, whereas zero capacity leaves the buffer alone.
    GetRegString(KORVEX_HKEY_CURRENT_USER, nullptr, u"Name", b.data.data(), b.cap);
    EXPECT_EQ(b.data[0], 0);
    GetRegString(KORVEX_HKEY_CURRENT_USER, U(key), nullptr, b.data.data(), b.cap);
    GetRegString(12345, U(key), u"Name", b.data.data(), b.cap);
    EXPECT_EQ(b.data[0], 0);
    GetRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Name", nullptr, 256);
    EXPECT_TRUE(b.guardsIntact());
  }
  SaveRegString(KORVEX_HKEY_CURRENT_USER, U(key), u"Name", nullptr);
  SaveRegString(KORVEX_HKEY_CURRENT_USER, nullptr, u"Name", u"x");
  SaveRegString(7, U(key), u"Name", u"x");
  // None of the three saves above changed the stored value: a null value, a null key and an
  // unknown root are each ignored.
  EXPECT_EQ(platform::Registry::GetString(platform::Registry::CurrentUser, key, "Name"), "value one");

  DelRegValue(KORVEX_HKEY_CURRENT_USER, U(key), nullptr);
  DelRegValue(KORVEX_HKEY_CURRENT_USER, u"software\\PAVLUNE TEST", u"NAME");
  // After both deletes the value is gone. The second delete names the key and the value in other
  // cases than the save used.
  EXPECT_EQ(platform::Registry::GetString(platform::Registry::CurrentUser, key, "Name"), std::nullopt);

  // The installation path that the test environment put into the machine store.
  Buffer m(4096);
  GetRegString(KORVEX_HKEY_LOCAL_MACHINE, u"software\\pavlune agent", u"InstallPath", m.data.data(), m.cap);
  EXPECT_EQ(m.upToNul(), env.installDir());
}

TEST(Korvex32, FileExistsOnlyForFiles) {
  TempEnv env;
  const QString file = env.root() + "/a file.txt";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QFile::link(file, env.root() + "/link");
  QFile::link(env.root() + "/gone", env.root() + "/dangling");
  // A symbolic link to a file counts. A dangling link, a directory, a missing name, an empty path
  // and a null pointer all give 0.
  EXPECT_EQ(FileExists(U(file)), 1);
  EXPECT_EQ(FileExists(U(env.root() + "/link")), 1);
  EXPECT_EQ(FileExists(U(env.root() + "/dangling")), 0);
  EXPECT_EQ(FileExists(U(env.root())), 0);
  EXPECT_EQ(FileExists(U(env.root() + "/missing")), 0);
  EXPECT_EQ(FileExists(u""), 0);
  EXPECT_EQ(FileExists(nullptr), 0);
}

TEST(Korvex32, DelUserAgentIsHarmless) {
  // Passes as long as none of these calls crashes; nothing is checked afterwards.
  DelUserAgent(u"pavlune 3.2.0.17");
  DelUserAgent(u"");
  DelUserAgent(nullptr);
  SUCCEED();
}
