// What the hosted network's files share: the NICs, the children of their service bindings, the
// addresses and routes held on an interface, the pump and the clock's real speed.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/net/Net.h"
#include "uefi/Protocol/Dhcp4.h"
#include "uefi/Protocol/Ip4.h"
#include "uefi/Protocol/ManagedNetwork.h"
#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/UefiSpec.h"

namespace hosted::net {

using HostClock = std::chrono::steady_clock;

// IPv4 addresses inside the platform: host byte order.
uint32_t FromEfi(const EFI_IPv4_ADDRESS& address);
EFI_IPv4_ADDRESS ToEfi(uint32_t address);
std::string AddressText(uint32_t address);
// The prefix length of a contiguous mask; -1 for any other.
int PrefixLength(uint32_t mask);

struct Route {
  uint32_t subnet = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
  auto operator<=>(const Route&) const = default;
};

// ---- the host side (HostLink.cpp) ------------------------------------------------------------------
struct InterfaceInfo {
  int index = 0;
  uint8_t mac[6] = {};
  uint32_t mtu = 1500;
};
bool ReadInterface(const std::string& name, InterfaceInfo* info, std::string* error);
// Sockets are made through these, so that the platform can count what it holds.
int OpenSocket(int domain, int type, int protocol);
void CloseSocket(int* fd);
// Netlink: the interface up, an address with its prefix, a route through a gateway. An address or
// route that is there already counts as made (added false).
bool SetLinkUp(int index);
bool AddAddress(int index, uint32_t address, int prefix, bool* added);
bool DeleteAddress(int index, uint32_t address, int prefix);
bool AddRoute(int index, const Route& route, bool* added);
bool DeleteRoute(int index, const Route& route);

// ---- NICs and their children (Nic.cpp) ---------------------------------------------------------------
struct Nic;

// A child of a service binding: a protocol instance on its own handle.
enum class Service { Mnp, Ip4, Udp4, Tcp4, Dhcp4 };

class Instance {
 public:
  Instance(Nic* nic, Service service);
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Non-blocking work: sockets read and written, tokens completed, timers run.
  virtual void Pump() = 0;
  // The sockets whose readiness the pump would use now.
  virtual void AddPollFds(std::vector<pollfd>* fds) {}
  // An operation waits for the peer (a posted token, a DHCP exchange).
  virtual bool Waiting() const = 0;
  // The next tick (platform clock) at which the pump has something to do by itself.
  virtual uint64_t NextDeadline() const { return UINT64_MAX; }
  // The peer gave no sign for the board's stall time: what the instance does then (TCP gives up).
  virtual void Stalled() {}

  // The peer gave a sign (data, a reply), or a wait began after none.
  void Sign() { lastSign_ = HostClock::now(); }
  bool StalledNow() const;

  Nic* nic() const { return nic_; }
  Service service() const { return service_; }
  EFI_HANDLE handle = nullptr;
  // The routes in the form the IPv4 mode data reports them (kept while the instance lives).
  std::vector<EFI_IP4_ROUTE_TABLE> routeTable;

  // Addresses and routes the instance holds on its interface, given back when it goes.
  EFI_STATUS HoldAddress(uint32_t address, uint32_t mask);
  EFI_STATUS HoldRoute(const Route& route);
  bool ReleaseRoute(const Route& route);
  void ReleaseAll();
  const std::vector<Route>& HeldRoutes() const { return routes_; }

