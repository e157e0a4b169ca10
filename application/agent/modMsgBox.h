#pragma once
// Message boxes of the agent. Test seam: PAVLUNE_AUTO_ANSWER=yes|no answers every box without
// showing it; with PAVLUNE_MSGBOX_RECORD=FILE each box is also appended to FILE as one UTF-8
// line: kind, title, text and answer separated by tabs (CR, LF, tab and backslash escaped).
#include <QString>

namespace modMsgBox {

enum class BoxKind { YesNo, CriticalOk, ExclamationOk, PlainOk };

// True when the answer is yes (or OK). An empty title shows the program's title.
bool MsgBox(BoxKind kind, const QString& text, const QString& title = QString());

}  // namespace modMsgBox
