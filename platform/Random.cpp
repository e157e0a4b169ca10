/*
 * Keeps one 64-bit state per thread, seeded from the system generator; Randomize mixes clock ticks
 * into it, and Rnd advances the state and scrambles it into a double.
 */
#include "platform/Random.h"

#include <QRandomGenerator>
#include <chrono>
#include <cstdint>

namespace platform {

namespace {

uint64_t& State() {
  thread_local uint64_t state = QRandomGenerator::system()->generate64();
  return state;
}

}  // namespace

void Randomize() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  State() ^= uint64_t(ticks) * 0xD1B54A32D192ED03ull;
}

double Rnd() {
  uint64_t z = (State() += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits times 2^-53: at most (2^53 - 1) / 2^53, so the result stays below 1.
  return double(z >> 11) * 0x1.0p-53;
}

}  // namespace platform
