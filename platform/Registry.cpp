#include "platform/Registry.h"

#include "platform/Numbers.h"
#include "platform/Process.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStringView>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef PAVLUNE_MACHINE_REGISTRY_DEFAULT
#define PAVLUNE_MACHINE_REGISTRY_DEFAULT "/etc/pavlune-agent/machine.reg"
#endif

// Store file: UTF-8 text, one value per line: key TAB name TAB value. Tabs, line breaks,
// control characters and '%' inside the fields are written as %XX (bytes of UTF-8). Lines
// that do not have exactly three fields are ignored, so junk in the file costs nothing but
// itself. The file is replaced atomically; a lock file beside it orders concurrent writers.
//
// The per-user Run key is not kept in the store: each of its values is one autostart entry
// (XDG_CONFIG_HOME/autostart/<name>.desktop) whose Exec line starts the value's command line.
// Only entries that carry our X-Pavlune-RunValue mark are read, changed or removed.

namespace platform::Registry {

namespace {

QString HomeFolder() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return QString::fromLocal8Bit(h);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return QString::fromLocal8Bit(pw->pw_dir);
  return {};
}

QString ConfigHome() {
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/') return QString::fromLocal8Bit(c);
  const QString home = HomeFolder();
  return home.isEmpty() ? QString() : home + "/.config";
}

// ---- store file ----------------------------------------------------------------------------

struct Item {
  QString key, name, value;
};

QString NormKey(const QString& key) {
  qsizetype b = 0, e = key.size();
  while (b < e && key[b] == u'\\') ++b;
  while (e > b && key[e - 1] == u'\\') --e;
  return UCase(key.mid(b, e - b));
}

void AppendEscaped(QByteArray& out, const QString& field) {
  static const char hex[] = "0123456789ABCDEF";
  const QByteArray u = field.toUtf8();
  for (const char ch : u) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QString Unescape(QByteArrayView f) {
  QByteArray out;
  out.reserve(f.size());
  for (qsizetype i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 2 < f.size() && HexDigit(f[i + 1]) >= 0 && HexDigit(f[i + 2]) >= 0) {
      out += char(HexDigit(f[i + 1]) * 16 + HexDigit(f[i + 2]));
      i += 2;
    } else {
      out += f[i];
    }
  }
  return QString::fromUtf8(out);
}

std::vector<Item> ParseStore(const QByteArray& data) {
  std::vector<Item> items;
  qsizetype pos = 0;
  const qsizetype n = data.size();
  while (pos < n) {
    qsizetype end = data.indexOf('\n', pos);
    if (end < 0) end = n;
    const QByteArrayView line(data.constData() + pos, end - pos);
    pos = end + 1;
    if (line.isEmpty() || line[0] == '#') continue;
    const qsizetype t1 = line.indexOf('\t');
    if (t1 < 0) continue;
    const qsizetype t2 = line.sliced(t1 + 1).indexOf('\t');
    if (t2 < 0) continue;
    const QByteArrayView rest = line.sliced(t1 + 1 + t2 + 1);
    if (rest.contains('\t')) continue;
    items.push_back({Unescape(line.first(t1)), Unescape(line.sliced(t1 + 1, t2)), Unescape(rest)});
  }
  return items;
}

QByteArray FormatStore(const std::vector<Item>& items) {
  QByteArray out = "# pavlune registry: key<TAB>name<TAB>value\n";
  for (const Item& it : items) {
    AppendEscaped(out, it.key);
    out += '\t';
    AppendEscaped(out, it.name);
    out += '\t';
    AppendEscaped(out, it.value);
    out += '\n';
  }
  return out;
}


bool MakeStoreFolder(Root root, const QString& store) {
  const QFileInfo fi(store);
  const QString dir = fi.absolutePath();
  if (QFileInfo(dir).isDir()) return true;
  if (!QDir().mkpath(dir)) return false;
  // The per-user store's own folder is private.
  if (root == CurrentUser) QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return true;
}

// Applies `change` to the store of `root` under its lock and writes it back when it changed.
template <typename F>
bool ChangeStore(Root root, F change) {
  const QString store = StorePath(root);
  if (store.isEmpty() || !MakeStoreFolder(root, store)) return false;
  // One read-modify-write at a time; none when the lock cannot be made (a read-only machine
  // store is then not written anyway).
  platform::FileLock lock(store + ".lock", true);
  bool readOk = true;
  const QByteArray old = ReadWholeFile(store, &readOk);
  if (!readOk && QFileInfo::exists(store)) return false;  // never replace what we cannot read
  std::vector<Item> items = ParseStore(old);
  if (!change(items)) return false;
  return WriteFileAtomic(store, FormatStore(items));
}

// ---- autostart entries for the Run key -----------------------------------------------------

bool IsRunKey(Root root, const QString& key) {
  return root == CurrentUser && NormKey(key) == u"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";
}

QString AutostartFolder() {
  const QString c = ConfigHome();
  return c.isEmpty() ? QString() : c + "/autostart";
}

// Desktop Entry string escapes (\s \n \t \r \\). Other control characters cannot be stored
// and are dropped.
QString EscapeDesktopString(const QString& s) {
  QString out;
  out.reserve(s.size() + 8);
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\\') out += u"\\\\";
    else if (c == u'\n') out += u"\\n";
    else if (c == u'\t') out += u"\\t";
    else if (c == u'\r') out += u"\\r";
    else if (c == u' ' && i == 0) out += u"\\s";
    else if (c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
    else out += c;
  }
  return out;
}

QString UnescapeDesktopString(QStringView s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == u'\\' && i + 1 < s.size()) {
      const QChar n = s[++i];
      if (n == u's') out += u' ';
      else if (n == u'n') out += u'\n';
      else if (n == u't') out += u'\t';
      else if (n == u'r') out += u'\r';
      else if (n == u'\\') out += u'\\';
      else {
        out += u'\\';
        out += n;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsExecutableFile(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  return ::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.constData(), X_OK) == 0;
}

// Splits a Run value's command line into arguments. The program comes first: a quoted path
// runs to the closing quote; an unquoted one may hold blanks, and the shortest prefix ending
// before a blank that names an executable file is taken (the whole text when none does). The
// arguments after it follow the usual command-line rules: blanks separate, double quotes
// group, backslashes escape a quote.
QStringList SplitCommandLine(const QString& text) {
  QStringList args;
  const qsizetype n = text.size();
  qsizetype i = 0;
  auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (i < n && isBlank(text[i])) ++i;
  if (i >= n) return args;
  if (text[i] == u'"') {
    const qsizetype close = text.indexOf(u'"', i + 1);
    const qsizetype end = close < 0 ? n : close;
    args << text.mid(i + 1, end - i - 1);
    i = close < 0 ? n : close + 1;
  } else {
    qsizetype end = -1;
    for (qsizetype j = i; j <= n; ++j) {
      if (j == n || isBlank(text[j])) {
        if (IsExecutableFile(text.mid(i, j - i))) {
          end = j;
          break;
        }
      }
    }
    if (end < 0) {
      end = n;
      while (end > i && isBlank(text[end - 1])) --end;
    }
    args << text.mid(i, end - i);
    i = end;
  }
  // Arguments.
  while (i < n) {
    while (i < n && isBlank(text[i])) ++i;
    if (i >= n) break;
    QString arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(text[i]))) {
      if (text[i] == u'\\') {
        qsizetype k = i;
        while (k < n && text[k] == u'\\') ++k;
        const qsizetype count = k - i;
        if (k < n && text[k] == u'"') {
          arg += QString(count / 2, u'\\');
          if (count % 2) {
            arg += u'"';
            i = k + 1;
          } else {
            i = k;  // the quote toggles below
          }
        } else {
          arg += QString(count, u'\\');
          i = k;
        }
        continue;
      }
      if (text[i] == u'"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += text[i++];
    }
    args << arg;
  }
  return args;
}

// One Exec argument, quoted where the Desktop Entry rules ask for it; '%' doubled.
QString ExecArgument(const QString& a) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = a.isEmpty();
  for (const QChar c : a)
    if (reserved.contains(c)) {
      quote = true;
      break;
    }
  QString out;
  out.reserve(a.size() + 4);
  if (quote) out += u'"';
  for (const QChar c : a) {
    if (c == u'%') out += u"%%";
    else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
      out += u'\\';
      out += c;
    } else out += c;
  }
  if (quote) out += u'"';
  return out;
}

