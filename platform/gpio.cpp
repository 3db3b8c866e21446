#include "platform/gpio.h"

#ifdef ZOT_HAVE_GPIOD
#include <gpiod.h>

#include <cerrno>
#endif

namespace plat {
namespace {

GpioOps& current() {
  static GpioOps ops = real_gpio_ops();
  return ops;
}

#ifdef ZOT_HAVE_GPIOD
gpiod_chip* chip_of(GpioChip* chip) { return reinterpret_cast<gpiod_chip*>(chip); }
gpiod_line* line_of(GpioLine* line) { return reinterpret_cast<gpiod_line*>(line); }
GpioLine* handle(gpiod_line* line) { return reinterpret_cast<GpioLine*>(line); }
std::string text(const char* s) { return s != nullptr ? s : ""; }

// The lines of one request as libgpiod's bulk; false (EINVAL) when there are
// none or too many.
bool to_bulk(const GpioLines& lines, gpiod_line_bulk& bulk) {
  gpiod_line_bulk_init(&bulk);
  if (lines.empty() || lines.size() > GPIOD_LINE_BULK_MAX_LINES) {
    errno = EINVAL;
    return false;
  }
  for (GpioLine* line : lines) gpiod_line_bulk_add(&bulk, line_of(line));
  return true;
}
#endif

}  // namespace

bool gpio_library_built_in() {
#ifdef ZOT_HAVE_GPIOD
  return true;
#else
  return false;
#endif
}

GpioOps real_gpio_ops() {
  GpioOps ops;
#ifdef ZOT_HAVE_GPIOD
  ops.chip_open = [](const char* path) {
    return reinterpret_cast<GpioChip*>(gpiod_chip_open(path));
  };
  ops.chip_open_by_label = [](const char* label) {
    return reinterpret_cast<GpioChip*>(gpiod_chip_open_by_label(label));
  };
  ops.chip_close = [](GpioChip* chip) { gpiod_chip_close(chip_of(chip)); };
  ops.chip_name = [](GpioChip* chip) { return text(gpiod_chip_name(chip_of(chip))); };
  ops.chip_label = [](GpioChip* chip) { return text(gpiod_chip_label(chip_of(chip))); };
  ops.chip_num_lines = [](GpioChip* chip) { return gpiod_chip_num_lines(chip_of(chip)); };
  ops.chip_get_line = [](GpioChip* chip, unsigned offset) {
    return handle(gpiod_chip_get_line(chip_of(chip), offset));
  };
  ops.chip_find_line = [](GpioChip* chip, const char* name) {
    return handle(gpiod_chip_find_line(chip_of(chip), name));
  };
  ops.line_offset = [](GpioLine* line) { return gpiod_line_offset(line_of(line)); };
  ops.line_name = [](GpioLine* line) { return text(gpiod_line_name(line_of(line))); };
  ops.line_consumer = [](GpioLine* line) { return text(gpiod_line_consumer(line_of(line))); };
  ops.line_is_used = [](GpioLine* line) { return gpiod_line_is_used(line_of(line)); };
  ops.line_update = [](GpioLine* line) { return gpiod_line_update(line_of(line)); };
  ops.request_bulk = [](const GpioLines& lines, const GpioRequest& request,
                        const std::vector<int>& values) {
    gpiod_line_bulk bulk;
    if (!to_bulk(lines, bulk)) return -1;
    gpiod_line_request_config config{};
    config.consumer = request.consumer.c_str();
    config.request_type = request.direction == GpioDirection::output
                              ? GPIOD_LINE_REQUEST_DIRECTION_OUTPUT
                              : GPIOD_LINE_REQUEST_DIRECTION_INPUT;
    config.flags = request.flags;
    std::vector<int> first(lines.size(), 0);
    for (size_t i = 0; i < values.size() && i < first.size(); ++i) first[i] = values[i];
    return gpiod_line_request_bulk(&bulk, &config, first.data());
  };
  ops.release_bulk = [](const GpioLines& lines) {
    gpiod_line_bulk bulk;
    if (to_bulk(lines, bulk)) gpiod_line_release_bulk(&bulk);
  };
  ops.set_value_bulk = [](const GpioLines& lines, const std::vector<int>& values) {
    gpiod_line_bulk bulk;
    if (!to_bulk(lines, bulk) || values.size() != lines.size()) {
      errno = EINVAL;
      return -1;
    }
    return gpiod_line_set_value_bulk(&bulk, values.data());
  };
  ops.get_value = [](GpioLine* line) { return gpiod_line_get_value(line_of(line)); };
  ops.set_direction_input = [](GpioLine* line) {
    return gpiod_line_set_direction_input(line_of(line));
  };
  ops.set_direction_output = [](GpioLine* line, int value) {
    return gpiod_line_set_direction_output(line_of(line), value);
  };
#endif
  return ops;
}

GpioOps& gpio_ops() { return current(); }
void set_gpio_ops(GpioOps ops) { current() = std::move(ops); }
void reset_gpio_ops() { current() = real_gpio_ops(); }

}  // namespace plat
