// UDPv4 children: each a datagram socket of the firmware's namespace, bound to the child's station
// address on its interface; tokens are completed by the pump.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/net/NetInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Udp4.h"

namespace hosted::net {
namespace {

// Carries the datagrams of UEFI UDPv4 children through host sockets. Of turns a caller's interface
// pointer back into its Udp4Instance; Configure then holds the station address and binds the
// socket, which the other data calls require. Transmit and Receive check and queue tokens without
// touching the socket; Pump later sends, receives and completes them in queue order. A received
// datagram stays in the instance's delivered list until the caller signals its recycle event.
// Unconfigure, which the destructor also runs, aborts the queued tokens and drops those datagrams.
class Udp4Instance;

struct Udp4Interface {
  EFI_UDP4_PROTOCOL protocol;  // first: the interface pointer is the record's
  // Back pointer that Of follows. CreateUdp4Child sets it before the interface is installed, so
  // the first call can already find its instance.
  Udp4Instance* instance;
};

// A datagram handed to the caller, kept until it signals the recycle event.
struct Delivered {
  // The token's RxData points at this member, so the record must stay at one address: it lives on
  // the heap and only its unique_ptr moves into the list.
  EFI_UDP4_RECEIVE_DATA data{};
  // Backs the FragmentBuffer of the single fragment. Growing it after that pointer is taken could
  // move the bytes away from under the caller.
  std::vector<uint8_t> bytes;
  // Leads Recycle from its event context to the instance whose list holds this record.
  Udp4Instance* owner = nullptr;
};

// A send waiting for Pump. The payload is a copy made by Transmit, so the caller's fragments are
// not read after that call returns. Destination and port are in host byte order and nonzero,
// because Transmit refuses a zero in either.
struct Outgoing {
  EFI_UDP4_COMPLETION_TOKEN* token = nullptr;
  std::vector<uint8_t> bytes;
  uint32_t destination = 0;
  uint16_t port = 0;
};

// The largest UDP payload over IPv4: 65535 bytes of total length less a 20-byte IP header and an
// 8-byte UDP header.
constexpr uint32_t kLargestDatagram = 65507;

class Udp4Instance : public Instance {
 public:
  explicit Udp4Instance(Nic* nic);
  ~Udp4Instance() override;

  void Pump() override;
  void AddPollFds(std::vector<pollfd>* fds) override;
  // Delivered datagrams do not count, as they need no more socket work. Transmit and Receive also
  // ask this before queuing, to notice the step from idle to waiting.
  bool Waiting() const override { return !outgoing.empty() || !receives.empty(); }

  EFI_STATUS Configure(const EFI_UDP4_CONFIG_DATA* data);
  void Unconfigure(EFI_STATUS tokenStatus);
  void Complete(EFI_UDP4_COMPLETION_TOKEN* token, EFI_STATUS status);
  bool Posted(const EFI_UDP4_COMPLETION_TOKEN* token) const;
  static void EFIAPI Recycle(EFI_EVENT event, VOID* context);

