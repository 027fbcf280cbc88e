// DHCPv4 children: the platform's own client. Requests go out through a UDP socket bound to the
// client port on the interface; replies are read from the interface's IPv4 packets (an address-less
// interface hands broadcast replies to no UDP socket). A lease's address, mask and default route
// are set on the interface while the child holds the lease; the retransmissions, T1 and T2 follow
// the platform's clock.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/net/DhcpMessage.h"
#include "platform/net/NetInternal.h"
#include "uefi/Guids.h"

namespace hosted::net {
namespace {

class Dhcp4Instance;

struct Dhcp4Interface {
  EFI_DHCP4_PROTOCOL protocol;  // first: the interface pointer is the record's
  Dhcp4Instance* instance;
};

// One tick is 100 ns, the unit of the clock::Now() values that deadline, t1, t2 and expiry are
// compared with.
constexpr uint64_t kTicksPerSecond = 10'000'000;
// A server that stays silent through all four tries ends the phase after 4 + 8 + 16 + 32 = 60
// seconds.
constexpr uint32_t kDefaultTimeouts[] = {4, 8, 16, 32};  // seconds per try, four tries
constexpr uint32_t kRenewResend = 4;                     // seconds between renewal requests
// Mask, router, DNS server, lease time, server id, T1 and T2: the options ParseReply reads besides
// the message type. A caller's option 55 replaces the whole list.
const std::vector<uint8_t> kDefaultParameters = {1, 3, 6, 51, 54, 58, 59};

// The caller's configuration, copied with everything it points to.
struct OwnConfig {
  // After SetConfig the pointers in here lead into the vectors below, not to the caller's memory,
  // so a filled OwnConfig may be moved but not copied.
  EFI_DHCP4_CONFIG_DATA data{};
  std::vector<UINT32> discoverTimeouts, requestTimeouts;
  std::vector<std::vector<uint8_t>> options;  // each {code, length, data...}
  std::vector<EFI_DHCP4_PACKET_OPTION*> optionList;
};

// One DHCP child: a state machine that the protocol members start and Pump carries on. Start leads
// from Init through Selecting and Requesting, or from InitReboot through Rebooting, to Bound. T1
// or a RenewRebind call leads on to Renewing or Rebinding, and an ACK back to Bound. Begin opens
// an exchange under a new transaction id, Send builds its messages from the current state, and
// Finish reports the end to the event or to RunToEnd.
class Dhcp4Instance : public Instance {
 public:
  explicit Dhcp4Instance(Nic* nic) : Instance(nic, Service::Dhcp4) {}
  ~Dhcp4Instance() override { Stop(); }

  void Pump() override;
  void AddPollFds(std::vector<pollfd>* fds) override {
    if (recvFd >= 0 && Waiting()) fds->push_back(pollfd{recvFd, POLLIN, 0});
  }
  // The states in which a reply is expected. Bound is not among them, so a bound child neither
  // polls its socket nor reads from it.
  bool Waiting() const override {
    return state == Dhcp4Selecting || state == Dhcp4Requesting || state == Dhcp4Renewing || state == Dhcp4Rebinding ||
           state == Dhcp4Rebooting;
  }
  uint64_t NextDeadline() const override { return Waiting() ? deadline : UINT64_MAX; }

  void SetConfig(const EFI_DHCP4_CONFIG_DATA& data);
  bool OpenSockets();
  void CloseSockets();
  void Stop();
  void LoseLease();
  void Send(uint8_t type);
  void Begin(EFI_DHCP4_STATE next);
  void Finish(bool ok);  // the Start or RenewRebind under way ended
  void Bind(const dhcp::Reply& ack);
  bool Callback(EFI_DHCP4_EVENT event, const std::vector<uint8_t>* message);
  uint32_t Timeout(bool discover, unsigned attempt) const;
  unsigned Tries(bool discover) const;
  // Runs the process until it ends, for a Start or RenewRebind without a completion event.
  EFI_STATUS RunToEnd();

