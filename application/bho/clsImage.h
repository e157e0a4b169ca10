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

  // The button's image element: its clicks reach img_onclick. The listener is attached within
  // batch's round trip (the one before is dropped); bindImg keeps it once the batch has run.
  int setImg(platform::DomBatch& batch, const platform::DomTarget& img);
  void bindImg(platform::DomBatch& batch, int slot);

  // The image's click: fills and shows the overlay; always false (the click does nothing else).
  bool img_onclick();

  QPointer<platform::WebBrowser> mie;
  QString wid;

 private:
  platform::ClickSubscription img_;
};

}  // namespace Quorrel
