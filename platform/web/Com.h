#pragma once
// Objects created by ProgID from shared libraries.
//
// A ProgID is registered under the machine root, key "Software\Classes\<ProgID>", value
// "Path": the shared library that creates it. The host loads that library by its registered
// path and asks its exported factory for the object; the library stays loaded for the rest of
// the process. A library registers and unregisters itself through its two exported entry
// points, which call RegisterServer / UnregisterServer with an address inside the library, so
// that the path written is the library's own.
//
// What a library exports (extern "C"):
//   platform::Com::Object* PavluneCreateObject(const char* progId);  // null: not this library's
//   int32_t DllRegisterServer();    // kOk on success
//   int32_t DllUnregisterServer();  // kOk on success
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform::Com {

using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = int32_t(0x80004005u);
constexpr Result kNoInterface = int32_t(0x80004002u);

inline constexpr const char* kFactoryName = "PavluneCreateObject";
inline constexpr const char* kRegisterName = "DllRegisterServer";
inline constexpr const char* kUnregisterName = "DllUnregisterServer";

// Base of every object that a library creates; its interfaces are reached with Query<T>.
class Object {
 public:
  virtual ~Object() = default;
};

using FactoryFn = Object* (*)(const char* progId);
using RegisterFn = int32_t (*)();

template <class T>
T* Query(Object* object) {
  return dynamic_cast<T*>(object);
}

// The object's host site. The object keeps the site it is given (null lets the kept one go);
// a site that it cannot use makes SetSite fail with kNoInterface.
class IObjectWithSite {
 public:
  virtual ~IObjectWithSite() = default;
  virtual Result SetSite(QObject* site) = 0;
  virtual QObject* GetSite() const = 0;
};

// Creates the object registered for progId. On failure: null, and error (when given) says why
// (not registered, library missing or not loadable, no factory, factory refused).
std::unique_ptr<Object> CreateObject(const QString& progId, QString* error = nullptr);

// The registered library path of progId; empty when not registered.
QString RegisteredPath(const QString& progId);

// For a library's entry points: register progId with the path of the library that holds
// addressInLibrary; unregister it when it is registered to that library.
Result RegisterServer(const QString& progId, const void* addressInLibrary);
Result UnregisterServer(const QString& progId, const void* addressInLibrary);

// For an installer: loads the library and calls its registration (or unregistration) entry.
Result RegisterLibrary(const QString& libraryPath, bool unregister = false, QString* error = nullptr);

}  // namespace platform::Com
