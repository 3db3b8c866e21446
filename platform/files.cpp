#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {
namespace {

constexpr long PIPEFS_MAGIC_NUMBER = 0x50495045;  // the kernel's pipefs
constexpr int MAX_LINKS = 40;                     // as the kernel allows

bool copy_out(const std::string& text, char* out, size_t size) {
  if (text.size() + 1 > size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool is_named_pipe(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  struct statfs fs {};
  return statfs(path, &fs) != 0 || static_cast<long>(fs.f_type) != PIPEFS_MAGIC_NUMBER;
}

bool follow_links(const char* path, char* out, size_t size) {
  std::string name = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return copy_out(name, out, size);
    if (hops == MAX_LINKS) {
      errno = ELOOP;
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    // A relative link is relative to the folder that holds it.
    name = target[0] == '/' ? std::string(target) : folder_of(name) + "/" + target;
  }
}

int create_temp_beside(const char* target, char* name_out, size_t size) {
  const std::string name = folder_of(target) + "/.zotXXXXXX";
  if (!copy_out(name, name_out, size)) return -1;
  // mkostemp opens with O_CREAT | O_EXCL: an existing name fails, links
  // are not followed.
  return mkostemp(name_out, O_CLOEXEC);
}

}  // namespace plat
