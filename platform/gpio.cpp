#include "platform/gpio.h"

#ifdef ZOT_HAVE_GPIO_CDEV
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace plat {
namespace {

GpioOps& current() {
  static GpioOps ops = real_gpio_ops();
  return ops;
}

#ifdef ZOT_HAVE_GPIO_CDEV
// Every /dev/gpiochipN, in order of N.
std::vector<std::string> list_chips() {
  std::vector<std::pair<unsigned long, std::string>> found;
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.compare(0, 8, "gpiochip") != 0 || name.size() == 8 ||
          name.find_first_not_of("0123456789", 8) != std::string::npos)
        continue;
      found.emplace_back(std::stoul(name.substr(8)), "/dev/" + name);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}
#endif

}  // namespace

bool gpio_library_built_in() {
#ifdef ZOT_HAVE_GPIO_CDEV
  return true;
#else
  return false;
#endif
}

GpioOps real_gpio_ops() {
  GpioOps ops;
#ifdef ZOT_HAVE_GPIO_CDEV
  ops.chip_paths = list_chips;
  ops.open = [](const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); };
  ops.close = [](int fd) { return ::close(fd); };
  ops.ioctl = [](int fd, unsigned long request, void* arg) {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
  };
#endif
  return ops;
}

GpioOps& gpio_ops() { return current(); }
void set_gpio_ops(GpioOps ops) { current() = std::move(ops); }
void reset_gpio_ops() { current() = real_gpio_ops(); }

}  // namespace plat
