// The chip model's programming and erase cycles: their times, what each
// writes or erases, and the end of a cycle.
#include "sim/chip.h"

#include <type_traits>

#include "sim/chip_text.h"

namespace sim {

using detail::format;
using detail::ms;

// ---- Programming cycles -------------------------------------------------

uint64_t Chip::cycle_ns(bool erase) const {
  return ms_ns(erase ? device_.erase_ms : device_.program_ms);
}

uint64_t Chip::ms_ns(uint32_t msec) const {
  const uint64_t n = faults_.tprog_ms >= 0 ? static_cast<uint64_t>(faults_.tprog_ms) : msec;
  return n * 1000000ULL;
}

// The 1-7-8 sequence: its erase takes the chip's setup-pair erase time.
void Chip::begin_bulk_erase(uint64_t t) {
  setup_pair_erase_ = true;
  if (pc_ >= 0x2000) {
    begin_cycle(t, CycleKind::erase_all);
  } else if (last_load_ == 3) {
    begin_cycle(t, CycleKind::erase_data);
  } else {
    begin_cycle(t, CycleKind::erase_program);
  }
  setup_pair_erase_ = false;
}

std::string Chip::describe(const Cycle& c) const {
  const bool config_too = c.config_space && device_.family != Family::pic16f62x;
  switch (c.kind) {
    case CycleKind::erase_program:
      return config_too ? "bulk erase of program memory, configuration word and IDs"
                        : "bulk erase of program memory";
    case CycleKind::erase_data: return "bulk erase of data memory";
    case CycleKind::erase_all:
      return device_.family == Family::pic16f87x
                 ? "code-protect disable (program, data, IDs, configuration)"
                 : "code-protect disable (program, data, configuration)";
    case CycleKind::chip_erase:
      return c.config_space ? "chip erase (program, data, IDs, configuration)"
                            : "chip erase (program, data, configuration)";
    case CycleKind::erase_row:
      if (c.data) return format("erase of data EEPROM byte 0x%02X", c.address);
      if (c.address < 0x2000)
        return format("erase of program row 0x%04X-0x%04X", c.address, c.address + 31);
      return format("erase of configuration space 0x%04X", c.address);
    case CycleKind::program:
    case CycleKind::program_only:
    case CycleKind::write_only:
      if (c.block_words > 0)
        return format("latch block 0x%04X-0x%04X", c.address, c.address + c.block_words - 1);
      if (c.data) return format("data EEPROM byte 0x%02X = 0x%02X", c.address, c.value);
      if (c.address < 0x2000) return format("program word 0x%04X = 0x%04X", c.address, c.value);
      return format("configuration space 0x%04X = 0x%04X", c.address, c.value);
  }
  return "?";
}

void Chip::begin_cycle(uint64_t t, CycleKind kind, bool external) {
  Cycle c;
  c.active = true;
  c.kind = kind;
  c.start_ns = t;
  c.external = external;
  c.config_space = pc_ >= 0x2000;
  const bool erase = kind == CycleKind::erase_program || kind == CycleKind::erase_data ||
                     kind == CycleKind::erase_all || kind == CycleKind::chip_erase;
  c.data = !erase && last_load_ == 3;
  if (erase && setup_pair_erase_ && device_.setup_erase_ms > 0) {
    c.needs_ns = ms_ns(device_.setup_erase_ms);
  } else if (erase) {
    c.needs_ns = cycle_ns(true);
  } else if (classic()) {
    c.needs_ns = kind == CycleKind::program_only ? ms_ns(device_.program_only_ms) : cycle_ns(false);
  } else if (kind == CycleKind::write_only) {
    c.needs_ns = ms_ns(c.data ? device_.data_ms : device_.program_ms);
  } else if (kind == CycleKind::program) {  // 87xA command 8
    c.needs_ns = ms_ns(device_.erase_write_ms);
  } else if (kind == CycleKind::program_only && c.data && device_.data_ms > 0) {
    c.needs_ns = ms_ns(device_.data_ms);  // 87/88, 818/819: an EEPROM byte's erase and write
  } else {
    c.needs_ns = cycle_ns(false);
  }
  cycle_time_needed_ += c.needs_ns;
  // What the cycle will do is settled now, by the protection in force. The
  // 62xA's bulk erases work on a protected chip; elsewhere only the
  // code-protect disable and the chip erase do.
  const bool overrides = device_.family == Family::pic16f62xa && kind == CycleKind::erase_program;
  c.protected_now = !overrides &&
                    ((kind == CycleKind::erase_program && protection_start() < device_.code_words) ||
                     (kind == CycleKind::erase_data && data_protected()));
  if (!erase) {
    if (c.data) {
      c.address = data_index(pc_);
      c.value = latch_ & 0xFF;
    } else if (pc_ < 0x2000 && kind == CycleKind::erase_row) {
      c.address = static_cast<uint16_t>(code_index(pc_) & ~31u);
    } else if (pc_ < 0x2000 && latch_family()) {
      c.block_words = device_.latch_words;
      c.address = static_cast<uint16_t>(code_index(pc_) & ~(device_.latch_words - 1u));
      c.block = latches_;
      latches_.fill(0x3FFF);  // the latches are taken; a new block starts blank
    } else {
      c.address = pc_ < 0x2000 ? code_index(pc_) : pc_;
      c.value = latch_ & 0x3FFF;
    }
    if (last_load_ < 0 && kind != CycleKind::erase_row)
      info(t, "programming with nothing loaded since entry: the latch holds 0x3FFF");
  }
  cycle_ = c;
  if (observer_)
    info(t, format("programming cycle %llu: %s, needs %.3f ms%s",
                   static_cast<unsigned long long>(cycles_), describe(c).c_str(), ms(c.needs_ns),
                   external ? " (ended by End Programming)" : ""));
}

void Chip::end_cycle(uint64_t t) {
  const uint64_t took = t - cycle_.start_ns;
  cycle_.active = false;
  if (took >= cycle_.needs_ns) {
    commit(cycle_, cycle_.external ? t : cycle_.start_ns + cycle_.needs_ns);
    return;
  }
  ++cut_short_;
  violation(t, format("programming cycle cut short after %.3f ms (needs %.3f ms): %s not done",
                      ms(took), ms(cycle_.needs_ns), describe(cycle_).c_str()));
}

void Chip::settle(uint64_t t) {
  if (cycle_.active && !cycle_.external && t - cycle_.start_ns >= cycle_.needs_ns) end_cycle(t);
}

void Chip::finish(uint64_t t) {
  settle(t);
  check_lines_against_vdd(t, false);
  if (cycle_.active && programming_ && powered_) {
    cycle_.active = false;
    info(t, "the run ended during a programming cycle; the chip stays powered and completes it");
    commit(cycle_, t);
  }
}

bool Chip::stuck(uint16_t address) const { return faults_.stuck.count(address) != 0; }

void Chip::erase_code(bool with_config_space, bool ids, uint64_t t) {
  (void)t;
  for (size_t i = 0; i < memory_.code.size(); ++i)
    if (!stuck(static_cast<uint16_t>(i))) memory_.code[i] = 0x3FFF;
  if (with_config_space) {
    if (!stuck(CONFIG_WORD_ADDRESS)) memory_.config = 0x3FFF;
    if (device_.config_words > 1 && !stuck(CONFIG_WORD2_ADDRESS)) memory_.config2 = 0x3FFF;
  }
  if (ids)
    for (uint16_t i = 0; i < 4; ++i)
      if (!stuck(ID_ADDRESS + i)) memory_.ids[i] = 0x3FFF;
}

void Chip::erase_data_memory() {
  for (size_t i = 0; i < memory_.data.size(); ++i)
    if (!stuck(static_cast<uint16_t>(DATA_ADDRESS + i))) memory_.data[i] = 0xFF;
}

void Chip::commit(const Cycle& c, uint64_t t) {
  if (c.protected_now) {
    info(t, describe(c) + " refused: the chip is code protected");
    return;
  }
  const bool config_too = c.config_space && device_.family != Family::pic16f62x;
  switch (c.kind) {
    case CycleKind::erase_program:
      erase_code(config_too, config_too, t);
      break;
    case CycleKind::erase_data:
      erase_data_memory();
      break;
    case CycleKind::erase_all:
      erase_code(true, device_.family == Family::pic16f87x, t);
      erase_data_memory();
      break;
    case CycleKind::chip_erase:
      erase_code(true, c.config_space, t);
      erase_data_memory();
      break;
    case CycleKind::erase_row:
      erase_row(c, t);
      return;
    case CycleKind::program:
    case CycleKind::program_only:
    case CycleKind::write_only:
      if (c.block_words > 0)
        write_block(c, t);
      else
        write_word(c, t);
      return;
  }
  info(t, describe(c) + " done");
}

void Chip::write_block(const Cycle& c, uint64_t t) {
  const bool erase_first = c.kind == CycleKind::program;
  int skipped = 0;
  for (uint16_t i = 0; i < c.block_words; ++i) {
    const uint16_t a = static_cast<uint16_t>(c.address + i);
    if (code_protected(a) || stuck(a)) {
      ++skipped;
      continue;
    }
    memory_.code[a] = erase_first ? c.block[i] : static_cast<uint16_t>(memory_.code[a] & c.block[i]);
  }
  info(t, describe(c) + (skipped > 0 ? format(" done but for %d protected or stuck words", skipped)
                                     : std::string(" done")));
}

void Chip::erase_row(const Cycle& c, uint64_t t) {
  const std::string what = describe(c);
  if (c.data) {
    if (data_protected()) return info(t, what + " ignored: data memory is code protected");
    if (!stuck(DATA_ADDRESS + c.address)) memory_.data[c.address] = 0xFF;
  } else if (c.address < 0x2000) {
    for (uint16_t i = 0; i < 32 && c.address + i < device_.code_words; ++i) {
      const uint16_t a = static_cast<uint16_t>(c.address + i);
      if (!code_protected(a) && !stuck(a)) memory_.code[a] = 0x3FFF;
    }
  } else if (c.address < ID_ADDRESS + 4) {
    if (!stuck(c.address)) memory_.ids[c.address - ID_ADDRESS] = 0x3FFF;
  } else if (c.address == CONFIG_WORD_ADDRESS ||
             (c.address == CONFIG_WORD2_ADDRESS && device_.config_words > 1)) {
    if (protection_start() < device_.code_words || data_protected())
      return info(t, what + " refused: only a chip erase clears the protection");
    if (!stuck(c.address)) (c.address == CONFIG_WORD_ADDRESS ? memory_.config : memory_.config2) = 0x3FFF;
  } else {
    return info(t, what + " ignored: nothing can be erased there");
  }
  info(t, what + " done (nothing written)");
}

void Chip::write_word(const Cycle& c, uint64_t t) {
  // Begin Programming Only, and command 8 of the 62xA, do not erase first:
  // flash bits only go from 1 to 0. The newer chips' data EEPROM erases
  // each byte itself. A protected newer chip's configuration word only
  // takes more zeros: a bulk or chip erase is the way back.
  const bool and_only = c.kind == CycleKind::program_only || c.kind == CycleKind::write_only;
  const bool protected_config =
      !classic() && (protection_start() < device_.code_words || data_protected());
  auto store = [&](auto& cell, bool and_write) {
    using T = std::remove_reference_t<decltype(cell)>;
    cell = static_cast<T>(and_write ? (cell & c.value) : c.value);
  };
  const std::string what = describe(c);
  if (c.data) {
    if (data_protected()) return info(t, what + " ignored: data memory is code protected");
    if (stuck(DATA_ADDRESS + c.address)) return info(t, what + " not stored: the byte is stuck");
    store(memory_.data[c.address], and_only && classic());
  } else if (c.address < 0x2000) {
    if (code_protected(c.address)) return info(t, what + " ignored: the word is code protected");
    if (stuck(c.address)) return info(t, what + " not stored: the word is stuck");
    store(memory_.code[c.address], and_only);
  } else if (c.address < ID_ADDRESS + 4 || c.address == CONFIG_WORD_ADDRESS ||
             (c.address == CONFIG_WORD2_ADDRESS && device_.config_words > 1)) {
    if (stuck(c.address)) return info(t, what + " not stored: the word is stuck");
    if (c.address == CONFIG_WORD_ADDRESS) {
      store(memory_.config, and_only || protected_config);
      memory_.config |= unimplemented_config_bits(0);
    } else if (c.address == CONFIG_WORD2_ADDRESS) {
      store(memory_.config2, and_only || protected_config);
      memory_.config2 |= unimplemented_config_bits(1);
    } else {
      store(memory_.ids[c.address - ID_ADDRESS], and_only);
    }
  } else {
    return info(t, what + " ignored: nothing can be programmed there");
  }
  info(t, what + " done");
}

}  // namespace sim
