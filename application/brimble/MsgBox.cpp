#include "MsgBox.h"

#include "core/MsgBoxSeam.h"

namespace brimble {

bool MsgBox(BoxKind kind, const QString& text, const QString& title) {
  using MsgBoxSeam::Icon;
  MsgBoxSeam::Box box{"ok", Icon::None, false, true};
  switch (kind) {
    case BoxKind::YesNoQuestion: box = {"question", Icon::Question, true, true}; break;
    case BoxKind::YesNoPlain: box = {"yesno", Icon::None, true, true}; break;
    case BoxKind::CriticalOk: box = {"critical", Icon::Critical, false, true}; break;
    case BoxKind::PlainOk: break;
  }
  return MsgBoxSeam::Show(box, text, title);
}

}  // namespace brimble
