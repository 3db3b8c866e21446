# GPIO lines through the kernel's GPIO character device, uAPI v2
# (platform/gpio.cpp): only <linux/gpio.h> from the kernel headers is needed
# (linux-libc-dev, kernel 5.10 or later), no library. With ZOT_GPIO off the
# program is built without GPIO support, and says so when ZQGPIO is used;
# the simulated gpiochip and the tests still speak the same interface.
option(ZOT_GPIO "Drive GPIO lines through the kernel's GPIO character device" ON)

include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#include <linux/gpio.h>
int main() {
  gpio_v2_line_request request{};
  gpio_v2_line_values values{};
  gpio_v2_line_config config{};
  gpio_v2_line_info info{};
  unsigned long calls[] = {GPIO_GET_CHIPINFO_IOCTL, GPIO_V2_GET_LINEINFO_IOCTL,
                           GPIO_V2_GET_LINE_IOCTL, GPIO_V2_LINE_SET_VALUES_IOCTL,
                           GPIO_V2_LINE_GET_VALUES_IOCTL, GPIO_V2_LINE_SET_CONFIG_IOCTL};
  return static_cast<int>(request.num_lines + values.bits + config.flags + info.flags + calls[0]);
}" ZOT_GPIO_V2_HEADER)
if(NOT ZOT_GPIO_V2_HEADER)
  message(FATAL_ERROR "linux/gpio.h has no GPIO uAPI v2 (GPIO_V2_GET_LINE_IOCTL): install the "
                      "kernel headers of Linux 5.10 or later (Debian: linux-libc-dev)")
endif()

add_library(zot_gpio INTERFACE)
if(ZOT_GPIO)
  target_compile_definitions(zot_gpio INTERFACE ZOT_HAVE_GPIO_CDEV=1)
  message(STATUS "GPIO lines: the kernel's GPIO character device (uAPI v2)")
else()
  message(STATUS "GPIO lines: built without GPIO support (ZOT_GPIO is off; ZQGPIO will say so)")
endif()
# platform/gpio.cpp is part of the platform library (of zotcore when there is
# no separate one): include this file after that library is defined.
if(TARGET zot_platform)
  target_link_libraries(zot_platform PUBLIC zot_gpio)
elseif(TARGET zotcore)
  target_link_libraries(zotcore PUBLIC zot_gpio)
endif()
