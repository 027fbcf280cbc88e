// The NICs: the host interfaces the board's network controllers stand for, their driver, the
// service bindings on each, the children those make, and the pump that moves their sockets at
// the dispatch points.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/net/NetInternal.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/PciIo.h"

namespace hosted::net {
namespace {

// Presents host interfaces as UEFI Ethernet controllers. AttachNic records an interface for a PCI
// function, InstallDrivers publishes the driver binding, and NicStart puts a child handle with
// five service bindings on the function, from which CreateChild makes protocol instances. Every
// instance enters a common list in its constructor; PumpAll walks that list, and UpdateSpeed and
// Sleep read it to decide whether the clock follows the host and what wakes it. Addresses and
// routes are counted per NIC, so children can share them and the last holder takes them off. All
// state sits in one record that Reset empties, after the children are destroyed.
struct DefaultAddressState {
  bool set = false;
  uint32_t address = 0, mask = 0;
};

// Reset assigns a fresh record over this one, so whatever is added here returns to its default at
// a reset. That includes the timeouts: a value given to SetTimeouts has to be given again
// afterwards.
struct NetState {
  // First, so that it goes last: the NICs' children take themselves off it as they go.
  std::vector<Instance*> instances;
  // Held by pointer because installed protocol interfaces point into each Nic; its address must
  // not change when the vector grows.
  std::vector<std::unique_ptr<Nic>> nics;
  std::map<const Nic*, DefaultAddressState> defaults;
  EFI_DRIVER_BINDING_PROTOCOL binding{};
  EFI_HANDLE driverHandle = nullptr;
  Timeouts timeouts;
  HostClock::time_point lastPump{};
  // Set while PumpAll runs, so that a call arriving from inside a child's pump returns at once.
  bool pumping = false;
  bool resetting = false;
  uint64_t completions = 0;  // tokens signalled
};

NetState& S() {
  static NetState state;
  return state;
}

// Indexed by the value of Service: NicStart casts the index to the enum, so the order here, the
// order of the enum and the size of Nic::bindings must change together.
constexpr const EFI_GUID* kServiceGuids[] = {&gEfiManagedNetworkServiceBindingProtocolGuid,
                                             &gEfiIp4ServiceBindingProtocolGuid, &gEfiUdp4ServiceBindingProtocolGuid,
                                             &gEfiTcp4ServiceBindingProtocolGuid, &gEfiDhcp4ServiceBindingProtocolGuid};

// Looks up by the PCI function, which is known from AttachNic on; NicOf looks up by the child
// handle that NicStart makes.
Nic* NicOfPci(EFI_HANDLE pci) {
  for (auto& n : S().nics) {
    if (n->pci == pci) return n.get();
  }
  return nullptr;
}

// ---- service bindings ------------------------------------------------------------------------------

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  ServiceEntry entry("ServiceBinding.CreateChild", kActs);
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  // Valid because protocol is the first member of ServiceBinding, so both have the same address.
  auto* binding = reinterpret_cast<ServiceBinding*>(This);
  Nic* nic = binding->nic;
  // NicStart sets started last and NicStop clears it, so a binding used outside that span makes no
  // child.
  if (nic == nullptr || !nic->started) return EFI_DEVICE_ERROR;
  switch (binding->service) {
    case Service::Mnp: return CreateMnpChild(nic, ChildHandle);
    case Service::Ip4: return CreateIp4Child(nic, ChildHandle);
    case Service::Udp4: return CreateUdp4Child(nic, ChildHandle);
    case Service::Tcp4: return CreateTcp4Child(nic, ChildHandle);
    case Service::Dhcp4: return CreateDhcp4Child(nic, ChildHandle);
  }
  return EFI_UNSUPPORTED;
}

// Whether the instance is the service's: the instance records its service through UninstallChild.
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  ServiceEntry entry("ServiceBinding.DestroyChild", kActs);
  if (This == nullptr || ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto* binding = reinterpret_cast<ServiceBinding*>(This);
  Nic* nic = binding->nic;
  if (nic == nullptr) return EFI_UNSUPPORTED;
  for (auto it = nic->children.begin(); it != nic->children.end(); ++it) {
    Instance* instance = it->get();
    if (instance->handle != ChildHandle) continue;
    // The protocol is uninstalled before the instance is destroyed. When that is refused the child
    // stays on the list, still owned and pumped.
    EFI_STATUS status = UninstallChild(binding->service, instance);
    if (status == EFI_NOT_FOUND) continue;  // another service's child on the same handle
    if (EFI_ERROR(status)) return status;
    // Ownership is taken out first, so the destructor runs when the NIC's list no longer has the
    // entry. The erase invalidates the iterator, which is why the loop is left by returning.
    std::unique_ptr<Instance> gone = std::move(*it);
    nic->children.erase(it);
    // Destroyed here and not at the end of the scope: the destructor takes the instance off the
    // common list, and UpdateSpeed must no longer count it as waiting.
    gone.reset();
    UpdateSpeed();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// ---- the NIC driver ----------------------------------------------------------------------------------

std::vector<uint8_t> DevicePathOf(EFI_HANDLE handle) {
  VOID* iface = nullptr;
  if (EFI_ERROR(BootServices()->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &iface)) || iface == nullptr)
    return {};
  const auto* bytes = static_cast<const uint8_t*>(iface);
  // Counts the bytes before the end node, so that the caller can append nodes of its own.
  // PciRoot(0)/Pci(...) with nodes of 12 and 6 bytes gives 18. A handle without a device path
  // gives an empty vector.
  size_t size = 0;
  for (;;) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + size);
    size_t length = DevicePathNodeLength(node);
    // A node shorter than its own 4-byte header would stall the walk or misalign it, and the size
    // limit ends a path that has no end node.
    if (IsDevicePathEndNode(node) || length < 4 || size > 4096) break;
    size += length;
  }
  return std::vector<uint8_t>(bytes, bytes + size);
}

