#pragma once
// The one codec for text in files ("the ANSI code page"): here the locale's encoding, UTF-8.
#include <QByteArray>
#include <QString>

namespace platform {

QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);
// The missing-value text: one NUL character.
inline QString NulText() { return QString(QChar(u'\0')); }
inline bool IsNulText(const QString& t) { return t.size() == 1 && t[0] == QChar(u'\0'); }

}  // namespace platform
