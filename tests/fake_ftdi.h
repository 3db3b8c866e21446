// A fake libftdi behind plat::FtdiOps for exact-byte tests: records every
// call, keeps every pin-state byte written, answers each with the pins as a
// small scripted chip drives them, and fails chosen calls.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ftdi.h"

namespace testing_support {

class FakeFtdi {
 public:
  std::vector<std::string> calls;         // "usb_open 0403:6001 serial=- index=0", "exchange 12" ...
  std::vector<uint8_t> written;           // every pin state, in order
  std::vector<int> transfer_sizes;        // bytes per exchange
  std::map<std::string, int> fail;        // call name -> libftdi result code
  int fail_exchange_after = -1;           // the nth exchange (0-based) and later fail
  // The scripted chip: a word it sends on data_bit, one bit per rising edge of
  // clk_bit while data_bit is an input (bit n on rising edge n + 2, as a
  // PIC's read frame does); the line is pulled high otherwise.
  uint8_t clk_bit = 0x01, data_bit = 0x02;
  uint16_t word = 0;
  uint8_t direction = 0;
  // The adapter's own time, on the program's clock (virtual in tests): each
  // exchange takes latency_ns plus step_ns per pin state. 0: at once.
  uint64_t step_ns = 0, latency_ns = 0;

  plat::FtdiOps ops() {
    plat::FtdiOps o;
    o.new_context = [this]() -> plat::FtdiHandle { return call("new") ? this : nullptr; };
    o.free_context = [this](plat::FtdiHandle) { calls.push_back("free"); };
    o.detach_and_reattach = [this](plat::FtdiHandle) { calls.push_back("detach+reattach"); };
    o.usb_open = [this](plat::FtdiHandle, int vendor, int product, const char* serial,
                        unsigned index) {
      char text[96];
      std::snprintf(text, sizeof text, "usb_open %04x:%04x serial=%s index=%u", vendor, product,
                    serial != nullptr ? serial : "-", index);
      return result("usb_open", text);
    };
    o.usb_close = [this](plat::FtdiHandle) { return result("usb_close", "usb_close"); };
    o.set_latency_timer = [this](plat::FtdiHandle, uint8_t ms) {
      return result("latency", "latency " + std::to_string(ms));
    };
    o.purge = [this](plat::FtdiHandle) { return result("purge", "purge"); };
    o.set_bitmode = [this](plat::FtdiHandle, uint8_t mask, uint8_t mode) {
      char text[48];
      std::snprintf(text, sizeof text, "bitmode 0x%02X 0x%02X", mask, mode);
      const int rc = result("bitmode", text);
      if (rc >= 0) {
        direction = mask;
        rising_ = 0;
      }
      return rc;
    };
    o.set_baudrate = [this](plat::FtdiHandle, int baud) {
      return result("baudrate", "baudrate " + std::to_string(baud));
    };
    o.exchange = [this](plat::FtdiHandle, const uint8_t* out, uint8_t* in, int size) {
      calls.push_back("exchange " + std::to_string(size));
      const int n = static_cast<int>(transfer_sizes.size());
      transfer_sizes.push_back(size);
      if (fail_exchange_after >= 0 && n >= fail_exchange_after) return -1;
      if (step_ns != 0 || latency_ns != 0)
        plat::wait_ns(latency_ns + step_ns * static_cast<uint64_t>(size));
      for (int k = 0; k < size; ++k) {
        in[k] = sample();
        step(out[k]);
      }
      return size;
    };
    o.error_string = [](plat::FtdiHandle) { return std::string("fake libftdi says no"); };
    return o;
  }

  // The calls other than exchanges.
  std::vector<std::string> setup_calls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("exchange", 0) != 0) out.push_back(c);
    return out;
  }

 private:
  bool call(const std::string& name) {
    calls.push_back(name);
    return fail.find(name) == fail.end();
  }
  int result(const std::string& name, const std::string& text) {
    calls.push_back(text);
    auto it = fail.find(name);
    return it == fail.end() ? 0 : it->second;
  }
  uint8_t sample() const {
    uint8_t byte = pins_;
    if ((direction & data_bit) == 0) byte = static_cast<uint8_t>(line_ ? byte | data_bit : byte & ~data_bit);
    return byte;
  }
  void step(uint8_t out) {
    const bool rising = (out & clk_bit) != 0 && (pins_ & clk_bit) == 0;
    pins_ = out;
    written.push_back(out);
    if ((direction & data_bit) != 0) {
      line_ = true;
      return;
    }
    if (rising) {
      ++rising_;
      line_ = rising_ >= 2 && rising_ <= 15 ? ((word >> (rising_ - 2)) & 1) != 0 : true;
    }
  }
  uint8_t pins_ = 0xFF;
  bool line_ = true;
  int rising_ = 0;
};

}  // namespace testing_support
