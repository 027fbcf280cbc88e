// Fuzzes the board description file: whatever the text, the reader either refuses it with a
// message or gives a board whose every value lies in its range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/BoardDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board::BoardChoice chosen;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!board::ParseBoardDescription(text, "fuzz.json", &chosen, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const board::BoardHardware& h = chosen.hardware;
  if (h.cpu.platformKind < 1 || h.cpu.platformKind > 5 || h.cpu.package > 15) std::abort();
  for (const auto& [key, value] : h.hwm)
    if ((key >> 8) != 0 && (key >> 8) != 2) std::abort();
  for (const auto& f : h.pci.functions) {
    if (f.bus > 63 || f.device > 31 || f.function > 7) std::abort();
    for (const auto& r : f.registers)
      if (r.offset + r.width > 4096 || (r.width < 8 && (r.value >> (8 * r.width)) != 0)) std::abort();
  }
  for (const auto& [address, value] : h.gpio)
    if (address < board::kGpioBase || address >= board::kGpioBase + board::kGpioSize) std::abort();
  for (const auto& d : h.drives)
    if (d.port >= board::kSataPorts || (!d.identify.empty() && d.identify.size() != 512)) std::abort();
  for (const auto& s : h.dimms.slots)
    if (s.present && (s.sizeMb == 0 || s.text.empty() || s.text.size() > 51)) std::abort();
  return 0;
}
