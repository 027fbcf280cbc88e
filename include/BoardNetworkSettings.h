// The board's network settings as the driver reads them: what the firmware update reaches outside
// the board. A record, no members, installed by the board; the texts are NUL-terminated host names.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gBoardNetworkSettingsGuid = {
    0x6B1F2C7A, 0x93D4, 0x4E58, {0xA1, 0x6C, 0x2F, 0x80, 0x5D, 0x3B, 0xE4, 0x97}};

constexpr UINTN kBoardHostNameBytes = 256;
struct BOARD_NETWORK_SETTINGS {
  UINT8 Resolver[4];                      // the public DNS resolver
  CHAR8 UpdateHost[kBoardHostNameBytes];  // the download server
  CHAR8 TestHost[kBoardHostNameBytes];    // the upload-test server
  CHAR8 DnsName[kBoardHostNameBytes];     // the built-in name of the update server
};
static_assert(sizeof(BOARD_NETWORK_SETTINGS) == 4 + 3 * 256);
