// TextAction: the input reader that every modal loop polls. It counts 0.1 s timer ticks from its
// creation on and, when no ticks are pending, waits up to 0.05 s for a key.
#pragma once

#include <cstddef>

#include "textui/ControlMethods.h"

enum TextActionKind : UINT16 {
  TextActionNone = 0,
  TextActionKey = 1,    // data: the 20-byte key record
  TextActionTicks = 2,  // data: the 32-bit tick count
  TextActionClick = 3,  // data: a click record (row, column, kind)
};

constexpr UINTN kTextActionDataSize = 20;
// The tick timer's period and the key wait, in 100-ns units.
constexpr UINT64 kTextActionTickPeriod = 1000000;  // 0.1 s
constexpr UINT64 kKeyWaitTimeout = 500000;         // 0.05 s

struct TextAction {
  const struct TextActionMethods* Methods;
  UINT16 Kind;
  UINT8 Data[kTextActionDataSize];  // read with memcpy: it is not aligned
  UINT32 TickCounter;               // incremented by the timer's notification
  EFI_EVENT TimerEvent;
};
static_assert(offsetof(TextAction, Kind) == 8);
static_assert(offsetof(TextAction, Data) == 10);
static_assert(offsetof(TextAction, TickCounter) == 32);
static_assert(offsetof(TextAction, TimerEvent) == 40);

typedef EFI_STATUS(EFIAPI* TEXT_ACTION_OPERATION)(TextAction* Action);

struct TextActionMethods {
  TEXT_CREATE Create;                 // 0: also starts the tick timer
  TEXT_DESTROY Destroy;               // 1
  TEXT_ACTION_OPERATION GetAction;    // 2
  TEXT_ACTION_OPERATION ClearAction;  // 3
};

extern const TextActionMethods TextActionMethodTable;

EFI_STATUS EFIAPI TextActionCreate(VOID** Object);
EFI_STATUS EFIAPI TextActionDestroy(VOID* Object, UINT8 FreeObject);
// A pending action stays (EFI_SUCCESS); else counted ticks become a kind-2 action; else a key read
// within 0.05 s becomes a kind-1 action (the read's status); no key: EFI_UNSUPPORTED, kind 0.
EFI_STATUS EFIAPI TextActionGetAction(TextAction* Action);
// Kind and data become zero; the tick counter stays.
EFI_STATUS EFIAPI TextActionClear(TextAction* Action);
// The timer's notification: one more tick.
VOID EFIAPI TextActionTick(EFI_EVENT Event, VOID* Context);
