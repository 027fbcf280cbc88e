// The hook list: the engine's extension points. Each hook point has an id 0xFFFF00nn, a form (how
// its members are called) and a chain of members that run in list order. A caller names the hook
// by id and passes a default, which runs only when the id is not in the list; for an id in the
// list the chain decides, and an empty chain does nothing.
#pragma once

#include "KeyEvent.h"
#include "uefi/UefiBase.h"

// ---- hook ids ----------------------------------------------------------------------------------

constexpr UINT32 HOOK_DRAW_POST_SCREEN = 0xFFFF0001;
constexpr UINT32 HOOK_POST_PASSWORD_CHECK = 0xFFFF0002;
constexpr UINT32 HOOK_BEFORE_SETUP_ENTRY = 0xFFFF0003;
constexpr UINT32 HOOK_PROCEED_TO_BOOT = 0xFFFF0004;
constexpr UINT32 HOOK_DRIVER_START = 0xFFFF0005;
constexpr UINT32 HOOK_BOOT_FLOW_START = 0xFFFF0006;
constexpr UINT32 HOOK_KEY_TO_ACTION = 0xFFFF0007;
constexpr UINT32 HOOK_POLL_POST_KEYS = 0xFFFF0008;
constexpr UINT32 HOOK_BEFORE_LEGACY_BOOT = 0xFFFF0009;
constexpr UINT32 HOOK_AFTER_LEGACY_BOOT = 0xFFFF000A;
constexpr UINT32 HOOK_BEFORE_UEFI_BOOT = 0xFFFF000B;
constexpr UINT32 HOOK_AFTER_UEFI_BOOT = 0xFFFF000C;
constexpr UINT32 HOOK_AFTER_SAVE = 0xFFFF000D;
constexpr UINT32 HOOK_AFTER_LOAD_DEFAULTS = 0xFFFF000E;
constexpr UINT32 HOOK_TIMEOUT_TICK = 0xFFFF000F;
constexpr UINT32 HOOK_SPARE_10 = 0xFFFF0010;
constexpr UINT32 HOOK_SPARE_11 = 0xFFFF0011;
constexpr UINT32 HOOK_SPARE_12 = 0xFFFF0012;
constexpr UINT32 HOOK_SPARE_13 = 0xFFFF0013;
constexpr UINT32 HOOK_ENCODE_PASSWORD = 0xFFFF0014;
constexpr UINT32 HOOK_GET_COLOR_SCHEME = 0xFFFF0015;
constexpr UINT32 HOOK_INPUT_REJECTED = 0xFFFF0016;
constexpr UINT32 HOOK_AFTER_RESTORE_USER_DEFAULTS = 0xFFFF0017;
constexpr UINT32 HOOK_AFTER_LOAD_DEFAULT_ORDERS = 0xFFFF0018;
constexpr UINT32 HOOK_AFTER_DISCARD_CHANGES = 0xFFFF0019;
constexpr UINT32 HOOK_AFTER_VALUE_CHANGE = 0xFFFF001A;
constexpr UINT32 HOOK_BOOT_POPUP_MENU = 0xFFFF001B;
constexpr UINT32 HOOK_BOOT_MENU_CHOICE = 0xFFFF001C;
constexpr UINT32 HOOK_LOAD_DEFAULTS = 0xFFFF001D;
constexpr UINT32 HOOK_BEFORE_SETUP_RESET = 0xFFFF001E;
constexpr UINT32 HOOK_CLICK_TO_ACTION = 0xFFFF001F;
constexpr UINT32 HOOK_BOOT_MENU_ITEM = 0xFFFF0020;
constexpr UINT32 HOOK_POST_SCREEN_READY = 0xFFFF0021;
constexpr UINT32 HOOK_PREPARE_SETUP_PAGES = 0xFFFF0022;
constexpr UINT32 HOOK_AFTER_LOGO = 0xFFFF0023;
constexpr UINT32 HOOK_SPARE_24 = 0xFFFF0024;
constexpr UINT32 HOOK_LEAVE_QUIET_BOOT = 0xFFFF0025;
constexpr UINT32 HOOK_SETUP_START = 0xFFFF0026;
constexpr UINT32 HOOK_SPARE_27 = 0xFFFF0027;

// Number of byte outputs of the colour scheme.
constexpr UINTN kColorSchemeOutputs = 15;