QString ExecLine(const QString& commandLine) {
  QStringList parts;
  for (const QString& a : SplitCommandLine(commandLine)) parts << ExecArgument(a);
  return parts.join(u' ');
}

struct RunEntry {
  QString file, name, text;
};

// Our marked entries in the autostart folder.
std::vector<RunEntry> ReadRunEntries() {
  std::vector<RunEntry> out;
  const QString folder = AutostartFolder();
  if (folder.isEmpty()) return out;
  const QFileInfoList files =
      QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& fi : files) {
    if (fi.size() > 64 * 1024) continue;
    const QString content = QString::fromUtf8(ReadWholeFile(fi.filePath()));
    bool inMain = false;
    QString name, text;
    bool hasName = false, hasText = false;
    for (QStringView line : QStringView(content).split(u'\n')) {
      if (line.endsWith(u'\r')) line.chop(1);
      if (line.startsWith(u'[')) {
        inMain = line == u"[Desktop Entry]";
        continue;
      }
      if (!inMain) continue;
      const qsizetype eq = line.indexOf(u'=');
      if (eq <= 0) continue;
      const QStringView k = line.first(eq).trimmed();
      const QStringView v = line.sliced(eq + 1).trimmed();
      if (k == u"X-Pavlune-RunValue" && !hasName) {
        name = UnescapeDesktopString(v);
        hasName = true;
      } else if (k == u"X-Pavlune-RunText" && !hasText) {
        text = UnescapeDesktopString(v);
        hasText = true;
      }
    }
    if (hasName && hasText) out.push_back({fi.filePath(), name, text});
  }
  return out;
}

