/*
 * Puts keys on the platform's queue at rising times and runs single text controls through their
 * action and draw cycle. Start must come first, since it boots the platform and makes the screen
 * buffers that drawing fills. Each pass ends with a flush, and the screen readers return what the
 * console holds after it.
 */
#include "tests/support/TextTestHost.h"

#include "EngineServices.h"
#include "engine/hii/HiiStrings.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "textui/TextScreen.h"

namespace texthost {

namespace console = hosted::console;

namespace {
uint64_t gLastKeyTick = 0;  // the boot's clock: every boot starts at tick 0
}  // namespace

void Start() {
  driverboot::Start();
  // A tick left over from an earlier boot would put the first key far ahead of the new clock.
  gLastKeyTick = 0;
  ScreenColumns = 100;
  ScreenRows = 31;
  SetTextModeToScreenSize();
  AllocateScreenBuffers();
  ClearScreen();
  FlushScreen();
}

void Stop() { driverboot::Stop(); }

namespace {
// Counts from the later of now and the last key, so keys pushed together still come one after
// another. With now at 5,000,000 and the last key at 3,000,000, two keys spaced 2,000,000 apart
// land at 7,000,000 and 9,000,000.
void Push(const console::input::Key& key, uint64_t after) {
  uint64_t now = hosted::clock::Now();
  uint64_t at = (gLastKeyTick > now ? gLastKeyTick : now) + after;
  console::input::PushKey(key, at);
  gLastKeyTick = at;
}
}  // namespace

void TypeText(const std::u16string& text, uint64_t spacing) {
  for (char16_t c : text) PressChar(c, spacing);
}

void PressScan(UINT16 scanCode, uint64_t after) {
  console::input::Key key;
  key.scanCode = scanCode;
  Push(key, after);
}

void PressChar(CHAR16 character, uint64_t after) {
  console::input::Key key;
  key.unicodeChar = character;
  Push(key, after);
}

void PressShifted(CHAR16 character, UINT32 shiftState, uint64_t after) {
  console::input::Key key;
  key.unicodeChar = character;
  key.shiftState = shiftState;
  Push(key, after);
}

EFI_STATUS RunPass(VOID* Object, TextAction* Action) {
  Action->Methods->ClearAction(Action);
  EFI_STATUS status = EFI_NOT_READY;
  if (!EFI_ERROR(Action->Methods->GetAction(Action))) status = MethodsOf(Object)->HandleAction(Object, Action);
  // Drawing and flushing happen even when no action came, so the screen follows changes made
  // outside the pass.
  MethodsOf(Object)->Draw(Object);
  FlushScreen();
  return status;
}

void RunUntilKeysTaken(VOID* Object, TextAction* Action, unsigned MaxPasses) {
  for (unsigned pass = 0; pass < MaxPasses; ++pass) {
    // Keys due later count as well, so the loop goes on while the queue is waiting for its next
    // key.
    if (console::input::PressedKeys() == 0 && console::input::ComingKeys() == 0) break;
    RunPass(Object, Action);
  }
  // The last key offered may have left a pending action: one more pass settles the screen.
  RunPass(Object, Action);
}

std::string Screen() { return console::TextGridString(); }

std::u16string ScreenRow(unsigned row) {
  std::u16string text;
  for (unsigned column = 0; column < console::Columns(); ++column) {
    console::Cell cell = console::CellAt(column, row);
    // Skipping the second cell of a wide glyph shortens the text, so after such a glyph an index
    // is smaller than its column.
    if (!cell.continuation) text += cell.code;
  }
  return text;
}

}  // namespace texthost
