/*
 * Checks a key/value store addressed by a root, a backslash-separated key path and a value name;
 * key paths and names compare without regard to case. Values live in a text file, one line of key,
 * name and value separated by tabs. The per-user file sits under the config folder; the machine
 * file's path can be overridden by an environment variable. Values under the per-user Run key
 * become autostart desktop entries instead of store lines. ExecArguments parses an entry's Exec
 * line by the desktop rules, so each test can check that every program argument comes back
 * exactly.
 */
#include "platform/Registry.h"

#include "TestEnv.h"
#include "platform/SharedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::ScopedEnv;
using testsupport::TempEnv;

namespace {

// Under CurrentUser this key's values become desktop files; under LocalMachine it is a plain key.
const QString kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Creates missing parent folders and truncates. An ASSERT failure here only leaves this helper,
// and the test carries on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QString AutostartDir(const TempEnv& env) { return env.configHome() + "/autostart"; }

QStringList DesktopFiles(const TempEnv& env) {
  // Sorted by name, so the results can be compared with fixed lists.
  return QDir(AutostartDir(env)).entryList({"*.desktop"}, QDir::Files, QDir::Name);
}

// The Exec value of a desktop file's [Desktop Entry] group, read the way a desktop reads it:
// the string escapes first, then the quoting rules, then "%%" to "%".
QStringList ExecArguments(const QString& file) {
  const QString content = QString::fromUtf8(ReadWholeFile(file));
  QString raw;
  bool inMain = false;
  for (const QString& line : content.split('\n')) {
    // Only Exec lines in the [Desktop Entry] group count, and the last one wins. An Exec in
    // another group, such as a desktop action, is skipped.
    if (line.startsWith('[')) inMain = line == "[Desktop Entry]";
    else if (inMain && line.startsWith("Exec=")) raw = line.mid(5);
  }
  QString s;
  for (int i = 0; i < raw.size(); ++i) {
    // First pass: the string escapes \s, \n, \t, \r and \\. Any other escape is reported as a
    // failure, and its character is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const QChar n = raw[++i];
      s += n == 's' ? QChar(' ') : n == 'n' ? QChar('\n') : n == 't' ? QChar('\t') : n == 'r' ? QChar('\r') : n;
      if (n != 's' && n != 'n' && n != 't' && n != 'r' && n != '\\') ADD_FAILURE() << "bad escape";
    } else {
      s += raw[i];
    }
  }
  QStringList args;
  QString cur;
  bool have = false, quoted = false;
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < s.size() && QString("\"`$\\").contains(s[i + 1])) cur += s[++i];
      else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') cur += s[++i];
      else {
        EXPECT_FALSE(c == '`' || c == '$' || c == '\\') << "unescaped in quotes";
        cur += c;
      }
    } else if (c == ' ') {
      // have stays false after a blank, so a run of blanks adds no empty argument.
      if (have) args << cur;
      cur.clear();
      have = false;
    } else if (c == '"') {
      // Setting have on the opening quote lets "" give an empty argument.
      quoted = have = true;
    } else {
      // Outside quotes, reserved characters must not appear, and a "%" must be doubled, since a
      // single one would start a field code.
      EXPECT_FALSE(QString("\t\n'\\><~|&;$*?#`").contains(c)) << "reserved outside quotes: " << c.toLatin1();
      if (c == '%') {
        EXPECT_TRUE(i + 1 < s.size() && s[i + 1] == '%') << "field code";
        // Skips the second "%"; the first is then added once, so "50%%" gives "50%".
        ++i;
      }
      cur += c;
      have = true;
    }
  }
  // An Exec line that ends inside quotes is reported.
  EXPECT_FALSE(quoted);
  if (have) args << cur;
  return args;
}

}  // namespace

