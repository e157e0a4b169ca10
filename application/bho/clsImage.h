#pragma once
// One preview button of the favourites page: its click opens the page's preview overlay for
// the favourite wid.
#include "platform/web/Dom.h"
#include "platform/web/WebBrowser.h"

#include <QPointer>
#include <QString>

namespace Quorrel {

class clsImage {
 public:
  clsImage() = default;
  clsImage(const clsImage&) = delete;
  clsImage& operator=(const clsImage&) = delete;

  // The button's image element in doc: its clicks reach img_onclick.
  void setImg(platform::Dom& doc, const platform::DomTarget& img);

  // The image's click: fills and shows the overlay; always false (the click does nothing else).
  bool img_onclick();

  QPointer<platform::WebBrowser> mie;
  QString wid;

 private:
  platform::ClickSubscription img_;
};

}  // namespace Quorrel
