// IPv4 children and the old IPv4 configuration protocol. The children carry a configuration and
// routes (the kernel's stack moves the packets of the UDP and TCP children); sending and receiving
// raw IPv4 is not offered. The configuration protocol leases an address by DHCP for children that
// take the default address.
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/net/NetInternal.h"
#include "uefi/Guids.h"

namespace hosted::net {

// The NIC's old configuration protocol: its DHCP exchange is a child of the NIC's own DHCPv4
// service (Dhcp4.cpp).
struct Ip4ConfigState {
  EFI_IP4_CONFIG_PROTOCOL protocol{};  // first: the interface pointer is the record's
  Nic* nic = nullptr;
  bool installed = false;
  bool started = false;
  EFI_EVENT done = nullptr;
  EFI_EVENT reconfig = nullptr;
  // The child, its protocol and the event belong to one exchange: Ip4ConfigStart makes them and
  // StopDhcp clears them together.
  EFI_HANDLE dhcpChild = nullptr;
  EFI_DHCP4_PROTOCOL* dhcp = nullptr;
  EFI_EVENT dhcpDone = nullptr;
  // Address, mask and router are read only while this is true; OnDhcpDone fills them from the
  // lease.
  bool configured = false;
  uint32_t address = 0, mask = 0, router = 0;
};

namespace {

class Ip4Instance;

// The protocol must stay the first member, because Of casts the caller's protocol pointer straight
// to this record to reach the instance.
struct Ip4Interface {
  EFI_IP4_PROTOCOL protocol;
  Ip4Instance* instance;
};

class Ip4Instance : public Instance {
 public:
  explicit Ip4Instance(Nic* nic) : Instance(nic, Service::Ip4) {}
  // No packet passes through such a child and no token is ever kept, so there is nothing to pump
  // or to wait for.
  void Pump() override {}
  bool Waiting() const override { return false; }

  Ip4Interface iface{};
  bool configured = false;
  EFI_IP4_CONFIG_DATA config{};
  // The address and mask in use, in host byte order. They may differ from those in config, which
  // is kept as the caller gave it.
  uint32_t station = 0, mask = 0;
};

// Turns the caller's protocol pointer into its instance; the members answer EFI_INVALID_PARAMETER
// when this gives nullptr.
Ip4Instance* Of(EFI_IP4_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  Ip4Instance* instance = reinterpret_cast<Ip4Interface*>(This)->instance;
  return Alive(instance) ? instance : nullptr;
}

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  ServiceEntry entry("Ip4.GetModeData", Query(This));
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  // Each of the three outputs is optional and filled only when the caller passes it.
  if (SnpModeData) FillSnpMode(*ip->nic(), SnpModeData);
  if (MnpConfigData) *MnpConfigData = EFI_MANAGED_NETWORK_CONFIG_DATA{};
  if (Ip4ModeData) {
    FillIp4Mode(*ip, ip->configured, ip->station, ip->mask, Ip4ModeData);
    if (ip->configured) {
      // Copying the whole configuration overwrites the address and mask FillIp4Mode wrote, so both
      // are set again. With UseDefaultAddress the caller's own fields need not hold the address
      // really in use.
      Ip4ModeData->ConfigData = ip->config;
      Ip4ModeData->ConfigData.StationAddress = ToEfi(ip->station);
      Ip4ModeData->ConfigData.SubnetMask = ToEfi(ip->mask);
    }
  }
  return EFI_SUCCESS;
}

// A null configuration resets the child. Otherwise the address comes from the NIC's default or
// from the caller, is held through HoldAddress and is then recorded with its mask.
EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL* This, EFI_IP4_CONFIG_DATA* IpConfigData) {
  ServiceEntry entry("Ip4.Configure", kActs);
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  if (IpConfigData == nullptr) {
    ip->ReleaseAll();
    ip->configured = false;
    return EFI_SUCCESS;
  }
  uint32_t address = 0, mask = 0;
  if (IpConfigData->UseDefaultAddress) {
    // With no default address yet the caller gets EFI_NO_MAPPING and can try again once one is
    // set, for instance by the configuration protocol below.
    if (!DefaultAddress(*ip->nic(), &address, &mask)) return EFI_NO_MAPPING;
  } else {
    address = FromEfi(IpConfigData->StationAddress);
    mask = FromEfi(IpConfigData->SubnetMask);
    if (PrefixLength(mask) < 0) return EFI_INVALID_PARAMETER;
  }
  // Comes after the argument checks, so a bad mask or a missing default address leaves the present
  // configuration as it was.
  ip->ReleaseAll();
  if (address != 0) {
    EFI_STATUS status = ip->HoldAddress(address, mask);
    if (EFI_ERROR(status)) return status;
  }
  ip->config = *IpConfigData;
  ip->station = address;
  ip->mask = mask;
  ip->configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS*) {
  ServiceEntry entry("Ip4.Groups", kActs);
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Routes belong to the child that adds them. Adding goes to HoldRoute and deleting to
// ReleaseRoute, whose false becomes EFI_NOT_FOUND.
EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                            EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  ServiceEntry entry("Ip4.Routes", kActs);
  Ip4Instance* ip = Of(This);
  if (ip == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr || GatewayAddress == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!ip->configured) return EFI_NOT_STARTED;
  Route route{FromEfi(*SubnetAddress), FromEfi(*SubnetMask), FromEfi(*GatewayAddress)};
  if (PrefixLength(route.mask) < 0) return EFI_INVALID_PARAMETER;
  if (DeleteRoute) return ip->ReleaseRoute(route) ? EFI_SUCCESS : EFI_NOT_FOUND;
  return ip->HoldRoute(route);
}

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN*) {
  ServiceEntry entry("Ip4.Transmit", kActs);
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  // The state is checked first, so an unconfigured child hears EFI_NOT_STARTED and only a
  // configured one learns that sending is not offered.
  return ip->configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN*) {
  ServiceEntry entry("Ip4.Receive", kActs);
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  return ip->configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Ip4.Cancel", kActs);
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  if (!ip->configured) return EFI_NOT_STARTED;
  // Cancelling everything therefore succeeds with nothing to do, while a particular token cannot
  // be found.
  return Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;  // nothing is ever posted
}

EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL* This) {
  ServiceEntry entry("Ip4.Poll", Poll(This));
  Ip4Instance* ip = Of(This);
  if (ip == nullptr) return EFI_INVALID_PARAMETER;
  if (!ip->configured) return EFI_NOT_STARTED;
  PumpAll(true);
  return EFI_SUCCESS;
}

// ---- the old configuration protocol --------------------------------------------------------------------

Ip4ConfigState* ConfigOf(EFI_IP4_CONFIG_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  // The pointer is compared with the record of each NIC and never followed, so an unknown one
  // simply gives nullptr.
  for (Nic* nic : Nics()) {
    if (nic->ip4Config != nullptr && &nic->ip4Config->protocol == This) return nic->ip4Config;
  }
  return nullptr;
}

// Ends the exchange and forgets its objects. It also cleans up after a start that failed halfway,
// hence the null checks, and a second call does nothing.
void StopDhcp(Ip4ConfigState* c) {
  // While Resetting() holds, no boot service is called and the pointers are just dropped.
  if (c->dhcpChild != nullptr && !Resetting()) {
    PlatformScope inside;
    EFI_BOOT_SERVICES* bs = BootServices();
    EFI_SERVICE_BINDING_PROTOCOL* binding = &c->nic->bindings[static_cast<int>(Service::Dhcp4)].protocol;
    // The child goes before the event, since Start handed it that event to signal.
    binding->DestroyChild(binding, c->dhcpChild);
    if (c->dhcpDone) bs->CloseEvent(c->dhcpDone);
  }
  c->dhcpChild = nullptr;
  c->dhcp = nullptr;
  c->dhcpDone = nullptr;
}

// The configuration's DHCP exchange ended (bound or failed).
void EFIAPI OnDhcpDone(EFI_EVENT, VOID* context) {
  auto* c = static_cast<Ip4ConfigState*>(context);
  // A signal that arrives after StopDhcp finds no protocol and is ignored.
  if (c->dhcp == nullptr) return;
  EFI_DHCP4_MODE_DATA mode{};
  // The event tells only that the exchange ended; the state decides whether there is a lease.
  if (!EFI_ERROR(c->dhcp->GetModeData(c->dhcp, &mode)) && mode.State == Dhcp4Bound) {
    c->configured = true;
    c->address = FromEfi(mode.ClientAddress);
    c->mask = FromEfi(mode.SubnetMask);
    c->router = FromEfi(mode.RouterAddress);
    // Makes the leased address the one that children configured with UseDefaultAddress get.
    SetDefaultAddress(c->nic, c->address, c->mask);
  }
  // Signalled on failure too. The caller learns the outcome from GetData, which answers
  // EFI_NOT_READY without a lease.
  if (c->done) SignalToken(c->done);
}

