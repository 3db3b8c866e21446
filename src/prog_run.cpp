// STUB: to be replaced by the run sequence.
#include "prog.h"
#include "ui.h"

int run(int, char**) { finish(nullptr, 0); }
void configure_with_banner() {}
void prepare_image(const char*) {}
