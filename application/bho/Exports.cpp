// The library's entry points: the factory of its one class, self-registration of the ProgID,
// and the early registration of its address scheme for hosts that load the library first.
#include "bho/PavluneBHOImpl.h"
#include "bho/QuorrelScheme.h"
#include "platform/web/Com.h"

#define QUORREL_EXPORT extern "C" __attribute__((visibility("default")))

QUORREL_EXPORT platform::Com::Object* PavluneCreateObject(const char* progId) {
  if (!progId || qstrcmp(progId, Quorrel::kProgId) != 0) return nullptr;
  try {
    return new Quorrel::PavluneBHO;
  } catch (...) {
    return nullptr;
  }
}

QUORREL_EXPORT int32_t DllRegisterServer() {
  return platform::Com::RegisterServer(QString::fromLatin1(Quorrel::kProgId),
                                       reinterpret_cast<const void*>(&DllRegisterServer));
}

QUORREL_EXPORT int32_t DllUnregisterServer() {
  return platform::Com::UnregisterServer(QString::fromLatin1(Quorrel::kProgId),
                                         reinterpret_cast<const void*>(&DllUnregisterServer));
}

QUORREL_EXPORT void Quorrel_RegisterSchemes() { Quorrel::RegisterSchemes(); }
