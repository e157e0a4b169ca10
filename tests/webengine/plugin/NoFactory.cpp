// A library that registers a class but cannot create it (no factory).
#include "TestPlugin.h"

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return platform::Com::RegisterServer(QStringLiteral("PavluneTest.NoFactory"),
                                       reinterpret_cast<const void*>(&DllRegisterServer));
}