TEST(Registry, StoreRoundTripWithCaseInsensitiveNames) {
  TempEnv env;
  using namespace Registry;
  // The per-user store sits under the config home; the machine store sits at the path TempEnv
  // provides.
  EXPECT_EQ(StorePath(CurrentUser), env.configHome() + "/pavlune/registry");
  EXPECT_EQ(StorePath(LocalMachine), env.machineRegistry());

  // The value mixes a tab, CR LF, "%", a backslash, a NUL and non-ASCII text. All of these must
  // survive the tab-separated line format.
  const QString odd = QString("tab\there, line\r\nbreak, 100% \\ back") + QChar(u'\0') + QString::fromUtf8(" \xC3\xA4\xE2\x82\xAC");
  ASSERT_TRUE(SetString(CurrentUser, "Software\\Pavlune Agent", "Value", "one"));
  ASSERT_TRUE(SetString(CurrentUser, "Software\\Pavlune Agent", "Odd\tname", odd));
  ASSERT_TRUE(SetString(LocalMachine, "Software\\Pavlune Agent", "Value", "machine"));

  EXPECT_EQ(GetString(CurrentUser, "SOFTWARE\\pavlune agent", "VALUE"), "one");
  // A trailing backslash on the key path is ignored.
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune agent\\", "value"), "one");
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune agent", "odd\tNAME"), odd);
  EXPECT_EQ(GetString(LocalMachine, "software\\pavlune agent", "value"), "machine");
  // A key that is only a prefix of the stored key, or a shorter value name, finds nothing.
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune", "value"), std::nullopt);
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune agent", "valu"), std::nullopt);

  // Overwriting in another case keeps one value; deleting removes it.
  ASSERT_TRUE(SetString(CurrentUser, "software\\PAVLUNE AGENT", "value", "two"));
  EXPECT_EQ(GetString(CurrentUser, "Software\\Pavlune Agent", "Value"), "two");
  // Writing the same value with different letter case rewrites its one line instead of adding a
  // second.
  EXPECT_EQ(ReadWholeFile(StorePath(CurrentUser)).count("\ttwo\n"), 1);
  EXPECT_EQ(ReadWholeFile(StorePath(CurrentUser)).count("\tone\n"), 0);
  EXPECT_TRUE(DeleteValue(CurrentUser, "software\\pavlune agent", "VALUE"));
  // A second delete of the same value reports false.
  EXPECT_FALSE(DeleteValue(CurrentUser, "software\\pavlune agent", "VALUE"));
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune agent", "value"), std::nullopt);
  EXPECT_EQ(GetString(CurrentUser, "software\\pavlune agent", "odd\tname"), odd);

  // The per-user store's folder is private; no work files are left.
  EXPECT_EQ(QFileInfo(env.configHome() + "/pavlune").permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
  // The folder holds only the store and its lock file, so no work file is left behind.
  EXPECT_EQ(QDir(env.configHome() + "/pavlune").entryList(QDir::Files), (QStringList{"registry", "registry.lock"}));
}

TEST(Registry, MachineStoreFollowsTheOverride) {
  TempEnv env;
  const QString other = env.root() + "/elsewhere/sub/m.reg";
  ScopedEnv reg("PAVLUNE_MACHINE_REGISTRY", other);
  EXPECT_EQ(Registry::StorePath(Registry::LocalMachine), other);
  // With no file at the override path, reads find nothing.
  EXPECT_EQ(Registry::GetString(Registry::LocalMachine, "software\\pavlune agent", "InstallPath"), std::nullopt);
  ASSERT_TRUE(Registry::SetString(Registry::LocalMachine, "k", "n", "v"));  // parent folders made
  EXPECT_EQ(Registry::GetString(Registry::LocalMachine, "K", "N"), "v");
}

TEST(Registry, JunkStoreFileIsReadAroundAndCleanedOnWrite) {
  TempEnv env;
  using namespace Registry;
  QByteArray junk(200000, '\0');
  // The fixed seed 7 gives the same junk on every run.
  QRandomGenerator rng(7);
  for (char& c : junk) c = char(rng.bounded(256));
  // After the junk come one good line, a line with two fields, a line with four fields, a line of
  // 100000 tabs, and 300000 characters without a final newline.
  const QByteArray content = junk + "\nsoftware\\x\tgood\tvalue %41%zz%4\n" + "a\tb\n" + "a\tb\tc\td\n" +
                             QByteArray(100000, '\t') + "\n" + QByteArray(300000, 'x');
  WriteBytes(StorePath(CurrentUser), content);

  // The valid escape "%41" becomes "A", while the malformed "%zz" and the cut-off "%4" stay as
  // written.
  EXPECT_EQ(GetString(CurrentUser, "software\\x", "good"), "value A%zz%4");
  // Both the two-field line and the four-field line with the same key and name are ignored.
  EXPECT_EQ(GetString(CurrentUser, "a", "b"), std::nullopt);

  // The write keeps the good line, so "good" reads as before.
  ASSERT_TRUE(SetString(CurrentUser, "software\\x", "new", "n"));
  EXPECT_EQ(GetString(CurrentUser, "software\\x", "good"), "value A%zz%4");
  EXPECT_EQ(GetString(CurrentUser, "software\\x", "new"), "n");
  // Every line of the rewritten store is a comment or three fields.
  for (const QByteArray& line : ReadWholeFile(StorePath(CurrentUser)).split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    EXPECT_EQ(line.count('\t'), 2) << line.left(40).toStdString();
  }
}

TEST(Registry, RunKeyIsAutostartEntries) {
  TempEnv env;
  using namespace Registry;
  // A program folder with blanks and characters that the Exec rules treat specially.
  const QString folder = env.root() + "/Pavlune Agent $HOME `x` 100% 'q' \\b";
  const QString program = folder + "/pavlune";
  const struct {
    QString text;
    QStringList argv;
  } cases[] = {
      {"\"" + program + "\" update", {program, "update"}},
      {"\"" + program + "\"", {program}},
      {"\"" + program + "\" -a \"two words\" \"say \\\"hi\\\"\" 50%", {program, "-a", "two words", "say \"hi\"", "50%"}},
      {program, {program}},  // the unquoted own path, blanks and all
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetString(CurrentUser, kRun, "Pavlune Agent", c.text));
    // Rewriting the value keeps one file, named from the value name in lower case with the blank
    // turned into "-".
    ASSERT_EQ(DesktopFiles(env), QStringList{"pavlune-agent.desktop"});
    const QString file = AutostartDir(env) + "/pavlune-agent.desktop";
    EXPECT_EQ(ExecArguments(file), c.argv) << c.text.toStdString();
    const QString content = QString::fromUtf8(ReadWholeFile(file));
    EXPECT_TRUE(content.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(content.contains("\nType=Application\n"));
    EXPECT_TRUE(content.contains("\nName=Pavlune Agent\n"));
    // The Run key and its value names also match without regard to case, and the stored text comes
    // back exactly.
    EXPECT_EQ(GetString(CurrentUser, "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN", "pavlune agent"), c.text);
  }
  // The store file knows nothing of it.
  EXPECT_FALSE(ReadWholeFile(StorePath(CurrentUser)).contains("Pavlune Agent"));
  EXPECT_TRUE(DeleteValue(CurrentUser, kRun, "PAVLUNE AGENT"));
  // Deleting removes the desktop file, and a second delete reports false.
  EXPECT_EQ(DesktopFiles(env), QStringList{});
  EXPECT_EQ(GetString(CurrentUser, kRun, "Pavlune Agent"), std::nullopt);
  EXPECT_FALSE(DeleteValue(CurrentUser, kRun, "Pavlune Agent"));
}

TEST(Registry, UnquotedPathPicksTheExistingProgram) {
  TempEnv env;
  const QString folder = env.root() + "/my apps";
  QDir().mkpath(folder);
  const QString program = folder + "/run me";
  WriteBytes(program, "#!/bin/sh\n");
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Of the blank-separated splits of this text, only "<folder>/run me" exists as a program file,
  // so the arguments start after it.
  ASSERT_TRUE(Registry::SetString(Registry::CurrentUser, kRun, "x", program + " --tray now"));
  EXPECT_EQ(ExecArguments(AutostartDir(env) + "/x.desktop"), (QStringList{program, "--tray", "now"}));
}

TEST(Registry, ForeignAutostartFilesAreLeftAlone) {
  TempEnv env;
  using namespace Registry;
  const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Pavlune Agent\nExec=/usr/bin/other\n";
  // This file has the expected name but was not written by the store, so it is not treated as the
  // value.
  WriteBytes(AutostartDir(env) + "/pavlune-agent.desktop", foreign);
  // Marked, but in another group: not ours either.
  WriteBytes(AutostartDir(env) + "/other.desktop",
             "[Desktop Entry]\nName=o\n[Other Group]\nX-Pavlune-RunValue=Pavlune Agent\nX-Pavlune-RunText=evil\n");
  EXPECT_EQ(GetString(CurrentUser, kRun, "Pavlune Agent"), std::nullopt);
  EXPECT_FALSE(DeleteValue(CurrentUser, kRun, "Pavlune Agent"));

  ASSERT_TRUE(SetString(CurrentUser, kRun, "Pavlune Agent", "\"/opt/p/pavlune\""));
  EXPECT_EQ(ReadWholeFile(AutostartDir(env) + "/pavlune-agent.desktop"), foreign);
  // The foreign file stays byte for byte, and the new entry takes the next free name, with "-2".
  EXPECT_EQ(DesktopFiles(env), (QStringList{"other.desktop", "pavlune-agent-2.desktop", "pavlune-agent.desktop"}));
  EXPECT_EQ(GetString(CurrentUser, kRun, "Pavlune Agent"), "\"/opt/p/pavlune\"");

  // A second value whose name sanitises alike gets a file of its own.
  ASSERT_TRUE(SetString(CurrentUser, kRun, "pavlune-agent", "/bin/true"));
  EXPECT_EQ(GetString(CurrentUser, kRun, "Pavlune Agent"), "\"/opt/p/pavlune\"");
  EXPECT_EQ(GetString(CurrentUser, kRun, "PAVLUNE-AGENT"), "/bin/true");
  EXPECT_TRUE(DeleteValue(CurrentUser, kRun, "Pavlune Agent"));
  EXPECT_EQ(GetString(CurrentUser, kRun, "pavlune-agent"), "/bin/true");
  // The foreign file is untouched by both writes and the delete.
  EXPECT_TRUE(QFile::exists(AutostartDir(env) + "/pavlune-agent.desktop"));
  EXPECT_TRUE(QFile::exists(AutostartDir(env) + "/other.desktop"));

  // Value names never leave the autostart folder.
  ASSERT_TRUE(SetString(CurrentUser, kRun, "../../escape", "/bin/true"));
  EXPECT_FALSE(QFileInfo::exists(env.root() + "/escape.desktop"));
  EXPECT_EQ(GetString(CurrentUser, kRun, "../../ESCAPE"), "/bin/true");
}

TEST(Registry, RunKeyOfTheMachineRootIsAPlainKey) {
  TempEnv env;
  // No desktop file is made for the machine root.
  ASSERT_TRUE(Registry::SetString(Registry::LocalMachine, kRun, "Pavlune Agent", "x"));
  EXPECT_EQ(DesktopFiles(env), QStringList{});
  EXPECT_EQ(Registry::GetString(Registry::LocalMachine, kRun, "pavlune agent"), "x");
}

// An entry the person switched off in the desktop's start-up settings stays off when the
// program writes its value again: only the keys this system owns change.
TEST(Registry, RunEntryKeepsThePersonsKeys) {
  TempEnv env;
  using namespace Registry;
  const QString file = AutostartDir(env) + "/pavlune-agent.desktop";
  // The first write adds TryExec and Icon alongside Exec.
  ASSERT_TRUE(SetString(CurrentUser, kRun, "Pavlune Agent", "/opt/old/pavlune"));
  const QByteArray ours = ReadWholeFile(file);
  EXPECT_TRUE(ours.contains("\nTryExec=/opt/old/pavlune\n"));
  EXPECT_TRUE(ours.contains("\nIcon=pavlune-agent\n"));

  const struct {
    const char* what;
    QByteArray added;  // what the person or the desktop put into the entry
    QList<QByteArray> kept;
  } cases[] = {
      {"hidden", "Hidden=true\n", {"\nHidden=true\n"}},
      {"GNOME switch and a translated name",
       "X-GNOME-Autostart-enabled=false\nName[de]=Pavlune Agent (aus)\n",
       {"\nX-GNOME-Autostart-enabled=false\n", "\nName[de]=Pavlune Agent (aus)\n"}},
      {"comment and a group of its own", "# off for now\nHidden=true\n\n[Desktop Action x]\nName=x\nExec=/bin/true\n",
       {"\n# off for now\n", "\nHidden=true\n", "\n[Desktop Action x]\nName=x\nExec=/bin/true\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(file, ours + c.added);
    // The same text is written twice, so the second pass rewrites an entry that already has the
    // new Exec and must change nothing more.
    for (const QString& text : {QString("\"/opt/new dir/pavlune\""), QString("\"/opt/new dir/pavlune\"")}) {
      ASSERT_TRUE(SetString(CurrentUser, kRun, "Pavlune Agent", text));
      const QByteArray now = ReadWholeFile(file);
      for (const QByteArray& k : c.kept) EXPECT_TRUE(now.contains(k)) << now.toStdString();
      EXPECT_EQ(ExecArguments(file), QStringList{"/opt/new dir/pavlune"});
      EXPECT_TRUE(now.contains("\nTryExec=/opt/new dir/pavlune\n")) << now.toStdString();
      // There is one Exec in the main group, plus one more when the added text brings a group with
      // its own Exec.
      EXPECT_EQ(now.count("\nExec="), 1 + (QByteArray(c.added).contains("\nExec=") ? 1 : 0));
      // No trace of the old path remains, TryExec included.
      EXPECT_FALSE(now.contains("/opt/old/"));
      EXPECT_EQ(GetString(CurrentUser, kRun, "Pavlune Agent"), text);
    }
    // Deleting the value still removes the entry.
    EXPECT_TRUE(DeleteValue(CurrentUser, kRun, "Pavlune Agent"));
    EXPECT_EQ(DesktopFiles(env), QStringList{});
  }
}

// The entry is one that the desktops accept.
TEST(Registry, RunEntryIsAValidDesktopEntry) {
  TempEnv env;
  const QString tool = QStandardPaths::findExecutable("desktop-file-validate");
  // The check is skipped where the validator is not installed.
  if (tool.isEmpty()) GTEST_SKIP() << "no desktop-file-validate";
  // The blank, $ and % in the path have to be escaped in Exec for the entry to pass.
  const QString program = env.root() + "/Pavlune Agent $x 100%/pavlune";
  ASSERT_TRUE(Registry::SetString(Registry::CurrentUser, kRun, "Pavlune Agent", program));
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(tool, {AutostartDir(env) + "/pavlune-agent.desktop"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  // With the output channels merged, an empty output also rules out warnings.
  EXPECT_EQ(p.readAll(), QByteArray());
}
