// STUB: to be replaced by the delays.
#include "timer.h"

void delay_ticks(uint32_t) {}
