// A test-only host for the dormant character-cell controls: boots the hosted platform with a
// 100 x 31 text screen, feeds keys through the platform's key queue and runs the modal cycle that
// every text dialog runs (clear, get an action, offer it, draw, flush) on one object.
#pragma once

#include <cstdint>
#include <string>

#include "textui/TextAction.h"

namespace texthost {

constexpr uint64_t kMillisecond = 10'000;  // clock ticks (100 ns)

// Boots the platform, points the driver's service sets at it, allocates and blanks the screen.
void Start();
// Ends the boot through the driver's teardown (which frees the screen and every cache).
void Stop();

// Keys going down Spacing after one another, starting Spacing from now.
void TypeText(const std::u16string& text, uint64_t spacing = 200 * kMillisecond);
void PressScan(UINT16 scanCode, uint64_t after = 200 * kMillisecond);
void PressChar(CHAR16 character, uint64_t after = 200 * kMillisecond);
// A character with modifier keys held (EFI_LEFT_SHIFT_PRESSED ...).
void PressShifted(CHAR16 character, UINT32 shiftState, uint64_t after = 200 * kMillisecond);

// One pass of the modal cycle on the object: clear a pending action, get one, offer it, draw,
// flush. Returns the status of the offer (EFI_NOT_READY when there was no action).
EFI_STATUS RunPass(VOID* Object, TextAction* Action);
// Passes until every key fed has been read and offered (at most MaxPasses).
void RunUntilKeysTaken(VOID* Object, TextAction* Action, unsigned MaxPasses = 2000);

// The console as a person sees it: the platform's text grid, one line per row.
std::string Screen();
// One row of the grid cell by cell (a wide glyph once), so that columns are indexes.
std::u16string ScreenRow(unsigned row);

}  // namespace texthost
