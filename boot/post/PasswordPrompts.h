// The character-cell password prompts that guard booting and setup entry: a box with a masked
// line, the typed text compared with the two stored passwords of "QAVKROSetup" through the one
// compare routine of the stored passwords (encoded, or plain upper case as older stores kept it),
// the access level set and recorded in "SystemAccess", other drivers told by signals. The box,
// message line and masked line are shared with the hard-disk password prompt.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gSystemAccessVariableGuid = {
    0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
inline constexpr CHAR16 kSystemAccessVariableName[] = u"SystemAccess";

inline constexpr EFI_GUID gPasswordPromptStartSignalGuid = {
    0x073E7E01, 0x2611, 0x4E85, {0xB8, 0x96, 0xA3, 0xB6, 0x76, 0x7C, 0xBA, 0x00}};
inline constexpr EFI_GUID gFullAccessSignalGuid = {
    0x541D5A75, 0x95EE, 0x43C7, {0x9E, 0x5D, 0x23, 0x94, 0xDC, 0x48, 0x62, 0x49}};
inline constexpr EFI_GUID gLimitedAccessSignalGuid = {
    0xAB1404CA, 0x4801, 0x4208, {0x98, 0xBF, 0x30, 0xD5, 0x21, 0xDA, 0xD4, 0xD3}};
inline constexpr EFI_GUID gPasswordFailedSignalGuid = {
    0xD69240C0, 0xDD40, 0x4F2D, {0x98, 0x63, 0x48, 0x48, 0xDA, 0x6E, 0x61, 0x5F}};
inline constexpr EFI_GUID gPasswordPromptEndSignalGuid = {
    0xB9B038B0, 0xE2B6, 0x4AAB, {0x94, 0x35, 0x41, 0x65, 0xEC, 0xFE, 0xD0, 0x32}};
inline constexpr EFI_GUID gCheckUserPasswordVariableGuid = {
    0xEF08280A, 0xBC68, 0x491B, {0xAB, 0x3B, 0x59, 0x25, 0x62, 0xDA, 0xE5, 0x83}};

constexpr UINT32 kPasswordPromptStartedCode = 0x03051006;
constexpr UINT32 kPasswordAttemptsFailedCode = 0x03051001;
constexpr EFI_STRING_ID kEnterPasswordStringId = 0x13;
constexpr EFI_STRING_ID kInvalidPasswordStringId = 0x14;
constexpr EFI_STRING_ID kSystemHaltedStringId = 0x02AB;
constexpr UINTN kSystemPasswordChars = 20;
constexpr UINT64 kPasswordAttempts = 3;

// Access levels: none yet, limited (the first password while a second exists), full.
constexpr UINT32 kAccessNone = 0;
constexpr UINT32 kAccessFull = 2;

// Asks for the setup password while *Attempts is above 0 (one less per wrong password; Esc asks
// again without counting). The access level granted (0 when every attempt failed), also set by
// SetSystemAccess.
UINT32 PromptSystemPassword(UINTN Reserved, UINT64* Attempts);

// The access level becomes Level; a non-zero level is recorded in "SystemAccess" (1 for limited
// access, else 0).
EFI_STATUS SetSystemAccess(UINT32 Level);

// The box titled with driver string TitleId around a field of Width cells in the middle of the
// screen; *Column and *Row: where the field starts.
VOID DrawPasswordBox(EFI_STRING_ID TitleId, UINTN Width, UINTN* Column, UINTN* Row);
// Driver string Id on the field's row; with Wait, until Enter is pressed (then blanked).
VOID ShowPasswordBoxMessage(UINTN Width, EFI_STRING_ID Id, UINTN Column, UINTN Row, BOOLEAN Wait);
// A masked line of at most MaxChars printable characters into Buffer (MaxChars + 1 units).
// EFI_SUCCESS on Enter; EFI_ABORTED on Esc, the buffer emptied.
EFI_STATUS ReadPasswordLine(CHAR16* Buffer, UINTN MaxChars, UINTN Column, UINTN Row);

// Every attempt failed: the machine says "System halted." under the prompt's box and stops,
// reading and discarding every key until it is switched off or reset.
[[noreturn]] VOID StopAfterFailedPassword();

// ---- hook members ------------------------------------------------------------------------------

// HOOK_POST_PASSWORD_CHECK (and the boot manager's default of it): the boot password prompt.
UINTN EFIAPI PromptBootPassword();
UINTN EFIAPI CheckUserPasswordHook();
// HOOK_BEFORE_SETUP_ENTRY: the setup password prompt.
UINTN EFIAPI PromptSetupPassword();