  Udp4Interface iface{};
  bool configured = false;
  // Kept as the caller gave it. StationPort may be 0 here, and the address fields are not used
  // with UseDefaultAddress; port, station and mask hold the values in effect.
  EFI_UDP4_CONFIG_DATA config{};
  uint32_t station = 0, mask = 0;
  uint16_t port = 0;
  int fd = -1;
  std::deque<Outgoing> outgoing;
  std::deque<EFI_UDP4_COMPLETION_TOKEN*> receives;
  std::list<std::unique_ptr<Delivered>> delivered;
};

// Gives null for a null pointer or an instance that Alive does not know; the protocol members
// answer that with EFI_INVALID_PARAMETER. The cast relies on protocol being the first member of
// Udp4Interface.
Udp4Instance* Of(EFI_UDP4_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  Udp4Instance* instance = reinterpret_cast<Udp4Interface*>(This)->instance;
  return Alive(instance) ? instance : nullptr;
}

bool ValidStation(uint32_t address, uint32_t mask) {
  if (address == 0 || address == 0xFFFFFFFFu || (address >> 28) == 0xE || PrefixLength(mask) < 0) return false;
  // Not the subnet's own or broadcast address (unless the subnet is a single host).
  if (mask != 0xFFFFFFFFu && mask != 0xFFFFFFFEu) {
    uint32_t host = address & ~mask;
    if (host == 0 || host == ~mask) return false;
  }
  return true;
}

Udp4Instance::Udp4Instance(Nic* nic) : Instance(nic, Service::Udp4) {}

Udp4Instance::~Udp4Instance() { Unconfigure(EFI_ABORTED); }

// The status is written before the signal, because whoever waits on the event reads it from the
// token.
void Udp4Instance::Complete(EFI_UDP4_COMPLETION_TOKEN* token, EFI_STATUS status) {
  token->Status = status;
  SignalToken(token->Event);
}

// Looks in both queues, so one token cannot be pending as a send and a receive at the same time.
bool Udp4Instance::Posted(const EFI_UDP4_COMPLETION_TOKEN* token) const {
  for (const Outgoing& o : outgoing) {
    if (o.token == token) return true;
  }
  return std::find(receives.begin(), receives.end(), token) != receives.end();
}

// Also serves an instance that was not configured: the queues are then empty and there is nothing
// to complete. Each token leaves its queue before it is completed, so Posted no longer finds it
// when its event is signalled.
void Udp4Instance::Unconfigure(EFI_STATUS tokenStatus) {
  while (!outgoing.empty()) {
    EFI_UDP4_COMPLETION_TOKEN* token = outgoing.front().token;
    outgoing.pop_front();
    Complete(token, tokenStatus);
  }
  while (!receives.empty()) {
    EFI_UDP4_COMPLETION_TOKEN* token = receives.front();
    receives.pop_front();
    Complete(token, tokenStatus);
  }
  // The recycle events carry raw pointers to these records as context, so they are closed before
  // the records are freed.
  for (auto& d : delivered) CloseOwnEvent(d->data.RecycleSignal);
  delivered.clear();
  CloseSocket(&fd);
  ReleaseAll();
  configured = false;
  port = 0;
}

// Needs an unconfigured instance, which Udp4Configure checks. The fields that describe the
// configuration are stored after bind has succeeded, and the failure paths after HoldAddress call
// ReleaseAll, so a failed call keeps no address.
EFI_STATUS Udp4Instance::Configure(const EFI_UDP4_CONFIG_DATA* data) {
  uint32_t address = 0, netmask = 0;
  if (data->UseDefaultAddress) {
    if (!DefaultAddress(*nic(), &address, &netmask)) return EFI_NO_MAPPING;
  } else {
    address = FromEfi(data->StationAddress);
    netmask = FromEfi(data->SubnetMask);
    if (!ValidStation(address, netmask)) return EFI_INVALID_PARAMETER;
  }
  uint32_t remote = FromEfi(data->RemoteAddress);
  // A broadcast or multicast remote end must name a port. A remote address of 0 leaves the peer
  // open, and Transmit then needs session data to supply one.
  if (remote != 0 && (remote == 0xFFFFFFFFu || (remote >> 28) == 0xE) && data->RemotePort == 0)
    return EFI_INVALID_PARAMETER;
  EFI_STATUS status = HoldAddress(address, netmask);
  if (EFI_ERROR(status)) return status;
  fd = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    ReleaseAll();
    return EFI_OUT_OF_RESOURCES;
  }
  int one = 1;
  const std::string device = RelayDevice(*nic()).empty() ? nic()->ifname : RelayDevice(*nic());
  setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size()));
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Has to come before bind, which is where the kernel looks at SO_REUSEADDR.
  if (data->AllowDuplicatePort) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A TimeToLive of 0 selects 64.
  int ttl = data->TimeToLive != 0 ? data->TimeToLive : 64;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  int tos = data->TypeOfService;
  setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  // IP_PMTUDISC_DO sets the don't-fragment bit on what is sent; IP_PMTUDISC_DONT lets the
  // datagrams be fragmented.
  int pmtu = data->DoNotFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(data->StationPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Saved at once, since closing the socket may overwrite errno before it is compared.
    int error = errno;
    CloseSocket(&fd);
    ReleaseAll();
    return error == EADDRINUSE ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR;
  }
  // With StationPort 0 the kernel picks a free port during bind. Reading the address back gives
  // the real number, which Transmit compares with and GetModeData reports.
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  config = *data;
  station = address;
  mask = netmask;
  port = ntohs(local.sin_port);
  configured = true;
  return EFI_SUCCESS;
}

