// Folders, registry strings, file test and user-agent clean-up.
#include "korvex32/korvex32.h"

#include "platform/Registry.h"

#include <QString>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Machine-wide folder for the common application data when PAVLUNE_COMMON_DIR is not set.
// The install (the package's postinst, or `cmake --install` run as root) creates
// "<this>/Pavlune Agent" sticky and writable by every user, with its list writable by every
// user; without it, the first user to register makes the folder and only that user is listed.
constexpr const char* kCommonDataDefault = "/var/lib";

QString FromUtf16(const char16_t* s) {
  if (!s) return {};
  return QString::fromUtf16(s, qsizetype(std::char_traits<char16_t>::length(s)));
}

// An absolute folder from the environment, without trailing separators; empty when unset or
// relative (relative XDG paths are to be ignored).
QString EnvFolder(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  QString s = QString::fromLocal8Bit(v);
  while (s.endsWith(u'/')) s.chop(1);
  return s.isEmpty() ? QStringLiteral("/") : s;
}

QString HomeFolder() {
  QString h = EnvFolder("HOME");
  if (!h.isEmpty()) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    h = QString::fromLocal8Bit(pw->pw_dir);
    while (h.endsWith(u'/')) h.chop(1);
  }
  return h;
}

// The person's data base folder is made 0700 where it is missing, as the base directory rules
// ask (the folders the programs make inside it follow), together with any missing folder above
// it. A folder that exists keeps its mode.
void MakePrivateFolder(const QString& folder) {
  const QByteArray path = folder.toLocal8Bit();
  struct stat st {};
  if (path.isEmpty() || ::stat(path.constData(), &st) == 0) return;
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const QByteArray part = path.left(i);
    if (::stat(part.constData(), &st) != 0) ::mkdir(part.constData(), 0700);
  }
}

QString DataFolder(int32_t id) {
  QString f;
  if (id == KORVEX_FOLDER_LOCAL_APPDATA) {
    f = EnvFolder("XDG_DATA_HOME");
    if (f.isEmpty()) {
      const QString home = HomeFolder();
      if (!home.isEmpty()) f = home + "/.local/share";
    }
    if (f != u"/") MakePrivateFolder(f);
  } else if (id == KORVEX_FOLDER_COMMON_APPDATA) {
    f = EnvFolder("PAVLUNE_COMMON_DIR");
    if (f.isEmpty()) f = QString::fromLatin1(kCommonDataDefault);
  }
  if (f == u"/") f.clear();  // the root folder is the empty path: callers append "/..."
  return f;
}

// Copies text and a NUL into buffer when both fit in capacity characters; a lone NUL when they
// do not (a cut-off value would name something else). Nothing when there is no room at all.
void PutText(char16_t* buffer, int32_t capacity, const QString& text) {
  if (!buffer || capacity <= 0) return;
  const qsizetype n = text.size();
  if (n >= capacity) {
    buffer[0] = 0;
    return;
  }
  std::char_traits<char16_t>::copy(buffer, reinterpret_cast<const char16_t*>(text.utf16()), size_t(n));
  buffer[n] = 0;
}

bool ValidRoot(uint32_t root) {
  return root == KORVEX_HKEY_CURRENT_USER || root == KORVEX_HKEY_LOCAL_MACHINE;
}

}  // namespace

KORVEX32_API void GetDataFolder(char16_t* buffer, int32_t capacity, int32_t* length, int32_t folderId) {
  if (length) *length = 0;
  if (!buffer || capacity <= 0) return;
  const QString f = DataFolder(folderId);
  // The path goes in whole or not at all: a cut path would name another folder.
  if (f.isEmpty() || f.size() > capacity) return;
  std::char_traits<char16_t>::copy(buffer, reinterpret_cast<const char16_t*>(f.utf16()), size_t(f.size()));
  if (length) *length = int32_t(f.size());
}

KORVEX32_API void GetRegString(uint32_t root, const char16_t* key, const char16_t* valueName,
                               char16_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return;
  buffer[0] = 0;
  if (!key || !valueName || !ValidRoot(root)) return;
  const auto v = platform::Registry::GetString(platform::Registry::Root(root), FromUtf16(key), FromUtf16(valueName));
  if (v) PutText(buffer, capacity, *v);
}

KORVEX32_API void SaveRegString(uint32_t root, const char16_t* key, const char16_t* valueName,
                                const char16_t* text) {
  if (!key || !valueName || !text || !ValidRoot(root)) return;
  platform::Registry::SetString(platform::Registry::Root(root), FromUtf16(key), FromUtf16(valueName), FromUtf16(text));
}

KORVEX32_API void DelRegValue(uint32_t root, const char16_t* key, const char16_t* valueName) {
  if (!key || !valueName || !ValidRoot(root)) return;
  platform::Registry::DeleteValue(platform::Registry::Root(root), FromUtf16(key), FromUtf16(valueName));
}

// 1 when a regular file (or a link to one) exists at the path; folders and devices are not
// files.
KORVEX32_API int32_t FileExists(const char16_t* path) {
  if (!path || !path[0]) return 0;
  const QByteArray p = FromUtf16(path).toLocal8Bit();
  struct stat st {};
  return ::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// The agent calls this at every start with its user-agent word ("pavlune " and its version) to
// drop the tag that older versions added to the browser's process-wide user-agent list. This
// platform has no such list (every request sets its own user agent), so there is nothing to
// remove.
KORVEX32_API void DelUserAgent(const char16_t* token) { (void)token; }
