// TCPv4 children: each one stream socket of the firmware's namespace, bound to the child's station
// address on its interface. The connection's tokens are completed by the pump; a connection whose
// peer gives no sign for the board's stall time ends its waiting tokens with EFI_TIMEOUT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/net/NetInternal.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Tcp4.h"

namespace hosted::net {
namespace {

// Runs each TCPv4 child as a non-blocking stream socket plus lists of tokens borrowed from the
// caller. The protocol members mostly check, record tokens and set deadlines; Pump then does the
// socket work in a fixed order: finish the connect, send, put out the FIN, receive, end the close.
// Configure must come first, since it holds the address and makes the socket, then Connect, then
// Transmit and Receive. A socket that is aborted or closed leaves the child configured, so a
// Configure with null has to reset it before it can be configured again.
class Tcp4Instance;

struct Tcp4Interface {
  EFI_TCP4_PROTOCOL protocol;  // first: the interface pointer is the record's
  Tcp4Instance* instance;
};

// One posted transmit. The bytes are copied when the token is posted, so the caller's fragments
// are not read later; the token itself must stay valid until it completes, which happens once sent
// reaches bytes.size().
struct Sending {
  EFI_TCP4_IO_TOKEN* token = nullptr;
  std::vector<uint8_t> bytes;
  size_t sent = 0;
};

// Deadlines are compared with clock::Now() in these ticks, so the default connection timeout of 75
// seconds is 750,000,000 ticks. Being 64-bit, it also widens the products with 32-bit seconds.
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kDefaultConnectionTimeout = 75;  // seconds, when the caller gives none
constexpr uint32_t kDefaultFinTimeout = 2;

class Tcp4Instance : public Instance {
 public:
  explicit Tcp4Instance(Nic* nic) : Instance(nic, Service::Tcp4) {}
  ~Tcp4Instance() override { Reset(EFI_ABORTED); }

  void Pump() override;
  void AddPollFds(std::vector<pollfd>* fds) override;
  // True while some posted token is unfinished. Transmit and Receive ask this before they queue a
  // token and call Sign() only when nothing was waiting, so adding tokens to a wait under way is
  // not taken for a sign of the peer.
  bool Waiting() const override {
    return state == Tcp4StateSynSent || !sending.empty() || !receives.empty() || closeToken != nullptr;
  }
  uint64_t NextDeadline() const override;
  void Stalled() override;

  EFI_STATUS Configure(const EFI_TCP4_CONFIG_DATA* data);
  // Ends the connection at once (RST): every waiting token completes with the status.
  void Abort(EFI_STATUS status);
  // The socket goes before the holds on its address and routes are released. Clearing configured
  // is what lets Tcp4Configure accept new data; Abort alone does not.
  void Reset(EFI_STATUS status) {
    Abort(status);
    ReleaseAll();
    configured = false;
  }
  void Complete(EFI_TCP4_COMPLETION_TOKEN* token, EFI_STATUS status) {
    token->Status = status;
    SignalToken(token->Event);
  }
  bool Posted(const EFI_TCP4_COMPLETION_TOKEN* token) const;
  void FinishClose(EFI_STATUS status);

