// The part of the language module that touches widgets (links Qt Widgets).
#include "core/Module1Language.h"

#include <QFont>
#include <QFontDatabase>
#include <QtWidgets/QWidget>

namespace Module1 {

void SetFormFonts(QWidget* form) {
  if (!form) return;
  static const QString segoe = QStringLiteral("Segoe UI");
  static const QString tahoma = QStringLiteral("Tahoma");
  const bool haveSegoe = QFontDatabase::hasFamily(segoe);
  for (QWidget* control : form->findChildren<QWidget*>()) {
    QFont f = control->font();
    const bool keepSize = f.pointSize() == 12;
    f.setFamily(haveSegoe ? segoe : tahoma);
    if (!keepSize) f.setPointSize(haveSegoe ? 9 : 8);
    control->setFont(f);
  }
}

}  // namespace Module1
