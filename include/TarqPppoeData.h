// The record of an established PPPoE session that the update's stack publishes for other drivers
// on the driver's image handle: a board component (on the hosted platform, the platform's relay)
// wraps the IPv4 datagrams of UDP4 and TCP4 in session frames built from it while connected is 1.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID gTarqPppoeDataGuid = {
    0xA9ED37BF, 0x4A20, 0x469B, {0x86, 0xC2, 0xB9, 0x0F, 0xB6, 0xF3, 0xF7, 0xF4}};

#pragma pack(push, 1)
struct TarqPppoeData {
  UINT8 Connected;     // 1 while the session is up; 0 after it was stopped
  UINT8 ClientMac[6];  // the network device's current address
  UINT8 ServerMac[6];  // the access concentrator's (source of its PADO)
  UINT8 Reserved;
  UINT16 EtherType;    // 0x8864, host byte order
  UINT8 VersionType;   // 0x11
  UINT8 Code;          // 0
  UINT16 SessionId;    // network byte order, as carried in the PPPoE header
  UINT16 PppProtocol;  // 0x0021, host byte order
};
#pragma pack(pop)
static_assert(sizeof(TarqPppoeData) == 22);
static_assert(offsetof(TarqPppoeData, ServerMac) == 7);
static_assert(offsetof(TarqPppoeData, EtherType) == 14);
static_assert(offsetof(TarqPppoeData, SessionId) == 18);
static_assert(offsetof(TarqPppoeData, PppProtocol) == 20);
