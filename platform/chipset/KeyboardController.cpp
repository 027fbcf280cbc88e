// The keyboard controller's ports, over the console's keyboard: port 0x64 is the status (bit 0:
// a byte waits in the output buffer), port 0x60 the output buffer. Each pressed key that the
// console has not read yet puts its scan-code set 1 make code into the buffer (two bytes, E0
// first, for the extended keys), one byte per read of port 0x60; the keys stay in the console's
// queue for its own reader, as a keyboard driver leaves the controller's buffer to the firmware.
#include "platform/chipset/KeyboardController.h"

#include <cstddef>

#include "platform/console/Console.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace hosted::chipset::kbc {
namespace {

constexpr uint8_t kOutputFull = 0x01;
constexpr uint8_t kSystemFlag = 0x04;    // the self-test passed
constexpr uint8_t kNotInhibited = 0x10;  // the keyboard lock is open
constexpr uint8_t kExtended = 0xE0;

struct KbcState {
  uint64_t delivered = 0;  // every byte of the presses up to this one has been read
  uint64_t current = 0;    // the press being read
  size_t offset = 0;       // bytes of it read
  uint8_t last = 0;        // what port 0x60 reads with the buffer empty
};

KbcState& State() {
  static KbcState state;
  return state;
}

struct ScanEntry {
  UINT16 scanCode;
  uint8_t code;
  bool extended;
};

const ScanEntry kScanKeys[] = {
    {SCAN_UP, 0x48, true},      {SCAN_DOWN, 0x50, true},      {SCAN_RIGHT, 0x4D, true},  {SCAN_LEFT, 0x4B, true},
    {SCAN_HOME, 0x47, true},    {SCAN_END, 0x4F, true},       {SCAN_INSERT, 0x52, true}, {SCAN_DELETE, 0x53, true},
    {SCAN_PAGE_UP, 0x49, true}, {SCAN_PAGE_DOWN, 0x51, true}, {SCAN_F1, 0x3B, false},    {SCAN_F2, 0x3C, false},
    {SCAN_F3, 0x3D, false},     {SCAN_F4, 0x3E, false},       {SCAN_F5, 0x3F, false},    {SCAN_F6, 0x40, false},
    {SCAN_F7, 0x41, false},     {SCAN_F8, 0x42, false},       {SCAN_F9, 0x43, false},    {SCAN_F10, 0x44, false},
    {SCAN_F11, 0x57, false},    {SCAN_F12, 0x58, false},      {SCAN_ESC, 0x01, false},
};

// The keys of the main block on a US layout, unshifted and shifted, by make code.
struct CharacterRow {
  uint8_t first;
  const char* plain;
  const char* shifted;
};
const CharacterRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Make code bytes of a key; none for a key the layout does not have.
size_t MakeCode(const console::input::Key& key, uint8_t out[2]) {
  for (const ScanEntry& e : kScanKeys) {
    if (key.scanCode != e.scanCode) continue;
    if (!e.extended) {
      out[0] = e.code;
      return 1;
    }
    out[0] = kExtended;
    out[1] = e.code;
    return 2;
  }
  if (key.scanCode != 0) return 0;
  switch (key.unicodeChar) {
    case u'\b': out[0] = 0x0E; return 1;
    case u'\t': out[0] = 0x0F; return 1;
    case u'\r': out[0] = 0x1C; return 1;
    case u' ': out[0] = 0x39; return 1;
    case 0: break;
    default:
      for (const CharacterRow& row : kRows) {
        for (size_t i = 0; row.plain[i]; ++i) {
          if (key.unicodeChar == static_cast<unsigned char>(row.plain[i]) ||
              key.unicodeChar == static_cast<unsigned char>(row.shifted[i])) {
            out[0] = static_cast<uint8_t>(row.first + i);
            return 1;
          }
        }
      }
      return 0;
  }
  // A key alone: a lock key, or a modifier.
  if (key.flips & EFI_CAPS_LOCK_ACTIVE) return out[0] = 0x3A, 1;
  if (key.flips & EFI_NUM_LOCK_ACTIVE) return out[0] = 0x45, 1;
  if (key.flips & EFI_SCROLL_LOCK_ACTIVE) return out[0] = 0x46, 1;
  if (key.shiftState & EFI_LEFT_SHIFT_PRESSED) return out[0] = 0x2A, 1;
  if (key.shiftState & EFI_RIGHT_SHIFT_PRESSED) return out[0] = 0x36, 1;
  if (key.shiftState & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) return out[0] = 0x1D, 1;
  if (key.shiftState & (EFI_LEFT_ALT_PRESSED | EFI_RIGHT_ALT_PRESSED)) return out[0] = 0x38, 1;
  return 0;
}

// The press whose bytes the buffer holds now, and those bytes; false when it is empty. Presses
// without a make code are passed over.
bool Pending(uint64_t* serial, uint8_t bytes[2], size_t* count) {
  KbcState& s = State();
  console::input::PressedKey key;
  while (console::input::PressedKeyAfter(s.delivered, &key)) {
    if (key.serial != s.current) {
      s.current = key.serial;
      s.offset = 0;
    }
    *count = MakeCode(key.key, bytes);
    if (s.offset < *count) {
      *serial = key.serial;
      return true;
    }
    s.delivered = key.serial;
  }
  return false;
}

}  // namespace

uint8_t ReadStatus() {
  uint64_t serial = 0;
  uint8_t bytes[2];
  size_t count = 0;
  return static_cast<uint8_t>(kSystemFlag | kNotInhibited | (Pending(&serial, bytes, &count) ? kOutputFull : 0));
}

uint8_t ReadData() {
  KbcState& s = State();
  uint64_t serial = 0;
  uint8_t bytes[2];
  size_t count = 0;
  if (!Pending(&serial, bytes, &count)) return s.last;
  s.last = bytes[s.offset++];
  if (s.offset == count) s.delivered = serial;
  return s.last;
}

void Reset() { State() = KbcState(); }

}  // namespace hosted::chipset::kbc
