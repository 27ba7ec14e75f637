// Random: the simulation's random numbers (SplitMix64), the same sequence
// for the same seed on every machine.
#pragma once

#include <cmath>
#include <cstdint>

namespace fleet {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform integer in [low, high].
  uint64_t Between(uint64_t low, uint64_t high) {
    return high <= low ? low : low + Next() % (high - low + 1);
  }
  // Exponential with the given mean.
  double Exponential(double mean) { return -mean * std::log(1.0 - Unit()); }
  // Poisson with a small mean (Knuth).
  uint32_t Poisson(double mean) {
    const double limit = std::exp(-mean);
    double product = Unit();
    uint32_t count = 0;
    while (product > limit) {
      ++count;
      product *= Unit();
    }
    return count;
  }

 private:
  uint64_t state_;
};

}  // namespace fleet
