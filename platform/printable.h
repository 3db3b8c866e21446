// User text quoted inside a message: every byte outside printable ASCII is
// escaped (\n, \t, \r, \xNN), so the message stays one line and a terminal
// shows what was given instead of obeying it.
#pragma once
#include <cstdio>
#include <string>

namespace plat {

inline std::string printable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace plat
