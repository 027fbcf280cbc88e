// The `tarqpppoe` interface of the update's network stack: the PPPoE client and its PPP link as
// the internet update calls them. Offsets are fixed (8-byte members); the installer writes the
// two handles.
#pragma once

#include "update/net/PppRecords.h"

inline constexpr EFI_GUID gTarqPppoeProtocolGuid = {
    0x22F737C9, 0xF55B, 0x4DAF, {0xAC, 0x4E, 0xD7, 0x5E, 0xB6, 0x0F, 0xE6, 0x5A}};

struct TarqPppoeInterface;

typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_DEVICE_HANDLE)(TarqPppoeInterface* This, UINTN* Count, EFI_HANDLE** Handles);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_INIT)(TarqPppoeInterface* This, EFI_HANDLE Device, PppoeContext** Context,
                                            PppoeConfig* Config);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_DISCOVERY)(TarqPppoeInterface* This, PppoeContext* Context);
// LocalAddress and DnsServer receive 4 bytes each.
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_SESSION)(TarqPppoeInterface* This, PppoeContext* Context, UINT8* LocalAddress,
                                               UINT8* DnsServer);
typedef EFI_STATUS(EFIAPI* TARQ_PPPOE_STOP)(TarqPppoeInterface* This, PppoeContext* Context);

struct TarqPppoeInterface {
  EFI_HANDLE ImageHandle;
  EFI_HANDLE InterfaceHandle;
  TARQ_PPPOE_DEVICE_HANDLE DeviceHandle;
  TARQ_PPPOE_INIT PPPOEInit;
  TARQ_PPPOE_DISCOVERY Discovery;
  TARQ_PPPOE_SESSION Session;
  TARQ_PPPOE_STOP PPPOE_Stop;
};
static_assert(offsetof(TarqPppoeInterface, DeviceHandle) == 16);
static_assert(offsetof(TarqPppoeInterface, PPPOEInit) == 24);
static_assert(offsetof(TarqPppoeInterface, Discovery) == 32);
static_assert(offsetof(TarqPppoeInterface, Session) == 40);
static_assert(offsetof(TarqPppoeInterface, PPPOE_Stop) == 48);

extern TarqPppoeInterface tarqpppoe;
