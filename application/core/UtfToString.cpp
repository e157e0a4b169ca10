#include "core/UtfToString.h"

#include "platform/Codec.h"

namespace UtfToString {

QString Utf8ToString(const QByteArray& bytes) {
  const qsizetype zero = bytes.indexOf('\0');
  const QByteArrayView text = zero < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(zero);
  // The code page here is UTF-8 itself: every character that decodes can be kept, so the
  // round trip through the code page is the decoding alone.
  return QString::fromUtf8(text);
}

QString AnsiBytesToString(const QByteArray& bytes) { return platform::FromAnsi(bytes); }

}  // namespace UtfToString
