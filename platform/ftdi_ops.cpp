// The libftdi1 calls behind plat::FtdiOps, when the program is built with
// libftdi1; otherwise a table that cannot open anything.
#include "platform/ftdi.h"

#ifdef ZOT_HAVE_FTDI
#include <ftdi.h>
#endif

namespace plat {
namespace {

FtdiOps& current() {
  static FtdiOps ops = real_ftdi_ops();
  return ops;
}

#ifdef ZOT_HAVE_FTDI
ftdi_context* context(FtdiHandle h) { return static_cast<ftdi_context*>(h); }

// Reads are gathered in pieces this big; a transfer never asks for more.
constexpr int READ_CHUNK = 4096;
#endif

}  // namespace

bool ftdi_built_in() {
#ifdef ZOT_HAVE_FTDI
  return true;
#else
  return false;
#endif
}

FtdiOps real_ftdi_ops() {
  FtdiOps ops;
#ifdef ZOT_HAVE_FTDI
  ops.new_context = []() -> FtdiHandle { return ftdi_new(); };
  ops.free_context = [](FtdiHandle h) { ftdi_free(context(h)); };
  ops.detach_and_reattach = [](FtdiHandle h) {
    context(h)->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  };
  ops.usb_open = [](FtdiHandle h, int vendor, int product, const char* serial, unsigned index) {
    return ftdi_usb_open_desc_index(context(h), vendor, product, nullptr, serial, index);
  };
  ops.usb_close = [](FtdiHandle h) { return ftdi_usb_close(context(h)); };
  ops.set_latency_timer = [](FtdiHandle h, uint8_t ms) {
    return ftdi_set_latency_timer(context(h), ms);
  };
  ops.purge = [](FtdiHandle h) { return ftdi_tcioflush(context(h)); };
  ops.set_bitmode = [](FtdiHandle h, uint8_t mask, uint8_t mode) {
    return ftdi_set_bitmode(context(h), mask, mode);
  };
  ops.set_baudrate = [](FtdiHandle h, int baud) { return ftdi_set_baudrate(context(h), baud); };
  ops.exchange = [](FtdiHandle h, const uint8_t* out, uint8_t* in, int size) {
    ftdi_context* c = context(h);
    ftdi_read_data_set_chunksize(c, READ_CHUNK);
    ftdi_transfer_control* reading = ftdi_read_data_submit(c, in, size);
    if (reading == nullptr) return -1;
    // ftdi_write_data does not change the buffer; its prototype lacks const.
    const int written = ftdi_write_data(c, const_cast<uint8_t*>(out), size);
    const int read = ftdi_transfer_data_done(reading);
    if (written < 0) return written;
    if (read < 0) return read;
    return read < size ? -1 : size;
  };
  ops.error_string = [](FtdiHandle h) -> std::string {
    const char* text = ftdi_get_error_string(context(h));
    return text != nullptr ? text : "";
  };
#endif
  return ops;
}

FtdiOps& ftdi_ops() { return current(); }
void set_ftdi_ops(FtdiOps ops) { current() = std::move(ops); }
void reset_ftdi_ops() { current() = real_ftdi_ops(); }

}  // namespace plat
