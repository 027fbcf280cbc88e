// The driver's hook list and the placeholder members.
#include "driver/HookMembers.h"

#include "boot/BoardHooks.h"
#include "boot/SetupBoardHooks.h"
#include "boot/options/BootMenu.h"
#include "boot/options/OptionNames.h"
#include "boot/pages/DiskPasswords.h"
#include "boot/post/PasswordPrompts.h"
#include "boot/post/PostKeys.h"
#include "engine/base/KeyMap.h"
#include "engine/hooks/BoardRoutines.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/session/SetupUtility.h"
#include "engine/values/PasswordEncoding.h"

namespace {

// Builds one member entry from a function's name: PLAIN(ComputeKeyStatus) becomes
// {"ComputeKeyStatus", { .Plain = ComputeKeyStatus }}. Text and pointer come from the same token,
// so a renamed function cannot keep its old name in the list.
#define PLAIN(fn)        \
  {                      \
#fn, { .Plain = fn } \
  }
// For functions that take one UINTN, such as ReturnSuccess. There is no cast, so a function whose
// signature does not fit the field fails to compile.
#define ARG(fn)        \
  {                    \
#fn, { .Arg = fn } \
  }
// The macro chosen for a member has to agree with the form in the hook point's row below: TWO_ARGS
// members belong under HookFormTwoArgs. The compiler does not compare the two, since HOOK takes
// the form and the array separately.
#define TWO_ARGS(fn)       \
  {                        \
#fn, { .TwoArgs = fn } \
  }

// SignalConsoleReadyGroup is also the one member of kAfterLogo, so a change to it acts at both
// hook points.
const HookMember kDrawPostScreen[] = {
    PLAIN(DrawQuietBootLogo),     PLAIN(HidePressKeyPrompt),      PLAIN(RunPendingResetRequest),
    PLAIN(DrawLargeScreenPrompt), PLAIN(SignalConsoleReadyGroup), PLAIN(HideLargeScreenPrompt),
};
const HookMember kPostPasswordCheck[] = {PLAIN(CheckUserPasswordHook), PLAIN(RegisterDiskSecurityNotify)};
const HookMember kBeforeSetupEntry[] = {PLAIN(PromptSetupPassword), PLAIN(AddDriveNamesToBootOptions),
                                        PLAIN(CallSetupEntryProtocol)};
// The driver's entry calls this hook once the variable cache is built but before it installs the
// post manager, so these members cannot rely on PostManagerHandle. A start that fails earlier
// never gets here.
const HookMember kDriverStart[] = {PLAIN(ResetPostAreaAndConsumeOsIndications), PLAIN(InstallPostKeyProtocol)};
// Written out in full because the macros cover only the Plain, Arg and TwoArgs fields. The name
// string must then be kept in step with the function by hand, as for GetColorScheme and
// MapClickToAction.
const HookMember kKeyToAction[] = {{"MapKeyToAction", {.Key = MapKeyToAction}}};
const HookMember kPollPostKeys[] = {TWO_ARGS(PollPostKeys), TWO_ARGS(CallPostKeyProtocol)};
const HookMember kBeforeLegacyBoot[] = {PLAIN(SelectBootDisplayMode), PLAIN(WipeLegacyRsdpCopy)};
const HookMember kAfterLegacyBoot[] = {PLAIN(RetryLegacyGroupBoot)};
// SelectBootDisplayMode stands in the legacy list too, while the other members here belong to UEFI
// boots only.
const HookMember kBeforeUefiBoot[] = {PLAIN(CancelBootTimeoutTimer), PLAIN(SelectBootDisplayMode),
                                      PLAIN(PlaceLegacyTables), PLAIN(CallBootNotifyProtocolStart),
                                      PLAIN(BootOsLoaderFromFixedDisk)};
const HookMember kAfterUefiBoot[] = {PLAIN(CallBootNotifyProtocolEnd)};
const HookMember kAfterSave[] = {PLAIN(CountSettingUpdates)};
// ComputeKeyStatus is listed again under kAfterDiscardChanges, so it has to suit both events.
const HookMember kAfterLoadDefaults[] = {PLAIN(ComputeKeyStatus), PLAIN(SetTpmItemsOnLoadDefaults)};
// Four hook points, HOOK_SPARE_10 to HOOK_SPARE_13, share this array; a member added here joins
// all four.
const HookMember kSpare[] = {ARG(ReturnSuccess)};
const HookMember kEncodePassword[] = {TWO_ARGS(DefaultEncodePassword)};
const HookMember kGetColorScheme[] = {{"GetColorScheme", {.Colors = GetColorScheme}}};
const HookMember kAfterDiscardChanges[] = {PLAIN(ComputeKeyStatus)};
const HookMember kBootPopupMenu[] = {PLAIN(ShowBbsPopupMenu)};
const HookMember kBootMenuChoice[] = {PLAIN(BootMenuChoiceHook)};
const HookMember kLoadDefaults[] = {TWO_ARGS(LoadDefaultsFromHook)};
const HookMember kBeforeSetupReset[] = {PLAIN(ClearCmosFlag84Bit1), PLAIN(SendAtaSspDisable)};
const HookMember kClickToAction[] = {{"MapClickToAction", {.Click = MapClickToAction}}};
const HookMember kPrepareSetupPages[] = {PLAIN(ApplyPageVisibilityRules), PLAIN(InstallDateTimeControlHandlers)};
const HookMember kAfterLogo[] = {PLAIN(SignalConsoleReadyGroup)};
const HookMember kSetupStart[] = {PLAIN(ReadCsmStateOnSetupStart), PLAIN(InstallSetupUtilityProtocol)};

#undef PLAIN
#undef ARG
#undef TWO_ARGS

// Makes a row with the id, its name as text, the form, the array and its length: kDrawPostScreen
// gives 6, kSpare gives 1. The last argument must be the array itself, since sizeof on a pointer
// would give a wrong count.
#define HOOK(id, form, members) \
  { id, #id, form, members, sizeof(members) / sizeof(members[0]) }
// C++ has no arrays of length zero, so a hook point without members gets a null pointer and a
// count of 0. Code that reads a row has to go by the count.
#define EMPTY_HOOK(id, form) \
  { id, #id, form, nullptr, 0 }

// Hook points without members keep their row, which still records their id and form. To give one
// its first member, define an array above and change EMPTY_HOOK to HOOK with the same form.
const HookPoint kHookPoints[] = {
    HOOK(HOOK_DRAW_POST_SCREEN, HookFormPlain, kDrawPostScreen),
    HOOK(HOOK_POST_PASSWORD_CHECK, HookFormPlain, kPostPasswordCheck),
    HOOK(HOOK_BEFORE_SETUP_ENTRY, HookFormPlain, kBeforeSetupEntry),
    EMPTY_HOOK(HOOK_PROCEED_TO_BOOT, HookFormPlain),
    HOOK(HOOK_DRIVER_START, HookFormPlain, kDriverStart),
    EMPTY_HOOK(HOOK_BOOT_FLOW_START, HookFormPlain),
    HOOK(HOOK_KEY_TO_ACTION, HookFormKey, kKeyToAction),
    HOOK(HOOK_POLL_POST_KEYS, HookFormTwoArgs, kPollPostKeys),
    HOOK(HOOK_BEFORE_LEGACY_BOOT, HookFormPlain, kBeforeLegacyBoot),
    HOOK(HOOK_AFTER_LEGACY_BOOT, HookFormPlain, kAfterLegacyBoot),
    HOOK(HOOK_BEFORE_UEFI_BOOT, HookFormPlain, kBeforeUefiBoot),
    HOOK(HOOK_AFTER_UEFI_BOOT, HookFormPlain, kAfterUefiBoot),
    HOOK(HOOK_AFTER_SAVE, HookFormPlain, kAfterSave),
    HOOK(HOOK_AFTER_LOAD_DEFAULTS, HookFormPlain, kAfterLoadDefaults),
    EMPTY_HOOK(HOOK_TIMEOUT_TICK, HookFormPlain),
    HOOK(HOOK_SPARE_10, HookFormArg, kSpare),
    HOOK(HOOK_SPARE_11, HookFormArg, kSpare),
    HOOK(HOOK_SPARE_12, HookFormArg, kSpare),
    HOOK(HOOK_SPARE_13, HookFormArg, kSpare),
    HOOK(HOOK_ENCODE_PASSWORD, HookFormTwoArgs, kEncodePassword),
    HOOK(HOOK_GET_COLOR_SCHEME, HookFormColors, kGetColorScheme),
    EMPTY_HOOK(HOOK_INPUT_REJECTED, HookFormPlain),
    EMPTY_HOOK(HOOK_AFTER_RESTORE_USER_DEFAULTS, HookFormPlain),
    EMPTY_HOOK(HOOK_AFTER_LOAD_DEFAULT_ORDERS, HookFormPlain),
    HOOK(HOOK_AFTER_DISCARD_CHANGES, HookFormPlain, kAfterDiscardChanges),
    EMPTY_HOOK(HOOK_AFTER_VALUE_CHANGE, HookFormPlain),
    HOOK(HOOK_BOOT_POPUP_MENU, HookFormPlain, kBootPopupMenu),
    HOOK(HOOK_BOOT_MENU_CHOICE, HookFormPlain, kBootMenuChoice),
    HOOK(HOOK_LOAD_DEFAULTS, HookFormTwoArgs, kLoadDefaults),
    HOOK(HOOK_BEFORE_SETUP_RESET, HookFormPlain, kBeforeSetupReset),
    HOOK(HOOK_CLICK_TO_ACTION, HookFormClick, kClickToAction),
    EMPTY_HOOK(HOOK_BOOT_MENU_ITEM, HookFormPlain),
    EMPTY_HOOK(HOOK_POST_SCREEN_READY, HookFormPlain),
    HOOK(HOOK_PREPARE_SETUP_PAGES, HookFormPlain, kPrepareSetupPages),
    HOOK(HOOK_AFTER_LOGO, HookFormPlain, kAfterLogo),
    EMPTY_HOOK(HOOK_SPARE_24, HookFormTwoArgs),
    EMPTY_HOOK(HOOK_LEAVE_QUIET_BOOT, HookFormPlain),
    HOOK(HOOK_SETUP_START, HookFormPlain, kSetupStart),
    EMPTY_HOOK(HOOK_SPARE_27, HookFormPlain),
};

#undef HOOK
#undef EMPTY_HOOK

}  // namespace

// The length follows the rows by itself, 39 at present. ConnectLayers stores this table's address
// in HookTableInUse as one of the entry's first steps, before any hook is called.
const HookTable HookList = {kHookPoints, sizeof(kHookPoints) / sizeof(kHookPoints[0])};

// The date and time controls provide this.
UINTN EFIAPI InstallDateTimeControlHandlers() { return 0; }

// The text control classes provide this.
UINTN EFIAPI ReturnSuccess(UINTN Argument) { return 0; }
