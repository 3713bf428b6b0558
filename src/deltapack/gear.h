#pragma once
// The gear table of the boundary hash: entry b is the XXH64 (seed 0) of the
// single byte b. Filled once, read-only afterwards, shared by all threads.

#include <array>
#include <cstdint>

namespace qh::deltapack {

using GearTable = std::array<uint64_t, 256>;

const GearTable& gearTable();

}  // namespace qh::deltapack
