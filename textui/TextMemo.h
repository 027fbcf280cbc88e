// TextMemo: a block of wrapped, aligned text read from an HII string (the title string of the
// record's question op): the message of every message box and, on text form pages, subtitle and
// help texts. In display mode 2 (the help pane) a text longer than the memo scrolls with K and M.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"
#include "textui/TextControl.h"

struct TextMemo {
  TextControl Control;
  UINT8 Alignment;          // kAlignCentre, kAlignLeft or kAlignRight
  UINT16 ShownLines;        // lines the last draw reached
  CHAR16* BlankLine;        // width blanks, rebuilt by SetDimensions
  UINT16 FirstVisibleLine;  // first line drawn while scrolling
  UINT8 RefreshCountdown;   // timer ticks to the next redraw request; 0 = none
};
static_assert(offsetof(TextMemo, Alignment) == 112);
static_assert(offsetof(TextMemo, ShownLines) == 114);
static_assert(offsetof(TextMemo, BlankLine) == 120);
static_assert(offsetof(TextMemo, FirstVisibleLine) == 128);
static_assert(offsetof(TextMemo, RefreshCountdown) == 130);

// The display mode of a scrollable help memo.
constexpr UINT32 kMemoDisplayHelpPane = 2;

typedef EFI_STATUS(EFIAPI* TEXT_SET_ALIGNMENT)(VOID* Object, UINT8 Alignment);

struct TextMemoMethodTable {
  ControlMethods Base;              // 0 to 10
  TEXT_SET_ALIGNMENT SetAlignment;  // 11
};
static_assert(offsetof(TextMemoMethodTable, SetAlignment) == 11 * sizeof(VOID*));

extern const TextMemoMethodTable TextMemoMethods;

EFI_STATUS EFIAPI TextMemoCreate(VOID** Object);
// The control's Destroy; with the free flag the blank line and the memo are freed.
EFI_STATUS EFIAPI TextMemoDestroy(VOID* Object, UINT8 FreeObject);
// The control's Initialize; attributes from the colour scheme (second := its first output,
// first := 0), left alignment, the record's refresh interval as countdown.
EFI_STATUS EFIAPI TextMemoInitialize(VOID* Object, VOID* Record);
// Blanks the memo's rows and draws the wrapped text; EFI_UNSUPPORTED when suppressed,
// EFI_OUT_OF_RESOURCES (nothing drawn) without a text.
EFI_STATUS EFIAPI TextMemoDraw(VOID* Object);
// Ticks count the refresh down (EFI_SUCCESS when it runs out, so the owner redraws); K and M
// scroll a help pane. Keys always stay available to others: EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextMemoHandleAction(VOID* Object, TextAction* Action);
// Stores the size and builds a blank line of Width blanks.
EFI_STATUS EFIAPI TextMemoSetDimensions(VOID* Object, UINT16 Width, UINT16 Height);
// Lines the text needs at the memo's width (at least 1); EFI_OUT_OF_RESOURCES without a text.
EFI_STATUS EFIAPI TextMemoGetHeight(VOID* Object, VOID* Layout, UINT16* Height);
// EFI_INVALID_PARAMETER above kAlignRight.
EFI_STATUS EFIAPI TextMemoSetAlignment(VOID* Object, UINT8 Alignment);
