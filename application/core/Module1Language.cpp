/*
 * Connects the stored language setting to its language file and to the main window's texts.
 * ApplyLanguage resolves the code, stores it in settings.ini when its language file exists and
 * points LangIni at the stored language's file. It also deletes the cached category list when the
 * language changes and can reload the categories. Finally it passes each entry of
 * kMainWindowTexts, with its text from LangIni, to the caller's sink. LangText reads the same
 * LangIni, so both show the language set by the last ApplyLanguage.
 */
#include "core/Module1Language.h"

#include "core/Module1.h"
#include "core/Module1Categories.h"
#include "core/Module1Globals.h"
#include "core/mdlDataDir.h"
#include "platform/Codec.h"
#include "platform/SharedFile.h"

#include <QFile>

namespace Module1 {

namespace {

// Each entry names a control, the property to set and its section and key in the language file.
// Keys can be shared: mnuChangeRandom and mnuCatRandom both use other/0007.
constexpr MainWindowText kMainWindowTexts[] = {
    {"frmMain", TextProperty::Caption, "frmMain", "0001"},
    {"mnuSettings", TextProperty::Caption, "frmMain", "0002"},
    {"mnuOpenSettings", TextProperty::Caption, "frmMain", "0003"},
    {"mnuHide", TextProperty::Caption, "frmMain", "0004"},
    {"mnuHelp", TextProperty::Caption, "frmMain", "0005"},
    {"mnuAbout", TextProperty::Caption, "frmMain", "0007"},
    {"mnuOpenPV", TextProperty::Caption, "frmMain", "0008"},
    {"mnuWallpapers", TextProperty::Caption, "frmSettings", "0016"},
    {"mnuGames", TextProperty::Caption, "frmSettings", "0017"},
    {"mnuFavorites", TextProperty::Caption, "frmSettings", "0018"},
    {"mnuBlog", TextProperty::Caption, "frmSettings", "0019"},
    {"mnuExit", TextProperty::Caption, "frmMain", "0009"},
    {"cmdHome", TextProperty::ToolTip, "frmMain", "0015"},
    {"cmdFavorites", TextProperty::ToolTip, "frmSettings", "0018"},
    {"cmdRefresh", TextProperty::ToolTip, "frmMain", "0016"},
    {"cmdBack", TextProperty::ToolTip, "frmMain", "0017"},
    {"cmdForward", TextProperty::ToolTip, "frmMain", "0018"},
    {"picOpenInBrowser", TextProperty::ToolTip, "frmMain", "0019"},
    {"mnuChangeBg", TextProperty::Caption, "other", "0003"},
    {"mnuChangeFromCategory", TextProperty::Caption, "other", "0005"},
    {"mnuChangeFromFav", TextProperty::Caption, "other", "0004"},
    {"mnuChangeFromMyPhotos", TextProperty::Caption, "other", "0006"},
    {"mnuChangeRandom", TextProperty::Caption, "other", "0007"},
    {"mnuMyPhotos", TextProperty::Caption, "frmLocal", "0008"},
    {"mnuCatRandom", TextProperty::Caption, "other", "0007"},
    {"mnuBrimble", TextProperty::Caption, "other", "0002"},
    {"mnuTraySettings", TextProperty::Caption, "frmMain", "0002"},
};


}  // namespace

QString LangText(const QString& section, const QString& key) { return LangIni.Value(section, key); }

QString LanguageFilePath(const QString& code) {
  // Such codes give the empty path, which ApplyLanguage treats as a missing language file.
  if (!platform::IsPlainPathComponent(code)) return QString();
  return mdlDataDir::GetInstallPath() + QStringLiteral("/lang/") + code + QStringLiteral(".ini");
}

std::span<const MainWindowText> MainWindowTexts() { return kMainWindowTexts; }

bool ApplyLanguage(QString& code, const TextSink& setText, bool loadCategories) {
  const QString section = QStringLiteral("PavluneSettings");
  const QString key = QStringLiteral("language");
  const QString stored = SettingsIni.Value(section, key);
  // code is in-out: an empty code is replaced by the stored language before its file is checked.
  if (code.isEmpty()) code = stored;
  bool saved = true;
  const QString file = LanguageFilePath(code);
  if (!file.isEmpty() && FileExists(file)) {
    // The new code is set in memory first and then written by UpdateFile. On failure the in-memory
    // value is put back, or removed when nothing was stored, so memory matches the file.
    SettingsIni.setValue(section, key, code);
    // A language that settings.ini could not take is not switched to: the stored one stays.
    saved = SettingsIni.UpdateFile();
    if (!saved && platform::IsNulText(stored)) SettingsIni.RemoveValue(section, key);
    else if (!saved) SettingsIni.setValue(section, key, stored);
    else if (code != stored) QFile::remove(mdlDataDir::GetDataDir() + QStringLiteral("categories.bin"));
    // LangIni follows the value now stored, which is still the old one after a failed write.
    LangIni.setFileName(LanguageFilePath(SettingsIni.Value(section, key)));
  } else if (code != stored) {
    QFile::remove(mdlDataDir::GetDataDir() + QStringLiteral("categories.bin"));
  }

  // This runs even after a failed write; categories.bin was kept then, so the cached list is what
  // gets loaded.
  if (loadCategories) LoadCategories();

  // Without a sink, only the save result is reported.
  if (!setText) return saved;
  for (const MainWindowText& t : kMainWindowTexts)
    setText(QLatin1String(t.target), t.property, LangIni.Value(QLatin1String(t.section), QLatin1String(t.key)));
  return saved;
}

}  // namespace Module1
