// The pictures of the graphical setup's pages that the board's volume holds by firmware file GUID,
// each file one RAW section holding a PNG (8-bit RGBA), drawn at the size given beside it: the size
// the page lays it out at (a small mark stands centred in a transparent box of that size). The session's backdrop is in SetupGuids.h.
#pragma once

#include "uefi/UefiBase.h"

struct SetupImageSize {
  UINT32 Width;
  UINT32 Height;
};

// ---- the advanced page --------------------------------------------------------------------------
// The page's ground, behind the top bar, the tab strip, the form area, the help pane and the
// hardware-monitor panel (the first decoration under the page's root, element 30722).
inline constexpr EFI_GUID gAdvancedPageImageFileGuid = {
    0x4F9C1382, 0xD308, 0x49D0, {0xAF, 0x12, 0x14, 0xF9, 0xCC, 0x9E, 0x8B, 0x3A}};
inline constexpr SetupImageSize kAdvancedPageImageSize = {1024, 768};
// A tab of the tab strip (element 30745) as it stands, focused and under the pointer: the
// three faces of the tab's setting row, at the tab's size.
inline constexpr EFI_GUID gAdvancedTabImageFileGuid = {
    0xE602DA42, 0x3A0D, 0x4E59, {0xBA, 0x4A, 0x2B, 0xD7, 0xB5, 0x89, 0xE2, 0x2E}};
inline constexpr SetupImageSize kAdvancedTabImageSize = {120, 29};
inline constexpr EFI_GUID gAdvancedTabFocusedImageFileGuid = {
    0xE425E248, 0x6ADF, 0x441D, {0xBA, 0xF2, 0xF2, 0x5B, 0x25, 0xC5, 0xC5, 0x5C}};
inline constexpr EFI_GUID gAdvancedTabHoverImageFileGuid = {
    0xA88707E8, 0xBF6A, 0x44F5, {0x9D, 0x21, 0xFC, 0xA5, 0xDC, 0xCA, 0xA7, 0x63}};
// The board's mark at the left of the top bar (element 30724, the board item the board-item
// switch takes away).
inline constexpr EFI_GUID gAdvancedLogoImageFileGuid = {
    0x84C4A923, 0xB942, 0x45C5, {0x9C, 0x49, 0x35, 0x43, 0x4B, 0x10, 0x99, 0x9F}};
inline constexpr SetupImageSize kAdvancedLogoImageSize = {160, 40};
// The icon of a form page (element 30749).
inline constexpr EFI_GUID gAdvancedFormIconImageFileGuid = {
    0x3CD621A1, 0x3C7A, 0x46FB, {0x98, 0xB0, 0xC2, 0xEA, 0x6B, 0x60, 0xDA, 0x6B}};
inline constexpr SetupImageSize kAdvancedFormIconImageSize = {32, 32};
// The icon above the help pane (element 30752).
inline constexpr EFI_GUID gAdvancedHelpIconImageFileGuid = {
    0x964B012A, 0x5C9F, 0x4958, {0xB2, 0xE0, 0xFE, 0x82, 0x0F, 0xC4, 0xE7, 0xAD}};
inline constexpr SetupImageSize kAdvancedHelpIconImageSize = {24, 24};
// The arrow of a link row (element 30790).
inline constexpr EFI_GUID gAdvancedLinkArrowImageFileGuid = {
    0xBCD4D551, 0x86D4, 0x4E5C, {0x9B, 0xE5, 0xE1, 0xDF, 0x63, 0x2F, 0x76, 0x5C}};
inline constexpr SetupImageSize kAdvancedLinkArrowImageSize = {24, 28};
// The icon of the back row (element 30791).
inline constexpr EFI_GUID gAdvancedBackRowImageFileGuid = {
    0xD44B4655, 0xC47F, 0x4EAC, {0xAA, 0xD6, 0x47, 0x60, 0x54, 0x74, 0xF3, 0xC7}};
