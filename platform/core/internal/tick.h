#pragma once

// The fixed tick that the test hooks set; internal to the platform.

#include "coresys.h"

#include <atomic>
#include <cstdint>

namespace nmsTick
{
// Bit 32 set: GetTickCount answers the low 32 bits and the clock is not read.
inline constexpr std::uint64_t kFixed = std::uint64_t{1} << 32;
extern std::atomic<std::uint64_t> g_nFixedTick;
} // namespace nmsTick
