// The files installed beside the programs, as the build stage holds them: every language file
// carries every text the programs look up, the settings template carries every key with its
// first-start value, and the pages, animations and icons are there and readable.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

QString StagePath(const QString& name) { return QStringLiteral(PAVLUNE_STAGE_DIR "/") + name; }

struct Entry {
  QString key;
  QString value;
};
struct Section {
  QString name;
  std::vector<Entry> entries;
};

// Reads an INI text by the settings class's rules: lines end at CR or CR LF, blanks trimmed,
// ";" starts a comment, "[name]" opens a section, "key=value" is an entry of the current one.
std::vector<Section> ParseIni(const QString& text) {
  std::vector<Section> out;
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\r"));
  for (QString line : t.split(QLatin1Char('\r'))) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (const int c = line.indexOf(QLatin1Char(';')); c >= 0) line.truncate(c);
    if (line.startsWith(QLatin1Char('['))) {
      const int close = line.indexOf(QLatin1Char(']'));
      if (close >= 2) out.push_back({line.mid(1, close - 1), {}});
      continue;
    }
    const int eq = line.indexOf(QLatin1Char('='));
    if (!out.empty() && eq >= 1) out.back().entries.push_back({line.left(eq), line.mid(eq + 1)});
  }
  return out;
}

// The first matching section's first matching key, without regard to case; nullopt if absent.
std::optional<QString> Lookup(const std::vector<Section>& ini, const QString& section, const QString& key) {
  for (const Section& s : ini) {
    if (s.name.compare(section, Qt::CaseInsensitive) != 0) continue;
    for (const Entry& e : s.entries)
      if (e.key.compare(key, Qt::CaseInsensitive) == 0) return e.value;
    return std::nullopt;
  }
  return std::nullopt;
}

void Keys(std::initializer_list<std::pair<int, int>> ranges, QStringList* out) {
  for (auto [from, to] : ranges)
    for (int k = from; k <= to; ++k) out->append(QStringLiteral("%1").arg(k, 4, 10, QLatin1Char('0')));
}

// Every text that the programs look up, by section.
const std::map<QString, QStringList>& RequiredTexts() {
  static const std::map<QString, QStringList> table = [] {
    std::map<QString, QStringList> t;
    Keys({{1, 5}, {7, 11}, {13, 19}}, &t["frmMain"]);
    Keys({{1, 30}, {32, 35}}, &t["frmSettings"]);
    Keys({{1, 4}}, &t["frmAbout"]);
    Keys({{1, 20}}, &t["frmLocal"]);
    Keys({{1, 7}}, &t["other"]);
    Keys({{1, 2}, {4, 8}}, &t["Updater"]);
    Keys({{1, 2}}, &t["supportexe"]);
    Keys({{1, 3}}, &t["Uninstall"]);
    return t;
  }();
  return table;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// UTF-8 without byte-order mark, every line ended by CR LF.
void ExpectTextFileForm(const QString& path, const QByteArray& bytes) {
  SCOPED_TRACE(path.toStdString());
  ASSERT_FALSE(bytes.isEmpty());
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "a byte-order mark hides the first section";
  QStringDecoder dec(QStringDecoder::Utf8);
  (void)QString(dec.decode(bytes));
  EXPECT_FALSE(dec.hasError()) << "not UTF-8";
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
    } else if (bytes[i] == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
}

QStringList LanguageFiles() {
  return QDir(StagePath("lang")).entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
}

TEST(LanguageFiles, EnglishAndASecondLanguageAreStaged) {
  const QStringList files = LanguageFiles();
  EXPECT_TRUE(files.contains(QStringLiteral("en.ini")));
  EXPECT_GE(files.size(), 2);
  for (const QString& f : files) {
    // the file name is the two-letter site language
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]{2}\\.ini$")).match(f).hasMatch()) << f.toStdString();
  }
}

TEST(LanguageFiles, EveryFileHoldsEveryTextTheProgramsUse) {
  for (const QString& name : LanguageFiles()) {
    const QString path = StagePath("lang/" + name);
    SCOPED_TRACE(path.toStdString());
    const QByteArray bytes = ReadFile(path);
    ExpectTextFileForm(path, bytes);
    const auto ini = ParseIni(QString::fromUtf8(bytes));
    for (const auto& [section, keys] : RequiredTexts()) {
      for (const QString& key : keys) {
        const auto v = Lookup(ini, section, key);
        ASSERT_TRUE(v.has_value()) << "[" << section.toStdString() << "] " << key.toStdString() << " missing";
        EXPECT_FALSE(v->trimmed().isEmpty()) << "[" << section.toStdString() << "] " << key.toStdString();
      }
    }
  }
}