inline constexpr SetupImageSize kAdvancedBackRowImageSize = {24, 28};
// The divider between the bottom bar's buttons (element 30771).
inline constexpr EFI_GUID gAdvancedDividerImageFileGuid = {
    0x58E62C34, 0x3B87, 0x4065, {0xB4, 0x17, 0xEC, 0xA7, 0x3B, 0x0C, 0xF8, 0x2B}};
inline constexpr SetupImageSize kAdvancedDividerImageSize = {2, 30};
// The icon of the hardware-monitor panel's title (element 30757).
inline constexpr EFI_GUID gAdvancedMonitorIconImageFileGuid = {
    0xC1F4C6D8, 0x63E8, 0x4D06, {0x9C, 0x80, 0x8A, 0xAA, 0x71, 0x0C, 0xB4, 0x55}};
inline constexpr SetupImageSize kAdvancedMonitorIconImageSize = {30, 28};
// The divider between two sections of the hardware-monitor panel (element 30766).
inline constexpr EFI_GUID gAdvancedMonitorDividerImageFileGuid = {
    0x564F0785, 0x6045, 0x48AC, {0x8D, 0x1A, 0x36, 0x19, 0xFF, 0xAC, 0xBF, 0x09}};
inline constexpr SetupImageSize kAdvancedMonitorDividerImageSize = {298, 8};
// The FAQ hint's bubble (element 30775) and its icon (element 30777).
inline constexpr EFI_GUID gAdvancedFaqPopupImageFileGuid = {
    0x22BF89BD, 0xA369, 0x461C, {0xA3, 0xAA, 0xBC, 0xE5, 0xD2, 0xFF, 0x04, 0xA1}};
inline constexpr SetupImageSize kAdvancedFaqPopupImageSize = {360, 64};
inline constexpr EFI_GUID gAdvancedFaqIconImageFileGuid = {
    0x4940388F, 0x0EA4, 0x406F, {0x8D, 0xC0, 0x28, 0x1D, 0xD7, 0x61, 0xE2, 0xB4}};
inline constexpr SetupImageSize kAdvancedFaqIconImageSize = {24, 24};
// The switch of a checkbox row (element 0x10004): a track with the "On" and "Off" legends on its
// halves, the half of the switch's value lit; at rest, focused and grayed, on and off.
inline constexpr SetupImageSize kAdvancedSwitchImageSize = {84, 26};
inline constexpr EFI_GUID gAdvancedSwitchOnImageFileGuid = {
    0xD05A33B5, 0x3BA9, 0x411A, {0x9D, 0x24, 0xAF, 0x6A, 0xAE, 0x70, 0x22, 0x2B}};
inline constexpr EFI_GUID gAdvancedSwitchOffImageFileGuid = {
    0x4BB50F1E, 0x2FA8, 0x4FD1, {0x9C, 0xCB, 0xB0, 0x58, 0x66, 0x50, 0xB9, 0x22}};
inline constexpr EFI_GUID gAdvancedSwitchFocusedOnImageFileGuid = {
    0x4426295F, 0x6899, 0x4625, {0xA6, 0x5B, 0x48, 0x0C, 0xFA, 0x00, 0x01, 0x3A}};
inline constexpr EFI_GUID gAdvancedSwitchFocusedOffImageFileGuid = {
    0x43DE96CE, 0xDCAF, 0x4601, {0x9A, 0x17, 0x97, 0x97, 0xBE, 0x8D, 0x25, 0x0C}};
inline constexpr EFI_GUID gAdvancedSwitchDisabledOnImageFileGuid = {
    0x75CCEECD, 0xA9DC, 0x47F6, {0x85, 0x63, 0x57, 0x51, 0x2C, 0x23, 0xFC, 0x1D}};