// Makes a DHCP child on the same NIC, configures it and starts it with an event, so the call
// returns without waiting for the lease. Each step runs only if the one before succeeded, and a
// failure at any of them is undone by StopDhcp.
EFI_STATUS EFIAPI Ip4ConfigStart(EFI_IP4_CONFIG_PROTOCOL* This, EFI_EVENT DoneEvent, EFI_EVENT ReconfigEvent) {
  ServiceEntry entry("Ip4Config.Start", kActs);
  Ip4ConfigState* c = ConfigOf(This);
  if (c == nullptr || DoneEvent == nullptr || ReconfigEvent == nullptr) return EFI_INVALID_PARAMETER;
  if (c->started) return EFI_ALREADY_STARTED;
  EFI_BOOT_SERVICES* bs = BootServices();
  PlatformScope inside;
  EFI_SERVICE_BINDING_PROTOCOL* binding = &c->nic->bindings[static_cast<int>(Service::Dhcp4)].protocol;
  EFI_STATUS status = binding->CreateChild(binding, &c->dhcpChild);
  if (!EFI_ERROR(status)) {
    status = bs->HandleProtocol(c->dhcpChild, &gEfiDhcp4ProtocolGuid, reinterpret_cast<VOID**>(&c->dhcp));
  }
  EFI_DHCP4_CONFIG_DATA config{};
  if (!EFI_ERROR(status)) status = c->dhcp->Configure(c->dhcp, &config);
  if (!EFI_ERROR(status)) status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnDhcpDone, c, &c->dhcpDone);
  if (!EFI_ERROR(status)) status = c->dhcp->Start(c->dhcp, c->dhcpDone);
  if (EFI_ERROR(status)) {
    StopDhcp(c);
    // Only a lack of resources is passed on as it is; other failures become EFI_DEVICE_ERROR.
    return status == EFI_OUT_OF_RESOURCES ? status : EFI_DEVICE_ERROR;
  }
  c->started = true;
  c->configured = false;
  c->done = DoneEvent;
  c->reconfig = ReconfigEvent;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ConfigStop(EFI_IP4_CONFIG_PROTOCOL* This) {
  ServiceEntry entry("Ip4Config.Stop", kActs);
  Ip4ConfigState* c = ConfigOf(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->started) return EFI_NOT_STARTED;
  StopDhcp(c);
  // The default address is withdrawn only if a lease had set it, so this must come before
  // configured is cleared.
  if (c->configured) SetDefaultAddress(c->nic, 0, 0);
  c->started = false;
  c->configured = false;
  c->done = c->reconfig = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ConfigGetData(EFI_IP4_CONFIG_PROTOCOL* This, UINTN* IpConfigDataSize,
                                   EFI_IP4_IPCONFIG_DATA* IpConfigData) {
  ServiceEntry entry("Ip4Config.GetData", Query(This));
  Ip4ConfigState* c = ConfigOf(This);
  if (c == nullptr || IpConfigDataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->started) return EFI_NOT_STARTED;
  if (!c->configured) return EFI_NOT_READY;
  // The record and its routes in one block: the subnet's own route, and the default route when
  // the lease names a router.
  UINT32 routes = c->router != 0 ? 2 : 1;
  // With 8-byte pointers the record takes 24 bytes and a route 12: 36 in all without a router, 48
  // with one.
  UINTN needed = sizeof(EFI_IP4_IPCONFIG_DATA) + routes * sizeof(EFI_IP4_ROUTE_TABLE);
  if (IpConfigData == nullptr || *IpConfigDataSize < needed) {
    *IpConfigDataSize = needed;
    // The size needed has been stored, so a caller may ask with a null buffer first and call again
    // with enough room.
    return EFI_BUFFER_TOO_SMALL;
  }
  *IpConfigDataSize = needed;
  IpConfigData->StationAddress = ToEfi(c->address);
  IpConfigData->SubnetMask = ToEfi(c->mask);
  IpConfigData->RouteTableSize = routes;
  // The table lies right behind the record in the caller's buffer and RouteTable points into it,
  // so a copy of the block elsewhere would still point to the first one.
  auto* table = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(IpConfigData + 1);
  table[0] = EFI_IP4_ROUTE_TABLE{ToEfi(c->address & c->mask), ToEfi(c->mask), ToEfi(0)};
  if (routes == 2) table[1] = EFI_IP4_ROUTE_TABLE{ToEfi(0), ToEfi(0), ToEfi(c->router)};
  IpConfigData->RouteTable = table;
  return EFI_SUCCESS;
}

}  // namespace

