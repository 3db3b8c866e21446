// A fake kernel GPIO character device (uAPI v2) behind plat::GpioOps: one
// chip of named lines that records every call, keeps each line's request,
// flags and level as the kernel would, refuses what the kernel refuses
// (EINVAL, EBUSY, EPERM, EBADF), notes calls the back-end should not make,
// and fails chosen calls with an errno.
#pragma once
#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/gpio.h"

namespace testing_support {

class FakeGpio {
 public:
  struct Line {
    unsigned offset = 0;
    std::string name;
    std::string consumer;  // another program's, or "zot" once requested
    bool used = false;
    int request = -1;     // index into requests
    uint64_t flags = 0;   // the flags it was last configured with
    int level = 0;        // the physical level: driven, or what an input reads
    bool output() const { return (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0; }
    bool active_low() const { return (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0; }
    // "output active-low pull-up"
    std::string flags_text() const {
      std::string t = output() ? "output" : ((flags & GPIO_V2_LINE_FLAG_INPUT) ? "input" : "as-is");
      if (active_low()) t += " active-low";
      if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) t += " pull-up";
      if (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) t += " pull-down";
      if (flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED) t += " bias-disabled";
      return t;
    }
  };
  struct Request {
    std::vector<unsigned> offsets;
    std::string consumer;
    bool released = false;
  };

  static constexpr int CHIP_FD = 100;
  static constexpr int FIRST_REQUEST_FD = 200;

  std::string name = "gpiochip0";
  std::string label = "pinctrl-bcm2711";
  std::vector<std::string> paths = {"/dev/gpiochip0"};  // what chip_paths lists
  std::vector<Line> lines;
  std::vector<Request> requests;
  std::vector<std::string> calls;   // "set 24,4,17 = 1,0,1", "input 27", "get 27" ...
  // call ("open", "request", "set", "get", "input", "output") -> errno
  std::map<std::string, int> fail;
  std::vector<std::string> misuse;  // calls the kernel would refuse, or that make no sense
  int input_level = 1;  // the physical level a line turned to input reads
  bool open = false;
  bool closed = false;

  explicit FakeGpio(unsigned count = 54) {
    for (unsigned i = 0; i < count; ++i) {
      Line l;
      l.offset = i;
      l.name = "GPIO" + std::to_string(i);
      lines.push_back(l);
    }
  }

  // The line held by another program.
  void hold(unsigned offset, const std::string& consumer) {
    lines[offset].used = true;
    lines[offset].consumer = consumer;
  }
  // Calls whose text starts with prefix.
  std::vector<std::string> calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  plat::GpioOps ops() {
    plat::GpioOps o;
    o.chip_paths = [this] { return paths; };
    o.open = [this](const char* path) {
      calls.push_back("open " + std::string(path));
      if (path != "/dev/" + name) return refuse(ENOENT);
      if (failed("open")) return -1;
      if (open && !closed) misuse.push_back("chip opened twice");
      open = true;
      return CHIP_FD;
    };
    o.close = [this](int fd) {
      if (fd == CHIP_FD) {
        calls.push_back("close");
        closed = true;
        return 0;
      }
      const int r = request_of(fd);
      if (r < 0) {
        misuse.push_back("close of descriptor " + std::to_string(fd));
        return refuse(EBADF);
      }
      release(r);
      return 0;
    };
    o.ioctl = [this](int fd, unsigned long call, void* arg) {
      if (fd == CHIP_FD) return chip_ioctl(call, arg);
      const int r = request_of(fd);
      if (r < 0) {
        misuse.push_back("ioctl on descriptor " + std::to_string(fd));
        return refuse(EBADF);
      }
      return request_ioctl(r, call, arg);
    };
    return o;
  }

