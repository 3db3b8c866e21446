// Placeholder until the simulator lands.
#include "sim/sim.h"

namespace sim {

std::unique_ptr<plat::PortBackend> open_simulated_port(const plat::PortRequest&,
                                                       std::string& error) {
  error = "the simulated circuit is not built yet";
  return nullptr;
}

}  // namespace sim
