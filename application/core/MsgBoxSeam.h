#pragma once
// One message box as the programs show it: plain text, a missing language text shown as
// nothing. Test seam: PAVLUNE_AUTO_ANSWER=yes|no answers every box without showing it (an OK
// box is simply acknowledged); with PAVLUNE_MSGBOX_RECORD=FILE each box is also appended to
// FILE as one UTF-8 line: kind, title, text and answer separated by tabs (backslash, CR, LF and
// tab in texts written as \\, \r, \n, \t). Without PAVLUNE_AUTO_ANSWER boxes are shown.
#include <QString>

class QMessageBox;

namespace MsgBoxSeam {

enum class Icon { None, Question, Critical, Exclamation };

struct Box {
  const char* kindName;  // the kind as the record file names it
  Icon icon = Icon::None;
  bool yesNo = false;
  bool onTop = false;
};

// True when the answer is yes (or OK).
bool Show(const Box& box, const QString& text, const QString& title);
// Widens a box so that a window manager's title bar shows its whole title beside its buttons.
void FitTitle(QMessageBox& box);

}  // namespace MsgBoxSeam
