// A stand-in of the registry store for these tests while the real one is not in the platform
// library: one file per root, one "key<TAB>name<TAB>value" line per value.
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace platform::Registry {

namespace {
// Reads every line of the root's file. A file that cannot be opened, such as one not yet written,
// reads as no values, and blank lines are dropped.
QStringList Load(Root root) {
  QFile f(StorePath(root));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
// Rewrites the whole file, creating its folder first. Every line ends with a newline, so an empty
// list writes a single newline, which Load reads back as no lines. Fails only when the file cannot
// be opened or written.
bool Save(Root root, const QStringList& lines) {
  const QString path = StorePath(root);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) >= 0;
}
// A line matches only when it has exactly three tab-separated fields and its key and name equal
// the given ones ignoring case. Lines of any other shape are never found.
bool Matches(const QString& line, const QString& key, const QString& name) {
  const QStringList parts = line.split(QLatin1Char('\t'));
  return parts.size() == 3 && parts[0].compare(key, Qt::CaseInsensitive) == 0 &&
         parts[1].compare(name, Qt::CaseInsensitive) == 0;
}
}  // namespace

// The LocalMachine file path is taken from an environment variable as it is. An unset variable
// gives an empty path: reads then find nothing and writes fail.
QString StorePath(Root root) {
  if (root == LocalMachine) return qEnvironmentVariable("PAVLUNE_MACHINE_REGISTRY");
  return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/pavlune-agent/user.reg");
}

// The first matching line wins. Matches guarantees three fields, so the section from field 2 is
// the whole value.
std::optional<QString> GetString(Root root, const QString& key, const QString& name) {
  for (const QString& line : Load(root))
    if (Matches(line, key, name)) return line.section(QLatin1Char('\t'), 2);
  return std::nullopt;
}

// Removes every earlier line for this key and name before appending. Each pair therefore keeps one
// line, at the file's end, spelled with this call's case.
bool SetString(Root root, const QString& key, const QString& name, const QString& value) {
  QStringList lines = Load(root);
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString& l) { return Matches(l, key, name); }),
              lines.end());
  lines.append(key + QLatin1Char('\t') + name + QLatin1Char('\t') + value);
  return Save(root, lines);
}

// Succeeds even when no line matched, as long as the file could be rewritten.
bool DeleteValue(Root root, const QString& key, const QString& name) {
  QStringList lines = Load(root);
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString& l) { return Matches(l, key, name); }),
              lines.end());
  return Save(root, lines);
}

}  // namespace platform::Registry
