#include "io/lines.h"

namespace io {

const char* signal_name(Signal s) {
  switch (s) {
    case Signal::out: return "OUT";
    case Signal::clk: return "CLK";
    case Signal::in: return "IN";
    case Signal::vdd: return "VDD";
    case Signal::mclr: return "MCLR";
    case Signal::pgm: return "PGM";
    case Signal::read: return "READ";
  }
  return "?";
}

}  // namespace io
