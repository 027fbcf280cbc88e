// What the board's firmware volume holds, as the build lays it out and the board and simulator
// find it again.
#pragma once

#include "uefi/UefiBase.h"

namespace board {

// The volume's own name (its extended header).
inline constexpr EFI_GUID kBoardVolumeName = {
    0x3E9B61C4, 0x0F5A, 0x4D27, {0x8B, 0x13, 0x6C, 0xA2, 0x91, 0x5E, 0x7D, 0x40}};

// The setup driver's firmware file.
inline constexpr EFI_GUID kDriverFileGuid = {
    0x5A3C7E21, 0x4B8F, 0x4E0D, {0x9C, 0x61, 0x2F, 0x7B, 0xD4, 0x18, 0xA9, 0x3E}};

// Subtype of the driver file's freeform section that carries the driver's HII package list (the
// resource the image loader hands to the driver as its package-list protocol).
inline constexpr EFI_GUID kDriverHiiResourceSubtype = {
    0x8F2D4A90, 0x61C3, 0x4B7E, {0xA5, 0x0C, 0x3D, 0x9E, 0x27, 0xB1, 0x46, 0xF8}};

// The setup-data section's subtype is gSetupDataSectionGuid (SetupDataLayout.h).

// Images of the board's own drivers, each a file with one RAW section: the badging driver's two
// badges and the board-image driver's picture. (The POST screen's logos are the files of
// SetupGuids.h.)
inline constexpr EFI_GUID kBadgeImageFiles[2] = {
    {0x4C1D7A52, 0x93E0, 0x4F6B, {0xA1, 0x2C, 0x5E, 0x80, 0x3B, 0x94, 0x17, 0x61}},
    {0x4C1D7A52, 0x93E0, 0x4F6B, {0xA1, 0x2C, 0x5E, 0x80, 0x3B, 0x94, 0x17, 0x62}}};
inline constexpr EFI_GUID kBoardPictureFile = {
    0x2E6B90D4, 0x7C31, 0x4A58, {0x96, 0x0F, 0xB3, 0x1D, 0x42, 0xE8, 0x7A, 0x05}};

}  // namespace board
