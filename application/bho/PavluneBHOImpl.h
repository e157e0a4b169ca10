#pragma once
// The class PavluneBHO: attached to a web browser, it turns the site's action links into runs of
// the helper program and fills the favourites page from the local store.
#include "bho/PavluneBHO.h"
#include "bho/clsImage.h"
#include "platform/web/Com.h"
#include "platform/web/WebBrowser.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace Quorrel {

class PavluneBHO final : public platform::Com::Object,
                         public platform::Com::IObjectWithSite,
                         public _PavluneBHO,
                         public platform::WebBrowserSink {
 public:
  PavluneBHO();
  ~PavluneBHO() override;

  // IObjectWithSite
  platform::Com::Result SetSite(QObject* site) override;
  QObject* GetSite() const override;

  // _PavluneBHO
  QObject* contLoading() const override { return contLoading_; }
  void setContLoading(QObject* value) override { contLoading_ = value; }
  void m_ie_BeforeNavigate2(QObject* pDisp, const QString& URL, bool& Cancel) override;
  void m_ie_DocumentComplete(QObject* pDisp, const QString& URL) override;
  int32_t SetIE(QObject* nie) override;

  // The attached browser's events.
  void BeforeNavigate2(platform::WebBrowser& browser, const QString& url, bool& cancel) override;
  void DocumentComplete(platform::WebBrowser& browser, const QString& url) override;
  // The object sees every navigation of its browser, frames and redirects included.
  bool SeesEveryNavigation() const override { return true; }

 private:
  void Attach(platform::WebBrowser* browser);
  // Runs fn after the browser's navigation callback has returned.
  void Later(std::function<void()> fn);
  void StartHelper(const QString& parameters) const;
  void RunDeletion(const QString& id) const;
  void ShowFavoritesAgain(const QString& language);

  QPointer<QObject> site_;
  QPointer<platform::WebBrowser> m_ie;
  QPointer<QObject> contLoading_;
  std::vector<std::unique_ptr<clsImage>> previews_;  // the preview sinks, element 1 first
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Quorrel