EFI_STATUS EFIAPI NicSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("NicDriver.Supported", Query(Controller));
  Nic* nic = NicOfPci(Controller);
  if (nic == nullptr) return EFI_UNSUPPORTED;
  VOID* iface = nullptr;
  // Opening BY_DRIVER also tests whether a driver already manages the function; that status goes
  // back to the caller unchanged.
  EFI_STATUS status = BootServices()->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &iface,
                                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(iface);
  UINT32 revisionAndClass = 0;
  // The dword at configuration offset 0x08 holds the revision in its low byte and the class code
  // above it: 0x02000003 >> 8 gives 0x020000, an Ethernet controller.
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0x08, 1, &revisionAndClass);
  // Closed before the result is judged, so that a Supported call leaves nothing open whichever way
  // it ends.
  BootServices()->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (EFI_ERROR(status) || (revisionAndClass >> 8) != kPciClassEthernet) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NicStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  ServiceEntry entry("NicDriver.Start", kActs);
  Nic* nic = NicOfPci(Controller);
  if (nic == nullptr) return EFI_UNSUPPORTED;
  if (nic->started) return EFI_ALREADY_STARTED;
  EFI_BOOT_SERVICES* bs = BootServices();
  VOID* iface = nullptr;
  // This open is kept while the driver manages the function; NicStop closes it in its call with no
  // children.
  EFI_STATUS status = bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &iface, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // A failure here is only logged, and the start goes on with the link as it is.
  if (!SetLinkUp(nic->info.index)) {
    LogEvent("net.link").Str("interface", nic->ifname).Str("error", std::strerror(errno));
  }
  // PciRoot(0)/Pci(...)/MAC(address,0x1)
  nic->path = DevicePathOf(Controller);
  // The node is 4 bytes of header, 32 of address and 1 of interface type: 37 in all, which fits
  // the low length byte. The 6 address bytes come first and the rest stay zero.
  uint8_t node[4 + 32 + 1] = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof node, 0};
  std::memcpy(node + 4, nic->info.mac, 6);
  node[4 + 32] = 1;  // Ethernet
  nic->path.insert(nic->path.end(), node, node + sizeof node);
  nic->path.insert(nic->path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Filled in before the install, since a binding can be called as soon as it is on the handle.
  for (int i = 0; i < 5; ++i) {
    nic->bindings[i].protocol = EFI_SERVICE_BINDING_PROTOCOL{CreateChild, DestroyChild};
    nic->bindings[i].nic = nic;
    nic->bindings[i].service = static_cast<Service>(i);
  }
  // A null handle makes the install create a new one, separate from the PCI function's.
  nic->handle = nullptr;
  // The handle database keeps these pointers, so path and bindings must stay in place and
  // unchanged until NicStop uninstalls the same ones.
  status = bs->InstallMultipleProtocolInterfaces(
      &nic->handle, &gEfiDevicePathProtocolGuid, nic->path.data(), kServiceGuids[0], &nic->bindings[0].protocol,
      kServiceGuids[1], &nic->bindings[1].protocol, kServiceGuids[2], &nic->bindings[2].protocol, kServiceGuids[3],
      &nic->bindings[3].protocol, kServiceGuids[4], &nic->bindings[4].protocol, nullptr);
  if (!EFI_ERROR(status)) status = InstallIp4Config(nic);
  if (EFI_ERROR(status)) {
    bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    return status;
  }
  // Records the new handle as a child of the PCI function, so that a disconnect passes it to
  // NicStop before the final call.
  bs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &iface, This->DriverBindingHandle, nic->handle,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  nic->started = true;
  LogEvent("net.nic").Str("interface", nic->ifname).Num("index", nic->info.index);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NicStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children) {
  ServiceEntry entry("NicDriver.Stop", kActs);
  EFI_BOOT_SERVICES* bs = BootServices();
  Nic* nic = NicOfPci(Controller);
  if (nic == nullptr) return EFI_DEVICE_ERROR;
  // A bus driver is stopped in two steps: first with its child handles, which takes the NIC's
  // handle apart below, then with a count of zero, which only lets go of the PCI function.
  if (Count == 0) return bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (!nic->children.empty()) return EFI_DEVICE_ERROR;  // children still in use
  bs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, nic->handle);
  UninstallIp4Config(nic);
  // Interfaces are matched by GUID and pointer, so this list must mirror the one in NicStart.
  EFI_STATUS status = bs->UninstallMultipleProtocolInterfaces(
      nic->handle, &gEfiDevicePathProtocolGuid, nic->path.data(), kServiceGuids[0], &nic->bindings[0].protocol,
      kServiceGuids[1], &nic->bindings[1].protocol, kServiceGuids[2], &nic->bindings[2].protocol, kServiceGuids[3],
      &nic->bindings[3].protocol, kServiceGuids[4], &nic->bindings[4].protocol, nullptr);
  if (EFI_ERROR(status)) return status;
  // From here CreateChild refuses and NicStart may run again, building a new path and handle.
  nic->started = false;
  nic->handle = nullptr;
  return EFI_SUCCESS;
}

