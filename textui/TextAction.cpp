// TextAction: the input reader that every modal loop polls. It counts 0.1 s timer ticks from its
// creation on and, when no ticks are pending, waits up to 0.05 s for a key.
#include "textui/TextAction.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/EventUtil.h"
#include "textui/ReadKey.h"

// Filled by position, so the entries must keep the order of the fields in TextActionMethods.
const TextActionMethods TextActionMethodTable = {
    TextActionCreate,
    TextActionDestroy,
    TextActionGetAction,
    TextActionClear,
};

VOID EFIAPI TextActionTick(EFI_EVENT Event, VOID* Context) {
  if (Context != nullptr) static_cast<TextAction*>(Context)->TickCounter++;
}

namespace {

constexpr TextClass kTextActionClass = {nullptr, &TextActionMethodTable, sizeof(TextAction)};

}  // namespace

EFI_STATUS EFIAPI TextActionCreate(VOID** Object) {
  EFI_STATUS status = CreateTextObject(&kTextActionClass, Object);
  if (EFI_ERROR(status)) return status;
  TextAction* action = static_cast<TextAction*>(*Object);
  // A second timer would count each period twice and overwrite the handle needed to close the
  // first.
  if (action->TimerEvent != nullptr) return EFI_SUCCESS;  // already counting
  return CreateTimerEvent(&action->TimerEvent, TextActionTick, action, TimerPeriodic, kTextActionTickPeriod,
                          TPL_CALLBACK);
}

EFI_STATUS EFIAPI TextActionDestroy(VOID* Object, UINT8 FreeObject) {
  if (Object == nullptr) return EFI_SUCCESS;
  // The timer goes before the memory, because its notification writes TickCounter through the
  // object's address.
  CloseEventAndClear(&static_cast<TextAction*>(Object)->TimerEvent);
  // This clears the local parameter only; the caller's own pointer still holds the freed address.
  if (FreeObject) FreePoolAndClear(&Object);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextActionGetAction(TextAction* Action) {
  if (Action == nullptr) return EFI_INVALID_PARAMETER;
  // Until ClearAction runs, the same action is returned and new ticks gather in TickCounter.
  if (Action->Kind != TextActionNone) return EFI_SUCCESS;
  // Ticks go before keys, and gathered ticks make one action: after three periods the data holds 3
  // and the counter restarts at 0. No key is read on such a call.
  if (Action->TickCounter > 0) {
    UINT32 count = Action->TickCounter;
    Action->Kind = TextActionTicks;
    memset(Action->Data, 0, sizeof(Action->Data));
    memcpy(Action->Data, &count, sizeof(count));
    Action->TickCounter = 0;
    return EFI_SUCCESS;
  }
  KeyEventRecord key;
  memset(&key, 0, sizeof(key));
  EFI_STATUS status = ReadKeyWithTimeout(&key);
  // A timeout, a toggle-only record and a failed read all end the same way, with Kind still none.
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  Action->Kind = TextActionKey;
  memcpy(Action->Data, &key, sizeof(key));
  return status;
}

// Leaving TickCounter alone lets ticks that arrived while an action was handled show up in the
// next GetAction.
EFI_STATUS EFIAPI TextActionClear(TextAction* Action) {
  if (Action == nullptr) return EFI_INVALID_PARAMETER;
  Action->Kind = TextActionNone;
  memset(Action->Data, 0, sizeof(Action->Data));
  return EFI_SUCCESS;
}
