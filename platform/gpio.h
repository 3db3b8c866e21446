// The kernel's GPIO character device (uAPI v2, <linux/gpio.h>) as the GPIO
// back-end uses it, gathered in one replaceable table like the system-call
// table, so that tests run the back-end against a fake kernel and the
// simulator stands behind it as a simulated gpiochip. A replacement reports
// failure as the kernel does: -1 with errno set.
//
// The calls: open a chip (/dev/gpiochipN), then on the chip's descriptor
// GPIO_GET_CHIPINFO_IOCTL (struct gpiochip_info), GPIO_V2_GET_LINEINFO_IOCTL
// (struct gpio_v2_line_info) and GPIO_V2_GET_LINE_IOCTL (struct
// gpio_v2_line_request, which gives back the request's own descriptor); on a
// request's descriptor GPIO_V2_LINE_SET_VALUES_IOCTL and
// GPIO_V2_LINE_GET_VALUES_IOCTL (struct gpio_v2_line_values, bits and mask
// in the order of the request's offsets) and GPIO_V2_LINE_SET_CONFIG_IOCTL
// (struct gpio_v2_line_config). Closing a request's descriptor releases its
// lines.
#pragma once
#include <linux/gpio.h>

#include <functional>
#include <string>
#include <vector>

namespace plat {

struct GpioOps {
  // The GPIO chips' device paths ("/dev/gpiochip0", ...), for finding a chip
  // by its label.
  std::function<std::vector<std::string>()> chip_paths;
  std::function<int(const char* path)> open;  // read-write, close-on-exec
  std::function<int(int fd)> close;
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
};

// The table in use. Without GPIO support at build time (ZOT_GPIO off) the
// real table is empty (no calls set), which the back-end reports as a build
// without GPIO support.
GpioOps& gpio_ops();
GpioOps real_gpio_ops();
// Whether this build drives GPIO lines.
bool gpio_library_built_in();
// Replaces the table (tests, the simulator); reset_gpio_ops() puts the real
// calls back.
void set_gpio_ops(GpioOps ops);
void reset_gpio_ops();

}  // namespace plat
