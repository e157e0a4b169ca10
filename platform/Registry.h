#pragma once
// Registry strings: a small file-backed store per root. The per-user root lives under
// XDG_CONFIG_HOME; the machine-wide root's file is PAVLUNE_MACHINE_REGISTRY or the build's
// default. The per-user "Software\Microsoft\Windows\CurrentVersion\Run" key maps onto XDG
// autostart entries (XDG_CONFIG_HOME/autostart/*.desktop).
#include <QString>
#include <cstdint>
#include <optional>

namespace platform::Registry {

enum Root : uint32_t { CurrentUser = 0x80000001u, LocalMachine = 0x80000002u };

// The file that backs a root.
QString StorePath(Root root);
// Key and value names match without regard to case; a missing value gives nullopt.
std::optional<QString> GetString(Root root, const QString& key, const QString& name);
bool SetString(Root root, const QString& key, const QString& name, const QString& value);
bool DeleteValue(Root root, const QString& key, const QString& name);

}  // namespace platform::Registry
