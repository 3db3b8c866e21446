// STUB: to be replaced by hardware configuration.
#include "hw.h"

int hw_configure() { return 1; }