 private:
  Nic* nic_;
  Service service_;
  HostClock::time_point lastSign_ = HostClock::now();
  std::vector<std::pair<uint32_t, uint32_t>> addresses_;
  std::vector<Route> routes_;
};

struct ServiceBinding {
  EFI_SERVICE_BINDING_PROTOCOL protocol{};  // first: the interface pointer is the record's
  Nic* nic = nullptr;
  Service service = Service::Mnp;
};

struct Nic {
  std::string ifname;
  InterfaceInfo info;
  EFI_HANDLE pci = nullptr;
  EFI_HANDLE handle = nullptr;  // the child of the PCI function with the MAC node
  std::vector<uint8_t> path;
  bool started = false;
  ServiceBinding bindings[5];
  // What the platform set on the interface and how many children hold each.
  std::map<std::pair<uint32_t, uint32_t>, unsigned> addressHolds;
  std::map<Route, unsigned> routeHolds;
  std::map<std::pair<uint32_t, uint32_t>, bool> addressesAdded;  // true: the platform made it
  std::map<Route, bool> routesAdded;
  // The raw frames of the interface, open while a managed-network child is configured.
  int packetFd = -1;
  unsigned packetUsers = 0;
  // The old IPv4 configuration protocol's state (Ip4.cpp).
  struct Ip4ConfigState* ip4Config = nullptr;
  // Last, so that they go first: each gives back what it holds in the maps above.
  std::vector<std::unique_ptr<Instance>> children;
};

std::vector<Nic*> Nics();
Nic* NicOf(EFI_HANDLE handle);
// The MNP mode data of the NIC (as the network device reports it).
void FillSnpMode(const Nic& nic, EFI_SIMPLE_NETWORK_MODE* mode);
// The station address the NIC has for children that take the default one (a DHCP lease or the
// old configuration protocol's); false when it has none.
bool DefaultAddress(const Nic& nic, uint32_t* address, uint32_t* mask);
void SetDefaultAddress(Nic* nic, uint32_t address, uint32_t mask);

// The frames socket of the NIC, opened on first use.
int UsePacketSocket(Nic* nic);
void DropPacketSocket(Nic* nic);

// Signals a token's event from the platform (its notify runs at the next dispatch point); closes
// an event the platform made. Neither does anything while the platform is being reset.
void SignalToken(EFI_EVENT event);
void CloseOwnEvent(EFI_EVENT event);
bool Resetting();
// Adds a child made by a service binding: the instance goes onto the NIC's list; its handle must
// carry its protocol already.
Instance* AddChild(Nic* nic, std::unique_ptr<Instance> instance);
bool Alive(const Instance* instance);
// Maps a socket error to the status a token reports.
EFI_STATUS StatusOfErrno(int error);
// A member's Poll: the pump now, and when that completed nothing, a wait of at most a millisecond
// for the instance's socket (only while the clock follows the host) and the pump again.
void PollMember(Instance* instance, int fd, short events);
uint64_t Completions();

// Runs every child's pump (force: now; otherwise not more often than the host's time allows),
// then sets the clock's speed.
void PumpAll(bool force);
// After a member posted or finished something: the clock's speed follows at once.
void UpdateSpeed();

// ---- the protocols -------------------------------------------------------------------------------
// Each makes its instance on a child handle (CreateChild) and removes it (DestroyChild).
EFI_STATUS CreateMnpChild(Nic* nic, EFI_HANDLE* child);
EFI_STATUS CreateIp4Child(Nic* nic, EFI_HANDLE* child);
EFI_STATUS CreateUdp4Child(Nic* nic, EFI_HANDLE* child);
EFI_STATUS CreateTcp4Child(Nic* nic, EFI_HANDLE* child);
EFI_STATUS CreateDhcp4Child(Nic* nic, EFI_HANDLE* child);
// Uninstalls the child's protocol (EFI_NOT_FOUND when the instance is another service's); the
// instance is then removed by the caller.
EFI_STATUS UninstallChild(Service service, Instance* instance);
EFI_STATUS UninstallMnpChild(Instance* instance);
EFI_STATUS UninstallIp4Child(Instance* instance);
EFI_STATUS UninstallUdp4Child(Instance* instance);
EFI_STATUS UninstallTcp4Child(Instance* instance);
EFI_STATUS UninstallDhcp4Child(Instance* instance);

// The old IPv4 configuration protocol on the NIC's handle (Ip4.cpp).
EFI_STATUS InstallIp4Config(Nic* nic);
void UninstallIp4Config(Nic* nic);
void FreeIp4Config(Nic* nic);

// IPv4 over a PPPoE session (PppoeRelay.cpp): the relays follow the driver's TarqPppoeData at
// every pump; the MNP's reader hands each received frame to them; a child configured while its
// NIC's relay is open is bound to the relay's device (name empty, index 0: none).
void PumpPppoeRelays();
// The relays opened and closed as the record says now, without forwarding (a child configured
// right after the session came up binds to the relay device at once).
void FollowPppoeSessions();
void RelayPppoeFrame(const Nic* nic, const uint8_t* frame, size_t size);
std::string RelayDevice(const Nic& nic);
int RelayIndex(const Nic& nic);
void ResetPppoeRelays();

// The PPPoE frames in a pcap file (Capture.cpp); CloseCapture at the platform's reset.
void CaptureFrame(const uint8_t* frame, size_t size);
void CloseCapture();

// The Ip4 mode data a UDP or TCP child reports.
void FillIp4Mode(const Instance& instance, bool configured, uint32_t station, uint32_t mask, EFI_IP4_MODE_DATA* mode);

}  // namespace hosted::net