QString SanitisedFileBase(const QString& name) {
  QString out;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.') out += c;
    else if (u >= 'A' && u <= 'Z') out += QChar(u + 32);
    else if (!out.endsWith(u'-')) out += u'-';
  }
  while (out.startsWith(u'.') || out.startsWith(u'-')) out.remove(0, 1);
  if (out.isEmpty()) out = QStringLiteral("pavlune-run");
  return out.left(100);
}

std::optional<QString> GetRun(const QString& name) {
  const QString u = UCase(name);
  for (const RunEntry& e : ReadRunEntries())
    if (UCase(e.name) == u) return e.text;
  return std::nullopt;
}

bool SetRun(const QString& name, const QString& text) {
  const QString folder = AutostartFolder();
  if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
  QString target;
  const QString u = UCase(name);
  for (const RunEntry& e : ReadRunEntries())
    if (UCase(e.name) == u) {
      target = e.file;
      break;
    }
  if (target.isEmpty()) {
    // A new file; never over a file that is not ours for this name.
    const QString base = folder + "/" + SanitisedFileBase(name);
    for (int i = 1; i < 1000 && target.isEmpty(); ++i) {
      const QString candidate = i == 1 ? base + ".desktop" : base + "-" + QString::number(i) + ".desktop";
      if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) target = candidate;
    }
    if (target.isEmpty()) return false;
  }
  // The keys this system owns; every other line of an entry it wrote before stays as the
  // person or the desktop left it (Hidden=true, X-GNOME-Autostart-enabled=false, ...).
  const QStringList args = SplitCommandLine(text);
  QString own = QStringLiteral("Type=Application\n");
  own += QStringLiteral("Name=") + EscapeDesktopString(name) + u'\n';
  if (!args.isEmpty() && args.first().startsWith(u'/'))
    own += QStringLiteral("TryExec=") + EscapeDesktopString(args.first()) + u'\n';
  own += QStringLiteral("Exec=") + EscapeDesktopString(ExecLine(text)) + u'\n';
  own += QStringLiteral("Icon=pavlune-agent\n");
  own += QStringLiteral("X-Pavlune-RunValue=") + EscapeDesktopString(name) + u'\n';
  own += QStringLiteral("X-Pavlune-RunText=") + EscapeDesktopString(text) + u'\n';
  static const QStringList owned = {QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("TryExec"),
                                    QStringLiteral("Exec"), QStringLiteral("Icon"),
                                    QStringLiteral("X-Pavlune-RunValue"), QStringLiteral("X-Pavlune-RunText")};
  const QByteArray old = QFileInfo::exists(target) ? ReadWholeFile(target) : QByteArray();
  QString before, mainKept, after;
  int group = 0;  // 0 before any group, 1 the main group, 2 any later group
  const QString content = QString::fromUtf8(old);
  for (QStringView line : QStringView(content).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.startsWith(u'[')) {
      if (group == 0 && line == u"[Desktop Entry]") {
        group = 1;
        continue;
      }
      group = 2;
    } else if (line.isEmpty() && group != 2) {
      continue;
    } else if (group == 1) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq > 0 && owned.contains(line.first(eq).trimmed().toString())) continue;
    }
    QString& into = group == 0 ? before : group == 1 ? mainKept : after;
    into += line;
    into += u'\n';
  }
  while (after.endsWith(QStringLiteral("\n\n"))) after.chop(1);
  if (!after.isEmpty()) after.prepend(u'\n');
  const QByteArray d = (before + QStringLiteral("[Desktop Entry]\n") + own + mainKept + after).toUtf8();
  if (d == old) return true;
  return WriteFileAtomic(target, d);
}

