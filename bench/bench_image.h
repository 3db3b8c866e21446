// What the benchmarks share: the modules put back to their start, a full
// image of random words, and the check that the simulated chip holds it.
#pragma once
#include <cstdint>

#include "sim/chip.h"

namespace bench {

// Every module of the program back to its program-start state, the port
// closed, the default back-ends, the real clock.
void reset_modules();
// A full image of random words, none of them blank, so every word programs;
// the configuration word is left to the caller (code protection off, so
// verify reads back what was written).
void fill_image(uint32_t seed);
// The chip holds the image: program words, data bytes, IDs and the
// configuration word.
bool chip_holds_image(const sim::Chip& chip);

}  // namespace bench
