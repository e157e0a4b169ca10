/*
 * Defines both shared settings objects and the PavluneSettings lookup.
 */
#include "core/Module1Globals.h"

namespace Module1 {

clsINI SettingsIni;
clsINI LangIni;

QString Setting(const QString& key) { return SettingsIni.Value(QStringLiteral("PavluneSettings"), key); }

}  // namespace Module1
