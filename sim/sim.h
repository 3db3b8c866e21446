// The simulated programmer circuit and chip, standing behind the same port
// interface as the real back-ends.
#pragma once
#include <memory>
#include <string>

#include "platform/port.h"
#include "sim/bench.h"
#include "sim/chip.h"
#include "sim/circuit.h"

namespace sim {

// The back-end for the port when ZQSIM names a state file: the PC port's
// registers and connector in front of the simulated chip. Returns nullptr
// and sets error on failure (an unreadable state file, an unknown fault
// word ...).
// tty_driver: the kernel driver a serial port stands for ("" the 8250;
// "pl2303", "ftdi_sio", "ch341", "cdc_acm", "cp210x", or one without break
// control such as "usbserial"): what its close does to a held break.
std::unique_ptr<plat::PortBackend> open_simulated_port(const plat::PortRequest& request,
                                                       const Settings& settings,
                                                       std::string& error,
                                                       const std::string& tty_driver = {});

// The chip and circuit behind the simulated port that is open now, for tests
// and benchmarks that drive the program and then look at the chip; nullptr
// when no simulated port is open.
Chip* active_chip();
Circuit* active_circuit();

}  // namespace sim
