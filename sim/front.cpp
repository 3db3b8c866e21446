#include "sim/front.h"

#include <cstdio>

namespace sim {

Pins pins_of(const FrontSignals& s) {
  Pins p;
  p.vdd = !s.vdd.wired || s.vdd.asserted;
  p.mclr = !s.mclr.wired ? Mclr::vdd : (s.mclr.asserted ? Mclr::vpp : Mclr::low);
  p.pgm = s.pgm.wired && s.pgm.asserted;
  p.rb6 = s.clk.wired && s.clk.asserted;
  p.rb7 = !s.out_drives || s.out.asserted;
  p.rb7_driven = s.rb7_driven;
  return p;
}

std::string pins_text(const Pins& p, const char* out_text) {
  const auto high_low = [](bool high) { return high ? "high" : "low"; };
  char text[96];
  std::snprintf(text, sizeof text, "-> VDD=%s MCLR=%s PGM=%s CLK=%s OUT=%s", p.vdd ? "on" : "off",
                p.mclr == Mclr::vpp ? "vpp" : (p.mclr == Mclr::vdd ? "vdd" : "low"),
                high_low(p.pgm), high_low(p.rb6), out_text != nullptr ? out_text : high_low(p.rb7));
  return text;
}

}  // namespace sim
