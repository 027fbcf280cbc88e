/*
 * Obtains an IPv4 address lease over DHCP on one network device and turns it into a station
 * address, a mask and a single route. CableDeviceHandle lists the devices that qualify, and
 * CableStart does all the work on one of them: it creates a DHCP child, starts the process if no
 * lease is bound yet, polls a flag set by an event, and fills the caller's record. Child and event
 * live only within that one call.
 */
#include "update/net/CableLink.h"

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ServiceBinding.h"

namespace {

EFI_BOOT_SERVICES* Bs() { return PlatformServices.BootServices; }

UINT8 CurrentSecond() {
  EFI_TIME now{};
  PlatformServices.RuntimeServices->GetTime(&now, nullptr);
  return now.Second;
}

// The route is allocated before Link is touched, so a failure leaves the old record whole. Zeroed
// subnet and mask fields make it the default route. Link->Routes must be null or pool memory on
// entry, because it is freed here.
EFI_STATUS FillLink(const EFI_DHCP4_MODE_DATA& mode, NetLinkConfig* Link) {
  NET_ROUTE* route = static_cast<NET_ROUTE*>(AllocateZeroedBuffer(sizeof(NET_ROUTE)));
  if (route == nullptr) return EFI_OUT_OF_RESOURCES;
  route->GatewayAddress = mode.RouterAddress;
  FreePoolAndClear(&Link->Routes);
  Link->StationAddress = mode.ClientAddress;
  Link->SubnetMask = mode.SubnetMask;
  Link->RouteCount = 1;
  Link->Routes = route;
  return EFI_SUCCESS;
}

}  // namespace

VOID EFIAPI SetDoneFlag(EFI_EVENT, VOID* Flag) { *static_cast<volatile UINT8*>(Flag) = 1; }

EFI_STATUS EFIAPI CableDeviceHandle(TARQ_CABLE_PROTOCOL* This, UINTN* Count, EFI_HANDLE** Handles) {
  return Bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiDhcp4ServiceBindingProtocolGuid), nullptr,
                                  Count, Handles);
}

EFI_STATUS EFIAPI CableStart(TARQ_CABLE_PROTOCOL* This, EFI_HANDLE Device, NetLinkConfig* Link) {
  if (This == nullptr || Device == nullptr || Link == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  EFI_STATUS status =
      Bs()->OpenProtocol(Device, const_cast<EFI_GUID*>(&gEfiDhcp4ServiceBindingProtocolGuid),
                         reinterpret_cast<VOID**>(&sb), This->ImageHandle, Device, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE child = nullptr;
  status = sb->CreateChild(sb, &child);
  if (EFI_ERROR(status)) return status;
  if (child == nullptr) return EFI_LOAD_ERROR;
  EFI_DHCP4_PROTOCOL* dhcp = nullptr;
  status = Bs()->OpenProtocol(child, const_cast<EFI_GUID*>(&gEfiDhcp4ProtocolGuid), reinterpret_cast<VOID**>(&dhcp),
                              This->ImageHandle, child, EFI_OPEN_PROTOCOL_BY_DRIVER);
  BOOLEAN opened = !EFI_ERROR(status) && dhcp != nullptr;
  if (!EFI_ERROR(status) && dhcp == nullptr) status = EFI_LOAD_ERROR;
  EFI_EVENT done = nullptr;
  volatile UINT8 doneFlag = 0;
  EFI_DHCP4_MODE_DATA mode{};
  if (opened) {
    // A child that is already bound skips Configure and Start, and its present lease is used as it
    // stands.
    status = dhcp->GetModeData(dhcp, &mode);
    if (!EFI_ERROR(status) && mode.State != Dhcp4Bound) {
      // Ask for the mask, the router and the name servers.
      UINT8 optionBytes[2 + 3] = {55, 3, 1, 3, 6};
      EFI_DHCP4_PACKET_OPTION* options[1] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(optionBytes)};
      EFI_DHCP4_CONFIG_DATA config = mode.ConfigData;
      config.OptionCount = 1;
      config.OptionList = options;
      status = dhcp->Configure(dhcp, &config);
      if (!EFI_ERROR(status))
        status = Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetDoneFlag, const_cast<UINT8*>(&doneFlag), &done);
      if (!EFI_ERROR(status)) status = dhcp->Start(dhcp, done);
      if (!EFI_ERROR(status)) {
        // Time is counted in changes of the seconds value. The first change may come at once, so
        // 11 changes mean 10 to 11 seconds; the half-second stall is short enough to see each one.
        UINT8 noted = CurrentSecond();
        UINTN changes = 0;
        while (doneFlag == 0) {
          UINT8 second = CurrentSecond();
          if (second != noted) {
            noted = second;
            if (++changes >= kCableSecondChanges) {
              // No event may fire into this frame once it is gone.
              dhcp->Stop(dhcp);
              status = EFI_TIMEOUT;
              break;
            }
          }
          Bs()->Stall(kCableStallMicroseconds);
        }
      }
      // The first copy of the mode data predates the lease, so it is read again.
      if (!EFI_ERROR(status)) status = dhcp->GetModeData(dhcp, &mode);
    }
    if (!EFI_ERROR(status)) status = mode.State == Dhcp4Bound ? FillLink(mode, Link) : EFI_NO_MAPPING;
  }
  // The event's context points at doneFlag in this frame, so it must be closed before returning.
  if (done != nullptr) Bs()->CloseEvent(done);
  if (opened) Bs()->CloseProtocol(child, const_cast<EFI_GUID*>(&gEfiDhcp4ProtocolGuid), This->ImageHandle, child);
  sb->DestroyChild(sb, child);
  return status;
}

EFI_STATUS EFIAPI CableStop(TARQ_CABLE_PROTOCOL* This) { return EFI_SUCCESS; }
