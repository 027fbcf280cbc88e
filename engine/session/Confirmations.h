// The message records the engine asks the user with: a title and a text of a package, the
// standard confirmations of the exit actions, and the box types a front end shows them in.
#pragma once

#include <cstddef>

#include "uefi/HiiPackages.h"

// ---- the message record ----------------------------------------------------------------------------

// Other drivers hand this record in through the setup utility protocol: its layout is fixed.
struct MessageRecord {
  UINT16 Reserved0;
  EFI_STRING_ID TitleStringId;  // 0 = no title
  UINT32 Reserved1;
  UINT64 HiiHandle;            // package of the message text; all ones = the driver's own
  EFI_STRING_ID TextStringId;  // lines separated by CR LF
  UINT8 Reserved2[6];
};
static_assert(offsetof(MessageRecord, TitleStringId) == 2);
static_assert(offsetof(MessageRecord, HiiHandle) == 8);
static_assert(offsetof(MessageRecord, TextStringId) == 16);
static_assert(sizeof(MessageRecord) == 24);

// The standard confirmations, indexed by their row number 1 to 21 (entry 0 is empty).
constexpr UINTN kConfirmationRows = 21;
extern const MessageRecord ConfirmationTable[kConfirmationRows + 1];

// Rows of ConfirmationTable.
enum ConfirmationRow : UINTN {
  kConfirmLoadPreviousValues = 1,
  kConfirmLoadFailSafeDefaults = 2,
  kConfirmLoadOptimizedDefaults = 3,
  kConfirmSaveSetupValues = 4,
  kConfirmSaveAndExit = 5,
  kConfirmExitWithoutSaving = 6,
  kConfirmSaveAndReset = 7,
  kConfirmResetWithoutSaving = 8,
  kConfirmGeneralHelp = 9,
  kConfirmSaveUserDefaults = 10,
  kConfirmRestoreUserDefaults = 11,
  kConfirmInvalidPassword = 12,
  kConfirmClearOldPassword = 13,
  kConfirmClearOld = 14,
  kConfirmSecureBootShell = 15,
  kConfirmInvalidInputRange = 16,
  kConfirmReservedBootOption = 17,
  kConfirmBootOptionNameReserved = 18,
  kConfirmSetBootOption = 19,
  kConfirmSetDriverOption = 20,
  kConfirmSaveFailed = 21,
};

// ---- box types ---------------------------------------------------------------------------------
// The low four bits choose the buttons, the high four the message's alignment (kAlignCentre,
// kAlignLeft, kAlignRight).

constexpr UINT8 kMessageBoxNoButtons = 0;  // a footer may stand in the bottom border
constexpr UINT8 kMessageBoxOk = 1;
constexpr UINT8 kMessageBoxOkCancel = 2;
constexpr UINT8 kMessageBoxYesNo = 3;
constexpr UINT8 kMessageBoxCustom = 4;    // buttons from CustomButtonIds
constexpr UINT8 kMessageBoxProgress = 5;  // a bar with a percentage
constexpr UINT8 kMessageBoxLeftAligned = 0x10;

// What ShowModalMessageBox returns when no box could be shown; confirming callers take it as No.
constexpr UINT8 kMessageBoxFailed = 255;
