// A fake libgpiod behind plat::GpioOps: one chip of named lines that records
// every call, keeps each line's request, direction and level as the kernel
// would, and fails chosen calls with an errno.
#pragma once
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/gpio.h"

namespace testing_support {

class FakeGpiod {
 public:
  struct Line {
    unsigned offset = 0;
    std::string name;
    std::string consumer;  // another program's, or "zot" once requested
    bool used = false;
    int request = -1;  // index into requests
    plat::GpioDirection direction = plat::GpioDirection::input;
    int level = 0;  // driven level, or what an input reads
  };
  struct Request {
    std::vector<unsigned> offsets;
    plat::GpioRequest config;
    std::vector<int> values;
    bool released = false;
  };

  std::string name = "gpiochip0";
  std::string label = "pinctrl-bcm2711";
  std::vector<Line> lines;
  std::vector<Request> requests;
  std::vector<std::string> calls;   // "set 24,4,17 = 1,0,1", "input 27", "get 27" ...
  std::map<std::string, int> fail;  // call ("open", "label", "request", "set", "get", "input", "output") -> errno
  std::vector<std::string> misuse;  // calls libgpiod would not accept as made
  bool open = false;
  bool closed = false;

  explicit FakeGpiod(unsigned count = 54) {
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
    o.chip_open = [this](const char* path) -> plat::GpioChip* {
      calls.push_back("open " + std::string(path));
      if (failed("open")) return nullptr;
      if (path != "/dev/" + name) {
        errno = ENOENT;
        return nullptr;
      }
      open = true;
      return chip();
    };
    o.chip_open_by_label = [this](const char* l) -> plat::GpioChip* {
      calls.push_back("label " + std::string(l));
      if (failed("label")) return nullptr;
      if (l != label) {
        errno = ENOENT;
        return nullptr;
      }
      open = true;
      return chip();
    };
    o.chip_close = [this](plat::GpioChip* c) {
      if (c != chip()) misuse.push_back("close of another chip");
      calls.push_back("close");
      closed = true;
    };
    o.chip_name = [this](plat::GpioChip*) { return name; };
    o.chip_label = [this](plat::GpioChip*) { return label; };
    o.chip_num_lines = [this](plat::GpioChip*) { return static_cast<unsigned>(lines.size()); };
    o.chip_get_line = [this](plat::GpioChip*, unsigned offset) -> plat::GpioLine* {
      if (offset >= lines.size()) {
        errno = EINVAL;
        return nullptr;
      }
      return handle(lines[offset]);
    };
    o.chip_find_line = [this](plat::GpioChip*, const char* n) -> plat::GpioLine* {
      for (auto& l : lines)
        if (l.name == n) return handle(l);
      errno = ENOENT;
      return nullptr;
    };
    o.line_offset = [](plat::GpioLine* h) { return line(h).offset; };
    o.line_name = [](plat::GpioLine* h) { return line(h).name; };
    o.line_consumer = [](plat::GpioLine* h) { return line(h).consumer; };
    o.line_is_used = [](plat::GpioLine* h) { return line(h).used; };
    o.line_update = [](plat::GpioLine*) { return 0; };
    o.request_bulk = [this](const plat::GpioLines& hs, const plat::GpioRequest& config,
                            const std::vector<int>& values) {
      Request r;
      r.offsets = offsets(hs);
      r.config = config;
      r.values = values;
      calls.push_back(std::string("request ") +
                      (config.direction == plat::GpioDirection::output ? "output " : "input ") +
                      list(r.offsets) + " consumer " + config.consumer + " flags " +
                      std::to_string(config.flags) + " values " + list(values));
      if (failed("request")) return -1;
      for (auto* h : hs)
        if (line(h).used) {
          errno = EBUSY;
          return -1;
        }
      for (size_t i = 0; i < hs.size(); ++i) {
        Line& l = line(hs[i]);
        l.used = true;
        l.consumer = config.consumer;
        l.request = static_cast<int>(requests.size());
        l.direction = config.direction;
        if (config.direction == plat::GpioDirection::output)
          l.level = i < values.size() ? values[i] : 0;
      }
      requests.push_back(r);
      return 0;
    };
    o.release_bulk = [this](const plat::GpioLines& hs) {
      calls.push_back("release " + list(offsets(hs)));
      const int r = whole_request(hs);
      if (r < 0) return;
      requests[r].released = true;
      for (auto* h : hs) {
        line(h).used = false;
        line(h).consumer.clear();
        line(h).request = -1;
      }
    };
    o.set_value_bulk = [this](const plat::GpioLines& hs, const std::vector<int>& values) {
      calls.push_back("set " + list(offsets(hs)) + " = " + list(values));
      if (failed("set")) return -1;
      if (whole_request(hs) < 0 || values.size() != hs.size()) {
        errno = EINVAL;
        return -1;
      }
      for (size_t i = 0; i < hs.size(); ++i) {
        if (line(hs[i]).direction != plat::GpioDirection::output)
          misuse.push_back("set of input line " + std::to_string(line(hs[i]).offset));
        line(hs[i]).level = values[i];
      }
      return 0;
    };
    o.get_value = [this](plat::GpioLine* h) {
      calls.push_back("get " + std::to_string(line(h).offset));
      if (failed("get")) return -1;
      if (line(h).request < 0) misuse.push_back("get of a line not requested");
      return line(h).level;
    };
    o.set_direction_input = [this](plat::GpioLine* h) {
      calls.push_back("input " + std::to_string(line(h).offset));
      if (failed("input")) return -1;
      if (!alone(h)) return -1;
      line(h).direction = plat::GpioDirection::input;
      line(h).level = input_level;
      return 0;
    };
    o.set_direction_output = [this](plat::GpioLine* h, int value) {
      calls.push_back("output " + std::to_string(line(h).offset) + " = " + std::to_string(value));
      if (failed("output")) return -1;
      if (!alone(h)) return -1;
      line(h).direction = plat::GpioDirection::output;
      line(h).level = value;
      return 0;
    };
    return o;
  }

  int input_level = 1;  // what a line turned to input reads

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
  plat::GpioChip* chip() { return reinterpret_cast<plat::GpioChip*>(this); }
  static plat::GpioLine* handle(Line& l) { return reinterpret_cast<plat::GpioLine*>(&l); }
  static Line& line(plat::GpioLine* h) { return *reinterpret_cast<Line*>(h); }
  static std::vector<unsigned> offsets(const plat::GpioLines& hs) {
    std::vector<unsigned> v;
    for (auto* h : hs) v.push_back(line(h).offset);
    return v;
  }
  bool failed(const std::string& call) {
    auto it = fail.find(call);
    if (it == fail.end()) return false;
    errno = it->second;
    return true;
  }
  // The request the lines make up exactly, in its order; -1 (recorded as
  // misuse) otherwise, as the kernel's line handle covers all its lines.
  int whole_request(const plat::GpioLines& hs) {
    const std::vector<unsigned> got = offsets(hs);
    for (size_t r = 0; r < requests.size(); ++r)
      if (!requests[r].released && requests[r].offsets == got) return static_cast<int>(r);
    misuse.push_back("bulk call on lines " + list(got) + " that are not one request");
    return -1;
  }
  bool alone(plat::GpioLine* h) {
    const int r = line(h).request;
    if (r >= 0 && requests[r].offsets.size() == 1) return true;
    misuse.push_back("direction change of line " + std::to_string(line(h).offset) +
                     " shared with other lines in its request");
    errno = EINVAL;
    return false;
  }
};

}  // namespace testing_support