TEST(LanguageFiles, TextsSurviveTheFileRules) {
  for (const QString& name : LanguageFiles()) {
    const QByteArray bytes = ReadFile(StagePath("lang/" + name));
    SCOPED_TRACE(name.toStdString());
    const QString text = QString::fromUtf8(bytes);
    // A ";" inside a text would cut it short; a section or key given twice hides the second.
    std::set<QString> sections;
    for (const QString& raw : text.split(QStringLiteral("\r\n"))) {
      const QString line = raw.trimmed();
      if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
      EXPECT_FALSE(line.contains(QLatin1Char(';'))) << line.toStdString();
    }
    for (const Section& s : ParseIni(text)) {
      EXPECT_TRUE(sections.insert(s.name.toUpper()).second) << "section twice: " << s.name.toStdString();
      std::set<QString> keys;
      for (const Entry& e : s.entries) {
        EXPECT_TRUE(keys.insert(e.key.toUpper()).second) << s.name.toStdString() << " " << e.key.toStdString();
        EXPECT_EQ(e.key, e.key.trimmed()) << "blank around '=' in " << e.key.toStdString();
      }
    }
  }
}

TEST(LanguageFiles, AllLanguagesHaveTheSameKeys) {
  const QStringList files = LanguageFiles();
  ASSERT_FALSE(files.isEmpty());
  auto keySet = [](const QString& name) {
    std::set<std::pair<QString, QString>> out;
    for (const Section& s : ParseIni(QString::fromUtf8(ReadFile(StagePath("lang/" + name)))))
      for (const Entry& e : s.entries) out.insert({s.name.toUpper(), e.key});
    return out;
  };
  const auto first = keySet(files.front());
  for (const QString& f : files) EXPECT_EQ(keySet(f), first) << f.toStdString() << " vs " << files.front().toStdString();
}

TEST(LanguageFiles, TextsWithARoleOfTheirOwn) {
  for (const QString& name : LanguageFiles()) {
    SCOPED_TRACE(name.toStdString());
    const auto ini = ParseIni(QString::fromUtf8(ReadFile(StagePath("lang/" + name))));
    // the about window puts the version in place of the placeholder
    EXPECT_TRUE(Lookup(ini, "frmAbout", "0002").value_or("").contains("#version#"));
    // the settings window tells a known update by comparing its link caption with 0026
    EXPECT_NE(Lookup(ini, "frmsettings", "0024"), Lookup(ini, "frmsettings", "0026"));
    // the two units of the change interval and the framing names differ
    EXPECT_NE(Lookup(ini, "frmSettings", "0005"), Lookup(ini, "frmSettings", "0006"));
    std::set<QString> framings;
    for (const char* k : {"0001", "0002", "0003", "0004"}) framings.insert(Lookup(ini, "frmLocal", k).value_or(""));
    EXPECT_EQ(framings.size(), 4u);
    // the preview overlay puts [other] 0001 into an HTML attribute
    EXPECT_FALSE(Lookup(ini, "other", "0001").value_or("").contains(QRegularExpression("[\"'<>&]")));
  }
}