  static std::string list(const std::vector<unsigned>& v) {
    std::string s;
    for (unsigned x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
  }
  static std::string list(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
  }

 private:
  static int refuse(int e) {
    errno = e;
    return -1;
  }
  bool failed(const std::string& call) {
    auto it = fail.find(call);
    if (it == fail.end()) return false;
    errno = it->second;
    return true;
  }
  template <typename T>
  static bool zero(const T& padding) {
    for (auto x : padding)
      if (x != 0) return false;
    return true;
  }
  static void put(char (&field)[GPIO_MAX_NAME_SIZE], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text.c_str(), sizeof field - 1);
  }
  int request_of(int fd) const {
    const int r = fd - FIRST_REQUEST_FD;
    return r >= 0 && r < static_cast<int>(requests.size()) && !requests[r].released ? r : -1;
  }
  void release(int r) {
    calls.push_back("release " + list(requests[r].offsets));
    requests[r].released = true;
    for (unsigned off : requests[r].offsets) {
      lines[off].used = false;
      lines[off].consumer.clear();
      lines[off].request = -1;
    }
  }

  // What the kernel's flag check refuses.
  bool valid_flags(uint64_t flags) {
    const uint64_t known = GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT |
                           GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                           GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    const uint64_t bias = flags & (GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                   GPIO_V2_LINE_FLAG_BIAS_DISABLED);
    const uint64_t dir = flags & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT);
    if ((flags & ~known) != 0 || dir == (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT) ||
        (bias & (bias - 1)) != 0 || (bias != 0 && dir == 0)) {
      misuse.push_back("flags the kernel refuses: " + std::to_string(flags));
      return false;
    }
    if (dir == 0) misuse.push_back("a line configured without a direction");
    return true;
  }
  bool valid_config(const gpio_v2_line_config& c, size_t num_lines) {
    if (!zero(c.padding) || c.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !valid_flags(c.flags)) {
      misuse.push_back("a line config the kernel refuses");
      return false;
    }
    for (unsigned a = 0; a < c.num_attrs; ++a) {
      const auto& attr = c.attrs[a];
      if (attr.attr.padding != 0 || attr.attr.id < GPIO_V2_LINE_ATTR_ID_FLAGS ||
          attr.attr.id > GPIO_V2_LINE_ATTR_ID_DEBOUNCE) {
        misuse.push_back("an attribute the kernel refuses");
        return false;
      }
      if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && !valid_flags(attr.attr.flags)) return false;
      if (num_lines < 64 && (attr.mask >> num_lines) != 0)
        misuse.push_back("an attribute's mask beyond the request's lines");
    }
    return true;
  }
  // The kernel's reading of a config for line k: the first flags attribute
  // that covers it, else the default; its output value.
  static uint64_t flags_for(const gpio_v2_line_config& c, size_t k) {
    for (unsigned a = 0; a < c.num_attrs; ++a)
      if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (c.attrs[a].mask >> k & 1))
        return c.attrs[a].attr.flags;
    return c.flags;
  }
  static int value_for(const gpio_v2_line_config& c, size_t k) {
    for (unsigned a = 0; a < c.num_attrs; ++a)
      if (c.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (c.attrs[a].mask >> k & 1))
        return (c.attrs[a].attr.values >> k & 1) ? 1 : 0;
    return 0;
  }
  // Line k of a request takes its flags (and its level, as an output).
  void configure(Line& l, const gpio_v2_line_config& c, size_t k) {
    l.flags = flags_for(c, k);
    if (l.output()) l.level = value_for(c, k) ^ (l.active_low() ? 1 : 0);
    else if (l.flags & GPIO_V2_LINE_FLAG_INPUT) l.level = input_level;
  }

  int chip_ioctl(unsigned long call, void* arg) {
    if (call == GPIO_GET_CHIPINFO_IOCTL) {
      auto& info = *static_cast<gpiochip_info*>(arg);
      put(info.name, name);
      put(info.label, label);
      info.lines = static_cast<uint32_t>(lines.size());
      return 0;
    }
    if (call == GPIO_V2_GET_LINEINFO_IOCTL) {
      auto& info = *static_cast<gpio_v2_line_info*>(arg);
      if (!zero(info.padding)) {
        misuse.push_back("line info asked with nonzero padding");
        return refuse(EINVAL);
      }
      if (info.offset >= lines.size()) return refuse(EINVAL);
      const Line& l = lines[info.offset];
      const unsigned offset = info.offset;
      std::memset(&info, 0, sizeof info);
      info.offset = offset;
      put(info.name, l.name);
      put(info.consumer, l.consumer);
      info.flags = l.flags | (l.used ? GPIO_V2_LINE_FLAG_USED : 0);
      return 0;
    }
    if (call == GPIO_V2_GET_LINE_IOCTL) return get_line(*static_cast<gpio_v2_line_request*>(arg));
    misuse.push_back("unknown chip ioctl " + std::to_string(call));
    return refuse(ENOTTY);
  }

  int get_line(gpio_v2_line_request& req) {
    std::vector<unsigned> offsets(req.offsets, req.offsets + std::min<uint32_t>(req.num_lines, 64));
    const std::string consumer(req.consumer, strnlen(req.consumer, sizeof req.consumer));
    std::string text = "request";
    text += (req.config.flags & GPIO_V2_LINE_FLAG_OUTPUT) ? " output " : " input ";
    calls.push_back(text + list(offsets) + " consumer " + consumer);
    if (failed("request")) return -1;
    if (req.num_lines == 0 || req.num_lines > GPIO_V2_LINES_MAX || !zero(req.padding) ||
        !valid_config(req.config, req.num_lines)) {
      misuse.push_back("a line request the kernel refuses");
      return refuse(EINVAL);
    }
    for (size_t k = 0; k < offsets.size(); ++k) {
      if (offsets[k] >= lines.size()) return refuse(EINVAL);
      for (size_t j = 0; j < k; ++j)
        if (offsets[j] == offsets[k]) return refuse(EBUSY);
      if (lines[offsets[k]].used) return refuse(EBUSY);
    }
    Request r;
    r.offsets = offsets;
    r.consumer = consumer;
    for (size_t k = 0; k < offsets.size(); ++k) {
      Line& l = lines[offsets[k]];
      l.used = true;
      l.consumer = consumer;
      l.request = static_cast<int>(requests.size());
      configure(l, req.config, k);
    }
    requests.push_back(r);
    req.fd = FIRST_REQUEST_FD + static_cast<int>(requests.size()) - 1;
    return 0;
  }

  int request_ioctl(int r, unsigned long call, void* arg) {
    const std::vector<unsigned>& offsets = requests[r].offsets;
    if (call == GPIO_V2_LINE_SET_VALUES_IOCTL || call == GPIO_V2_LINE_GET_VALUES_IOCTL) {
      auto& v = *static_cast<gpio_v2_line_values*>(arg);
      const bool set = call == GPIO_V2_LINE_SET_VALUES_IOCTL;
      if (!set) calls.push_back("get " + list(offsets));
      if (failed(set ? "set" : "get")) return -1;
      if (v.mask == 0) return refuse(EINVAL);
      if (offsets.size() < 64 && (v.mask >> offsets.size()) != 0)
        misuse.push_back("a values mask beyond the request's lines");
      std::vector<int> levels;
      if (!set) v.bits = 0;
      for (size_t k = 0; k < offsets.size(); ++k) {
        Line& l = lines[offsets[k]];
        if ((v.mask >> k & 1) == 0) continue;
        const int invert = l.active_low() ? 1 : 0;
        if (!set) {
          if (l.level ^ invert) v.bits |= uint64_t{1} << k;
          continue;
        }
        if (!l.output()) {
          misuse.push_back("set of input line " + std::to_string(l.offset));
          return refuse(EPERM);
        }
        l.level = static_cast<int>(v.bits >> k & 1) ^ invert;
        levels.push_back(l.level);
      }
      if (set) calls.push_back("set " + list(offsets) + " = " + list(levels));
      return 0;
    }
    if (call == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
      auto& c = *static_cast<gpio_v2_line_config*>(arg);
      const bool output = (c.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
      const std::string what = output ? "output" : "input";
      if (failed(what)) return -1;
      if (!valid_config(c, offsets.size())) return refuse(EINVAL);
      std::string text = what + " " + list(offsets);
      std::vector<int> levels;
      for (size_t k = 0; k < offsets.size(); ++k) {
        configure(lines[offsets[k]], c, k);
        levels.push_back(lines[offsets[k]].level);
      }
      calls.push_back(output ? text + " = " + list(levels) : text);
      return 0;
    }
    misuse.push_back("unknown line ioctl " + std::to_string(call));
    return refuse(ENOTTY);
  }
};

}  // namespace testing_support
