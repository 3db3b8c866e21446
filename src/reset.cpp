// One reset of every module's state, for whatever runs many jobs in one
// process (the tests, the fuzzers, the benchmarks): each module's own reset
// in one place, so that a new piece of state is added to one list.
#include "hex.h"
#include "hw.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/gpio.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "platform/sys_ops.h"
#include "prog.h"

void reset_all_modules() {
  prog_reset_settings();  // the run settings and the device in the socket
  memops_reset_state();
  hw_reset_state();
  image_reset_state();  // the image, both configuration words, the reader and the writer
  plat::close_port();
  plat::reset_sys_ops();
  plat::reset_gpio_ops();
  plat::reset_ftdi_ops();
  plat::set_backend_factory({});
  plat::set_skip_unchanged(true);
  plat::set_virtual_clock(false);
  plat::reset_interrupts();
  plat::take_close_failure();
}
