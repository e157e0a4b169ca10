#pragma once
// The browser helper object's interface, as a host sees it. A host creates the object with
// platform::Com::CreateObject(Quorrel::kProgId) and reaches this interface with
// platform::Com::Query<Quorrel::_PavluneBHO>(object); the object also implements
// platform::Com::IObjectWithSite.
//
// Hosts that attach the object with SetIE must call Quorrel::RegisterSchemes()
// (QuorrelScheme.h) before the application object exists, so that the local preview pictures
// can be shown in the site's pages.
#include <QObject>
#include <QString>
#include <cstdint>

namespace Quorrel {

inline constexpr const char* kProgId = "Quorrel.PavluneBHO";

class _PavluneBHO {
 public:
  virtual ~_PavluneBHO() = default;
  // The host's loading overlay: kept, never used.
  virtual QObject* contLoading() const = 0;
  virtual void setContLoading(QObject* value) = 0;
  // The attached browser's BeforeNavigate2; pDisp is the browser that raised it.
  virtual void m_ie_BeforeNavigate2(QObject* pDisp, const QString& URL, bool& Cancel) = 0;
  // The attached browser's DocumentComplete.
  virtual void m_ie_DocumentComplete(QObject* pDisp, const QString& URL) = 0;
  // Attaches the object to the web browser nie (a platform::WebBrowser) and marks this thread
  // as the agent's; returns 1.
  virtual int32_t SetIE(QObject* nie) = 0;
};

}  // namespace Quorrel
