// The setup-side board hook members: the CSM setting kept consistent with the secure-boot choice
// at the first save of a setup session, the board's setup-entry call, and the count of saves.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gSetUpdateCountVariableGuid = {
    0x81C76078, 0xBFDE, 0x4368, {0x97, 0x90, 0x57, 0x09, 0x14, 0xC0, 0x1A, 0x65}};
inline constexpr CHAR16 kSetUpdateCountVariableName[] = u"SetUpdateCountVar";
inline constexpr EFI_GUID gSecureBootSetupVariableGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
inline constexpr EFI_GUID gDefaultBootOrderVariableGuid = {
    0x45CF35F6, 0x0D6E, 0x4D04, {0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53}};
inline constexpr EFI_GUID gDefaultLegacyDevOrderVariableGuid = {
    0x3C4EAD08, 0x45AE, 0x4315, {0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69}};

// Bytes of the board's "Setup" record.
constexpr UINTN kSetupCsmChoice = 437;  // 0: follow the secure-boot choice
constexpr UINTN kSetupCsm = 438;
constexpr UINTN kSetupCsmDependents = 443;  // five bytes set with the CSM by the secure-boot choice
constexpr UINTN kSetupRecordBytes = 455;

// The driver's teardown.
VOID ResetSetupBoardHookState();