void FillIp4Mode(const Instance& instance, bool configured, uint32_t station, uint32_t mask, EFI_IP4_MODE_DATA* mode) {
  *mode = EFI_IP4_MODE_DATA{};
  mode->IsStarted = configured;
  mode->IsConfigured = configured;
  // An IPv4 header without options takes 20 bytes, so an MTU of 1500 leaves 1480.
  mode->MaxPacketSize = instance.nic()->info.mtu - 20;
  mode->ConfigData.StationAddress = ToEfi(station);
  mode->ConfigData.SubnetMask = ToEfi(mask);
  // The table lives in the instance because the caller receives a bare pointer to it. That pointer
  // holds until the next call for the same instance or the instance's end.
  auto& table = const_cast<Instance&>(instance).routeTable;
  table.clear();
  if (configured && station != 0) table.push_back({ToEfi(station & mask), ToEfi(mask), ToEfi(0)});
  for (const Route& r : instance.HeldRoutes()) table.push_back({ToEfi(r.subnet), ToEfi(r.mask), ToEfi(r.gateway)});
  mode->RouteCount = static_cast<UINT32>(table.size());
  // Taken after the last push_back, since a growing vector may move its entries.
  mode->RouteTable = table.empty() ? nullptr : table.data();
}

EFI_STATUS CreateIp4Child(Nic* nic, EFI_HANDLE* child) {
  auto instance = std::make_unique<Ip4Instance>(nic);
  Ip4Instance* ip = instance.get();
  ip->iface.protocol =
      EFI_IP4_PROTOCOL{Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes, Ip4Transmit, Ip4Receive, Ip4Cancel, Ip4Poll};
  // Filled in before the install, because from then on others can find the interface and call it.
  ip->iface.instance = ip;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(child, &gEfiIp4ProtocolGuid, EFI_NATIVE_INTERFACE, &ip->iface.protocol);
  // Nothing else refers to the instance yet, so returning frees it.
  if (EFI_ERROR(status)) return status;
  ip->handle = *child;
  AddChild(nic, std::move(instance));
  return EFI_SUCCESS;
}

// Takes the interface off its handle but does not free the instance. The caller must pass an Ip4
// child, as the cast is unchecked.
EFI_STATUS UninstallIp4Child(Instance* instance) {
  auto* ip = static_cast<Ip4Instance*>(instance);
  return BootServices()->UninstallProtocolInterface(ip->handle, &gEfiIp4ProtocolGuid, &ip->iface.protocol);
}

EFI_STATUS InstallIp4Config(Nic* nic) {
  // The record is made once per NIC and reused by a later install, so its address stays the same
  // until FreeIp4Config.
  if (nic->ip4Config == nullptr) nic->ip4Config = new Ip4ConfigState();
  Ip4ConfigState* c = nic->ip4Config;
  c->protocol = EFI_IP4_CONFIG_PROTOCOL{Ip4ConfigStart, Ip4ConfigStop, Ip4ConfigGetData};
  c->nic = nic;
  EFI_STATUS status = BootServices()->InstallProtocolInterface(&nic->handle, &gEfiIp4ConfigProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &c->protocol);
  c->installed = !EFI_ERROR(status);
  return status;
}

// Does nothing unless the protocol is installed, so it may be called twice. The record itself
// stays for FreeIp4Config.
void UninstallIp4Config(Nic* nic) {
  Ip4ConfigState* c = nic->ip4Config;
  if (c == nullptr || !c->installed) return;
  StopDhcp(c);
  BootServices()->UninstallProtocolInterface(nic->handle, &gEfiIp4ConfigProtocolGuid, &c->protocol);
  c->installed = false;
  c->started = false;
}

// Does not uninstall: call UninstallIp4Config first, or the handle would keep an interface in
// freed memory. A NIC without a record is fine.
void FreeIp4Config(Nic* nic) {
  delete nic->ip4Config;
  nic->ip4Config = nullptr;
}

}  // namespace hosted::net
