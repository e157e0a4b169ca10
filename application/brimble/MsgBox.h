#pragma once
// Message boxes of the helper. Test seam: PAVLUNE_AUTO_ANSWER=yes|no answers every box without
// showing it (an OK box is simply acknowledged); with PAVLUNE_MSGBOX_RECORD=FILE each box is
// also appended to FILE as one UTF-8 line: kind, title, text and answer separated by tabs
// (CR, LF and tab in texts written as \r, \n, \t). Without PAVLUNE_AUTO_ANSWER boxes are shown.
#include <QString>

namespace brimble {

enum class BoxKind { YesNoQuestion, YesNoPlain, CriticalOk, PlainOk };

// True when the answer is yes (or OK).
bool MsgBox(BoxKind kind, const QString& text, const QString& title);

}  // namespace brimble
