// The setup-side board hook members: the CSM setting kept consistent with the secure-boot choice
// at the first save of a setup session, the board's setup-entry call, the count of saves, the TPM
// items at load defaults, the secure-boot key status of the security page, and the board
// register the graphical setup reads.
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

// The board register whose low nibble is the platform kind and bit 7 a flag.
constexpr UINT32 kBoardKindRegister = 0x83B0;

// "SecureVarPresent" (GUID of "SecureBootSetup", boot-service access): one byte per key database
// in the order dbx, dbt, dbr, db, KEK, PK: 0 absent, 1 present, 2 equal to its default ("dbDefault"
// ...), 3 its default followed by more lists, 4 it holds a certificate whose SHA-256 digest the
// board's key-digest record names. The status of HOOK_AFTER_LOAD_DEFAULTS and
// HOOK_AFTER_DISCARD_CHANGES (ComputeKeyStatus, below): a database that is not a
// valid list of signature lists leaves the variable as it was.
inline constexpr UINTN kSecureVarPresentSize = 6;
// Hands "SecureVarPresent" and the global SetupMode, SecureBoot, VendorKeys, AuditMode and
// DeployedMode to the form browser's pending data, so that an open security page shows them.
VOID RefreshSecureBootStateInBrowser();

// Reads the board register through the board's register protocol: its low 4 bits and its bit 7
// into the non-null outputs. The status of the protocol's look-up (outputs untouched without it).
EFI_STATUS ReadBoardRegister(UINT8* LowNibble, UINT8* TopBit);

// The driver's teardown.
VOID ResetSetupBoardHookState();

// ---- hook members ------------------------------------------------------------------------------

UINTN EFIAPI CallSetupEntryProtocol();     // HOOK_BEFORE_SETUP_ENTRY
UINTN EFIAPI CountSettingUpdates();        // HOOK_AFTER_SAVE
UINTN EFIAPI ComputeKeyStatus();           // HOOK_AFTER_LOAD_DEFAULTS, HOOK_AFTER_DISCARD_CHANGES
UINTN EFIAPI SetTpmItemsOnLoadDefaults();  // HOOK_AFTER_LOAD_DEFAULTS
UINTN EFIAPI ReadCsmStateOnSetupStart();   // HOOK_SETUP_START
