// A simulated FTDI adapter in front of a bench: a libftdi call table
// (plat::FtdiOps) whose adapter clocks every written pin-state byte into the
// simulated chip, one step of the bit-bang clock each in simulated time,
// samples the input bits before each step as synchronous bit-bang mode does,
// and charges simulated time for every USB round trip.
//
// The adapter reads its wiring itself: a signal map (the part of ZQFTDI
// after the /: "vdd=D4,mclr=~D2,clk=D0,data=D1"), the adapter's bits wired
// straight to the chip, or "setup=<serial setup string>": an RS-232 cable
// (every level inverted by its level shifter) into the serial programmer
// circuit that the setup string describes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ftdi.h"
#include "sim/bench.h"

namespace sim {

struct FtdiAdapterOptions {
  uint64_t round_trip_ns = 1000000;  // charged for every USB request
  int vendor = 0x0403, product = 0x6001;
  std::string serial = "ZQSIM001";
  bool driver_attached = true;  // the kernel's ftdi_sio holds the adapter at the start
};

struct FtdiAdapterStats {
  uint64_t round_trips = 0;       // every USB request: transfers and control requests
  uint64_t transfers = 0;         // pin-state transfers
  uint64_t control_requests = 0;  // latency, purge, bit mode, rate
  uint64_t bytes = 0;             // pin states clocked
  bool open = false;              // claimed by the program
  bool driver_attached = true;    // the kernel's serial driver holds it
  uint8_t direction = 0;          // the bit-bang direction mask
  uint8_t mode = 0;               // the bit mode
  int baud = 0;
};

class FtdiAdapter;

// Opens the bench (state file, lock, clock, trace) and the adapter wired as
// the text says, and returns the call table that reaches it. false with
// error on failure.
bool make_simulated_ftdi(const Settings& settings, const std::string& wiring,
                         const FtdiAdapterOptions& options, plat::FtdiOps& ops,
                         std::string& error);

// The FTDI lines on the simulated adapter: the FtdiSpec's wiring
// (plat::ftdi_wiring_text) in front of the ZQSIM bench. nullptr with error.
std::unique_ptr<plat::FtdiLines> open_simulated_ftdi_lines(const Settings& settings,
                                                           const plat::FtdiSpec& spec,
                                                           std::string& error,
                                                           const FtdiAdapterOptions& options = {});

// The simulated adapter made last (until its bench closes), for tests and
// benchmarks; nullptr when there is none.
FtdiAdapterStats active_ftdi_stats();
Chip* active_ftdi_chip();

}  // namespace sim