inline constexpr EFI_GUID gAdvancedSwitchDisabledOffImageFileGuid = {
    0x5E942C3F, 0x4F85, 0x481A, {0xA3, 0x73, 0x67, 0x4F, 0x84, 0x6B, 0x6C, 0x09}};

// ---- the file flash utility ---------------------------------------------------------------------
// The flash page's ground (the page's root, element 702464).
inline constexpr EFI_GUID gFlashPageImageFileGuid = {
    0xA035E7F2, 0x44D1, 0x49A7, {0x9F, 0xB6, 0x11, 0x99, 0xB2, 0x1D, 0xF4, 0x77}};
inline constexpr SetupImageSize kFlashPageImageSize = {1024, 768};
// The header band (element 702465), the board's mark on it (702466, left out when the board
// hides it) and the emblem at its right (702467).
inline constexpr EFI_GUID gFlashHeaderImageFileGuid = {
    0x723E52EC, 0x1C61, 0x4BFB, {0xAB, 0x4C, 0x17, 0x6C, 0x2F, 0xA8, 0xA6, 0xCB}};
inline constexpr SetupImageSize kFlashHeaderImageSize = {1024, 72};
inline constexpr EFI_GUID gFlashHeaderLogoImageFileGuid = {
    0x753E5ECE, 0x6F63, 0x49B6, {0x87, 0x0B, 0x2D, 0xFB, 0x3C, 0x6A, 0xD1, 0xD6}};
inline constexpr SetupImageSize kFlashHeaderLogoImageSize = {160, 40};
inline constexpr EFI_GUID gFlashHeaderEmblemImageFileGuid = {
    0x9F983F12, 0x378E, 0x4269, {0xB6, 0x50, 0x9D, 0xCF, 0xA9, 0xA3, 0x13, 0xFA}};
inline constexpr SetupImageSize kFlashHeaderEmblemImageSize = {48, 48};
// The running firmware's picture beside its model, version and date lines (element 702469).
inline constexpr EFI_GUID gFlashFirmwareImageFileGuid = {
    0x0590981A, 0xB435, 0x4524, {0x99, 0xD0, 0x3A, 0xF2, 0x38, 0xF6, 0x37, 0x66}};
inline constexpr SetupImageSize kFlashFirmwareImageSize = {64, 64};
// The icons of the storage-device heading (702481), the new image's area (702488) and the help
// area (702494).
inline constexpr EFI_GUID gFlashDriveIconImageFileGuid = {
    0x80364D10, 0x7289, 0x4DC0, {0xAD, 0xDF, 0x81, 0x06, 0xA3, 0xCD, 0x3E, 0x3E}};
inline constexpr SetupImageSize kFlashIconImageSize = {32, 32};
inline constexpr EFI_GUID gFlashFileIconImageFileGuid = {
    0xB5B70704, 0x80C9, 0x47C3, {0xB0, 0x22, 0x10, 0xF5, 0x4F, 0xD7, 0x6A, 0x44}};
inline constexpr EFI_GUID gFlashHelpIconImageFileGuid = {
    0xCAF71105, 0x2704, 0x42FD, {0xAC, 0x02, 0x8F, 0x52, 0x3E, 0x74, 0x2B, 0x61}};
// The update-method page's panel (element 702503) and the divider beside its two choices
// (702510).
inline constexpr EFI_GUID gUpdateMethodPanelImageFileGuid = {
    0x638417A6, 0x4F66, 0x4AC3, {0xB1, 0x9D, 0x08, 0xD6, 0x9B, 0x48, 0xD3, 0x7E}};
inline constexpr SetupImageSize kUpdateMethodPanelImageSize = {640, 360};
inline constexpr EFI_GUID gUpdateMethodDividerImageFileGuid = {
    0x60E4FBBA, 0x111A, 0x48A4, {0x87, 0xA0, 0x9A, 0xDD, 0x97, 0x0C, 0x29, 0xA7}};
inline constexpr SetupImageSize kUpdateMethodDividerImageSize = {2, 48};