// Asks only for what a queued token can use. A UDP socket is writable nearly all the time, so
// POLLOUT without a queued send would make poll return at once, and POLLIN without a receive token
// would wake it for data that Pump does not read.
void Udp4Instance::AddPollFds(std::vector<pollfd>* fds) {
  if (fd < 0) return;
  short events = 0;
  if (!receives.empty()) events |= POLLIN;
  if (!outgoing.empty()) events |= POLLOUT;
  if (events) fds->push_back(pollfd{fd, events, 0});
}

void Udp4Instance::Pump() {
  if (!configured || fd < 0) return;
  while (!outgoing.empty()) {
    Outgoing& o = outgoing.front();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(o.destination);
    to.sin_port = htons(o.port);
    ssize_t n = sendto(fd, o.bytes.data(), o.bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The socket buffer is full: the datagram stays at the front, so the order is kept and a later
    // Pump tries it again. Other errors complete the token with a failure status.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Taken out before pop_front, which destroys the entry that o refers to.
    EFI_UDP4_COMPLETION_TOKEN* token = o.token;
    EFI_STATUS status = n < 0 ? StatusOfErrno(errno) : EFI_SUCCESS;
    outgoing.pop_front();
    Complete(token, status);
  }
  uint32_t remote = FromEfi(config.RemoteAddress);
  // Datagrams are read only while a token waits for one; until then they stay in the kernel's
  // buffer. One refused by the remote filter below is dropped and leaves the token at the front
  // for the next.
  while (!receives.empty()) {
    auto d = std::make_unique<Delivered>();
    d->bytes.resize(kLargestDatagram);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n =
        recvfrom(fd, d->bytes.data(), d->bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) break;  // nothing more now (an ICMP error of an earlier send shows up here too)
    uint32_t source = ntohl(from.sin_addr.s_addr);
    uint16_t sourcePort = ntohs(from.sin_port);
    // A configured remote end lets only its own datagrams through.
    if ((remote != 0 && source != remote) || (config.RemotePort != 0 && sourcePort != config.RemotePort)) continue;
    Sign();
    // Shrinking does not move the vector's storage, and the fragment pointer is taken after it. An
    // empty datagram is delivered too, with a length of 0.
    d->bytes.resize(static_cast<size_t>(n));
    d->owner = this;
    EFI_UDP4_RECEIVE_DATA& rx = d->data;
    rx.UdpSession.SourceAddress = ToEfi(source);
    rx.UdpSession.SourcePort = sourcePort;
    rx.UdpSession.DestinationAddress = ToEfi(station);
    rx.UdpSession.DestinationPort = port;
    rx.DataLength = static_cast<UINT32>(n);
    rx.FragmentCount = 1;
    rx.FragmentTable[0].FragmentLength = static_cast<UINT32>(n);
    rx.FragmentTable[0].FragmentBuffer = d->bytes.data();
    {
      PlatformScope inside;
      // The record itself is the event's context, so signalling RecycleSignal tells Recycle
      // exactly which datagram to free.
      BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, d.get(), &rx.RecycleSignal);
    }
    EFI_UDP4_COMPLETION_TOKEN* token = receives.front();
    receives.pop_front();
    token->Packet.RxData = &rx;
    delivered.push_back(std::move(d));
    Complete(token, EFI_SUCCESS);
  }
}

void EFIAPI Udp4Instance::Recycle(EFI_EVENT event, VOID* context) {
  auto* d = static_cast<Delivered*>(context);
  // The instance may be gone (its datagrams went with it, and this event was closed then).
  Udp4Instance* owner = d->owner;
  if (!Alive(owner)) return;
  auto& list = owner->delivered;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != d) continue;
    // This frees d together with its RecycleSignal field, so the event is closed through the
    // parameter and not through the record.
    list.erase(it);
    CloseOwnEvent(event);
    return;
  }
}