bool DeleteRun(const QString& name) {
  const QString u = UCase(name);
  bool any = false;
  for (const RunEntry& e : ReadRunEntries())
    if (UCase(e.name) == u) any = QFile::remove(e.file) || any;
  return any;
}

}  // namespace

QString StorePath(Root root) {
  if (root == CurrentUser) {
    const QString c = ConfigHome();
    return c.isEmpty() ? QString() : c + "/pavlune/registry";
  }
  if (root == LocalMachine) {
    if (const char* m = std::getenv("PAVLUNE_MACHINE_REGISTRY"); m && m[0])
      return QString::fromLocal8Bit(m);
    // An installation that carries its own store (the build tree, an installation into a
    // prefix of one's own) keeps it beside its programs, so that installations do not
    // overwrite each other's values and need nothing outside their folder.
    static const QString own = [] {
      const QString program = Process::OwnProgramFile();
      return program.isEmpty() ? QString() : QFileInfo(program).absolutePath() + QStringLiteral("/machine.reg");
    }();
    if (!own.isEmpty() && QFileInfo(own).isFile()) return own;
    return QStringLiteral(PAVLUNE_MACHINE_REGISTRY_DEFAULT);
  }
  return {};
}

std::optional<QString> GetString(Root root, const QString& key, const QString& name) {
  if (IsRunKey(root, key)) return GetRun(name);
  const QString store = StorePath(root);
  if (store.isEmpty()) return std::nullopt;
  const QString k = NormKey(key), n = UCase(name);
  for (const Item& it : ParseStore(ReadWholeFile(store)))
    if (NormKey(it.key) == k && UCase(it.name) == n) return it.value;
  return std::nullopt;
}

bool SetString(Root root, const QString& key, const QString& name, const QString& value) {
  if (IsRunKey(root, key)) return SetRun(name, value);
  const QString k = NormKey(key), n = UCase(name);
  return ChangeStore(root, [&](std::vector<Item>& items) {
    bool found = false;
    for (auto it = items.begin(); it != items.end();) {
      if (NormKey(it->key) == k && UCase(it->name) == n) {
        if (found) {
          it = items.erase(it);
          continue;
        }
        it->value = value;
        found = true;
      }
      ++it;
    }
    if (!found) items.push_back({key, name, value});
    return true;
  });
}

bool DeleteValue(Root root, const QString& key, const QString& name) {
  if (IsRunKey(root, key)) return DeleteRun(name);
  const QString store = StorePath(root);
  if (store.isEmpty() || !QFileInfo::exists(store)) return false;
  const QString k = NormKey(key), n = UCase(name);
  return ChangeStore(root, [&](std::vector<Item>& items) {
    const auto before = items.size();
    std::erase_if(items, [&](const Item& it) { return NormKey(it.key) == k && UCase(it.name) == n; });
    return items.size() != before;
  });
}

}  // namespace platform::Registry
