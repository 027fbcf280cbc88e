// Managed-network children: raw Ethernet frames of the interface through one packet socket per
// NIC (open while a child is configured), handed to every configured child whose filter takes
// them.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/net/NetInternal.h"
#include "uefi/Guids.h"

namespace hosted::net {
namespace {

// Sends and receives whole Ethernet frames for managed-network children. MnpTransmit and
// MnpReceive only check and queue a token; the work is done in Pump, which sends what is queued,
// reads the NIC's shared socket and pairs waiting frames with waiting tokens. Since the socket is
// shared, whichever child pumps reads for all of them, and ReadFrames copies each frame into the
// queue of every child whose filter takes it. A delivered frame stays in the child's memory until
// the caller signals its recycle event or the child is unconfigured.
class MnpInstance;

struct MnpInterface {
  EFI_MANAGED_NETWORK_PROTOCOL protocol;  // first: the interface pointer is the record's
  MnpInstance* instance;
};

constexpr size_t kMediaHeader = 14;
constexpr size_t kQueuedFrames = 128;  // frames a child keeps while no receive token waits

// One received frame, Ethernet header included. Takes sets the flags, judging by the child's own
// filter, so two children may flag the same frame differently.
struct Frame {
  std::vector<uint8_t> bytes;
  bool broadcast = false, multicast = false, promiscuous = false;
};

// A frame lent to the caller. The pointers in data lead into frame.bytes, so neither may change
// while the caller holds it; keeping the record behind a unique_ptr gives it a fixed address.
struct DeliveredFrame {
  EFI_MANAGED_NETWORK_RECEIVE_DATA data{};
  Frame frame;
  MnpInstance* owner = nullptr;
};

// The bytes are a complete copy of the frame, while the token stays the caller's and must remain
// valid until it is completed.
struct OutgoingFrame {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = nullptr;
  std::vector<uint8_t> bytes;
};

class MnpInstance : public Instance {
 public:
  explicit MnpInstance(Nic* nic) : Instance(nic, Service::Mnp) {}
  // Tokens still posted are completed as aborted, and the child's use of the packet socket is
  // given back.
  ~MnpInstance() override { Unconfigure(); }

  void Pump() override;
  void AddPollFds(std::vector<pollfd>* fds) override {
    if (fd < 0) return;
    // Asks only for what the child waits for; with neither kind of token posted the socket is left
    // out of the poll.
    short events = static_cast<short>((receives.empty() ? 0 : POLLIN) | (outgoing.empty() ? 0 : POLLOUT));
    if (events) fds->push_back(pollfd{fd, events, 0});
  }
  bool Waiting() const override { return !receives.empty() || !outgoing.empty(); }

  void Unconfigure();
  void Complete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token, EFI_STATUS status) {
    // The status must be in place before the signal, since the caller's handler reads it.
    token->Status = status;
    SignalToken(token->Event);
  }
  bool Posted(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) const;
  // Whether this child's filter lets the frame through; the flags say how it came.
  bool Takes(const uint8_t* frame, size_t size, Frame* kind) const;
  static void EFIAPI Recycle(EFI_EVENT event, VOID* context);