// ---- members -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI Udp4GetModeData(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* Udp4ConfigData,
                                  EFI_IP4_MODE_DATA* Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  ServiceEntry entry("Udp4.GetModeData", Query(This));
  Udp4Instance* u = Of(This);
  if (u == nullptr) return EFI_INVALID_PARAMETER;
  if (SnpModeData) FillSnpMode(*u->nic(), SnpModeData);
  if (MnpConfigData) *MnpConfigData = EFI_MANAGED_NETWORK_CONFIG_DATA{};
  if (Ip4ModeData) FillIp4Mode(*u, u->configured, u->station, u->mask, Ip4ModeData);
  // Checked only now because the interface and IPv4 mode data are also given for an unconfigured
  // child; just the UDP configuration depends on Configure.
  if (!u->configured) return EFI_NOT_STARTED;
  if (Udp4ConfigData) {
    *Udp4ConfigData = u->config;
    // Replaces a requested port of 0 with the one bind chose, as the default address below
    // replaces the unused address fields.
    Udp4ConfigData->StationPort = u->port;
    if (u->config.UseDefaultAddress) {
      Udp4ConfigData->StationAddress = ToEfi(u->station);
      Udp4ConfigData->SubnetMask = ToEfi(u->mask);
    }
  }
  return EFI_SUCCESS;
}

// Null data resets the child, and does so without error when it was not configured. A configured
// child must be reset this way before it takes new data.
EFI_STATUS EFIAPI Udp4Configure(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* UdpConfigData) {
  ServiceEntry entry("Udp4.Configure", kActs);
  Udp4Instance* u = Of(This);
  if (u == nullptr) return EFI_INVALID_PARAMETER;
  if (UdpConfigData == nullptr) {
    u->Unconfigure(EFI_ABORTED);
    UpdateSpeed();
    return EFI_SUCCESS;
  }
  if (u->configured) return EFI_ALREADY_STARTED;
  return u->Configure(UdpConfigData);
}

EFI_STATUS EFIAPI Udp4Groups(EFI_UDP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS*) {
  ServiceEntry entry("Udp4.Groups", kActs);
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// The mask must have a prefix length for both adding and deleting. Deleting a route this child
// does not hold gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI Udp4Routes(EFI_UDP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  ServiceEntry entry("Udp4.Routes", kActs);
  Udp4Instance* u = Of(This);
  if (u == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr || GatewayAddress == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!u->configured) return EFI_NOT_STARTED;
  Route route{FromEfi(*SubnetAddress), FromEfi(*SubnetMask), FromEfi(*GatewayAddress)};
  if (PrefixLength(route.mask) < 0) return EFI_INVALID_PARAMETER;
  if (DeleteRoute) return u->ReleaseRoute(route) ? EFI_SUCCESS : EFI_NOT_FOUND;
  return u->HoldRoute(route);
}

// Checks everything before queuing, so a refused token is neither changed nor signalled. Success
// means only that the datagram is queued; the result of the send arrives in the token's Status.
EFI_STATUS EFIAPI Udp4Transmit(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Udp4.Transmit", kActs);
  Udp4Instance* u = Of(This);
  if (u == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!u->configured) return EFI_NOT_STARTED;
  if (u->Posted(Token)) return EFI_ACCESS_DENIED;
  const EFI_UDP4_TRANSMIT_DATA* tx = Token->Packet.TxData;
  if (tx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  // The fragments must hold exactly the datagram's length.
  uint64_t total = 0;
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const EFI_UDP4_FRAGMENT_DATA& f = tx->FragmentTable[i];
    if (f.FragmentLength != 0 && f.FragmentBuffer == nullptr) return EFI_INVALID_PARAMETER;
    // Summed in 64 bits, so the 32-bit lengths cannot wrap around to a total that happens to match
    // DataLength.
    total += f.FragmentLength;
  }
  if (total != tx->DataLength) return EFI_INVALID_PARAMETER;
  if (total > kLargestDatagram) return EFI_BAD_BUFFER_SIZE;
  Outgoing o;
  o.token = Token;
  o.destination = FromEfi(u->config.RemoteAddress);
  o.port = u->config.RemotePort;
  // Session data replaces the configured destination as a whole, so a zero address or port in it
  // is refused below and not filled from the configuration. A source may be left 0 but must
  // otherwise be this child's own.
  if (tx->UdpSessionData != nullptr) {
    uint32_t source = FromEfi(tx->UdpSessionData->SourceAddress);
    if (source != 0 && source != u->station) return EFI_INVALID_PARAMETER;
    if (tx->UdpSessionData->SourcePort != 0 && tx->UdpSessionData->SourcePort != u->port) return EFI_INVALID_PARAMETER;
    o.destination = FromEfi(tx->UdpSessionData->DestinationAddress);
    o.port = tx->UdpSessionData->DestinationPort;
  }
  if (o.destination == 0 || o.port == 0) return EFI_INVALID_PARAMETER;
  o.bytes.reserve(total);
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(tx->FragmentTable[i].FragmentBuffer);
    o.bytes.insert(o.bytes.end(), bytes, bytes + tx->FragmentTable[i].FragmentLength);
  }
  // Must come before push_back, after which Waiting is true and the step from idle can no longer
  // be seen.
  if (!u->Waiting()) u->Sign();
  u->outgoing.push_back(std::move(o));
  UpdateSpeed();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Udp4Receive(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Udp4.Receive", kActs);
  Udp4Instance* u = Of(This);
  if (u == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!u->configured) return EFI_NOT_STARTED;
  if (u->Posted(Token)) return EFI_ACCESS_DENIED;
  if (!u->Waiting()) u->Sign();
  u->receives.push_back(Token);
  UpdateSpeed();
  return EFI_SUCCESS;
}

