// Placeholder until the real back-ends land: every open fails cleanly.
#include "platform/backends.h"

namespace plat {

std::unique_ptr<PortBackend> open_ppdev(const std::string& path, const PortRequest&,
                                        std::string& error) {
  error = path + ": parallel port access is not built yet";
  return nullptr;
}

std::unique_ptr<PortBackend> open_tty(const std::string& path, const PortRequest&,
                                      std::string& error) {
  error = path + ": serial port access is not built yet";
  return nullptr;
}

std::unique_ptr<PortBackend> open_raw_io(const PortRequest&, std::string& error) {
  error = "direct I/O port access is not built yet";
  return nullptr;
}

}  // namespace plat
