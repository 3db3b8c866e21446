#include "platform/recording.h"

#include "platform/clock.h"

namespace plat {
namespace {

class RecordingBackend : public PortBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<Recording> log) : log_(std::move(log)) {}
  void write(uint16_t address, uint8_t value) override {
    log_->events.push_back({true, address, value, now_ns()});
  }
  uint8_t read(uint16_t address) override {
    const uint8_t v = log_->reader ? log_->reader(address) : 0x00;
    log_->events.push_back({false, address, v, now_ns()});
    return v;
  }
  std::string device() const override { return "recording"; }
  std::string fault() const override { return log_->fault; }

 private:
  std::shared_ptr<Recording> log_;
};

}  // namespace

std::vector<PortEvent> Recording::writes() const {
  std::vector<PortEvent> out;
  for (const auto& e : events)
    if (e.write) out.push_back(e);
  return out;
}

std::shared_ptr<Recording> install_recording_backend() {
  auto log = std::make_shared<Recording>();
  set_backend_factory([log](const PortRequest& request, std::string& error)
                          -> std::unique_ptr<PortBackend> {
    log->opens.push_back(request);
    if (log->fail_open) {
      error = "recording: open refused";
      return nullptr;
    }
    return std::make_unique<RecordingBackend>(log);
  });
  return log;
}

void remove_recording_backend() { set_backend_factory({}); }

}  // namespace plat
