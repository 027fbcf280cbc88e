// Placeholder members of the hook chains and the defaults of their callers, until the layers
// that own them land. Each does nothing and gives the neutral result: 0 (success, no action).
// The hook list names them by these declarations; the layer that builds one moves it out of
// HookMembers.cpp and keeps the declaration's form.
#pragma once

#include "KeyEvent.h"
#include "boot/BoardHooks.h"
#include "boot/options/BootMenu.h"
#include "boot/options/OptionNames.h"
#include "boot/post/PostKeys.h"
#include "engine/base/KeyMap.h"
#include "engine/hooks/BoardRoutines.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/values/PasswordEncoding.h"
#include "uefi/UefiBase.h"

UINTN EFIAPI PromptBootPassword();              // boot/post/PasswordPrompts.cpp
UINTN EFIAPI CheckUserPasswordHook();           // boot/post/PasswordPrompts.cpp
UINTN EFIAPI RegisterDiskSecurityNotify();      // boot/pages/DiskPasswords.cpp
UINTN EFIAPI PromptSetupPassword();             // boot/post/PasswordPrompts.cpp
UINTN EFIAPI CallSetupEntryProtocol();          // boot/SetupBoardHooks.cpp
UINTN EFIAPI CountSettingUpdates();             // boot/SetupBoardHooks.cpp
UINTN EFIAPI ComputeKeyStatus();                // boot/SetupBoardHooks.cpp
UINTN EFIAPI SetTpmItemsOnLoadDefaults();       // boot/SetupBoardHooks.cpp
UINTN EFIAPI InstallDateTimeControlHandlers();  // the date and time controls provide this
UINTN EFIAPI ReadCsmStateOnSetupStart();        // boot/SetupBoardHooks.cpp
UINTN EFIAPI InstallSetupUtilityProtocol();     // engine/session/SetupUtility.cpp
UINTN EFIAPI ReturnSuccess(UINTN Argument);     // the text control classes provide this