// A null Token aborts everything queued and succeeds even if nothing was. A given token that is in
// neither queue, for example because it has already completed, gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI Udp4Cancel(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Udp4.Cancel", kActs);
  Udp4Instance* u = Of(This);
  if (u == nullptr) return EFI_INVALID_PARAMETER;
  if (!u->configured) return EFI_NOT_STARTED;
  bool found = false;
  for (auto it = u->outgoing.begin(); it != u->outgoing.end();) {
    if (Token == nullptr || it->token == Token) {
      EFI_UDP4_COMPLETION_TOKEN* token = it->token;
      it = u->outgoing.erase(it);
      u->Complete(token, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  for (auto it = u->receives.begin(); it != u->receives.end();) {
    if (Token == nullptr || *it == Token) {
      EFI_UDP4_COMPLETION_TOKEN* token = *it;
      it = u->receives.erase(it);
      u->Complete(token, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  UpdateSpeed();
  return found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Udp4Poll(EFI_UDP4_PROTOCOL* This) {
  ServiceEntry entry("Udp4.Poll", Poll(This));
  Udp4Instance* u = Of(This);
  if (u == nullptr) return EFI_INVALID_PARAMETER;
  if (!u->configured) return EFI_NOT_STARTED;
  PollMember(u, u->fd, static_cast<short>(POLLIN | (u->outgoing.empty() ? 0 : POLLOUT)));
  return EFI_SUCCESS;
}

}  // namespace

// The interface handed out lies inside the heap-allocated instance, so moving the unique_ptr to
// AddChild leaves its address valid. If the install fails, the instance is destroyed on return and
// was never added to the interface's children.
EFI_STATUS CreateUdp4Child(Nic* nic, EFI_HANDLE* child) {
  auto instance = std::make_unique<Udp4Instance>(nic);
  Udp4Instance* u = instance.get();
  u->iface.protocol = EFI_UDP4_PROTOCOL{Udp4GetModeData, Udp4Configure, Udp4Groups, Udp4Routes,
                                        Udp4Transmit,    Udp4Receive,   Udp4Cancel, Udp4Poll};
  u->iface.instance = u;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(child, &gEfiUdp4ProtocolGuid, EFI_NATIVE_INTERFACE, &u->iface.protocol);
  if (EFI_ERROR(status)) return status;
  u->handle = *child;
  AddChild(nic, std::move(instance));
  return EFI_SUCCESS;
}

// The instance must be one CreateUdp4Child made, as the cast is not checked. Only the interface is
// removed here; the instance itself is left to the caller.
EFI_STATUS UninstallUdp4Child(Instance* instance) {
  auto* u = static_cast<Udp4Instance*>(instance);
  return BootServices()->UninstallProtocolInterface(u->handle, &gEfiUdp4ProtocolGuid, &u->iface.protocol);
}

}  // namespace hosted::net