// ---- the pump and the sleeper ------------------------------------------------------------------------

void DevicePump() { PumpAll(false); }

// The clock's sleep while it follows the host: the waiting children's sockets (or a child's own
// deadline) wake it early.
bool Sleep(uint64_t ticks) {
  std::vector<pollfd> fds;
  uint64_t until = UINT64_MAX;
  // Idle children are left out: their sockets or timers do not shorten the sleep.
  for (Instance* instance : S().instances) {
    if (!instance->Waiting()) continue;
    instance->AddPollFds(&fds);
    until = std::min(until, instance->NextDeadline());
  }
  uint64_t now = clock::Now();
  bool early = false;
  if (until != UINT64_MAX && until < now + ticks) {
    // A deadline already past gives a wait of zero, so ppoll only looks at the sockets and
    // returns.
    ticks = until <= now ? 0 : until - now;
    early = true;
  }
  // A tick is 100 ns. 25,000,000 ticks become 2 s and 5,000,000 * 100 = 500,000,000 ns.
  timespec wait{static_cast<time_t>(ticks / 10'000'000), static_cast<long>(ticks % 10'000'000) * 100};
  int ready = ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), &wait, nullptr);
  // True when a socket became ready or the sleep was cut to a child's deadline, false when the
  // full time asked for was used.
  return ready > 0 || early;
}

}  // namespace

