#pragma once
// The service's UTF-8 replies (category list, news feed) turned into the program's text.
#include <QByteArray>
#include <QString>

namespace UtfToString {

// Decodes bytes as UTF-8, up to the first zero byte or the end. Byte sequences that are not
// UTF-8 become the replacement character U+FFFD.
QString Utf8ToString(const QByteArray& bytes);

// Bytes in the file codec (the system's ANSI code page) as text.
QString AnsiBytesToString(const QByteArray& bytes);

}  // namespace UtfToString
