#pragma once
// Sample contents, the same bytes on every run.
//
//   randomBytes(size, seed)  incompressible bytes (they meet the chunker's
//                            boundary masks anywhere)
//   wordBytes(size, seed)    compressible text of short words
//   repeat(piece, times)     a piece repeated (inputs that nest or repeat
//                            beyond a parser's limits)
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace qh::testing {

inline std::string randomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = rng();
    for (size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

inline std::string wordBytes(size_t size, uint64_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta, ", "eta ", "theta\t"};
  std::mt19937_64 rng(seed);
  std::string out;
  while (out.size() < size) out += words[rng() % 8];
  out.resize(size);
  return out;
}

inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += piece;
  return out;
}

}  // namespace qh::testing