// ---- instances -------------------------------------------------------------------------------------------

Instance::Instance(Nic* nic, Service service) : nic_(nic), service_(service) { S().instances.push_back(this); }

// Gives back the holds through nic_, so the Nic and its maps must outlive the instance. Leaving
// the common list is what makes Alive answer false from now on.
Instance::~Instance() {
  ReleaseAll();
  auto& all = S().instances;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// Measured on the host's steady clock, not the platform's, whose speed depends on this very
// answer.
bool Instance::StalledNow() const {
  return HostClock::now() - lastSign_ >= std::chrono::seconds(S().timeouts.stallSeconds);
}

EFI_STATUS Instance::HoldAddress(uint32_t address, uint32_t mask) {
  int prefix = PrefixLength(mask);
  if (prefix < 0 || address == 0) return EFI_INVALID_PARAMETER;
  auto key = std::make_pair(address, mask);
  // The lookup creates an entry with count zero for a new address, which is why the failure path
  // below erases it.
  unsigned& holders = nic_->addressHolds[key];
  if (holders == 0) {
    bool added = false;
    // Over a PPPoE session the address is the relay device's, and goes with it.
    FollowPppoeSessions();
    const int relay = RelayIndex(*nic_);
    if (!AddAddress(relay != 0 ? relay : nic_->info.index, address, prefix, &added)) {
      nic_->addressHolds.erase(key);
      LogEvent("net.address").Str("address", AddressText(address)).Str("error", std::strerror(errno));
      return EFI_DEVICE_ERROR;
    }
    // Marks what ReleaseAll must delete from the NIC's own interface. It stays false for an
    // address that was there before and for one on the relay device.
    nic_->addressesAdded[key] = relay == 0 && added;
  }
  ++holders;
  addresses_.push_back(key);
  return EFI_SUCCESS;
}

EFI_STATUS Instance::HoldRoute(const Route& route) {
  // One instance may hold a route once; other instances can hold the same route, which only raises
  // the count.
  if (std::find(routes_.begin(), routes_.end(), route) != routes_.end()) return EFI_ACCESS_DENIED;
  unsigned& holders = nic_->routeHolds[route];
  if (holders == 0) {
    bool added = false;
    if (!AddRoute(nic_->info.index, route, &added)) {
      // Saved at once, because the erase and the logging may change errno before it is judged.
      int error = errno;
      nic_->routeHolds.erase(route);
      LogEvent("net.route").Str("gateway", AddressText(route.gateway)).Str("error", std::strerror(error));
      // The kernel answers ENETUNREACH when the gateway cannot be reached directly, so the fault
      // lies in the caller's route and not in the device.
      return error == ENETUNREACH ? EFI_INVALID_PARAMETER : EFI_DEVICE_ERROR;
    }
    nic_->routesAdded[route] = added;
  }
  ++holders;
  routes_.push_back(route);
  return EFI_SUCCESS;
}

// False when this instance does not hold the route, even if another does. With two holders the
// first release takes the count from 2 to 1 and leaves the route; the second removes it, provided
// the platform had added it.
bool Instance::ReleaseRoute(const Route& route) {
  auto it = std::find(routes_.begin(), routes_.end(), route);
  if (it == routes_.end()) return false;
  routes_.erase(it);
  if (--nic_->routeHolds[route] == 0) {
    nic_->routeHolds.erase(route);
    if (nic_->routesAdded[route]) DeleteRoute(nic_->info.index, route);
    nic_->routesAdded.erase(route);
  }
  return true;
}

void Instance::ReleaseAll() {
  while (!routes_.empty()) ReleaseRoute(routes_.back());
  // Addresses follow the routes, so the routes are deleted while the addresses they depend on are
  // still set.
  for (const auto& key : addresses_) {
    // Another child still holds the address, so it stays on the interface.
    if (--nic_->addressHolds[key] != 0) continue;
    nic_->addressHolds.erase(key);
    if (nic_->addressesAdded[key]) DeleteAddress(nic_->info.index, key.first, PrefixLength(key.second));
    nic_->addressesAdded.erase(key);
  }
  addresses_.clear();
}

// ---- the module ------------------------------------------------------------------------------------------

std::vector<Nic*> Nics() {
  // The pointers are borrowed, in the order of attachment, and end with the next Reset.
  std::vector<Nic*> out;
  for (auto& n : S().nics) out.push_back(n.get());
  return out;
}

Nic* NicOf(EFI_HANDLE handle) {
  for (auto& n : S().nics) {
    if (n->handle == handle) return n.get();
  }
  return nullptr;
}

void FillSnpMode(const Nic& nic, EFI_SIMPLE_NETWORK_MODE* mode) {
  *mode = EFI_SIMPLE_NETWORK_MODE{};
  // Apart from the MAC address and the MTU these are fixed values: the media counts as present
  // whatever the host link does. The header size of 14 is two 6-byte addresses and a 2-byte type.
  mode->State = EfiSimpleNetworkInitialized;
  mode->HwAddressSize = 6;
  mode->MediaHeaderSize = 14;
  mode->MaxPacketSize = nic.info.mtu;
  mode->ReceiveFilterMask = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                            EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
  mode->ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  mode->MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(mode->CurrentAddress.Addr, nic.info.mac, 6);
  std::memcpy(mode->PermanentAddress.Addr, nic.info.mac, 6);
  std::memset(mode->BroadcastAddress.Addr, 0xFF, 6);
  mode->IfType = 1;
  mode->MultipleTxSupported = TRUE;
  mode->MediaPresentSupported = TRUE;
  mode->MediaPresent = TRUE;
}

// The outputs are left untouched when there is no address, so callers must look at the result
// first.
bool DefaultAddress(const Nic& nic, uint32_t* address, uint32_t* mask) {
  auto it = S().defaults.find(&nic);
  if (it == S().defaults.end() || !it->second.set) return false;
  *address = it->second.address;
  *mask = it->second.mask;
  return true;
}

// Address 0 withdraws the default. This only records the values; putting an address on the
// interface is HoldAddress's work.
void SetDefaultAddress(Nic* nic, uint32_t address, uint32_t mask) {
  S().defaults[nic] = DefaultAddressState{address != 0, address, mask};
}

int UsePacketSocket(Nic* nic) {
  if (nic->packetFd < 0) {
    nic->packetFd = OpenSocket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (nic->packetFd < 0) return -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = nic->info.index;
    // A packet socket takes frames from every interface until it is bound, so the bind is what
    // limits it to this NIC.
    if (bind(nic->packetFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      CloseSocket(&nic->packetFd);
      return -1;
    }
  }
  // Counted only on success: each call that returned a socket needs one DropPacketSocket, and a
  // failed one needs none.
  ++nic->packetUsers;
  return nic->packetFd;
}

void DropPacketSocket(Nic* nic) {
  if (nic->packetUsers == 0) return;
  if (--nic->packetUsers == 0) CloseSocket(&nic->packetFd);
}

uint64_t Completions() { return S().completions; }

void SignalToken(EFI_EVENT event) {
  // Counted before the checks, so a token without an event still shows as progress to PollMember.
  ++S().completions;
  if (event == nullptr || S().resetting) return;
  PlatformScope inside;
  BootServices()->SignalEvent(event);
}

void CloseOwnEvent(EFI_EVENT event) {
  if (event == nullptr || S().resetting) return;
  PlatformScope inside;
  BootServices()->CloseEvent(event);
}

bool Resetting() { return S().resetting; }

EFI_STATUS UninstallChild(Service service, Instance* instance) {
  // DestroyChild relies on this status to go on to the next child with the same handle.
  if (instance->service() != service) return EFI_NOT_FOUND;
  switch (service) {
    case Service::Mnp: return UninstallMnpChild(instance);
    case Service::Ip4: return UninstallIp4Child(instance);
    case Service::Udp4: return UninstallUdp4Child(instance);
    case Service::Tcp4: return UninstallTcp4Child(instance);
    case Service::Dhcp4: return UninstallDhcp4Child(instance);
  }
  return EFI_NOT_FOUND;
}

// The NIC owns the child from here; the returned pointer is only borrowed. The pump already knows
// the instance, from its constructor.
Instance* AddChild(Nic* nic, std::unique_ptr<Instance> instance) {
  Instance* raw = instance.get();
  nic->children.push_back(std::move(instance));
  return raw;
}

// Compares addresses without reading through the pointer, so it can be asked about an instance
// that is gone.
bool Alive(const Instance* instance) {
  const auto& all = S().instances;
  return instance != nullptr && std::find(all.begin(), all.end(), instance) != all.end();
}

// For errors that end an operation. EAGAIN or EINPROGRESS would become EFI_DEVICE_ERROR here, so a
// caller has to sort those out beforehand.
EFI_STATUS StatusOfErrno(int error) {
  switch (error) {
    case ENETUNREACH: return EFI_NETWORK_UNREACHABLE;
    case EHOSTUNREACH:
    case EHOSTDOWN: return EFI_HOST_UNREACHABLE;
    case ECONNREFUSED: return EFI_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE: return EFI_CONNECTION_RESET;
    case ETIMEDOUT: return EFI_TIMEOUT;
    case ENOMEM:
    case ENOBUFS: return EFI_OUT_OF_RESOURCES;
    default: return EFI_DEVICE_ERROR;
  }
}

void PollMember(Instance* instance, int fd, short events) {
  // The count covers all children, so a token completed by another one also ends the poll without
  // a wait.
  uint64_t before = S().completions;
  PumpAll(true);
  // Nothing came: wait a moment for the socket (only while the clock follows the host), so that a
  // member polled in a busy loop does not spin, then look again.
  if (S().completions != before || !instance->Waiting() || clock::IsVirtual() || fd < 0) return;
  pollfd one{fd, events, 0};
  if (poll(&one, 1, 1) == 1) PumpAll(true);
}

void PumpAll(bool force) {
  NetState& s = S();
  // With no instances the pass ends here, before the relays are followed or the clock's speed is
  // set.
  if (s.pumping || s.instances.empty()) return;
  auto now = HostClock::now();
  // Dispatch points can come in quick succession; this keeps the unforced passes at least 50
  // microseconds apart.
  if (!force && now - s.lastPump < std::chrono::microseconds(50)) return;
  s.lastPump = now;
  s.pumping = true;
  PumpPppoeRelays();
  // A child's pump may complete a token whose notify destroys children only later (at the next
  // dispatch), so the list stays as it is while it runs; a copy guards against the rest.
  std::vector<Instance*> all = s.instances;
  for (Instance* instance : all) {
    // Checked before the pointer is used, since an earlier child's pump may have removed this one.
    if (std::find(s.instances.begin(), s.instances.end(), instance) == s.instances.end()) continue;
    instance->Pump();
    // Asked after the pump, so that data read in this very pass counts as a sign. While the stall
    // lasts, Stalled is called again at each pass.
    if (instance->Waiting() && instance->StalledNow()) instance->Stalled();
  }
  s.pumping = false;
  UpdateSpeed();
}

// One child waiting for a live peer is enough to keep the clock with the host. With a 30 s limit,
// a child silent for 31 s does not count, but another silent for 3 s does; once all are stalled
// the clock is let go.
void UpdateSpeed() {
  bool waiting = false;
  for (Instance* instance : S().instances) {
    if (instance->Waiting() && !instance->StalledNow()) {
      waiting = true;
      break;
    }
  }
  clock::SetRealSpeed(waiting);
}

void SetTimeouts(const Timeouts& timeouts) { S().timeouts = timeouts; }
const Timeouts& CurrentTimeouts() { return S().timeouts; }

EFI_STATUS AttachNic(EFI_HANDLE pciFunction, const std::string& ifname, std::string* error) {
  std::string why;
  if (HostNamespace(&why)) {
    *error = "the network interface " + ifname + " is not used: " + why +
             " (run the simulator inside a network namespace of its own)";
    return EFI_ACCESS_DENIED;
  }
  if (pciFunction == nullptr || NicOfPci(pciFunction) != nullptr) {
    *error = "the network controller has an interface already";
    return EFI_INVALID_PARAMETER;
  }
  auto nic = std::make_unique<Nic>();
  nic->ifname = ifname;
  nic->pci = pciFunction;
  // Read before the NIC joins the list, so an unknown interface leaves no record behind and the
  // function can be attached again.
  if (!ReadInterface(ifname, &nic->info, error)) return EFI_NOT_FOUND;
  S().nics.push_back(std::move(nic));
  return EFI_SUCCESS;
}

void InstallDrivers() {
  NetState& s = S();
  if (s.driverHandle != nullptr) return;
  s.binding = EFI_DRIVER_BINDING_PROTOCOL{NicSupported, NicStart, NicStop, 0x10, nullptr, nullptr};
  EFI_STATUS status = BootServices()->InstallProtocolInterface(&s.driverHandle, &gEfiDriverBindingProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &s.binding);
  if (EFI_ERROR(status)) {
    LogEvent("net.driver").Hex("status", status);
    // Cleared so that a later call tries again instead of taking the driver for installed.
    s.driverHandle = nullptr;
    return;
  }
  // The handle exists only after the install, so it is filled in now. NicSupported, NicStart and
  // NicStop open and close the PCI function in its name.
  s.binding.ImageHandle = s.driverHandle;
  s.binding.DriverBindingHandle = s.driverHandle;
  events::SetDevicePump(DevicePump);
  clock::SetSleeper(Sleep);
}

void Reset() {
  NetState& s = S();
  // From here SignalToken and CloseOwnEvent leave events alone, so children that finish their
  // tokens while being destroyed do not call into the boot services.
  s.resetting = true;
  ResetPppoeRelays();
  CloseCapture();
  for (auto& nic : s.nics) {
    // Must come before the record is replaced: the destructors still use the common list and this
    // NIC's maps.
    nic->children.clear();  // each child closes its sockets and gives back what it held
    FreeIp4Config(nic.get());
    CloseSocket(&nic->packetFd);
    nic->packetUsers = 0;
    // Whatever is still set (a child that could not give it back) goes with the NIC.
    for (const auto& [route, added] : nic->routesAdded) {
      if (added) DeleteRoute(nic->info.index, route);
    }
    for (const auto& [key, added] : nic->addressesAdded) {
      if (added) DeleteAddress(nic->info.index, key.first, PrefixLength(key.second));
    }
  }
  // Also clears resetting and the driver handle, so that InstallDrivers works again in the next
  // boot.
  s = NetState();
  clock::SetRealSpeed(false);
}

}  // namespace hosted::net
