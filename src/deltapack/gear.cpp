/*
 * Computes the 256 table entries on the first gearTable() call; the function-local static makes
 * concurrent first calls wait for one build, and later calls return the same table.
 */
#include "deltapack/gear.h"

#include <xxhash.h>

namespace qh::deltapack {
namespace {

GearTable buildGearTable() {
  GearTable table{};
  XXH64_state_t* state = XXH64_createState();
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    // Without this reset, entry b would hash all the bytes from 0 to b.
    XXH64_reset(state, 0);
    XXH64_update(state, &byte, 1);
    table[b] = XXH64_digest(state);
  }
  XXH64_freeState(state);
  return table;
}

}  // namespace

const GearTable& gearTable() {
  static const GearTable table = buildGearTable();
  return table;
}

// Fill the table during start-up, before any chunker runs.
[[maybe_unused]] static const GearTable& kFilledAtStartup = gearTable();

}  // namespace qh::deltapack
