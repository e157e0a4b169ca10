/*
 * Maps each box kind to a MsgBoxSeam box, YesNo without an icon and the two OK kinds with their
 * icons; PlainOk keeps the plain "ok" box, and an empty title becomes "Pavlune Agent".
 */
#include "modMsgBox.h"

#include "core/MsgBoxSeam.h"

namespace modMsgBox {

bool MsgBox(BoxKind kind, const QString& text, const QString& title) {
  using MsgBoxSeam::Icon;
  MsgBoxSeam::Box box{"ok"};
  switch (kind) {
    case BoxKind::YesNo: box = {"yesno", Icon::None, true}; break;
    case BoxKind::CriticalOk: box = {"critical", Icon::Critical}; break;
    case BoxKind::ExclamationOk: box = {"exclamation", Icon::Exclamation}; break;
    case BoxKind::PlainOk: break;
  }
  return MsgBoxSeam::Show(box, text, title.isEmpty() ? QStringLiteral("Pavlune Agent") : title);
}

}  // namespace modMsgBox