  Tcp4Interface iface{};
  bool configured = false;
  EFI_TCP4_CONFIG_DATA config{};
  EFI_TCP4_OPTION option{};
  bool haveOption = false;
  uint32_t station = 0, mask = 0;
  int fd = -1;
  // Kept by hand from the calls made and the reads that return zero, not asked of the kernel, so
  // it moves only in Connect, Pump, Abort, FinishClose and Configure.
  EFI_TCP4_CONNECTION_STATE state = Tcp4StateClosed;
  EFI_TCP4_CONNECTION_TOKEN* connectToken = nullptr;
  uint64_t connectDeadline = 0;
  std::deque<Sending> sending;
  std::deque<EFI_TCP4_IO_TOKEN*> receives;
  bool peerClosed = false;  // the peer's FIN arrived
  EFI_TCP4_CLOSE_TOKEN* closeToken = nullptr;
  uint64_t closeDeadline = 0;
  bool shutDown = false;  // our FIN is out
};

// The cast relies on protocol being the first field of Tcp4Interface. A null pointer or an
// instance that Alive rejects gives null, which the members turn into EFI_INVALID_PARAMETER.
Tcp4Instance* Of(EFI_TCP4_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  Tcp4Instance* instance = reinterpret_cast<Tcp4Interface*>(This)->instance;
  return Alive(instance) ? instance : nullptr;
}

bool Posted(const std::deque<EFI_TCP4_IO_TOKEN*>& list, const EFI_TCP4_COMPLETION_TOKEN* token) {
  for (const EFI_TCP4_IO_TOKEN* t : list) {
    // A receive also matches when only its event is the same, so two waiting receives cannot share
    // one event.
    if (&t->CompletionToken == token || t->CompletionToken.Event == token->Event) return true;
  }
  return false;
}

bool Tcp4Instance::Posted(const EFI_TCP4_COMPLETION_TOKEN* token) const {
  if (connectToken && &connectToken->CompletionToken == token) return true;
  if (closeToken && &closeToken->CompletionToken == token) return true;
  for (const Sending& s : sending) {
    if (&s.token->CompletionToken == token) return true;
  }
  // The qualified name is needed because the member function hides the list version here.
  return net::Posted(receives, token);
}

// Tokens end in the order connect, sends, receives, close, and each is taken out of the instance
// before its event is signalled, so it no longer counts as posted by then. The configuration and
// the held address stay; Reset gives those up.
void Tcp4Instance::Abort(EFI_STATUS status) {
  if (fd >= 0) {
    // Linger switched on with zero seconds makes close discard unsent data and send RST instead of
    // FIN, so it has to be set before the socket is closed.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseSocket(&fd);
  }
  if (connectToken) {
    EFI_TCP4_CONNECTION_TOKEN* t = connectToken;
    connectToken = nullptr;
    Complete(&t->CompletionToken, status);
  }
  while (!sending.empty()) {
    EFI_TCP4_IO_TOKEN* t = sending.front().token;
    sending.pop_front();
    Complete(&t->CompletionToken, status);
  }
  while (!receives.empty()) {
    EFI_TCP4_IO_TOKEN* t = receives.front();
    receives.pop_front();
    Complete(&t->CompletionToken, status);
  }
  if (closeToken) {
    EFI_TCP4_CLOSE_TOKEN* t = closeToken;
    closeToken = nullptr;
    Complete(&t->CompletionToken, status);
  }
  state = Tcp4StateClosed;
  peerClosed = false;
  shutDown = false;
}

// Expects non-null data and an unconfigured child, which Tcp4Configure checks. Addresses are
// validated before anything is acquired, and each later failure gives back what was taken. The
// configured flag is set only after bind succeeds, so a failed call can simply be repeated.
EFI_STATUS Tcp4Instance::Configure(const EFI_TCP4_CONFIG_DATA* data) {
  const EFI_TCP4_ACCESS_POINT& ap = data->AccessPoint;
  uint32_t address = 0, netmask = 0;
  if (ap.UseDefaultAddress) {
    if (!DefaultAddress(*nic(), &address, &netmask)) return EFI_NO_MAPPING;
  } else {
    address = FromEfi(ap.StationAddress);
    netmask = FromEfi(ap.SubnetMask);
    if (address == 0 || address == 0xFFFFFFFFu || (address >> 28) == 0xE || PrefixLength(netmask) < 0)
      return EFI_INVALID_PARAMETER;
  }
  uint32_t remote = FromEfi(ap.RemoteAddress);
  // Only an active child needs a usable peer; for a passive one the remote fields are stored
  // unchecked.
  if (ap.ActiveFlag && (remote == 0 || ap.RemotePort == 0 || remote == 0xFFFFFFFFu || (remote >> 28) == 0xE))
    return EFI_INVALID_PARAMETER;
  // This comes before the socket is bound, because bind fails for an address that the namespace
  // does not have.
  EFI_STATUS status = HoldAddress(address, netmask);
  if (EFI_ERROR(status)) return status;
  fd = OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    ReleaseAll();
    return EFI_OUT_OF_RESOURCES;
  }
  int one = 1;
  // The device is chosen once, here; a relay that opens later does not move a child that is
  // already configured.
  const std::string device = RelayDevice(*nic()).empty() ? nic()->ifname : RelayDevice(*nic());
  setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size()));
  // Lets a fixed station port be bound again while an earlier connection from it is still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int ttl = data->TimeToLive != 0 ? data->TimeToLive : 64;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  int tos = data->TypeOfService;
  setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  haveOption = data->ControlOption != nullptr;
  option = haveOption ? *data->ControlOption : EFI_TCP4_OPTION{};
  if (haveOption) {
    // The buffers, Nagle and keep-alive as the caller asks; the kernel's TCP does the rest.
    int size = static_cast<int>(std::min<UINT32>(option.ReceiveBufferSize, 1u << 30));
    if (size > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    size = static_cast<int>(std::min<UINT32>(option.SendBufferSize, 1u << 30));
    if (size > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int noDelay = option.EnableNagle ? 0 : 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Keep-alive needs both a probe count and an idle time. The interval is raised to at least 1
    // because the kernel refuses 0: with time 60, interval 0 and 3 probes, probing starts after 60
    // idle seconds and repeats every second.
    if (option.KeepAliveProbes > 0 && option.KeepAliveTime > 0) {
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      int idle = static_cast<int>(option.KeepAliveTime),
          interval = static_cast<int>(std::max<UINT32>(1, option.KeepAliveInterval));
      int probes = static_cast<int>(option.KeepAliveProbes);
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  // Port 0 lets the kernel pick one; Tcp4GetModeData reads the real port back from the socket.
  local.sin_port = htons(ap.StationPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Saved first, since closing the socket and releasing the address may overwrite errno before
    // the status is chosen.
    int error = errno;
    CloseSocket(&fd);
    ReleaseAll();
    return error == EADDRINUSE ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR;
  }
  config = *data;
  // The option was copied above, so the caller's pointer is not kept beyond this call.
  config.ControlOption = nullptr;
  station = address;
  mask = netmask;
  configured = true;
  state = Tcp4StateClosed;
  return EFI_SUCCESS;
}

// Gives the earliest time at which Pump must act without socket activity, or UINT64_MAX for none.
// Close is accepted during a connect, so both deadlines can be set: with 75 seconds left to
// connect and 2 to close, the close deadline is returned.
uint64_t Tcp4Instance::NextDeadline() const {
  uint64_t next = UINT64_MAX;
  if (state == Tcp4StateSynSent) next = connectDeadline;
  if (closeToken != nullptr) next = std::min(next, closeDeadline);
  return next;
}

// A pending connect shows its end as writability, hence POLLOUT in SynSent. With nothing posted
// the socket is left out, so data arriving for an idle child does not wake the wait.
void Tcp4Instance::AddPollFds(std::vector<pollfd>* fds) {
  if (fd < 0) return;
  short events = 0;
  if (state == Tcp4StateSynSent || !sending.empty()) events |= POLLOUT;
  if (!receives.empty() || closeToken != nullptr) events |= POLLIN;
  if (events) fds->push_back(pollfd{fd, events, 0});
}

void Tcp4Instance::Stalled() {
  LogEvent("net.tcp.stalled").Str("remote", AddressText(FromEfi(config.AccessPoint.RemoteAddress)));
  Abort(EFI_TIMEOUT);
}

// Sends are already done here: the FIN waits for an empty queue, and Transmit refuses new data
// once a close token is set. Receives still waiting end before the close token does. peerClosed
// and shutDown keep their values until the next Abort, which Reset runs before a new Configure.
void Tcp4Instance::FinishClose(EFI_STATUS status) {
  CloseSocket(&fd);
  EFI_TCP4_CLOSE_TOKEN* t = closeToken;
  closeToken = nullptr;
  while (!receives.empty()) {
    EFI_TCP4_IO_TOKEN* r = receives.front();
    receives.pop_front();
    Complete(&r->CompletionToken, EFI_CONNECTION_FIN);
  }
  state = Tcp4StateClosed;
  if (t) Complete(&t->CompletionToken, status);
}

// Does whatever the socket allows without blocking and returns; what cannot finish stays queued
// for the next call. Any hard socket error aborts the connection, which ends all its tokens with
// that error's status.
void Tcp4Instance::Pump() {
  if (fd < 0) return;
  uint64_t now = clock::Now();
  if (state == Tcp4StateSynSent) {
    pollfd one{fd, POLLOUT, 0};
    // Poll also reports a failed connect as ready, so SO_ERROR has to tell success from failure.
    // Readiness is tested before the deadline, so a connection that completes just in time still
    // counts.
    if (poll(&one, 1, 0) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      // Taken out before Abort runs, so that the token gets the connect's own status and not the
      // one passed to Abort.
      EFI_TCP4_CONNECTION_TOKEN* t = connectToken;
      connectToken = nullptr;
      if (error == 0) {
        state = Tcp4StateEstablished;
        Sign();
        if (t) Complete(&t->CompletionToken, EFI_SUCCESS);
      } else {
        Abort(EFI_SUCCESS);  // nothing else waits on a connection that never was
        if (t) Complete(&t->CompletionToken, StatusOfErrno(error));
        return;
      }
    } else if (now >= connectDeadline) {
      EFI_TCP4_CONNECTION_TOKEN* t = connectToken;
      connectToken = nullptr;
      Abort(EFI_SUCCESS);
      if (t) Complete(&t->CompletionToken, EFI_TIMEOUT);
      return;
    } else {
      return;
    }
  }
  while (!sending.empty()) {
    Sending& s = sending.front();
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would
    // end the process. If the kernel takes 65,536 of 100,000 bytes, sent becomes 65,536 and the
    // other 34,464 go in a later pump.
    ssize_t n = send(fd, s.bytes.data() + s.sent, s.bytes.size() - s.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Abort(StatusOfErrno(errno));
      return;
    }
    s.sent += static_cast<size_t>(n);
    Sign();
    if (s.sent < s.bytes.size()) break;
    EFI_TCP4_IO_TOKEN* t = s.token;
    sending.pop_front();
    // Success means that the kernel has taken all the bytes, not that the peer has acknowledged
    // them.
    Complete(&t->CompletionToken, EFI_SUCCESS);
  }
  // The FIN follows every queued byte, so a close never cuts off earlier transmits; shutDown keeps
  // it from being sent twice. If the peer closed first, only its last acknowledgement is
  // outstanding, hence LastAck.
  if (closeToken != nullptr && sending.empty() && !shutDown) {
    shutdown(fd, SHUT_WR);
    shutDown = true;
    state = peerClosed ? Tcp4StateLastAck : Tcp4StateFinWait1;
  }
  while (!receives.empty() && !peerClosed) {
    EFI_TCP4_IO_TOKEN* t = receives.front();
    EFI_TCP4_RECEIVE_DATA* rx = t->Packet.RxData;
    iovec parts[16];
    UINT32 count = std::min<UINT32>(rx->FragmentCount, 16);
    // Caps the parts at the token's data length, even if the caller's fragment table has changed
    // since Tcp4Receive checked it.
    UINT32 room = rx->DataLength;
    for (UINT32 i = 0; i < count; ++i) {
      UINT32 take = std::min(rx->FragmentTable[i].FragmentLength, room);
      parts[i] = iovec{rx->FragmentTable[i].FragmentBuffer, take};
      room -= take;
    }
    ssize_t n = readv(fd, parts, static_cast<int>(count));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Abort(StatusOfErrno(errno));
      return;
    }
    // Zero is the peer's FIN. The token stays at the front of the queue, and the loop further down
    // ends it with EFI_CONNECTION_FIN together with the others.
    if (n == 0) {
      peerClosed = true;
      state = shutDown ? Tcp4StateClosing : Tcp4StateCloseWait;
      Sign();
      break;
    }
    Sign();
    // The token tells how much came: the data length and each fragment's share.
    size_t left = static_cast<size_t>(n);
    // One read completes one token, however little came. With fragments of 600 and 400 bytes and
    // 700 received, the lengths become 600 and 100 and the data length 700.
    for (UINT32 i = 0; i < count; ++i) {
      UINT32 got = static_cast<UINT32>(std::min<size_t>(parts[i].iov_len, left));
      rx->FragmentTable[i].FragmentLength = got;
      left -= got;
    }
    rx->DataLength = static_cast<UINT32>(n);
    rx->UrgentFlag = FALSE;
    receives.pop_front();
    Complete(&t->CompletionToken, EFI_SUCCESS);
  }
  if (peerClosed) {
    while (!receives.empty()) {
      EFI_TCP4_IO_TOKEN* t = receives.front();
      receives.pop_front();
      Complete(&t->CompletionToken, EFI_CONNECTION_FIN);
    }
  }
  if (closeToken != nullptr && shutDown) {
    // A graceful close ends when the peer's FIN is in (what it still sends is dropped) or after
    // the FIN timeout.
    char drain[4096];
    // The FIN shows only after the data before it has been read, and closing a socket with unread
    // data would send RST. An error other than having nothing to read also counts as the peer
    // being gone.
    while (!peerClosed) {
      ssize_t n = recv(fd, drain, sizeof drain, MSG_DONTWAIT);
      if (n == 0) {
        peerClosed = true;
      } else if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) peerClosed = true;
        break;
      }
    }
    if (peerClosed) {
      Sign();
      FinishClose(EFI_SUCCESS);
    } else if (now >= closeDeadline) {
      FinishClose(EFI_SUCCESS);
    }
  }
}

