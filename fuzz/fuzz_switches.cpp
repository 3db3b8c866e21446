// The command line: NUL-separated arguments, read as the program reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "prog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setup_once();
  fuzz::reset_state();
  std::vector<std::string> args{"zot"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    read_command_line(static_cast<int>(args.size()), argv.data());
  } catch (const fuzz::Exited&) {
  }
  return 0;
}
