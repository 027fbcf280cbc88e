// The platform's console: one handle carrying graphics output, text output, console control and
// (from the input side) text input, text input ex and the board's key protocol.
//
// Output side: GraphicsOutput.cpp (frame buffer and modes), TextOutput.cpp (the text grid rendered
// into the frame buffer), ConsoleControl.cpp (text/graphics switch), Dumps.cpp (screen.txt, PNG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Protocol/ConsoleControl.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/Protocol/SimpleTextOut.h"
#include "uefi/UefiSpec.h"

namespace hosted::console {

// ---- the module ----------------------------------------------------------------------------------
// Makes the console handle for this boot (with a device path, as a display controller has) and
// installs graphics output, text output and console control on it; sets ConOut, StdErr and their
// handles in the system table. Calling it again in the same boot does nothing. The input side
// installs its protocols on Handle() afterwards (PlatformStart calls it right after this).
void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st);
// Forgets the previous boot's console (the settings below are kept).
void Reset();
// The console handle of this boot, or null before Install.
EFI_HANDLE Handle();

// ---- settings, kept across boots -----------------------------------------------------------------
struct Resolution {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct Settings {
  // Graphics modes in mode-number order; the first is the mode the boot starts in.
  std::vector<Resolution> graphicsModes = {{1024, 768}, {800, 600}, {1280, 1024}, {1920, 1080}};
  // Text mode 2 is 100x31 when offered (and the screen holds it).
  bool offer100x31 = true;
  // The display's EDID, on the console handle as EDID Discovered and EDID Active: a 128-byte
  // block whose first detailed timing gives the native size; with preferredTiming the block says
  // (byte 24, bit 1) that this timing is the panel's preferred one.
  struct Edid {
    bool present = true;
    Resolution native = {1920, 1080};
    bool preferredTiming = true;
  } edid;
};
Settings& Config();
// Puts the resolution first in the mode list (the simulator's --mode), adding it when missing.
void SelectStartResolution(uint32_t width, uint32_t height);

// ---- graphics output (GraphicsOutput.cpp) ---------------------------------------------------------
EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput();
uint32_t ScreenWidth();
uint32_t ScreenHeight();
// The frame buffer, ScreenWidth() pixels per row (BGRX, blue in the low byte).
uint32_t* FrameBuffer();
uint32_t PixelAt(uint32_t x, uint32_t y);  // 0 outside the screen
// Pixel value of a colour, as the frame buffer holds it.
constexpr uint32_t Bgrx(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint32_t>(blue) | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(red) << 16;
}

// ---- EDID (Edid.cpp) -----------------------------------------------------------------------------
// The block the console handle carries in this boot (empty without one).
std::vector<uint8_t> EdidBlock();
// The 128-byte block of a display with that native (and preferred, when so flagged) timing.
std::vector<uint8_t> MakeEdid(const Settings::Edid& edid);

// ---- text output (TextOutput.cpp) -----------------------------------------------------------------
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOutput();
// One cell of the text grid. A wide glyph fills its cell and the next one; the next one is then a
// continuation (code 0, continuation true) with the same attribute.
struct Cell {
  CHAR16 code = u' ';
  uint8_t attribute = 0x07;
  bool continuation = false;
};
unsigned Columns();
unsigned Rows();
Cell CellAt(unsigned column, unsigned row);  // a blank cell outside the grid
// The grid's top-left pixel: the grid is centred on the screen.
unsigned GridLeft();
unsigned GridTop();
// The 16-colour palette of the attribute nibbles, as frame-buffer pixels.
uint32_t PaletteColour(unsigned index);
// Repaints the whole grid into the frame buffer (console control back in text mode).
void RepaintText();
// The last 256 calls made to the text output, oldest first, one line each ("OutputString \"ab\"",
// "SetCursorPosition 3 4", "SetAttribute 0x1f", "ClearScreen", ...), for tests that check the exact
// calls a caller makes. An OutputString line keeps the first 256 characters of its text and ends in
// " (cut, N characters)" when there were more. The ring's storage is reused: a long boot keeps no more.
std::vector<std::string> TextCalls();
// Calls made since the boot began or the last ClearTextCalls, also those the ring no longer holds.
uint64_t TextCallCount();
void ClearTextCalls();

// ---- console control (ConsoleControl.cpp) ----------------------------------------------------------
// True while console control is in graphics mode: text output then keeps the grid but paints nothing.
bool GraphicsModeActive();
// True while the standard input is locked through console control.
bool StdInLocked();
EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl();

// ---- dumps (Dumps.cpp) ------------------------------------------------------------------------------
// The characters of the text grid, one line per row ending in a newline, UTF-8; a wide glyph
// stands once for its two cells. What `until text` and `expect text` search.
std::string TextGridString();
// True when the text stands in the grid (as TextGridString has it) with every non-space cell of one
// of its matches showing pixels unlike the cell's background: text a person can see, not text the
// grid keeps while console control hides it or graphics drawn over it.
bool TextGridShows(const std::string& text);
// screen.txt: a header saying what follows, the character rows, then the attribute rows in hex.
std::string ScreenDump();
bool WriteTextGrid(const std::string& path);
// The frame buffer as an RGB PNG.
bool WritePng(const std::string& path);

// ==== input side ====================================================================================
// Owned by the console input module (simple text input, text input ex, the board's key protocol and
// the key script). Declarations of the input side go between the two markers below only; its
// Install(bs, st) puts its protocols on Handle() and sets ConIn and ConsoleInHandle.
// ---- input: begin ----------------------------------------------------------------------------------
namespace input {
// Installs simple text input, text input ex and the board's key-input protocol on Handle() (making
// the console first when it is not there yet), sets ConIn and ConsoleInHandle, and forgets the keys
// of an earlier boot. Calling it again in the same boot does nothing.
void Install(EFI_BOOT_SERVICES* bs, EFI_SYSTEM_TABLE* st);
void Reset();

// ---- the key queue (KeyQueue.cpp): the keyboard that the script and the window type on ----
// One key press. A key with neither scan code nor character is a partial key: a shift key alone,
// or a lock key that flips toggles.
struct Key {
  UINT16 scanCode = 0;
  CHAR16 unicodeChar = 0;
  UINT32 shiftState = 0;  // modifier bits held with the key (EFI_LEFT_SHIFT_PRESSED ...), no valid bit
  UINT8 flips = 0;        // lock states this key toggles (EFI_CAPS_LOCK_ACTIVE ...)
  UINT32 position = 0;    // the key's EFI_KEY position, 0 when unknown
};
// A key as the keyboard delivers it: with the shift and toggle states at the moment it was pressed.
struct PressedKey {
  Key key;
  UINT32 shiftState = 0;  // EFI_SHIFT_STATE_VALID and the modifier bits
  UINT8 toggleState = 0;  // EFI_TOGGLE_STATE_VALID and the lock states after the press
  uint64_t serial = 0;    // counts the presses of the boot from 1: tells one press from the next
  bool Partial() const { return key.scanCode == 0 && key.unicodeChar == 0; }
};
// The key goes down at the tick (now or later; waiting code wakes for it).
void PushKey(const Key& key, uint64_t tick);
// Keys pressed and not read yet; keys still to come.
size_t PressedKeys();
size_t ComingKeys();
// Moves the keys that are due into the pressed ones (every read does this first).
void PressDueKeys();
// Takes the oldest pressed key; partial keys are dropped on the way unless wanted.
bool TakeKey(bool partialToo, PressedKey* out);
bool HasKey(bool partialToo);
// The oldest pressed key, left in place, of those pressed after the press `serial` (partial keys
// too); false when there is none.
bool PressedKeyAfter(uint64_t serial, PressedKey* out);
// Forgets the pressed keys (the console's Reset); keys still to come stay.
void DropPressedKeys();
// Lock states (EFI_CAPS_LOCK_ACTIVE ...) of the keyboard.
UINT8 Toggles();
void SetToggles(UINT8 toggles);
// Called with every key as it goes down.
void OnKeyPressed(void (*observer)(const PressedKey& key));
// Another tick at which waiting code must wake (the script's next step), UINT64_MAX for none;
// combined with the next coming key into the events module's external deadline.
void WakeAt(uint64_t tick);
void ResetKeys();
}  // namespace input
// ---- input: end ------------------------------------------------------------------------------------

namespace internal {
// Between the output files.
void InstallGraphics(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle);
void InstallText(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle);
void InstallControl(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle);
void InstallEdid(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle);
void ResetEdid();
void ResetGraphics();
void ResetText();
void ResetControl();
// Graphics mode changed (the text modes follow the screen); the new frame is black.
void ScreenChanged();
// Graphics output wrote a rectangle of the frame buffer (filled with *fill, or copied when null): the
// text side forgets what it showed there. The text side keeps its own record of the frame, so
// pixels stored straight into the frame buffer by anyone else are not seen until a repaint.
void FrameWritten(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* fill);
// Fills a rectangle of the frame buffer (clipped to the screen); the text side is not told.
void FillRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t pixel);
}  // namespace internal

}  // namespace hosted::console
