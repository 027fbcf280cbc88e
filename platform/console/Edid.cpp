// The display's EDID on the console handle: EDID Discovered and EDID Active over one block.
#include <cstring>

#include "platform/console/Console.h"
#include "uefi/Protocol/Edid.h"

namespace hosted::console {
namespace {

struct EdidState {
  std::vector<uint8_t> block;
  EFI_EDID_DISCOVERED_PROTOCOL discovered{};
  EFI_EDID_ACTIVE_PROTOCOL active{};
};

EdidState& State() {
  static EdidState state;
  return state;
}

// An 18-byte display descriptor of the given tag holding up to 13 bytes of text, ended by a line
// feed and padded with blanks.
void TextDescriptor(uint8_t* d, uint8_t tag, const char* text) {
  std::memset(d, 0, 18);
  d[3] = tag;
  size_t n = std::strlen(text);
  if (n > 13) n = 13;
  std::memcpy(d + 5, text, n);
  if (n < 13) d[5 + n] = 0x0A;
  for (size_t i = n + 1; i < 13; ++i) d[5 + i] = 0x20;
}

}  // namespace

std::vector<uint8_t> MakeEdid(const Settings::Edid& edid) {
  std::vector<uint8_t> b(128, 0);
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(b.data(), kHeader, 8);
  b[8] = 0x1A;  // manufacturer "FWS", five bits a letter
  b[9] = 0xF3;
  b[10] = 0x01;  // product code
  b[12] = 0x01;  // serial number
  b[16] = 1;     // week 1 of 2026
  b[17] = 2026 - 1990;
  b[18] = 1;  // version 1.4
  b[19] = 4;
  b[20] = 0xA5;  // digital input, 8 bits per colour, DisplayPort
  b[21] = 53;    // 53 x 30 cm
  b[22] = 30;
  b[23] = 120;                                                             // gamma 2.2
  b[24] = static_cast<uint8_t>(0x04 | (edid.preferredTiming ? 0x02 : 0));  // sRGB, preferred timing native
  static const uint8_t kChromaticity[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::memcpy(b.data() + 25, kChromaticity, 10);
  b[35] = 0x21;                                  // 640x480 and 800x600 at 60 Hz
  b[36] = 0x08;                                  // 1024x768 at 60 Hz
  for (size_t i = 38; i < 54; ++i) b[i] = 0x01;  // no standard timings

  // The native timing, with reduced blanking at 60 Hz.
  const uint32_t w = edid.native.width, h = edid.native.height;
  const uint32_t hBlank = 160, vBlank = 45;
  const uint32_t clock = static_cast<uint32_t>(static_cast<uint64_t>(w + hBlank) * (h + vBlank) * 60 / 10000);
  uint8_t* t = b.data() + 54;
  t[0] = static_cast<uint8_t>(clock);
  t[1] = static_cast<uint8_t>(clock >> 8);
  t[2] = static_cast<uint8_t>(w);
  t[3] = static_cast<uint8_t>(hBlank);
  t[4] = static_cast<uint8_t>((w >> 8 & 0x0F) << 4 | (hBlank >> 8 & 0x0F));
  t[5] = static_cast<uint8_t>(h);
  t[6] = static_cast<uint8_t>(vBlank);
  t[7] = static_cast<uint8_t>((h >> 8 & 0x0F) << 4 | (vBlank >> 8 & 0x0F));
  t[8] = 48;  // front porch and sync width
  t[9] = 32;
  t[10] = 3 << 4 | 5;
  t[12] = 530 & 0xFF;  // 530 x 300 mm
  t[13] = 300 & 0xFF;
  t[14] = (530 >> 8) << 4 | (300 >> 8);
  t[17] = 0x1E;  // digital separate sync, both polarities positive

  TextDescriptor(b.data() + 72, 0xFC, "FWSIM PANEL");
  uint8_t* range = b.data() + 90;
  TextDescriptor(range, 0xFD, "");
  const uint8_t limits[] = {50,   75,   30,   160, static_cast<uint8_t>(clock / 1000 + 1), 0x00, 0x0A, 0x20, 0x20,
                            0x20, 0x20, 0x20, 0x20};
  std::memcpy(range + 5, limits, sizeof limits);
  TextDescriptor(b.data() + 108, 0x10, "");
  std::memset(b.data() + 108 + 5, 0, 13);  // the dummy descriptor holds nothing

  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[127] = static_cast<uint8_t>(0 - sum);
  return b;
}

std::vector<uint8_t> EdidBlock() { return State().block; }

namespace internal {

void InstallEdid(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  EdidState& s = State();
  s = EdidState();
  if (!Config().edid.present) return;
  s.block = MakeEdid(Config().edid);
  s.discovered = {static_cast<UINT32>(s.block.size()), s.block.data()};
  s.active = s.discovered;
  bs->InstallProtocolInterface(handle, &gEfiEdidDiscoveredProtocolGuid, EFI_NATIVE_INTERFACE, &s.discovered);
  bs->InstallProtocolInterface(handle, &gEfiEdidActiveProtocolGuid, EFI_NATIVE_INTERFACE, &s.active);
}

void ResetEdid() { State() = EdidState(); }

}  // namespace internal
}  // namespace hosted::console
