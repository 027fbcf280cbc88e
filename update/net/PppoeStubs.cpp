// The PPPoE client's members until the client itself is built (the PPPoE and PPP layers of
// update/net replace this file): every one answers that PPPoE is not there, so the update's PPPoE
// road ends as a failed link.
#include "update/net/NetRecords.h"

EFI_STATUS EFIAPI PppoeDeviceHandle(TARQ_PPPOE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PPPOEInit(TARQ_PPPOE_PROTOCOL* This, EFI_HANDLE Device, VOID** Context, VOID* Config) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Discovery(TARQ_PPPOE_PROTOCOL* This, VOID* Context) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Session(TARQ_PPPOE_PROTOCOL* This, VOID* Context, LINK_ADDRESS_RECORD* Addresses,
                          EFI_IPv4_ADDRESS* DnsServer) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PPPOE_Stop(TARQ_PPPOE_PROTOCOL* This, VOID* Context) { return EFI_SUCCESS; }
