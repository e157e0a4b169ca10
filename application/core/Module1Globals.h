#pragma once
// The agent's two long-lived settings objects.
#include "core/clsINI.h"

namespace Module1 {

// settings.ini of the data folder, opened by the agent's start.
extern clsINI SettingsIni;
// The language file of the current language (installation folder/lang/<language>.ini).
extern clsINI LangIni;

// A setting of section PavluneSettings (the NUL text when missing).
QString Setting(const QString& key);

}  // namespace Module1
