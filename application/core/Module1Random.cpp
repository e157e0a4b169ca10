#include "core/Module1.h"

#include "platform/Numbers.h"

#include <QRandomGenerator>
#include <chrono>
#include <cstdint>

namespace Module1 {

namespace {

// The generator's state lives on between calls; each re-seed mixes the clock into it, so
// letters drawn within one tick of the clock still differ.
uint64_t& State() {
  thread_local uint64_t state = QRandomGenerator::system()->generate64();
  return state;
}

void Reseed() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  State() ^= uint64_t(ticks) * 0xD1B54A32D192ED03ull;
}

// Uniform in [0, 1).
double Draw() {
  uint64_t z = (State() += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 11) * 0x1.0p-53;
}

}  // namespace

QString RandomLetters(int count) {
  QString out;
  if (count <= 0) return out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    Reseed();
    out += QChar(char16_t(97 + platform::RoundHalfEven(25.0 * Draw())));
  }
  return out;
}

}  // namespace Module1
