// The GUIDs that the setup driver and the board's drivers share: the board's main setup formset,
// whose pages the engine orders and shows as its root pages, the varstores that the driver's setup
// data names and the board's forms edit, the defaults stores the board provides, and the section of the driver's file that holds the
// setup data. Each is defined here only; the variable table of the setup data
// (engine/model/setupdata/Variables.txt) writes the same values as text.
#pragma once

#include "uefi/UefiBase.h"

// The board's main setup formset.
inline constexpr EFI_GUID gSetupFormsetGuid = {
    0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
// "Setup" (variable index 0) and "SetupLedData": the board's setup record.
inline constexpr EFI_GUID gSetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// "QAVKROSetup" (variable index 5): the engine's password record, which the board's security
// form edits in place.
inline constexpr EFI_GUID gPasswordVariableGuid = {
    0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
// "NetworkStackVar": the EFI varstore of the board's network stack driver.
inline constexpr EFI_GUID gNetworkStackVariableGuid = {
    0xD1405D16, 0x7AFC, 0x4695, {0xBB, 0x12, 0x41, 0x45, 0x9D, 0x36, 0x95, 0xA2}};
// The board's callback-recording formset; its buffer varstore "RecorderData" has the same GUID.
inline constexpr EFI_GUID gRecorderFormsetGuid = {
    0x6E0F4A77, 0x1C92, 0x4B3D, {0x8A, 0x5E, 0x2F, 0x90, 0x31, 0xC7, 0x44, 0x1B}};
// "StdDefaults" and "MfgDefaults": the platform's defaults stores (variable indexes 48 and 49),
// NVRAM record stores that the board makes from its forms' defaults.
inline constexpr EFI_GUID gDefaultsStoreVariableGuid = {
    0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
// Firmware files of the POST screen's images, each one RAW section: the text-mode POST logo, the
// quiet-boot logo and the press-key prompt drawn on screens of 3840 x 2160 and more.
inline constexpr EFI_GUID gPostLogoFileGuid = {
    0x63819805, 0x67BB, 0x46EF, {0xAA, 0x8D, 0x15, 0x24, 0xA1, 0x9A, 0x01, 0xE4}};
inline constexpr EFI_GUID gQuietBootLogoFileGuid = {
    0x7BB28B99, 0x61BB, 0x11D5, {0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gPressKeyPromptImageFileGuid = {
    0x88EAB212, 0xC64F, 0x4DE0, {0xB8, 0x3C, 0x0D, 0xBE, 0x61, 0x4E, 0xEA, 0xCC}};
// Subtype GUID of the freeform section of the driver's file that holds the setup data.
inline constexpr EFI_GUID gSetupDataSectionGuid = {
    0xFE612B72, 0x203C, 0x47B1, {0x85, 0x60, 0xA6, 0x6D, 0x94, 0x6E, 0xB3, 0x71}};
// Firmware files of the graphical setup's interface fonts, each one RAW section holding a TrueType
// face (or collection), in the order the setup loads them; the first is the default face.
inline constexpr EFI_GUID gUiDefaultFontFileGuid = {
    0x10131007, 0x9EDD, 0x469F, {0xA0, 0x7A, 0x6D, 0x87, 0x5C, 0x1F, 0xF8, 0x5F}};
inline constexpr EFI_GUID gUiBoldFontFileGuid = {
    0x5C617E2E, 0xB148, 0x41C2, {0xA6, 0xBA, 0x88, 0x6B, 0xC6, 0xA0, 0x94, 0x20}};
inline constexpr EFI_GUID gUiCjkFontFileGuid = {
    0xF1D5B606, 0xABF8, 0x4DD1, {0x93, 0xF3, 0x16, 0x5E, 0xFB, 0x07, 0xC8, 0xA1}};
// "SIBoardItemControl": the board's item switches (29 bytes; byte 7 the press-key prompt, byte 21
// the master password's field on the disk page).
inline constexpr EFI_GUID gBoardItemControlVariableGuid = {
    0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};
inline constexpr UINTN kBoardItemControlSize = 29;
// `EnterYvUpdate`: 1 asks the setup (and the boot manager) for the file-flash utility (1 byte).
inline constexpr EFI_GUID gFlashUpdateRequestVariableGuid = {
    0x96569704, 0xFCF8, 0x4D11, {0x99, 0x72, 0x95, 0xC0, 0xE1, 0xFF, 0x65, 0xB7}};
// "CheckFavDelAll": 1 when the user deleted every favourite (1 byte).
inline constexpr EFI_GUID gFavoritesDeletedVariableGuid = {
    0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
// The graphical setup's backdrop: a firmware file (one RAW section) holding the picture the setup
// shows behind its pages and the boot menu.
inline constexpr EFI_GUID gSetupBackdropImageFileGuid = {
    0x3F9A6C21, 0x5B7E, 0x4D08, {0x9E, 0x41, 0x2C, 0x6B, 0xD8, 0x17, 0xA5, 0x3E}};
// The flash protocol of the flash driver that every firmware image carries (include/FlashProtocol.h).
inline constexpr EFI_GUID gFlashProtocolGuid = {
    0x87D4C966, 0x0B3D, 0x486B, {0x8D, 0x53, 0xE5, 0xD1, 0xC9, 0xD8, 0x2E, 0x40}};
// The firmware-update capsule: the header a capsule file or an update capsule of the OS begins
// with, in front of its ROM image.
inline constexpr EFI_GUID gFirmwareCapsuleHeaderGuid = {
    0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};
