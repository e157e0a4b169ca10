#pragma once
// Language texts: the language file of the stored language, the agent's language switch and
// the texts of the main window and its menus.
#include <QString>
#include <functional>
#include <span>

class QWidget;

namespace Module1 {

// A language text ([section] key of LangIni); the NUL text when missing.
QString LangText(const QString& section, const QString& key);

// The language file of a language code: installation folder/lang/<code>.ini; empty when the
// code is not one plain file-name component (separators, "..", control characters).
QString LanguageFilePath(const QString& code);

// A text of the main window set by ApplyLanguage: a control's caption or tooltip.
enum class TextProperty { Caption, ToolTip };
struct MainWindowText {
  const char* target;   // the control's name (frmMain for the window itself)
  TextProperty property;
  const char* section;  // of the language file
  const char* key;
};
// The texts of the main window and its menus, in the order they are set.
std::span<const MainWindowText> MainWindowTexts();

// Receives each text of MainWindowTexts with its target.
using TextSink = std::function<void(const QString& target, TextProperty property, const QString& text)>;

// Switches the agent to the language code (empty: the stored language, which code then
// receives): deletes categories.bin when the code differs from the stored language; when its
// language file exists, stores the code as `language`, rewrites settings.ini and loads
// LangIni from that file; reloads the category list (unless loadCategories is false: the
// caller loads it later); then hands every main-window text to setText. False when
// settings.ini could not be written: the stored language then stays (in memory and in
// LangIni) and the category list is kept.
bool ApplyLanguage(QString& code, const TextSink& setText = {}, bool loadCategories = true);

// Font of every control of the window: "Segoe UI" at 9 points (a control at 12 points keeps
// its size); where that font is not installed, "Tahoma" at 8 points (12 kept). Needs Qt Widgets.
void SetFormFonts(QWidget* form);

}  // namespace Module1
