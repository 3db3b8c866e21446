// The programmer on GPIO lines: the io::Lines back-end that drives the
// circuit ZQGPIO describes (platform/gpio_spec.h) through the kernel's GPIO
// character device, by the call table of platform/gpio.h.
#pragma once
#include <memory>
#include <string>

#include "io/lines.h"
#include "platform/gpio_spec.h"

namespace plat {

// Opens the chip through the GPIO call table in use and requests every
// signal's line once, consumer "zot": the outputs together at their false
// levels, the data line in a request of its own, IN as input. "~" lines are
// requested active-low; each output with the bias that pulls it to its
// false level, for whatever the chip's driver does with a line once it is
// released. nullptr with error (naming the chip or the line, and a line's
// other consumer) on failure, or when the program was built without GPIO
// support. The lines are released, at the levels last committed, when the
// object is destroyed.
std::unique_ptr<io::Lines> open_gpio_lines(const GpioSpec& spec, std::string& error);

}  // namespace plat
