#include "platform/clock.h"

#include <ctime>

namespace plat {
namespace {

bool virtual_on = false;
uint64_t virtual_now = 0;
uint64_t requested = 0;

uint64_t real_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t now_ns() { return virtual_on ? virtual_now : real_now_ns(); }

void wait_ns(uint64_t ns) {
  requested += ns;
  if (virtual_on) {
    virtual_now += ns;
    return;
  }
  const uint64_t deadline = real_now_ns() + ns;
  while (real_now_ns() < deadline) {
  }
}

void set_virtual_clock(bool on) { virtual_on = on; }
bool virtual_clock() { return virtual_on; }
int64_t clock_seconds() { return static_cast<int64_t>(now_ns() / 1000000000ULL); }
uint64_t total_requested_wait_ns() { return requested; }

}  // namespace plat
