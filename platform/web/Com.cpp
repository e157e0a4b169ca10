/*
 * Resolves a ProgID to a shared library through the registry, loads it with dlopen and asks its
 * exported factory for the object. Registration goes the other way: a library's entry point passes
 * an address inside itself, dladdr turns that into the library's file path, and the path is
 * written as the class key's Path value. Each function taking a ProgID checks it first, since the
 * name is spliced into a registry key path. RegisterLibrary is the installer's route: it loads a
 * library and runs the library's own entry, which in turn calls RegisterServer or
 * UnregisterServer.
 */
#include "platform/web/Com.h"

#include "platform/Registry.h"

#include <QFileInfo>
#include <dlfcn.h>

namespace platform::Com {

namespace {

// For example progId "A.B" gives the key "Software\Classes\A.B".
QString ClassKey(const QString& progId) { return QStringLiteral("Software\\Classes\\") + progId; }

// A ProgID is one plain name: it becomes part of a registry key.
bool ValidProgId(const QString& progId) {
  // Separators and control characters are refused so that a name cannot reach a nested key; the
  // length is counted in UTF-16 units.
  if (progId.isEmpty() || progId.size() > 255) return false;
  for (QChar c : progId)
    if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

// Callers may pass null when they do not need the reason.
void SetError(QString* error, const QString& text) {
  if (error) *error = text;
}

// dladdr returns 0 when no loaded object covers the address. The canonical path (symlinks
// resolved) is preferred; it is empty for a file that no longer exists, and the absolute path is
// used then.
QString LibraryOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
  const QString real = file.canonicalFilePath();
  return real.isEmpty() ? file.absoluteFilePath() : real;
}

}  // namespace

QString RegisteredPath(const QString& progId) {
  if (!ValidProgId(progId)) return {};
  // A missing key or value gives an empty string, which every caller here treats as not
  // registered.
  return Registry::GetString(Registry::LocalMachine, ClassKey(progId), QStringLiteral("Path")).value_or(QString());
}

std::unique_ptr<Object> CreateObject(const QString& progId, QString* error) {
  if (!ValidProgId(progId)) {
    SetError(error, QStringLiteral("invalid class name \"%1\"").arg(progId));
    return nullptr;
  }
  const QString path = RegisteredPath(progId);
  if (path.isEmpty()) {
    SetError(error, QStringLiteral("class %1 is not registered").arg(progId));
    return nullptr;
  }
  if (!QFileInfo(path).isFile()) {
    SetError(error, QStringLiteral("library %1 of class %2 does not exist").arg(path, progId));
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails here
  // rather than later inside the object; RTLD_LOCAL keeps its symbols out of the namespace seen by
  // later loads.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    SetError(error, QStringLiteral("library %1 cannot be loaded: %2").arg(path, QString::fromLocal8Bit(why ? why : "")));
    return nullptr;
  }
  auto factory = reinterpret_cast<FactoryFn>(dlsym(handle, kFactoryName));
  if (!factory) {
    dlclose(handle);
    SetError(error, QStringLiteral("library %1 does not export %2").arg(path, QLatin1String(kFactoryName)));
    return nullptr;
  }
  Object* object = nullptr;
  // An exception thrown by the factory is treated as a refusal instead of crossing into the host.
  try {
    object = factory(progId.toUtf8().constData());
  } catch (...) {
    object = nullptr;
  }
  if (!object) {
    // The library stays loaded: code of it may already be in use (static objects).
    SetError(error, QStringLiteral("library %1 does not create class %2").arg(path, progId));
    return nullptr;
  }
  // The library stays loaded for the rest of the process: the object's code lives in it.
  SetError(error, QString());
  // Ownership passes to the caller; the object must be destroyed while its library is still
  // mapped, which holds since the handle is never closed.
  return std::unique_ptr<Object>(object);
}

Result RegisterServer(const QString& progId, const void* addressInLibrary) {
  if (!ValidProgId(progId)) return kFail;
  const QString path = LibraryOf(addressInLibrary);
  if (path.isEmpty()) return kFail;
  return Registry::SetString(Registry::LocalMachine, ClassKey(progId), QStringLiteral("Path"), path) ? kOk : kFail;
}

// A name that is not registered counts as unregistered already. The stored path is compared both
// as written and canonicalized, because LibraryOf yields a canonical path while the stored value
// may be in another form.
Result UnregisterServer(const QString& progId, const void* addressInLibrary) {
  if (!ValidProgId(progId)) return kFail;
  const QString registered = RegisteredPath(progId);
  if (registered.isEmpty()) return kOk;
  const QString path = LibraryOf(addressInLibrary);
  if (path.isEmpty()) return kFail;
  const QString real = QFileInfo(registered).canonicalFilePath();
  // Another library's registration of the same name stays.
  if (registered != path && real != path) return kOk;
  return Registry::DeleteValue(Registry::LocalMachine, ClassKey(progId), QStringLiteral("Path")) ? kOk : kFail;
}

// No ProgID is needed here: the library's own entry decides which names it registers. The handle
// is left open after the entry runs.
Result RegisterLibrary(const QString& libraryPath, bool unregister, QString* error) {
  if (!QFileInfo(libraryPath).isFile()) {
    SetError(error, QStringLiteral("library %1 does not exist").arg(libraryPath));
    return kFail;
  }
  void* handle = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    SetError(error, QStringLiteral("library %1 cannot be loaded: %2").arg(libraryPath, QString::fromLocal8Bit(why ? why : "")));
    return kFail;
  }
  const char* name = unregister ? kUnregisterName : kRegisterName;
  auto entry = reinterpret_cast<RegisterFn>(dlsym(handle, name));
  if (!entry) {
    dlclose(handle);
    SetError(error, QStringLiteral("library %1 does not export %2").arg(libraryPath, QLatin1String(name)));
    return kFail;
  }
  Result result = kFail;
  try {
    result = entry();
  } catch (...) {
    result = kFail;
  }
  // The entry's own result code is returned unchanged, so a failure code other than kFail still
  // reaches the caller.
  SetError(error, result == kOk ? QString() : QStringLiteral("%1 of %2 failed").arg(QLatin1String(name), libraryPath));
  return result;
}

}  // namespace platform::Com