TEST(SettingsTemplate, HoldsEveryKeyWithItsFirstStartValue) {
  const QString path = StagePath("settings.ini");
  const QByteArray bytes = ReadFile(path);
  ExpectTextFileForm(path, bytes);
  const auto ini = ParseIni(QString::fromUtf8(bytes));
  const std::vector<std::tuple<const char*, const char*, const char*>> expected = {
      {"PavluneSettings", "language", "en"},
      {"PavluneSettings", "chkRunInTray", "1"},
      {"PavluneSettings", "chkAutoChangeWallpaper", "0"},
      {"PavluneSettings", "txtChangeWallpaperInterval", "15"},
      {"PavluneSettings", "cmbChangeWallpaperInterval", "0"},
      {"PavluneSettings", "optRandomWallpaper", "0"},
      {"PavluneSettings", "optWallpaperFromTheCategory", "0"},
      {"PavluneSettings", "optLocalWallpapers", "0"},
      {"PavluneSettings", "chkRememberMainWinSize", "1"},
      {"PavluneSettings", "optDoNothing", "True"},
      {"PavluneSettings", "optOpenSelectedSection", "False"},
      {"PavluneSettings", "cmbStartSection", "0"},
      {"PavluneSettings", "cmbClickFromTraySection", "0"},
      {"PavluneSettings", "chkShowNotifications", "0"},
      {"PavluneSettings", "chkAutoUpdates", "1"},
      {"PavluneSettings", "chkCache", "0"},
      {"PavluneSettings", "txtCacheSize", "100"},
      {"PavluneSettings", "chkWelcomeNotice", "0"},
      {"PavluneSettings", "winHeight", "10380"},
      {"PavluneSettings", "winWidth", "14475"},
      {"PavluneSettings", "winLeft", "0"},
      {"PavluneSettings", "winTop", "0"},
      {"PavluneSettings", "winState", "3"},
      {"PavluneSettings", "PositionGlobal", "0"},
      {"SelectedCategories", "count", "0"},
      {"rss", "lasturl", ""},
      {"LocalPictures", "gPosition", "0"},
  };
  for (const auto& [section, key, value] : expected) {
    const auto v = Lookup(ini, section, key);
    ASSERT_TRUE(v.has_value()) << section << " " << key;
    EXPECT_EQ(v->toStdString(), value) << section << " " << key;
  }
  // the stored language has a language file and an error page
  EXPECT_TRUE(QFileInfo::exists(StagePath("lang/en.ini")));
  EXPECT_TRUE(QFileInfo::exists(StagePath("html/en_error.htm")));
}

TEST(InstalledPages, EveryLanguageHasAnErrorPageWithARetryLink) {
  // The agent points the link at the refresh action of the service in use when it shows the page.
  static const QRegularExpression retry(QStringLiteral("<a [^>]*id=\"retry\""));
  for (const QString& name : LanguageFiles()) {
    const QString page = StagePath("html/" + name.left(2) + "_error.htm");
    SCOPED_TRACE(page.toStdString());
    const QString html = QString::fromUtf8(ReadFile(page));
    ASSERT_FALSE(html.isEmpty());
    EXPECT_TRUE(retry.match(html).hasMatch()) << "no link to the refresh action";
    EXPECT_FALSE(html.contains('@')) << "template placeholder left in the page";
  }
}

TEST(InstalledPages, AnimationsAndIconsAreReadable) {
  struct Case {
    const char* file;
    QByteArray format;
    bool animated;
  };
  const Case cases[] = {
      {"html/rolling.gif", "gif", true},
      {"html/preloader.gif", "gif", true},
      {"icon.ico", "ico", false},
      {"rss.ico", "ico", false},
      {"update.ico", "ico", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    QImageReader reader(StagePath(c.file));
    ASSERT_EQ(reader.format(), c.format);
    if (c.animated) {
      EXPECT_GT(reader.imageCount(), 1);
    } else {
      // small and large icon sizes of the desktop
      std::set<int> sizes;
      for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        sizes.insert(reader.read().width());
      }
      EXPECT_TRUE(sizes.count(16) && sizes.count(32)) << "no 16 or 32 pixel image";
    }
    EXPECT_FALSE(QImageReader(StagePath(c.file)).read().isNull());
  }
}

// The stage's machine store names the stage as the installation folder; pavlune-regset writes
// it there and into the machine-wide store at install.
TEST(RegistryTool, StageStoreAndToolWriteInstallPath) {
  const QString tool = StagePath("pavlune-regset");
  ASSERT_TRUE(QFileInfo::exists(tool));
  EXPECT_TRUE(ReadFile(StagePath("machine.reg")).contains(QByteArray(PAVLUNE_STAGE_DIR)));

  QTemporaryDir dir;
  const QString store = dir.path() + "/etc/machine.reg";
  QDir().mkpath(dir.path() + "/etc");
  auto run = [&](const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PAVLUNE_MACHINE_REGISTRY", store);
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    p.setProcessEnvironment(env);
    p.start(tool, args);
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  const QString value = QStringLiteral("/opt/Pavlune Agent/x y");
  EXPECT_EQ(run({"HKLM", "software\\pavlune agent", "InstallPath", value}), 0);
  EXPECT_TRUE(ReadFile(store).contains(value.toUtf8()));
  EXPECT_EQ(run({"HKXX", "k", "n", "v"}), 2);
  EXPECT_EQ(run({"HKLM", "k"}), 2);
}

}  // namespace