  Dhcp4Interface iface{};
  EFI_DHCP4_STATE state = Dhcp4Stopped;
  OwnConfig config;
  int sendFd = -1, recvFd = -1;
  uint32_t xid = 0;
  // Timeouts that have run out in the current phase, which is also the index of the timeout now in
  // use.
  unsigned attempt = 0;
  uint64_t deadline = 0;
  uint64_t startedAt = 0;
  EFI_EVENT completion = nullptr;
  // Set by Finish, and cleared by Start and RenewRebind before they call Begin; RunToEnd loops on
  // it.
  bool ended = false;
  bool endedOk = false;
  // Taken from the accepted offer. The request that follows names both, and an ACK with a
  // different server id is passed over.
  uint32_t offerServer = 0, offerAddress = 0;
  // The lease.
  uint32_t address = 0, mask = 0, router = 0, server = 0, leaseTime = 0;
  // Points on the clock in ticks, not durations; Bind sets all four.
  uint64_t boundAt = 0, t1 = 0, t2 = 0, expiry = 0;
  // True while HoldAddress has the lease on the interface. A child can be Bound without it when
  // that call failed; the next ACK then tries again.
  bool holding = false;
  // GetModeData hands out a pointer into this buffer, which the next ACK or the loss of the lease
  // makes stale.
  std::vector<uint8_t> replyPacket;  // EFI_DHCP4_PACKET of the last ACK
};

// Finds the child through the back pointer in the record that the protocol pointer starts. Null
// stands for a null pointer or a child Alive does not accept; the members answer it with
// EFI_INVALID_PARAMETER.
Dhcp4Instance* Of(EFI_DHCP4_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  Dhcp4Instance* instance = reinterpret_cast<Dhcp4Interface*>(This)->instance;
  return Alive(instance) ? instance : nullptr;
}

// An EFI_DHCP4_PACKET around a DHCP message.
std::vector<uint8_t> PacketOf(const std::vector<uint8_t>& message) {
  // Two 32-bit length words come before the message and both hold its size: a 300-byte message
  // makes a 308-byte packet.
  std::vector<uint8_t> packet(8 + message.size());
  UINT32 size = static_cast<UINT32>(message.size());
  std::memcpy(packet.data(), &size, 4);
  std::memcpy(packet.data() + 4, &size, 4);
  std::memcpy(packet.data() + 8, message.data(), message.size());
  return packet;
}

// Copies the lists first and then redirects the pointers in the copied struct to them. Null
// entries in the option list are dropped, so three entries with one null leave an OptionCount of
// 2.
void Dhcp4Instance::SetConfig(const EFI_DHCP4_CONFIG_DATA& data) {
  OwnConfig c;
  c.data = data;
  if (data.DiscoverTimeout != nullptr)
    c.discoverTimeouts.assign(data.DiscoverTimeout, data.DiscoverTimeout + data.DiscoverTryCount);
  if (data.RequestTimeout != nullptr)
    c.requestTimeouts.assign(data.RequestTimeout, data.RequestTimeout + data.RequestTryCount);
  for (UINT32 i = 0; i < data.OptionCount && data.OptionList != nullptr; ++i) {
    const EFI_DHCP4_PACKET_OPTION* o = data.OptionList[i];
    if (o == nullptr) continue;
    std::vector<uint8_t> bytes{o->OpCode, o->Length};
    bytes.insert(bytes.end(), o->Data, o->Data + o->Length);
    c.options.push_back(std::move(bytes));
  }
  for (auto& o : c.options) c.optionList.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(o.data()));
  c.data.DiscoverTimeout = c.discoverTimeouts.empty() ? nullptr : c.discoverTimeouts.data();
  c.data.RequestTimeout = c.requestTimeouts.empty() ? nullptr : c.requestTimeouts.data();
  c.data.OptionCount = static_cast<UINT32>(c.optionList.size());
  c.data.OptionList = c.optionList.empty() ? nullptr : c.optionList.data();
  // A move hands the vectors' buffers over as they are, which keeps the pointers set above valid.
  config = std::move(c);
}

// The caller's count holds only together with a timeout list; otherwise the four tries of the
// default table apply.
unsigned Dhcp4Instance::Tries(bool discover) const {
  UINT32 count = discover ? config.data.DiscoverTryCount : config.data.RequestTryCount;
  const auto& list = discover ? config.discoverTimeouts : config.requestTimeouts;
  return count == 0 || list.empty() ? 4 : static_cast<unsigned>(count);
}

// Seconds to wait for try n, counted from 0. An n past the end repeats the last entry, and a zero
// becomes one second so that the deadline does not pass at once: {0, 5} gives 1, 5, 5.
uint32_t Dhcp4Instance::Timeout(bool discover, unsigned n) const {
  const auto& list = discover ? config.discoverTimeouts : config.requestTimeouts;
  if (list.empty()) return kDefaultTimeouts[std::min<unsigned>(n, 3)];
  return std::max<UINT32>(1, list[std::min<size_t>(n, list.size() - 1)]);
}

// Opens whichever of the two sockets is missing, so a Start after a Release or a failed try reuses
// what is still open. A failed bind closes both.
bool Dhcp4Instance::OpenSockets() {
  if (sendFd < 0) {
    sendFd = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sendFd < 0) return false;
    int one = 1;
    // Ties the broadcasts to this NIC, which may have neither an address nor a route yet.
    setsockopt(sendFd, SOL_SOCKET, SO_BINDTODEVICE, nic()->ifname.c_str(),
               static_cast<socklen_t>(nic()->ifname.size()));
    setsockopt(sendFd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Has to precede bind: it lets the socket of another child share the client port.
    setsockopt(sendFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(dhcp::kClientPort);
    if (bind(sendFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      CloseSockets();
      return false;
    }
  }
  if (recvFd < 0) {
    // SOCK_DGRAM strips the link header, so byte 0 is the start of the IP header. The filter's
    // offsets and ParseIpDatagram both count from there.
    recvFd = OpenSocket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (recvFd < 0) return false;
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = nic()->info.index;
    // Only UDP datagrams to the client port reach the socket: the rest of the interface's traffic
    // (a download) stays in the kernel.
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                         // protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),        //
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                         // fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 4, 0),            //
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                        // header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                         // destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, dhcp::kClientPort, 0, 1),  //
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),                             //
        BPF_STMT(BPF_RET | BPF_K, 0),                                  //
    };
    // The filter's jump counts are relative, and each failed test lands on the last instruction,
    // which drops the packet. Adding or removing an instruction means counting them again. Packets
    // queued before the filter is attached still have to pass the checks in Pump.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    setsockopt(recvFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    if (bind(recvFd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
      CloseSockets();
      return false;
    }
  }
  return true;
}

