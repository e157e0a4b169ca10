// A library that creates one class by ProgID and registers itself.
#include "TestPlugin.h"

#include <QPointer>
#include <QVariant>

namespace {

class Thing : public platform::Com::Object, public platform::Com::IObjectWithSite, public ITestThing {
 public:
  // A null site is always taken and clears the site. A refused site leaves the previous one in
  // place.
  platform::Com::Result SetSite(QObject* site) override {
    // Only a site that says it is a browser is taken.
    if (site && !site->property("isBrowser").toBool()) return platform::Com::kNoInterface;
    site_ = site;
    return platform::Com::kOk;
  }
  QObject* GetSite() const override { return site_; }
  QString Name() const override { return QStringLiteral("thing"); }

 private:
  // QPointer makes GetSite return null once the site object is destroyed.
  QPointer<QObject> site_;
};

}  // namespace

// Creates objects only for kTestProgId. A null or other ProgID gives nullptr, which the host
// reports as "does not create".
extern "C" __attribute__((visibility("default"))) platform::Com::Object* PavluneCreateObject(const char* progId) {
  if (!progId || qstrcmp(progId, kTestProgId) != 0) return nullptr;
  return new Thing;
}

// The library passes its own function's address to RegisterServer, registering kTestProgId.
extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return platform::Com::RegisterServer(QString::fromLatin1(kTestProgId), reinterpret_cast<const void*>(&DllRegisterServer));
}

extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
  return platform::Com::UnregisterServer(QString::fromLatin1(kTestProgId),
                                         reinterpret_cast<const void*>(&DllUnregisterServer));
}
