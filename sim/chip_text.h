// Texts the chip model's parts share for its events (internal to sim/chip*.cpp).
#pragma once
#include <cstdint>
#include <string>

namespace sim::detail {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace sim::detail
