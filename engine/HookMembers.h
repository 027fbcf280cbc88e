// Placeholder members of the hook chains and the defaults of their callers, until the layers
// that own them land. Each does nothing and gives the neutral result: 0 (success, no action).
// The hook list names them by these declarations; the layer that builds one moves it out of
// HookMembers.cpp and keeps the declaration's form.
#pragma once

#include "KeyEvent.h"
#include "boot/BoardHooks.h"
#include "boot/BootMenu.h"
#include "boot/KeyMap.h"
#include "boot/OptionNames.h"
#include "boot/PostKeys.h"
#include "engine/BoardRoutines.h"
#include "engine/HookDefaults.h"
#include "engine/PasswordEncoding.h"
#include "uefi/UefiBase.h"

UINTN EFIAPI PromptBootPassword();              // boot/PasswordPrompts.cpp
UINTN EFIAPI CheckUserPasswordHook();           // boot/PasswordPrompts.cpp
UINTN EFIAPI RegisterDiskSecurityNotify();      // boot/DiskPasswords.cpp
UINTN EFIAPI PromptSetupPassword();             // boot/PasswordPrompts.cpp
UINTN EFIAPI CallSetupEntryProtocol();          // boot/SetupBoardHooks.cpp
UINTN EFIAPI CountSettingUpdates();             // boot/SetupBoardHooks.cpp
UINTN EFIAPI ComputeKeyStatus();                // boot/SetupBoardHooks.cpp
UINTN EFIAPI SetTpmItemsOnLoadDefaults();       // boot/SetupBoardHooks.cpp
UINTN EFIAPI InstallDateTimeControlHandlers();  // the date and time controls provide this
UINTN EFIAPI ReadCsmStateOnSetupStart();        // boot/SetupBoardHooks.cpp
UINTN EFIAPI InstallSetupUtilityProtocol();     // engine/SetupUtility.cpp
UINTN EFIAPI ReturnSuccess(UINTN Argument);     // the text control classes provide this
