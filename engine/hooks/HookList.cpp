// The runners of the hook list. The list is a constant table in ascending id order (the driver's
// is driver/HookMembers.cpp); a hook's members run in table order, and a caller's default only for
// an id that the table lacks.
#include "engine/hooks/HookList.h"

#include <cstring>

#include "engine/base/KeyMap.h"
#include "engine/hooks/HookDefaults.h"

namespace {

// The members a runner of this form may call: none when the hook has another form.
UINTN MemberCount(const HookPoint* Point, HookForm Form) { return Point->Form == Form ? Point->MemberCount : 0; }

}  // namespace

// Only a pointer is kept, so the table must outlive its use here, and so must the hook points that
// FindHookChain returns from it.
const HookTable* HookTableInUse = nullptr;

VOID ResetHookListState() { HookTableInUse = nullptr; }

UINTN EFIAPI EmptyHookFunction() { return 0; }

const HookPoint* FindHookChain(UINT32 Id) {
  const HookTable* table = HookTableInUse;
  if (table == nullptr) return nullptr;
  // The search does not depend on the order of the ids; if an id occurred twice, the first point
  // would win.
  for (UINTN i = 0; i < table->Count; i++) {
    if (table->Points[i].Id == Id) return &table->Points[i];
  }
  return nullptr;
}

VOID CallHookChain(UINT32 Id, HOOK_PLAIN_FUNCTION Default) {
  const HookPoint* point = FindHookChain(Id);
  if (point == nullptr) {
    if (Default != nullptr) Default();
    return;
  }
  // For a point of another form the count is 0, so neither its members nor the default runs. This
  // keeps a union member from being called through the wrong signature.
  UINTN count = MemberCount(point, HookFormPlain);
  for (UINTN i = 0; i < count; i++) point->Members[i].Function.Plain();
}

UINTN CallHookChainWithArg(UINT32 Id, HOOK_ARG_FUNCTION Default, UINTN Argument) {
  const HookPoint* point = FindHookChain(Id);
  if (point == nullptr) return Default != nullptr ? Default(Argument) : 0;
  UINTN result = 0;
  UINTN count = MemberCount(point, HookFormArg);
  // Each member gets the caller's argument, not the result of the member before it.
  for (UINTN i = 0; i < count; i++) result = point->Members[i].Function.Arg(Argument);
  return result;
}

VOID CallHookChainWithTwoArgs(UINT32 Id, HOOK_TWO_ARGS_FUNCTION Default, UINTN First, UINTN Second) {
  const HookPoint* point = FindHookChain(Id);
  if (point == nullptr) {
    if (Default != nullptr) Default(First, Second);
    return;
  }
  UINTN count = MemberCount(point, HookFormTwoArgs);
  for (UINTN i = 0; i < count; i++) point->Members[i].Function.TwoArgs(First, Second);
}

UINT8 HookPostPasswordCheck(HOOK_PLAIN_FUNCTION Default) {
  const HookPoint* point = FindHookChain(HOOK_POST_PASSWORD_CHECK);
  if (point == nullptr) return Default != nullptr ? static_cast<UINT8>(Default()) : 0;
  UINT8 result = 0;
  UINTN count = MemberCount(point, HookFormPlain);
  // A non-zero result does not stop the chain. Results of 1 and 4 give 5, while 0x100 adds nothing
  // because only its low byte is kept.
  for (UINTN i = 0; i < count; i++) result |= static_cast<UINT8>(point->Members[i].Function.Plain());
  return result;
}

UINT32 HookKeyToAction(const KeyEventRecord* Key) {
  if (Key == nullptr) return 0;
  KeyEventRecord original;
  // The caller's record is copied before any call, so even the default mapping works on a copy.
  std::memcpy(&original, Key, sizeof(original));
  KeyEventRecord copy = original;
  const HookPoint* point = FindHookChain(HOOK_KEY_TO_ACTION);
  if (point == nullptr) return MapKeyToAction(&copy);
  UINT32 result = 0;
  UINTN count = MemberCount(point, HookFormKey);
  for (UINTN i = 0; i < count; i++) {
    // Undoes whatever the previous member did to its input.
    copy = original;
    result = point->Members[i].Function.Key(&copy);
  }
  return result;
}

UINT32 HookClickToAction(const VOID* Click) {
  const HookPoint* point = FindHookChain(HOOK_CLICK_TO_ACTION);
  if (point == nullptr) return MapClickToAction(Click);
  UINT32 result = 0;
  UINTN count = MemberCount(point, HookFormClick);
  // Click is passed on as it came, null included, so every member has to cope with a null record
  // as MapClickToAction does.
  for (UINTN i = 0; i < count; i++) result = point->Members[i].Function.Click(Click);
  return result;
}

UINTN HookGetColorScheme(UINT8* const Outputs[kColorSchemeOutputs]) {
  // Stands in for a null Outputs: members can then index all 15 entries and find each one
  // unwanted, instead of having to test the array pointer itself.
  UINT8* none[kColorSchemeOutputs] = {};
  UINT8* const* outputs = Outputs != nullptr ? Outputs : none;
  const HookPoint* point = FindHookChain(HOOK_GET_COLOR_SCHEME);
  if (point == nullptr) return GetColorScheme(outputs);
  UINTN result = 0;
  UINTN count = MemberCount(point, HookFormColors);
  for (UINTN i = 0; i < count; i++) result = point->Members[i].Function.Colors(outputs);
  return result;
}
