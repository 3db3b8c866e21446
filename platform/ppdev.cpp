// Parallel port through Linux ppdev. The ioctls take and return the raw
// register bytes, so the register model's inversions apply unchanged.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <cstring>

#include "platform/backends.h"
#include "platform/sys_ops.h"

namespace plat {
namespace {

// Control bit 5 reverses the data lines' direction: never set it here.
constexpr uint8_t CONTROL_DIRECTION = 0x20;

std::string open_hint(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "the device belongs to the lp group: sudo usermod -aG lp $USER, then log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such parallel port; load the driver with modprobe ppdev, or name the device in "
             "ZQDEV";
    case EBUSY:
      return "in use by another program";
    default:
      return "";
  }
}

std::string claim_hint(int err) {
  switch (err) {
    case ENXIO:
    case EBUSY:
      return "in use by another program, or held by the printer driver: rmmod lp";
    case ENOTTY:
    case EINVAL:
      return "not a ppdev parallel port device";
    default:
      return "";
  }
}

class PpdevBackend : public PortBackend {
 public:
  PpdevBackend(int fd, uint16_t base, std::string path)
      : fd_(fd), base_(base), path_(std::move(path)) {}
  ~PpdevBackend() override {
    sys_ops().ioctl(fd_, PPRELEASE, nullptr);
    sys_ops().close(fd_);
  }

  void write(uint16_t address, uint8_t value) override {
    const uint16_t offset = static_cast<uint16_t>(address - base_);
    if (offset == PAR_DATA) {
      call(PPWDATA, &value);
    } else if (offset == PAR_CONTROL) {
      value &= static_cast<uint8_t>(~CONTROL_DIRECTION);
      call(PPWCONTROL, &value);
    }
  }

  uint8_t read(uint16_t address) override {
    const uint16_t offset = static_cast<uint16_t>(address - base_);
    unsigned char value = 0xFF;
    if (offset == PAR_STATUS)
      call(PPRSTATUS, &value);
    else if (offset == PAR_DATA)
      call(PPRDATA, &value);
    else if (offset == PAR_CONTROL)
      call(PPRCONTROL, &value);  // the driver's copy of what was written
    return value;
  }

  std::string device() const override { return path_; }
  std::string fault() const override { return fault_; }

 private:
  void call(unsigned long request, unsigned char* value) {
    if (sys_ops().ioctl(fd_, request, value) == 0 || !fault_.empty()) return;
    fault_ = path_ + ": " + failure_text("access the parallel port", errno, "");
  }

  int fd_;
  uint16_t base_;
  std::string path_;
  std::string fault_;
};

}  // namespace

std::unique_ptr<PortBackend> open_ppdev(const std::string& path, const PortRequest& request,
                                        std::string& error) {
  SysOps& sys = sys_ops();
  const int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    error = failure_text("open " + path, err, open_hint(err));
    return nullptr;
  }
  // Exclusive access must be asked for before the claim; the claim resets
  // the control register, so the first write has to follow it.
  if (sys.ioctl(fd, PPEXCL, nullptr) != 0 || sys.ioctl(fd, PPCLAIM, nullptr) != 0) {
    const int err = errno;
    sys.close(fd);
    error = failure_text("claim " + path, err, claim_hint(err));
    return nullptr;
  }
  return std::make_unique<PpdevBackend>(fd, request.base, path);
}

}  // namespace plat
