#pragma once
// The system's random draws: re-seeded from the clock before a draw (Randomize), then a
// uniform number in [0, 1) (Rnd). Each re-seed mixes the clock into the running state, so
// draws within one tick of the clock still differ.
namespace platform {

void Randomize();
double Rnd();

}  // namespace platform
