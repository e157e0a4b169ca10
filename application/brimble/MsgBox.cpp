#include "MsgBox.h"

#include "Gui.h"
#include "core/MsgBoxSeam.h"
#include "platform/Codec.h"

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
  // The test seam answers without a window; otherwise the box needs the GUI. Without a display
  // its text goes to standard error and the log instead, and a question counts as "no".
  const QByteArray seam = qgetenv("PAVLUNE_AUTO_ANSWER").trimmed().toLower();
  if (seam != "yes" && seam != "no") {
    const QString shown = platform::IsNulText(text) ? QString() : text;
    if (!Gui::Ensure(Gui::Need::Visible, QStringLiteral("message box \"") + shown + QLatin1Char('"'))) return false;
  }
  return MsgBoxSeam::Show(box, text, title);
}

}  // namespace brimble
