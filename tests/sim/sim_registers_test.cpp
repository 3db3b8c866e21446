// The simulated circuit's registers by address: each write and read is
// traced under its register's name, and a write to an input or to an
// address that names no register is reported.
#include <gtest/gtest.h>

#include "sim/circuit.h"
#include "sim/trace.h"
#include "support.h"

using namespace sim;
using namespace testing_support;

namespace {

struct RegisterCase {
  plat::PortKind kind;
  const char* setup;
  uint16_t address;
  bool write;
  const char* name;
  bool reported;  // a write the port cannot take
};

TEST(SimRegisters, AccessesAreTracedByRegisterNameAndBadWritesReported) {
  const plat::PortKind par = plat::PortKind::parallel, ser = plat::PortKind::serial;
  const char* row8 = "PIAcM--------i--o-Pr";
  const char* row7 = "SIM--MO--CI-";
  const RegisterCase cases[] = {
      {par, row8, 0x378, true, "data", false},    {par, row8, 0x37A, true, "control", false},
      {par, row8, 0x379, true, "status", true},   {par, row8, 0x37B, true, "unused", true},
      {par, row8, 0x379, false, "status", false}, {ser, row7, 0x3FB, true, "LCR", false},
      {ser, row7, 0x3FC, true, "MCR", false},     {ser, row7, 0x3FE, true, "MSR", true},
      {ser, row7, 0x3F8, true, "unused", true},   {ser, row7, 0x3FE, false, "MSR", false},
  };
  for (const RegisterCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file("trace.txt");
    std::string error;
    Wiring wiring;
    ASSERT_TRUE(decode_setup(c.setup, wiring, error)) << error;
    Chip chip(*find_device(84));
    const uint16_t base = c.kind == par ? 0x378 : 0x3F8;
    Circuit circuit(c.kind, base, wiring, chip);
    {
      std::unique_ptr<Trace> trace = open_trace(path, "test", 0, error);
      ASSERT_NE(trace, nullptr) << error;
      circuit.set_trace(trace.get());
      circuit.start(0);
      if (c.write)
        circuit.write(c.address, 0x00, 1000);
      else
        circuit.read(c.address, 1000);
      trace->finish(2000, "summary", circuit.final_line(2000));
      circuit.set_trace(nullptr);
    }
    const std::string text = read_file(path);
    char line[64];
    std::snprintf(line, sizeof line, "%s %-7s 0x%03X = ", c.write ? "write" : "read ", c.name,
                  c.address);
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const std::string report = std::string("write to the ") + c.name + " register ignored";
    EXPECT_EQ(text.find(report) != std::string::npos, c.reported) << report << "\n" << text;
    EXPECT_EQ(circuit.violations(), c.reported ? 1u : 0u) << c.name;
  }
}

}  // namespace