  MnpInterface iface{};
  bool configured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA config{};
  // The NIC's shared packet socket, not the child's own: it is given back through DropPacketSocket
  // and never closed here.
  int fd = -1;
  std::deque<Frame> queued;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN*> receives;
  std::deque<OutgoingFrame> outgoing;
  std::list<std::unique_ptr<DeliveredFrame>> delivered;
};

MnpInstance* Of(EFI_MANAGED_NETWORK_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  MnpInstance* instance = reinterpret_cast<MnpInterface*>(This)->instance;
  return Alive(instance) ? instance : nullptr;
}

// A token may wait in only one place at a time, so both queues are searched before a new one is
// accepted.
bool MnpInstance::Posted(const EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token) const {
  for (const auto& o : outgoing) {
    if (o.token == token) return true;
  }
  return std::find(receives.begin(), receives.end(), token) != receives.end();
}

// Aborts the posted tokens, drops the queued frames and takes back the lent ones. Packet data the
// caller still holds is invalid afterwards. It may be called on a child that is not configured.
void MnpInstance::Unconfigure() {
  while (!receives.empty()) {
    auto* t = receives.front();
    // The token leaves the queue before it is completed, so a handler that runs at once no longer
    // finds it posted.
    receives.pop_front();
    Complete(t, EFI_ABORTED);
  }
  while (!outgoing.empty()) {
    auto* t = outgoing.front().token;
    outgoing.pop_front();
    Complete(t, EFI_ABORTED);
  }
  queued.clear();
  // The events go first, because each has its record as context and must not fire once that is
  // freed.
  for (auto& d : delivered) CloseOwnEvent(d->data.RecycleEvent);
  delivered.clear();
  // Matches the one UsePacketSocket made when the child became configured; the flag keeps a second
  // call from dropping another child's use.
  if (configured) DropPacketSocket(nic());
  fd = -1;
  configured = false;
}

bool MnpInstance::Takes(const uint8_t* frame, size_t size, Frame* kind) const {
  // The size check makes the reads of the first 14 bytes below valid, and ensures that no shorter
  // frame is ever queued.
  if (!configured || size < kMediaHeader) return false;
  // The type is in network byte order: bytes 0x08 0x00 give 0x0800. A filter of 0 takes every
  // type.
  uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
  if (config.ProtocolTypeFilter != 0 && type != config.ProtocolTypeFilter) return false;
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  kind->broadcast = std::memcmp(frame, kBroadcast, 6) == 0;
  // The lowest bit of the first byte marks a group address, as in 01:00:5E:00:00:FB. Broadcast has
  // it set too and is therefore ruled out first.
  kind->multicast = !kind->broadcast && (frame[0] & 1) != 0;
  bool unicast = std::memcmp(frame, nic()->info.mac, 6) == 0;
  if (unicast && config.EnableUnicastReceive) return true;
  if (kind->broadcast && config.EnableBroadcastReceive) return true;
  if (kind->multicast && config.EnableMulticastReceive) return true;
  // Reached when no other setting took the frame, so the flag also marks a frame to the NIC's own
  // address if unicast reception is off.
  kind->promiscuous = true;
  return config.EnablePromiscuousReceive;
}

// Reads every frame waiting on the NIC's socket and gives each configured child its copy.
void ReadFrames(Nic* nic) {
  if (nic->packetFd < 0) return;
  uint8_t buffer[65536];
  for (;;) {
    sockaddr_ll from{};
    socklen_t length = sizeof from;
    ssize_t n =
        recvfrom(nic->packetFd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    // Ends the loop when the socket has nothing more, and on an error as well.
    if (n <= 0) return;
    // Skipped before the capture, as Pump has already captured the frames it sent.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;  // the interface's own sends
    CaptureFrame(buffer, static_cast<size_t>(n));
    RelayPppoeFrame(nic, buffer, static_cast<size_t>(n));
    for (auto& child : nic->children) {
      // Only Mnp children may be cast to MnpInstance; the list holds the other services' children
      // too.
      if (child->service() != Service::Mnp) continue;
      auto* mnp = static_cast<MnpInstance*>(child.get());
      Frame frame;
      if (!mnp->Takes(buffer, static_cast<size_t>(n), &frame)) continue;
      frame.bytes.assign(buffer, buffer + n);
      // The length is checked before each push, so the queue never grows beyond the limit and
      // equality is enough.
      if (mnp->queued.size() == kQueuedFrames) mnp->queued.pop_front();  // the oldest one goes
      mnp->queued.push_back(std::move(frame));
      mnp->Sign();
    }
  }
}

// Sends first, then reads, then delivers. Tokens and frames are both served in the order they
// came.
void MnpInstance::Pump() {
  if (!configured || fd < 0) return;
  while (!outgoing.empty()) {
    OutgoingFrame& o = outgoing.front();
    ssize_t n = send(fd, o.bytes.data(), o.bytes.size(), MSG_DONTWAIT);
    if (n > 0) CaptureFrame(o.bytes.data(), o.bytes.size());
    // The socket is full: the frame stays at the front and is tried again at the next pump, which
    // keeps the order. Any other error completes the token with EFI_DEVICE_ERROR and goes on to
    // the next frame.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Copied out because pop_front destroys the entry that o refers to.
    auto* t = o.token;
    outgoing.pop_front();
    Complete(t, n < 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS);
  }
  ReadFrames(nic());
  while (!receives.empty() && !queued.empty()) {
    auto d = std::make_unique<DeliveredFrame>();
    d->frame = std::move(queued.front());
    queued.pop_front();
    d->owner = this;
    // Taken after the move, from the record that will keep the bytes.
    uint8_t* bytes = d->frame.bytes.data();
    EFI_MANAGED_NETWORK_RECEIVE_DATA& rx = d->data;
    rx.PacketLength = static_cast<UINT32>(d->frame.bytes.size());
    rx.HeaderLength = kMediaHeader;
    rx.AddressLength = 6;
    // Cannot wrap, since Takes let no frame under 14 bytes into the queue. A 60-byte frame gives a
    // header of 14 and data of 46.
    rx.DataLength = static_cast<UINT32>(d->frame.bytes.size() - kMediaHeader);
    rx.BroadcastFlag = d->frame.broadcast;
    rx.MulticastFlag = d->frame.multicast;
    rx.PromiscuousFlag = d->frame.promiscuous;
    rx.ProtocolType = static_cast<UINT16>(bytes[12] << 8 | bytes[13]);
    rx.DestinationAddress = bytes;
    rx.SourceAddress = bytes + 6;
    rx.MediaHeader = bytes;
    rx.PacketData = bytes + kMediaHeader;
    {
      PlatformScope inside;
      // The context is the record itself, whose address stays the same when the unique_ptr moves
      // into delivered.
      BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycle, d.get(), &rx.RecycleEvent);
    }
    auto* t = receives.front();
    receives.pop_front();
    t->Packet.RxData = &rx;
    // Must come before the token is completed: the caller may signal the recycle event at once,
    // and Recycle looks for the record in this list.
    delivered.push_back(std::move(d));
    Complete(t, EFI_SUCCESS);
  }
}

// Runs when the caller signals that it is done with a frame: finds the record in its owner's list,
// frees it and closes the event.
void EFIAPI MnpInstance::Recycle(EFI_EVENT event, VOID* context) {
  auto* d = static_cast<DeliveredFrame*>(context);
  MnpInstance* owner = d->owner;
  if (!Alive(owner)) return;
  for (auto it = owner->delivered.begin(); it != owner->delivered.end(); ++it) {
    if (it->get() != d) continue;
    // Frees the record and with it d, so only the local owner and the event argument are used from
    // here on.
    owner->delivered.erase(it);
    CloseOwnEvent(event);
    return;
  }
}

// ---- members -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  ServiceEntry entry("Mnp.GetModeData", Query(This));
  MnpInstance* m = Of(This);
  if (m == nullptr) return EFI_INVALID_PARAMETER;
  if (SnpModeData) FillSnpMode(*m->nic(), SnpModeData);
  if (MnpConfigData) *MnpConfigData = m->config;
  // The outputs are filled even when the child is not configured; the caller then gets the data
  // along with EFI_NOT_STARTED.
  return m->configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// A null configuration stops the child and clears its settings. Otherwise the first call takes a
// use of the packet socket, and a later one only changes the filter.
EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData) {
  ServiceEntry entry("Mnp.Configure", kActs);
  MnpInstance* m = Of(This);
  if (m == nullptr) return EFI_INVALID_PARAMETER;
  if (MnpConfigData == nullptr) {
    m->Unconfigure();
    m->config = EFI_MANAGED_NETWORK_CONFIG_DATA{};
    UpdateSpeed();
    return EFI_SUCCESS;
  }
  // A child that is already configured must not take the socket again, since Unconfigure gives
  // back only one use.
  if (!m->configured) {
    m->fd = UsePacketSocket(m->nic());
    if (m->fd < 0) return EFI_DEVICE_ERROR;
  }
  // A new filter applies to the frames still queued too; the posted tokens stay.
  m->config = *MnpConfigData;
  // Set before the queue is filtered, because Takes refuses every frame of an unconfigured child.
  m->configured = true;
  std::deque<Frame> kept;
  for (Frame& f : m->queued) {
    Frame kind;
    if (m->Takes(f.bytes.data(), f.bytes.size(), &kind)) kept.push_back(std::move(f));
  }
  m->queued = std::move(kept);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS* IpAddress,
                                  EFI_MAC_ADDRESS* MacAddress) {
  ServiceEntry entry("Mnp.McastIpToMac", Query(This));
  MnpInstance* m = Of(This);
  if (m == nullptr || IpAddress == nullptr || MacAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (!m->configured) return EFI_NOT_STARTED;
  *MacAddress = EFI_MAC_ADDRESS{};
  if (Ipv6Flag) {
    // An IPv6 group maps to 33:33 and the last four bytes of its address: ff02::1:ff12:3456 gives
    // 33:33:FF:12:34:56.
    const uint8_t mac[6] = {0x33, 0x33, IpAddress->v6[12], IpAddress->v6[13], IpAddress->v6[14], IpAddress->v6[15]};
    std::memcpy(MacAddress->Addr, mac, 6);
    return EFI_SUCCESS;
  }
  if ((IpAddress->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  const uint8_t mac[6] = {0x01,
                          0x00,
                          0x5E,
                          static_cast<uint8_t>(IpAddress->v4.Addr[1] & 0x7F),
                          IpAddress->v4.Addr[2],
                          IpAddress->v4.Addr[3]};
  std::memcpy(MacAddress->Addr, mac, 6);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN, EFI_MAC_ADDRESS*) {
  ServiceEntry entry("Mnp.Groups", kActs);
  MnpInstance* m = Of(This);
  if (m == nullptr) return EFI_INVALID_PARAMETER;
  // Single groups cannot be joined; multicast reception is switched as a whole by
  // EnableMulticastReceive.
  return m->configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

// Checks the token, builds the complete frame from the fragments and queues it. Success means only
// that it was queued; the token's status tells how the send went.
EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Mnp.Transmit", kActs);
  MnpInstance* m = Of(This);
  if (m == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!m->configured) return EFI_NOT_STARTED;
  if (m->Posted(Token)) return EFI_ACCESS_DENIED;
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA* tx = Token->Packet.TxData;
  if (tx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  // Summed in 64 bits, because the 32-bit fragment lengths could wrap a smaller total into a value
  // that passes.
  uint64_t total = 0;
  for (UINT16 i = 0; i < tx->FragmentCount; ++i) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA& f = tx->FragmentTable[i];
    if (f.FragmentLength == 0 || f.FragmentBuffer == nullptr) return EFI_INVALID_PARAMETER;
    total += f.FragmentLength;
  }
  // The fragments hold the header (when the caller built it) and exactly the data length.
  bool ownHeader = tx->DestinationAddress == nullptr;
  // For 46 bytes of data the fragments must total 46 when the header is built here, and 60 when
  // the caller includes it and gives a header length of 14.
  if (ownHeader ? (tx->HeaderLength != kMediaHeader || total != uint64_t{tx->DataLength} + tx->HeaderLength)
                : total != tx->DataLength)
    return EFI_INVALID_PARAMETER;
  // The MTU limits the data alone, so the 14-byte header comes on top of it.
  if (tx->DataLength == 0 || tx->DataLength > m->nic()->info.mtu) return EFI_INVALID_PARAMETER;
  OutgoingFrame o;
  o.token = Token;
  if (!ownHeader) {
    o.bytes.insert(o.bytes.end(), tx->DestinationAddress->Addr, tx->DestinationAddress->Addr + 6);
    // Without a source address the frame goes out under the NIC's own MAC.
    const uint8_t* source = tx->SourceAddress != nullptr ? tx->SourceAddress->Addr : m->nic()->info.mac;
    o.bytes.insert(o.bytes.end(), source, source + 6);
    o.bytes.push_back(static_cast<uint8_t>(tx->ProtocolType >> 8));
    o.bytes.push_back(static_cast<uint8_t>(tx->ProtocolType));
  }
  for (UINT16 i = 0; i < tx->FragmentCount; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(tx->FragmentTable[i].FragmentBuffer);
    // The data is copied, so the frame no longer depends on the caller's fragment buffers after
    // this call.
    o.bytes.insert(o.bytes.end(), bytes, bytes + tx->FragmentTable[i].FragmentLength);
  }
  m->outgoing.push_back(std::move(o));
  UpdateSpeed();
  return EFI_SUCCESS;
}

// Only queues the token. Even when a frame is already waiting, the next Pump makes the delivery,
// and the token must stay valid until then.
EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Mnp.Receive", kActs);
  MnpInstance* m = Of(This);
  if (m == nullptr || Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!m->configured) return EFI_NOT_STARTED;
  if (m->Posted(Token)) return EFI_ACCESS_DENIED;
  if (!m->Waiting()) m->Sign();
  m->receives.push_back(Token);
  UpdateSpeed();
  return EFI_SUCCESS;
}

// Aborts the given token wherever it waits, or all tokens of both queues when it is null. A null
// token succeeds even with nothing posted; one that is not found gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Mnp.Cancel", kActs);
  MnpInstance* m = Of(This);
  if (m == nullptr) return EFI_INVALID_PARAMETER;
  if (!m->configured) return EFI_NOT_STARTED;
  bool found = false;
  for (auto it = m->receives.begin(); it != m->receives.end();) {
    if (Token == nullptr || *it == Token) {
      auto* t = *it;
      it = m->receives.erase(it);
      m->Complete(t, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  for (auto it = m->outgoing.begin(); it != m->outgoing.end();) {
    if (Token == nullptr || it->token == Token) {
      auto* t = it->token;
      it = m->outgoing.erase(it);
      m->Complete(t, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  UpdateSpeed();
  return found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL* This) {
  ServiceEntry entry("Mnp.Poll", Poll(This));
  MnpInstance* m = Of(This);
  if (m == nullptr) return EFI_INVALID_PARAMETER;
  if (!m->configured) return EFI_NOT_STARTED;
  PollMember(m, m->fd, POLLIN);
  return EFI_SUCCESS;
}

}  // namespace

// Installs the interface first and hands the instance to the NIC only if that worked; on failure
// it is freed on return. The new child has no socket until it is configured.
EFI_STATUS CreateMnpChild(Nic* nic, EFI_HANDLE* child) {
  auto instance = std::make_unique<MnpInstance>(nic);
  MnpInstance* m = instance.get();
  m->iface.protocol = EFI_MANAGED_NETWORK_PROTOCOL{MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups,
                                                   MnpTransmit,    MnpReceive,   MnpCancel,       MnpPoll};
  m->iface.instance = m;
  EFI_STATUS status = BootServices()->InstallProtocolInterface(child, &gEfiManagedNetworkProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &m->iface.protocol);
  if (EFI_ERROR(status)) return status;
  m->handle = *child;
  AddChild(nic, std::move(instance));
  return EFI_SUCCESS;
}

// Removes the interface only; posted tokens and lent frames stay until the instance is
// unconfigured or destroyed.
EFI_STATUS UninstallMnpChild(Instance* instance) {
  auto* m = static_cast<MnpInstance*>(instance);
  return BootServices()->UninstallProtocolInterface(m->handle, &gEfiManagedNetworkProtocolGuid, &m->iface.protocol);
}

}  // namespace hosted::net