// ---- members -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI Tcp4GetModeData(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_STATE* Tcp4State,
                                  EFI_TCP4_CONFIG_DATA* Tcp4ConfigData, EFI_IP4_MODE_DATA* Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  ServiceEntry entry("Tcp4.GetModeData", Query(This));
  Tcp4Instance* t = Of(This);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  // The lower layers' data is filled in even for an unconfigured child; only the TCP state and
  // configuration need one, so EFI_NOT_STARTED can come with these filled.
  if (SnpModeData) FillSnpMode(*t->nic(), SnpModeData);
  if (MnpConfigData) *MnpConfigData = EFI_MANAGED_NETWORK_CONFIG_DATA{};
  if (Ip4ModeData) FillIp4Mode(*t, t->configured, t->station, t->mask, Ip4ModeData);
  if (!t->configured) return EFI_NOT_STARTED;
  if (Tcp4State) *Tcp4State = t->state;
  if (Tcp4ConfigData) {
    // ControlOption points to the caller's own buffer. It is saved before the structure is
    // overwritten and put back after, then filled if it is not null.
    EFI_TCP4_OPTION* option = Tcp4ConfigData->ControlOption;
    *Tcp4ConfigData = t->config;
    Tcp4ConfigData->ControlOption = option;
    if (option) *option = t->option;
    if (t->fd >= 0) {
      sockaddr_in local{};
      socklen_t length = sizeof local;
      getsockname(t->fd, reinterpret_cast<sockaddr*>(&local), &length);
      Tcp4ConfigData->AccessPoint.StationPort = ntohs(local.sin_port);
    }
    Tcp4ConfigData->AccessPoint.StationAddress = ToEfi(t->station);
    Tcp4ConfigData->AccessPoint.SubnetMask = ToEfi(t->mask);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tcp4Configure(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* TcpConfigData) {
  ServiceEntry entry("Tcp4.Configure", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  // Null data is the way to reset: waiting tokens end with EFI_ABORTED and the address is
  // released. Other data is refused while the child is still configured.
  if (TcpConfigData == nullptr) {
    t->Reset(EFI_ABORTED);
    UpdateSpeed();
    return EFI_SUCCESS;
  }
  if (t->configured) return EFI_ACCESS_DENIED;
  return t->Configure(TcpConfigData);
}

EFI_STATUS EFIAPI Tcp4Routes(EFI_TCP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  ServiceEntry entry("Tcp4.Routes", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr || SubnetAddress == nullptr || SubnetMask == nullptr || GatewayAddress == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  Route route{FromEfi(*SubnetAddress), FromEfi(*SubnetMask), FromEfi(*GatewayAddress)};
  if (PrefixLength(route.mask) < 0) return EFI_INVALID_PARAMETER;
  if (DeleteRoute) return t->ReleaseRoute(route) ? EFI_SUCCESS : EFI_NOT_FOUND;
  return t->HoldRoute(route);
}

// Starts the connect and leaves its outcome to Pump, even if the kernel connects at once. Needs an
// active child in the closed state that still has its socket.
EFI_STATUS EFIAPI Tcp4Connect(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* ConnectionToken) {
  ServiceEntry entry("Tcp4.Connect", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr || ConnectionToken == nullptr || ConnectionToken->CompletionToken.Event == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  if (!t->config.AccessPoint.ActiveFlag || t->state != Tcp4StateClosed || t->fd < 0) return EFI_ACCESS_DENIED;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(FromEfi(t->config.AccessPoint.RemoteAddress));
  remote.sin_port = htons(t->config.AccessPoint.RemotePort);
  // EINPROGRESS is the normal answer of a non-blocking socket. Any other error is reported through
  // the token while the state stays closed, so a caller must read the token's status and not just
  // the return value.
  if (connect(t->fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    EFI_STATUS status = StatusOfErrno(errno);
    ConnectionToken->CompletionToken.Status = status;
    SignalToken(ConnectionToken->CompletionToken.Event);
    return EFI_SUCCESS;  // the token tells
  }
  uint32_t seconds =
      t->haveOption && t->option.ConnectionTimeout != 0 ? t->option.ConnectionTimeout : kDefaultConnectionTimeout;
  t->connectDeadline = clock::Now() + seconds * kTicksPerSecond;
  t->connectToken = ConnectionToken;
  t->state = Tcp4StateSynSent;
  t->Sign();
  UpdateSpeed();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tcp4Accept(EFI_TCP4_PROTOCOL* This, EFI_TCP4_LISTEN_TOKEN*) {
  ServiceEntry entry("Tcp4.Accept", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  // A passive child can be configured, but incoming connections are not offered.
  return t->configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

// The fragments of an I/O token must be as long as its data length says, and non-empty.
bool FragmentsHold(UINT32 count, const EFI_TCP4_FRAGMENT_DATA* table, UINT32 length) {
  if (count == 0 || length == 0) return false;
  // The sum is 64-bit so that it cannot wrap: 0x80000000 and 0x80000010 add up to 0x100000010,
  // which in 32 bits would pass for a length of 16.
  uint64_t total = 0;
  for (UINT32 i = 0; i < count; ++i) {
    if (table[i].FragmentBuffer == nullptr && table[i].FragmentLength != 0) return false;
    total += table[i].FragmentLength;
  }
  return total == length;
}

EFI_STATUS EFIAPI Tcp4Transmit(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  ServiceEntry entry("Tcp4.Transmit", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  const EFI_TCP4_TRANSMIT_DATA* tx = Token->Packet.TxData;
  if (!FragmentsHold(tx->FragmentCount, tx->FragmentTable, tx->DataLength)) return EFI_INVALID_PARAMETER;
  if (t->Posted(&Token->CompletionToken)) return EFI_ACCESS_DENIED;
  // CloseWait is allowed because a peer that has sent its FIN can still receive.
  if (t->state != Tcp4StateEstablished && t->state != Tcp4StateCloseWait) return EFI_ACCESS_DENIED;
  if (t->closeToken != nullptr) return EFI_ACCESS_DENIED;
  Sending s;
  s.token = Token;
  for (UINT32 i = 0; i < tx->FragmentCount; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(tx->FragmentTable[i].FragmentBuffer);
    s.bytes.insert(s.bytes.end(), bytes, bytes + tx->FragmentTable[i].FragmentLength);
  }
  if (!t->Waiting()) t->Sign();
  t->sending.push_back(std::move(s));
  UpdateSpeed();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tcp4Receive(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) {
  ServiceEntry entry("Tcp4.Receive", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr || Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.RxData == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  const EFI_TCP4_RECEIVE_DATA* rx = Token->Packet.RxData;
  if (!FragmentsHold(rx->FragmentCount, rx->FragmentTable, rx->DataLength)) return EFI_INVALID_PARAMETER;
  if (t->Posted(&Token->CompletionToken)) return EFI_ACCESS_DENIED;
  // After the peer's FIN the answer is the return value alone; the token is neither queued nor
  // signalled.
  if (t->peerClosed && t->receives.empty()) return EFI_CONNECTION_FIN;
  if (t->state != Tcp4StateEstablished && t->state != Tcp4StateCloseWait && t->state != Tcp4StateFinWait1 &&
      t->state != Tcp4StateFinWait2)
    return EFI_ACCESS_DENIED;
  if (t->closeToken != nullptr) return EFI_ACCESS_DENIED;
  if (!t->Waiting()) t->Sign();
  t->receives.push_back(Token);
  // What the socket holds already completes the token now (its notify runs at the next dispatch).
  if (t->receives.size() == 1 && t->sending.empty()) t->Pump();
  UpdateSpeed();
  return EFI_SUCCESS;
}

// With AbortOnClose the connection ends at once: the other tokens get EFI_ABORTED and the close
// token succeeds. Otherwise only the token and its deadline are recorded, and Pump sends the FIN
// once the transmits are out.
EFI_STATUS EFIAPI Tcp4Close(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* CloseToken) {
  ServiceEntry entry("Tcp4.Close", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr || CloseToken == nullptr || CloseToken->CompletionToken.Event == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  if (t->closeToken != nullptr || t->state == Tcp4StateClosed) return EFI_ACCESS_DENIED;
  if (CloseToken->AbortOnClose) {
    t->Abort(EFI_ABORTED);
    CloseToken->CompletionToken.Status = EFI_SUCCESS;
    SignalToken(CloseToken->CompletionToken.Event);
    UpdateSpeed();
    return EFI_SUCCESS;
  }
  // A FIN timeout of zero means the default of 2 seconds, or 20,000,000 ticks. When it runs out,
  // Pump still completes the close token with EFI_SUCCESS.
  uint32_t seconds = t->haveOption && t->option.FinTimeout != 0 ? t->option.FinTimeout : kDefaultFinTimeout;
  t->closeDeadline = clock::Now() + seconds * kTicksPerSecond;
  t->closeToken = CloseToken;
  t->Sign();
  UpdateSpeed();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tcp4Cancel(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token) {
  ServiceEntry entry("Tcp4.Cancel", kActs);
  Tcp4Instance* t = Of(This);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  bool found = false;
  auto matches = [&](EFI_TCP4_COMPLETION_TOKEN* c) { return Token == nullptr || c == Token; };
  if (t->connectToken && matches(&t->connectToken->CompletionToken)) {
    EFI_TCP4_CONNECTION_TOKEN* c = t->connectToken;
    t->Abort(EFI_SUCCESS);
    t->Complete(&c->CompletionToken, EFI_ABORTED);
    found = true;
  }
  for (auto it = t->sending.begin(); it != t->sending.end();) {
    // A transmit that has begun cannot be taken back, as part of its bytes is already in the
    // stream; it stays queued, and naming it gives EFI_NOT_FOUND.
    if (matches(&it->token->CompletionToken) && it->sent == 0) {
      EFI_TCP4_IO_TOKEN* c = it->token;
      it = t->sending.erase(it);
      t->Complete(&c->CompletionToken, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  for (auto it = t->receives.begin(); it != t->receives.end();) {
    if (matches(&(*it)->CompletionToken)) {
      EFI_TCP4_IO_TOKEN* c = *it;
      it = t->receives.erase(it);
      t->Complete(&c->CompletionToken, EFI_ABORTED);
      found = true;
    } else {
      ++it;
    }
  }
  UpdateSpeed();
  // A null token asks for everything that can be cancelled, so finding nothing is still a success.
  return found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Tcp4Poll(EFI_TCP4_PROTOCOL* This) {
  ServiceEntry entry("Tcp4.Poll", Poll(This));
  Tcp4Instance* t = Of(This);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  if (!t->configured) return EFI_NOT_STARTED;
  // Asks for the same events as AddPollFds, so polling one child waits for what the general pump
  // would.
  short events = t->receives.empty() && t->closeToken == nullptr ? 0 : POLLIN;
  if (t->state == Tcp4StateSynSent || !t->sending.empty()) events |= POLLOUT;
  PollMember(t, t->fd, events);
  return EFI_SUCCESS;
}

}  // namespace

// The installed interface lies inside the instance, which is on the heap, so its address stays
// valid when ownership moves to AddChild. If the installation fails, the unique_ptr destroys the
// instance on return.
EFI_STATUS CreateTcp4Child(Nic* nic, EFI_HANDLE* child) {
  auto instance = std::make_unique<Tcp4Instance>(nic);
  Tcp4Instance* t = instance.get();
  t->iface.protocol = EFI_TCP4_PROTOCOL{Tcp4GetModeData, Tcp4Configure, Tcp4Routes, Tcp4Connect, Tcp4Accept,
                                        Tcp4Transmit,    Tcp4Receive,   Tcp4Close,  Tcp4Cancel,  Tcp4Poll};
  t->iface.instance = t;
  EFI_STATUS status =
      BootServices()->InstallProtocolInterface(child, &gEfiTcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &t->iface.protocol);
  if (EFI_ERROR(status)) return status;
  t->handle = *child;
  AddChild(nic, std::move(instance));
  return EFI_SUCCESS;
}

// The instance must be a Tcp4Instance, because the cast is unchecked. Only the protocol is removed
// here; the socket and waiting tokens last until a reset or the destructor.
EFI_STATUS UninstallTcp4Child(Instance* instance) {
  auto* t = static_cast<Tcp4Instance*>(instance);
  return BootServices()->UninstallProtocolInterface(t->handle, &gEfiTcp4ProtocolGuid, &t->iface.protocol);
}

}  // namespace hosted::net
