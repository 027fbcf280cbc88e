// The setup's special controls: buttons of the built-in forms whose condition tests a variable
// named by a special-control record of the setup data, and whose compared value picks what they
// act on: boot a boot-menu item, run an exit action, call a driver, pick a legacy group, refresh
// the disk-security page, list a health driver's controllers or act on one of them, or boot a
// firmware file or one of a list of file paths. Files are
// booted through LoadImage, so the platform's image verification applies to them; a boot that
// fails shows the secure-boot notice.
#pragma once

#include "SetupDataLayout.h"
#include "uefi/UefiBase.h"

// Kinds of a record with the act-by-kind flag.
constexpr UINT32 kSpecialBootMenuItem = 1;
constexpr UINT32 kSpecialExitAction = 2;
constexpr UINT32 kSpecialDriverCallback = 3;
constexpr UINT32 kSpecialLegacyGroup = 7;
constexpr UINT32 kSpecialDiskSecurity = 8;
constexpr UINT32 kSpecialDriverHealthList = 16;
constexpr UINT32 kSpecialDriverHealthAction = 17;

// Runs the control's action. TRUE after a boot attempt of a boot-menu item, an exit action, a
// save-and-reset or a boot that succeeded; FALSE for everything else (a control that is not
// special included).
BOOLEAN RunSpecialControlAction(SetupControlRecord* Control);
