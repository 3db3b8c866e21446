#include "platform/keyboard.h"

#include <unistd.h>

namespace plat {

int read_key() {
  unsigned char c = 0;
  if (read(STDIN_FILENO, &c, 1) != 1) return 3;
  return c;
}

void restore_terminal() {}

}  // namespace plat
