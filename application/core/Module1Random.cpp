/*
 * Builds random lower-case names: each letter is 97 + 25 x uniform rounded half to even, so a and
 * z come up half as often.
 */
#include "core/Module1.h"

#include "platform/Numbers.h"
#include "platform/Random.h"

namespace Module1 {

QString RandomLetters(int count) {
  QString out;
  if (count <= 0) return out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    platform::Randomize();
    out += QChar(char16_t(97 + platform::RoundHalfEven(25.0 * platform::Rnd())));
  }
  return out;
}

}  // namespace Module1
