// The cable link of the tarqcable interface: an address lease by DHCP on one network device,
// handed on as a NetLinkConfig with one default route through the lease's router.
#pragma once

#include "uefi/Protocol/Dhcp4.h"
#include "update/net/NetRecords.h"

// GetTime seconds the lease may take.
constexpr UINTN kCableSecondChanges = 11;
constexpr UINTN kCableStallMicroseconds = 500000;

EFI_STATUS EFIAPI CableDeviceHandle(TARQ_CABLE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles);
// Success with Link filled (station address, mask, one route: its gateway the router, 0.0.0.0
// without one); EFI_TIMEOUT when no lease came in about 11 s; EFI_NO_MAPPING when the DHCP process
// ended without one. The route array is the caller's (pool memory); an older one in Link is freed.
EFI_STATUS EFIAPI CableStart(TARQ_CABLE_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link);
EFI_STATUS EFIAPI CableStop(TARQ_CABLE_PROTOCOL* This);
VOID EFIAPI SetDoneFlag(EFI_EVENT Event, VOID* Flag);