void Dhcp4Instance::CloseSockets() {
  CloseSocket(&sendFd);
  CloseSocket(&recvFd);
}

// Returns false only when the caller's callback answers EFI_ABORTED; any other status, a missing
// callback or a reset under way lets the exchange go on. The packet is a temporary copy, gone
// after the call, and an event without a message gets eight zero bytes.
bool Dhcp4Instance::Callback(EFI_DHCP4_EVENT event, const std::vector<uint8_t>* message) {
  if (config.data.Dhcp4Callback == nullptr || Resetting()) return true;
  std::vector<uint8_t> packet = message ? PacketOf(*message) : std::vector<uint8_t>(8, 0);
  EFI_DHCP4_PACKET* replaced = nullptr;
  EFI_STATUS status = config.data.Dhcp4Callback(&iface.protocol, config.data.CallbackContext, state, event,
                                                reinterpret_cast<EFI_DHCP4_PACKET*>(packet.data()), &replaced);
  return status != EFI_ABORTED;
}

// Chooses addresses and destination by state, so state and the offer or lease fields must be set
// before the call. A failed send is only logged; for a discover or request the next timeout sends
// again.
void Dhcp4Instance::Send(uint8_t type) {
  dhcp::Request r;
  r.type = type;
  r.xid = xid;
  std::memcpy(r.clientHardware, nic()->info.mac, 6);
  uint64_t elapsed = (clock::Now() - startedAt) / kTicksPerSecond;
  // The header field has 16 bits, so a longer exchange stays at 65535 instead of wrapping to a
  // small number.
  r.seconds = static_cast<uint16_t>(std::min<uint64_t>(elapsed, 0xFFFF));
  uint32_t destination = 0xFFFFFFFFu;
  r.parameters = kDefaultParameters;
  for (const auto& o : config.options) {
    // A stored option starts with its code and length, so its data begins at byte 2. Codes 53, 50,
    // 54 and 61 are left out because BuildRequest writes those itself and they would appear twice.
    if (o[0] == 55) {
      r.parameters.assign(o.begin() + 2, o.end());
    } else if (o[0] != 53 && o[0] != 50 && o[0] != 54 && o[0] != 61) {
      r.extra.insert(r.extra.end(), o.begin(), o.end());
    }
  }
  if (type == dhcp::kRequest && state == Dhcp4Requesting) {
    r.requestedAddress = offerAddress;
    r.serverId = offerServer;
  } else if (type == dhcp::kRequest && state == Dhcp4Rebooting) {
    // Asks for the configured address again without a server id, since no offer came before.
    r.requestedAddress = FromEfi(config.data.ClientAddress);
  } else if (type == dhcp::kRequest || type == dhcp::kRelease) {
    // Renewing (to the server), rebinding (to all) and releasing: from the leased address.
    r.clientAddress = address;
    r.broadcast = false;
    // Rebinding keeps the broadcast destination, so that any server may extend the lease.
    if (state == Dhcp4Renewing || type == dhcp::kRelease) destination = server;
    if (type == dhcp::kRelease) r.serverId = server;
  }
  std::vector<uint8_t> message = dhcp::BuildRequest(r);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(dhcp::kServerPort);
  to.sin_addr.s_addr = htonl(destination);
  if (sendto(sendFd, message.data(), message.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    LogEvent("net.dhcp").Str("send", std::strerror(errno));
}

// Opens an exchange with its first message and deadline. The state is set first because Callback
// and Send both read it.
void Dhcp4Instance::Begin(EFI_DHCP4_STATE next) {
  state = next;
  attempt = 0;
  // With a new id for each exchange, Pump drops late replies to an earlier one. The MAC byte helps
  // to tell apart NICs that begin at the same moment.
  xid = static_cast<uint32_t>(HostClock::now().time_since_epoch().count() * 2654435761u) ^ nic()->info.mac[5];
  startedAt = clock::Now();
  Sign();
  if (next == Dhcp4Selecting) {
    // A refusal ends the exchange before anything is sent, so Finish can run while Start is still
    // inside Begin.
    if (!Callback(Dhcp4SendDiscover, nullptr)) return Finish(false);
    Send(dhcp::kDiscover);
    deadline = clock::Now() + Timeout(true, 0) * kTicksPerSecond;
  } else {
    if (next == Dhcp4Renewing || next == Dhcp4Rebinding) {
      Callback(next == Dhcp4Renewing ? Dhcp4EnterRenewing : Dhcp4EnterRebinding, nullptr);
    }
    Send(dhcp::kRequest);
    // The caller's timeouts cover only getting a lease; renewing and rebinding resend at a fixed
    // interval.
    deadline = clock::Now() +
               (next == Dhcp4Requesting || next == Dhcp4Rebooting ? Timeout(false, 0) : kRenewResend) * kTicksPerSecond;
  }
}

void Dhcp4Instance::Finish(bool ok) {
  // A failed try for a lease returns to Init, from where Start is allowed again. Paths that lose a
  // lease or stop the child set the state before they call, and so skip this branch and its
  // Dhcp4Fail.
  if (!ok && (state == Dhcp4Selecting || state == Dhcp4Requesting || state == Dhcp4Rebooting)) {
    state = Dhcp4Init;
    Callback(Dhcp4Fail, nullptr);
  }
  ended = true;
  endedOk = ok;
  // The event is taken out before it is signalled, so that a notification which starts a new
  // exchange does not have its own event cleared afterwards.
  EFI_EVENT event = completion;
  completion = nullptr;
  SignalToken(event);
  UpdateSpeed();
}

// Serves first leases and renewals alike. If address, mask and router are unchanged, the interface
// is left alone and only the times move; if one differs, the old settings are released before the
// new ones are set.
void Dhcp4Instance::Bind(const dhcp::Reply& ack) {
  // A mask that is missing, or that PrefixLength rejects, counts as a /24.
  uint32_t newMask = ack.subnetMask != 0 ? ack.subnetMask : 0xFFFFFF00u;
  if (PrefixLength(newMask) < 0) newMask = 0xFFFFFF00u;
  if (holding && (ack.yourAddress != address || newMask != mask || ack.router != router)) {
    ReleaseAll();
    holding = false;
  }
  address = ack.yourAddress;
  mask = newMask;
  router = ack.router;
  server = ack.serverId != 0 ? ack.serverId : server;
  leaseTime = ack.leaseTime != 0 ? ack.leaseTime : 0xFFFFFFFFu;
  boundAt = clock::Now();
  // No lease time and 0xFFFFFFFF both mean a lease without end. A quarter of the 64-bit range
  // leaves room to add boundAt without overflow.
  uint64_t lease = leaseTime == 0xFFFFFFFFu ? UINT64_MAX / 4 : static_cast<uint64_t>(leaseTime) * kTicksPerSecond;
  uint64_t renew = ack.renewalTime != 0 ? ack.renewalTime * kTicksPerSecond : lease / 2;
  // Where the server names no times, T1 is half the lease and T2 seven eighths: 3600 seconds give
  // 1800 and 3150. Dividing before multiplying keeps the endless lease from overflowing.
  uint64_t rebind = ack.rebindTime != 0 ? ack.rebindTime * kTicksPerSecond : lease / 8 * 7;
  t1 = boundAt + renew;
  // Keeps T2 from falling before T1 when the server's values are out of order.
  t2 = boundAt + std::max(rebind, renew);
  expiry = boundAt + std::max(lease, rebind);
  replyPacket = PacketOf(ack.message);
  state = Dhcp4Bound;
  if (!holding) {
    // The lease's address and route on the interface, as long as the child holds the lease.
    if (!EFI_ERROR(HoldAddress(address, mask))) {
      holding = true;
      // A gateway has to be reachable within the leased subnet; a router outside it still shows in
      // the mode data but gets no route.
      if (router != 0 && (router & mask) == (address & mask)) HoldRoute(Route{0, 0, router});
    }
  }
  LogEvent("net.dhcp")
      .Str("bound", AddressText(address))
      .Str("mask", AddressText(mask))
      .Str("router", AddressText(router))
      .Num("lease", leaseTime);
}

// Leaves the state and the sockets to the caller. It clears address and server, which a release
// message needs, so that message has to go out first.
void Dhcp4Instance::LoseLease() {
  if (holding) ReleaseAll();
  holding = false;
  address = mask = router = server = leaseTime = 0;
  replyPacket.clear();
}

// Ends the child's work without telling the server. The configuration stays; Configure with null
// drops it.
void Dhcp4Instance::Stop() {
  // Read before the state changes. Finish runs last, with the state already Stopped, so it does
  // not put the child back in Init.
  bool waiting = Waiting();
  LoseLease();
  CloseSockets();
  state = Dhcp4Stopped;
  if (waiting) Finish(false);
}

// Reads the queued replies first and looks at the timers afterwards, so a reply that has already
// arrived wins over a deadline that has just passed.
void Dhcp4Instance::Pump() {
  if (state == Dhcp4Stopped || state == Dhcp4Init || state == Dhcp4InitReboot) return;
  uint8_t packet[2048];
  // Bound, nothing is read (what comes meanwhile carries an old transaction id).
  while (recvFd >= 0 && Waiting()) {
    ssize_t n = recv(recvFd, packet, sizeof packet, MSG_DONTWAIT);
    if (n <= 0) break;
    dhcp::Reply reply;
    if (!dhcp::ParseIpDatagram(packet, static_cast<size_t>(n), &reply)) continue;
    // Broadcast replies to other clients reach this socket too; only the transaction id and the
    // MAC tell which are for this child.
    if (reply.xid != xid || std::memcmp(reply.clientHardware, nic()->info.mac, 6) != 0) continue;
    Sign();
    if (state == Dhcp4Selecting && reply.type == dhcp::kOffer && reply.yourAddress != 0) {
      if (!Callback(Dhcp4RcvdOffer, &reply.message)) {
        Finish(false);
        return;
      }
      // The first offer the callback does not refuse is taken. Begin is not used for this step
      // because the request has to keep the discover's transaction id.
      offerAddress = reply.yourAddress;
      offerServer = reply.serverId;
      state = Dhcp4Requesting;
      attempt = 0;
      Callback(Dhcp4SendRequest, nullptr);
      Send(dhcp::kRequest);
      deadline = clock::Now() + Timeout(false, 0) * kTicksPerSecond;
    } else if (state != Dhcp4Selecting && reply.type == dhcp::kAck && reply.yourAddress != 0) {
      // Servers are compared only when both ids are known; an ACK without an id is accepted.
      if (state == Dhcp4Requesting && reply.serverId != 0 && offerServer != 0 && reply.serverId != offerServer)
        continue;
      if (!Callback(Dhcp4RcvdAck, &reply.message)) {
        Finish(false);
        return;
      }
      // The lease is in place before the callback and the completion event, so both already find
      // the child Bound with its mode data filled.
      Bind(reply);
      Callback(Dhcp4BoundCompleted, &reply.message);
      Finish(true);
      return;
    } else if (state != Dhcp4Selecting && reply.type == dhcp::kNak) {
      Callback(Dhcp4RcvdNak, &reply.message);
      // A NAK to a renewal takes the address away at once. In the other states no lease is held
      // yet, and the search starts again with a discover.
      if (state == Dhcp4Renewing || state == Dhcp4Rebinding) {
        Callback(Dhcp4AddressLost, nullptr);
        LoseLease();
        state = Dhcp4Init;
        Finish(false);
        return;
      }
      Begin(Dhcp4Selecting);  // the offer is gone: start over
    }
  }
  uint64_t now = clock::Now();
  switch (state) {
    case Dhcp4Selecting:
    case Dhcp4Requesting:
    case Dhcp4Rebooting: {
      if (now < deadline) break;
      bool discover = state == Dhcp4Selecting;
      // Counts the try that just timed out. With two tries of 2 and 5 seconds, messages go out at
      // 0 and 2 seconds, and the phase fails at 7.
      if (++attempt >= Tries(discover)) {
        Finish(false);
        break;
      }
      Send(discover ? dhcp::kDiscover : dhcp::kRequest);
      deadline = now + Timeout(discover, attempt) * kTicksPerSecond;
      break;
    }
    case Dhcp4Bound:
      // A child pumped only after T2 skips Renewing.
      if (now >= t1) Begin(now >= t2 ? Dhcp4Rebinding : Dhcp4Renewing);
      break;
    case Dhcp4Renewing:
    case Dhcp4Rebinding:
      // Expiry is tested first, so a lapsed lease is dropped and not rebound, however late the
      // pump comes.
      if (now >= expiry) {
        Callback(Dhcp4AddressLost, nullptr);
        LoseLease();
        state = Dhcp4Init;
        Finish(false);
      } else if (state == Dhcp4Renewing && now >= t2) {
        // Not an end of the renewal: a pending completion event stays in place and is signalled by
        // the rebind's outcome.
        Begin(Dhcp4Rebinding);
      } else if (now >= deadline) {
        Send(dhcp::kRequest);
        deadline = now + kRenewResend * kTicksPerSecond;
      }
      break;
    default: break;
  }
}

// Needs ended cleared before Begin. A renewal has no limit on its tries, so this can block until
// the lease expires.
EFI_STATUS Dhcp4Instance::RunToEnd() {
  EFI_BOOT_SERVICES* bs = BootServices();
  while (!ended) {
    PumpAll(true);
    if (ended) break;
    bs->Stall(10'000);
  }
  // Every kind of failure, a callback's refusal included, comes back as EFI_TIMEOUT.
  return endedOk ? EFI_SUCCESS : EFI_TIMEOUT;
}

// ---- members -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI Dhcp4GetModeData(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_MODE_DATA* Dhcp4ModeData) {
  ServiceEntry entry("Dhcp4.GetModeData", Poll(This));
  Dhcp4Instance* d = Of(This);
  if (d == nullptr || Dhcp4ModeData == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DHCP4_MODE_DATA& m = *Dhcp4ModeData;
  m = EFI_DHCP4_MODE_DATA{};
  m.State = d->state;
  // The pointers in this copy lead to the child's own lists and hold until the next Configure.
  m.ConfigData = d->config.data;
  std::memcpy(m.ClientMacAddress.Addr, d->nic()->info.mac, 6);
  // Without a lease the address fields stay zero and ReplyPacket null.
  bool leased = d->state == Dhcp4Bound || d->state == Dhcp4Renewing || d->state == Dhcp4Rebinding;
  if (leased) {
    m.ClientAddress = ToEfi(d->address);
    m.ServerAddress = ToEfi(d->server);
    m.RouterAddress = ToEfi(d->router);
    m.SubnetMask = ToEfi(d->mask);
    m.LeaseTime = d->leaseTime;
    m.ReplyPacket = d->replyPacket.empty() ? nullptr : reinterpret_cast<EFI_DHCP4_PACKET*>(d->replyPacket.data());
  }
  return EFI_SUCCESS;
}

// Refused while an exchange is under way, since Send and Timeout read the configuration during it.
// A bound child takes the new configuration and keeps its lease.
EFI_STATUS EFIAPI Dhcp4Configure(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_CONFIG_DATA* Dhcp4CfgData) {
  ServiceEntry entry("Dhcp4.Configure", kActs);
  Dhcp4Instance* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (d->state != Dhcp4Stopped && d->state != Dhcp4Init && d->state != Dhcp4InitReboot && d->state != Dhcp4Bound)
    return EFI_ACCESS_DENIED;
  if (Dhcp4CfgData == nullptr) {
    d->Stop();
    d->config = OwnConfig{};
    return EFI_SUCCESS;
  }
  const EFI_DHCP4_CONFIG_DATA& c = *Dhcp4CfgData;
  // Checked before SetConfig, so a refused call leaves the old configuration in place.
  if ((c.DiscoverTryCount != 0 && c.DiscoverTimeout == nullptr) ||
      (c.RequestTryCount != 0 && c.RequestTimeout == nullptr) || (c.OptionCount != 0 && c.OptionList == nullptr))
    return EFI_INVALID_PARAMETER;
  d->SetConfig(c);
  // A client address makes Start ask for that address directly, without a discover.
  if (d->state != Dhcp4Bound) d->state = FromEfi(c.ClientAddress) != 0 ? Dhcp4InitReboot : Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Start(EFI_DHCP4_PROTOCOL* This, EFI_EVENT CompletionEvent) {
  ServiceEntry entry("Dhcp4.Start", kActs);
  Dhcp4Instance* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (d->state == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (d->state != Dhcp4Init && d->state != Dhcp4InitReboot) return EFI_ALREADY_STARTED;
  if (!d->OpenSockets()) return EFI_DEVICE_ERROR;
  d->completion = CompletionEvent;
  // Has to come before Begin, which may already finish the exchange; clearing it later would make
  // RunToEnd wait for an end that has passed.
  d->ended = false;
  d->Begin(d->state == Dhcp4InitReboot ? Dhcp4Rebooting : Dhcp4Selecting);
  UpdateSpeed();
  if (CompletionEvent != nullptr) return EFI_SUCCESS;
  return d->RunToEnd();
}

// Works on the sockets that Start opened, which stay open while the child is Bound.
EFI_STATUS EFIAPI Dhcp4RenewRebind(EFI_DHCP4_PROTOCOL* This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent) {
  ServiceEntry entry("Dhcp4.RenewRebind", kActs);
  Dhcp4Instance* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (d->state == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (d->state != Dhcp4Bound) return EFI_ACCESS_DENIED;
  d->completion = CompletionEvent;
  d->ended = false;
  d->Begin(RebindRequest ? Dhcp4Rebinding : Dhcp4Renewing);
  UpdateSpeed();
  if (CompletionEvent != nullptr) return EFI_SUCCESS;
  return d->RunToEnd();
}

EFI_STATUS EFIAPI Dhcp4Release(EFI_DHCP4_PROTOCOL* This) {
  ServiceEntry entry("Dhcp4.Release", kActs);
  Dhcp4Instance* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (d->state != Dhcp4Bound && d->state != Dhcp4Renewing && d->state != Dhcp4Rebinding) return EFI_ACCESS_DENIED;
  // Goes out while the address is still on the interface and the server still known; LoseLease
  // clears both.
  d->Send(dhcp::kRelease);
  d->LoseLease();
  d->state = Dhcp4Init;
  UpdateSpeed();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Stop(EFI_DHCP4_PROTOCOL* This) {
  ServiceEntry entry("Dhcp4.Stop", kActs);
  Dhcp4Instance* d = Of(This);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  d->Stop();
  return EFI_SUCCESS;
}

// Build, TransmitReceive and Parse only tell a bad child pointer from a valid one; the work itself
// is not offered.
EFI_STATUS EFIAPI Dhcp4Build(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET*, UINT32, UINT8*, UINT32,
                             EFI_DHCP4_PACKET_OPTION**, EFI_DHCP4_PACKET**) {
  ServiceEntry entry("Dhcp4.Build", kActs);
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4TransmitReceive(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN*) {
  ServiceEntry entry("Dhcp4.TransmitReceive", kActs);
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4Parse(EFI_DHCP4_PROTOCOL* This, EFI_DHCP4_PACKET*, UINT32*, EFI_DHCP4_PACKET_OPTION**) {
  ServiceEntry entry("Dhcp4.Parse", Query(This));
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace

// The record's back pointer is set before the protocol is installed, because the members need it
// from the first call on.
EFI_STATUS CreateDhcp4Child(Nic* nic, EFI_HANDLE* child) {
  auto instance = std::make_unique<Dhcp4Instance>(nic);
  Dhcp4Instance* d = instance.get();
  d->iface.protocol =
      EFI_DHCP4_PROTOCOL{Dhcp4GetModeData, Dhcp4Configure, Dhcp4Start,           Dhcp4RenewRebind, Dhcp4Release,
                         Dhcp4Stop,        Dhcp4Build,     Dhcp4TransmitReceive, Dhcp4Parse};
  d->iface.instance = d;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(child, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &d->iface.protocol);
  // The child is still owned by the local unique_ptr here and is destroyed on return; AddChild
  // takes it over only after a successful install.
  if (EFI_ERROR(status)) return status;
  d->handle = *child;
  AddChild(nic, std::move(instance));
  return EFI_SUCCESS;
}

// Expects a Dhcp4 child, as the cast is unchecked. It only removes the protocol from the handle;
// the record itself stays.
EFI_STATUS UninstallDhcp4Child(Instance* instance) {
  auto* d = static_cast<Dhcp4Instance*>(instance);
  return BootServices()->UninstallProtocolInterface(d->handle, &gEfiDhcp4ProtocolGuid, &d->iface.protocol);
}

}  // namespace hosted::net
