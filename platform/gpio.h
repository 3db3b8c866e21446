// The libgpiod (1.x) calls the GPIO back-end makes, gathered in one
// replaceable table like the system-call table, so that tests run the
// back-end against a fake library and the simulator stands behind it as a
// simulated gpiochip. A replacement reports failure as libgpiod does: -1 or
// nullptr with errno set.
//
// Lines requested together form one request: a bulk call takes exactly the
// lines of one request, in the order they were requested (the kernel's line
// handle sets all of them in one ioctl).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Handles of the library (gpiod_chip*, gpiod_line*) or of a replacement.
struct GpioChip;
struct GpioLine;

enum class GpioDirection { input, output };

// libgpiod's request flag values.
constexpr int GPIO_FLAG_OPEN_DRAIN = 1 << 0;
constexpr int GPIO_FLAG_OPEN_SOURCE = 1 << 1;
constexpr int GPIO_FLAG_ACTIVE_LOW = 1 << 2;

struct GpioRequest {
  std::string consumer;
  GpioDirection direction = GpioDirection::output;
  int flags = 0;
};

using GpioLines = std::vector<GpioLine*>;

struct GpioOps {
  // gpiod_chip_open (a /dev path) and gpiod_chip_open_by_label.
  std::function<GpioChip*(const char* path)> chip_open;
  std::function<GpioChip*(const char* label)> chip_open_by_label;
  std::function<void(GpioChip*)> chip_close;
  std::function<std::string(GpioChip*)> chip_name;   // "gpiochip0"
  std::function<std::string(GpioChip*)> chip_label;  // "pinctrl-bcm2711"
  std::function<unsigned(GpioChip*)> chip_num_lines;
  std::function<GpioLine*(GpioChip*, unsigned offset)> chip_get_line;
  std::function<GpioLine*(GpioChip*, const char* name)> chip_find_line;  // ENOENT: no such name
  // What the kernel last reported about a line; line_update asks again.
  std::function<unsigned(GpioLine*)> line_offset;
  std::function<std::string(GpioLine*)> line_name;      // empty when unnamed
  std::function<std::string(GpioLine*)> line_consumer;  // empty when none
  std::function<bool(GpioLine*)> line_is_used;
  std::function<int(GpioLine*)> line_update;
  // gpiod_line_request_bulk: values are the outputs' first levels.
  std::function<int(const GpioLines&, const GpioRequest&, const std::vector<int>& values)>
      request_bulk;
  std::function<void(const GpioLines&)> release_bulk;
  std::function<int(const GpioLines&, const std::vector<int>& values)> set_value_bulk;
  std::function<int(GpioLine*)> get_value;  // 0 or 1; -1 on error
  // The direction of a line requested on its own.
  std::function<int(GpioLine*)> set_direction_input;
  std::function<int(GpioLine*, int value)> set_direction_output;
};

// The table in use. Without libgpiod at build time the real table is empty
// (no calls set), which the back-end reports as a build without GPIO support.
GpioOps& gpio_ops();
GpioOps real_gpio_ops();
// Whether this build has libgpiod.
bool gpio_library_built_in();
// Replaces the table (tests, the simulator); reset_gpio_ops() puts the real
// calls back.
void set_gpio_ops(GpioOps ops);
void reset_gpio_ops();

}  // namespace plat