// ---- member forms ------------------------------------------------------------------------------
// A member is called only by the runner of its hook's form. A runner of another form sees the
// chain as empty.

enum HookForm : UINT8 {
  HookFormPlain,    // no argument; the result is ignored, except by HookPostPasswordCheck
  HookFormArg,      // one argument and a result (CallHookChainWithArg)
  HookFormTwoArgs,  // two arguments, the result ignored (CallHookChainWithTwoArgs)
  HookFormKey,      // a key record, an action code (HookKeyToAction)
  HookFormClick,    // a click record, an action code (HookClickToAction)
  HookFormColors,   // the 15 colour outputs, a result (HookGetColorScheme)
};

typedef UINTN(EFIAPI* HOOK_PLAIN_FUNCTION)();
typedef UINTN(EFIAPI* HOOK_ARG_FUNCTION)(UINTN Argument);
typedef UINTN(EFIAPI* HOOK_TWO_ARGS_FUNCTION)(UINTN First, UINTN Second);
typedef UINT32(EFIAPI* HOOK_KEY_FUNCTION)(KeyEventRecord* Key);
typedef UINT32(EFIAPI* HOOK_CLICK_FUNCTION)(const VOID* Click);
// Outputs: 15 byte pointers, each optional (null: that output is not wanted).
typedef UINTN(EFIAPI* HOOK_COLORS_FUNCTION)(UINT8* const* Outputs);

union HookFunction {
  HOOK_PLAIN_FUNCTION Plain;
  HOOK_ARG_FUNCTION Arg;
  HOOK_TWO_ARGS_FUNCTION TwoArgs;
  HOOK_KEY_FUNCTION Key;
  HOOK_CLICK_FUNCTION Click;
  HOOK_COLORS_FUNCTION Colors;
};

struct HookMember {
  const CHAR8* Name;  // the function's name, for the chain-order checks
  HookFunction Function;
};

struct HookPoint {
  UINT32 Id;
  const CHAR8* Name;
  HookForm Form;
  const HookMember* Members;  // in call order
  UINTN MemberCount;
};

struct HookTable {
  const HookPoint* Points;  // ascending ids
  UINTN Count;
};

// The table the runners search: null (every caller's default runs) until the driver's start puts
// its list in use (HookList, driver/HookMembers.h); tests point it at a table of their own.
extern const HookTable* HookTableInUse;
// No table in use (the driver's teardown).
VOID ResetHookListState();

// ---- runners -----------------------------------------------------------------------------------

// The hook point with this id, or null when the id is not in the table.
const HookPoint* FindHookChain(UINT32 Id);

// Every member with no argument; the default (optional) when the id is absent.
VOID CallHookChain(UINT32 Id, HOOK_PLAIN_FUNCTION Default);
// Every member with the argument; the last member's result, 0 for an empty chain; the default's
// result (0 without one) when the id is absent.
UINTN CallHookChainWithArg(UINT32 Id, HOOK_ARG_FUNCTION Default, UINTN Argument);
// Every member with the two arguments; the default when the id is absent.
VOID CallHookChainWithTwoArgs(UINT32 Id, HOOK_TWO_ARGS_FUNCTION Default, UINTN First, UINTN Second);

// HOOK_POST_PASSWORD_CHECK: the OR of the low bytes of every member's result (0 for an empty
// chain); the default's low byte (the boot manager's: PromptBootPassword) when the id is absent.
UINT8 HookPostPasswordCheck(HOOK_PLAIN_FUNCTION Default);
// HOOK_KEY_TO_ACTION: each member gets a fresh copy of *Key, so no member changes the caller's
// record or the next member's input; the last result (0, no action, for an empty chain or a null
// key); MapKeyToAction when the id is absent.
UINT32 HookKeyToAction(const KeyEventRecord* Key);
// HOOK_CLICK_TO_ACTION: each member with the record; the last result; MapClickToAction when the
// id is absent.
UINT32 HookClickToAction(const VOID* Click);
// HOOK_GET_COLOR_SCHEME: each member with the same 15 outputs (each may be null); the last
// result; GetColorScheme when the id is absent.
UINTN HookGetColorScheme(UINT8* const Outputs[kColorSchemeOutputs]);

// The function that callers of hooks without a default pass: does nothing.
UINTN EFIAPI EmptyHookFunction();
