// The real-port back-ends behind plat::open_port.
#pragma once
#include <memory>
#include <string>

#include "platform/port.h"

namespace plat {

// Parallel port through Linux ppdev (/dev/parportN): PPEXCL, PPCLAIM,
// PPWDATA, PPWCONTROL, PPRSTATUS.
std::unique_ptr<PortBackend> open_ppdev(const std::string& path, const PortRequest& request,
                                        std::string& error);
// Serial port through the tty modem-line ioctls (/dev/ttyS*, /dev/ttyUSB*).
std::unique_ptr<PortBackend> open_tty(const std::string& path, const PortRequest& request,
                                      std::string& error);
// Raw I/O ports at the request's base address (ioperm, inb/outb).
std::unique_ptr<PortBackend> open_raw_io(const PortRequest& request, std::string& error);

}  // namespace plat
