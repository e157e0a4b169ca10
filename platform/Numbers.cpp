/*
 * Reads numbers from text with one scanner that copies sign, ASCII digits, fraction and exponent
 * into a byte buffer for strtod. Val takes whatever number leads the text; the Strict functions
 * demand that the scanner consume the whole trimmed text, and narrow through RoundHalfEven. The
 * search helpers wrap Qt's case-insensitive indexOf and replace, with 1-based positions and 0
 * meaning not found.
 */
#include "platform/Numbers.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Parses the longest number at pos; returns the characters consumed (0 when no digits).
int scanNumber(const QString& s, int pos, double* value) {
  int i = pos;
  const int n = s.size();
  QByteArray buf;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) buf.append(char(s[i++].unicode()));
  int digits = 0;
  // Only ASCII digits are taken: isDigit also accepts digits of other scripts.
  while (i < n && s[i].isDigit() && s[i].unicode() < 128) { buf.append(char(s[i++].unicode())); ++digits; }
  if (i < n && s[i] == u'.') {
    int j = i + 1;
    QByteArray frac(".");
    int fdigits = 0;
    while (j < n && s[j].isDigit() && s[j].unicode() < 128) { frac.append(char(s[j++].unicode())); ++fdigits; }
    // A point joins only beside a digit: "5." and ".5" consume 2 characters, a lone "." consumes
    // none.
    if (fdigits > 0 || digits > 0) { buf.append(frac); digits += fdigits; i = j; }
  }
  if (digits == 0) return 0;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    int j = i + 1;
    QByteArray ex("e");
    if (j < n && (s[j] == u'+' || s[j] == u'-')) ex.append(char(s[j++].unicode()));
    int edigits = 0;
    while (j < n && s[j].isDigit() && s[j].unicode() < 128) { ex.append(char(s[j++].unicode())); ++edigits; }
    // An exponent needs a digit, so "2e" consumes 1 character and yields 2.
    if (edigits > 0) { buf.append(ex); i = j; }
  }
  *value = std::strtod(buf.constData(), nullptr);
  return i - pos;
}

}  // namespace

double Val(const QString& text) {
  int i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  double v = 0;
  if (scanNumber(text, i, &v) == 0) return 0;
  // Overflow such as "1e999" parses to infinity and becomes 0.
  return std::isfinite(v) ? v : 0;
}

bool StrictToDouble(const QString& text, double* out) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  double v = 0;
  const int used = scanNumber(t, 0, &v);
  if (used == 0 || used != t.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool StrictToLong(const QString& text, int32_t* out) {
  double v = 0;
  if (!StrictToDouble(text, &v)) return false;
  // 2147483647.5 would round up past the int32 range, so it is refused here; -2147483648.5 rounds
  // to the even -2147483648 and passes.
  if (v < -2147483648.5 || v >= 2147483647.5) return false;
  const int64_t r = RoundHalfEven(v);
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return false;
  *out = int32_t(r);
  return true;
}

bool StrictToInt(const QString& text, int16_t* out) {
  int32_t v = 0;
  if (!StrictToLong(text, &v) || v < -32768 || v > 32767) return false;
  *out = int16_t(v);
  return true;
}

int64_t RoundHalfEven(double value) {
  if (!std::isfinite(value)) return 0;
  return int64_t(std::nearbyint(value));  // default rounding mode: to nearest, ties to even
}

QString UCase(const QString& text) { return text.toUpper(); }

int InStrNoCase(const QString& hay, const QString& needle, int start) {
  if (start < 1) start = 1;
  // For hay "abc", an empty needle is found at start 4 but not at start 5.
  if (needle.isEmpty()) return start <= hay.size() + 1 ? start : 0;
  // Case-insensitive search in place: positions stay those of the original text.
  const int at = int(hay.indexOf(needle, start - 1, Qt::CaseInsensitive));
  return at < 0 ? 0 : at + 1;
}

bool ContainsNoCase(const QString& hay, const QString& needle) { return InStrNoCase(hay, needle) > 0; }

QString ReplaceNoCase(const QString& hay, const QString& needle, const QString& replacement) {
  if (needle.isEmpty()) return hay;
  QString out = hay;
  out.replace(needle, replacement, Qt::CaseInsensitive);
  return out;
}

QString NumberText(double value) {
  // 3.0 gives "3" and -0.0 gives "0"; fractions and values from 1e15 up use 15 significant digits.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return QString::number(qint64(value));
  return QString::number(value, 'g', 15);
}

}  // namespace platform
