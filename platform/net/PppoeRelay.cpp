// IPv4 over a PPPoE session: the hosted platform's part of what a board component does with the
// driver's TarqPppoeData. While the record says connected, the NIC whose address is its client MAC
// gets a TUN device in the firmware's namespace; UDPv4 and TCPv4 children whose station address
// is configured then are bound to it, and the relay wraps what the kernel sends there in session
// frames to the concentrator (LENGTH = datagram + 2, PPP protocol 0x0021) and puts the IPv4 of
// the concentrator's session frames (protocol 0x0021, or 0x21 compressed) into it.
#include <fcntl.h>
#include <net/if.h>
// After net/if.h, which defines what linux/if.h would.
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "TarqPppoeData.h"
#include "platform/core/EventLog.h"
#include "platform/core/Handles.h"
#include "platform/net/NetInternal.h"

namespace hosted::net {
namespace {

struct Relay {
  int fd = -1;
  int index = 0;
  std::string name;
  uint8_t server[6] = {};
  uint8_t client[6] = {};
  uint16_t session = 0;  // as carried
  uint64_t out = 0, in = 0;
};

std::map<const Nic*, Relay>& Relays() {
  static std::map<const Nic*, Relay> relays;
  return relays;
}

void Close(const Nic* nic, Relay* r) {
  if (r->fd >= 0) {
    LogEvent("net.pppoe.relay")
        .Str("interface", nic->ifname)
        .Str("state", "closed")
        .Num("out", static_cast<int64_t>(r->out))
        .Num("in", static_cast<int64_t>(r->in));
    close(r->fd);  // the device and its addresses go with it
  }
  *r = Relay();
}

bool Open(const Nic* nic, const TarqPppoeData& data, Relay* r) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  const std::string name = "fwppp" + std::to_string(Relays().size() % 100);
  std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    close(fd);
    return false;
  }
  r->fd = fd;
  r->name = request.ifr_name;
  r->index = static_cast<int>(if_nametoindex(request.ifr_name));
  std::memcpy(r->server, data.ServerMac, 6);
  std::memcpy(r->client, data.ClientMac, 6);
  r->session = data.SessionId;
  // The peer's datagrams come in on a device without a route back: no reverse-path filter on it.
  std::ofstream("/proc/sys/net/ipv4/conf/" + r->name + "/rp_filter") << "0\n";
  std::ofstream("/proc/sys/net/ipv6/conf/" + r->name + "/disable_ipv6") << "1\n";  // the session is IPv4's
  // PPPoE's 8 bytes within the Ethernet payload: the session's MTU is 1492 (RFC 2516).
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control >= 0) {
    ifreq mtu{};
    std::memcpy(mtu.ifr_name, r->name.c_str(), r->name.size() + 1);
    mtu.ifr_mtu = 1492;
    ioctl(control, SIOCSIFMTU, &mtu);
    close(control);
  }
  SetLinkUp(r->index);
  LogEvent("net.pppoe.relay").Str("interface", nic->ifname).Str("device", r->name).Str("state", "open");
  return true;
}

// What the kernel sent into the device goes to the concentrator in session frames.
void Forward(const Nic* nic, Relay* r) {
  uint8_t frame[22 + 65536];
  for (;;) {
    ssize_t n = read(r->fd, frame + 22, sizeof frame - 22);
    if (n <= 0) return;
    if ((frame[22] >> 4) != 4 || n + 2 > 0xFFFF) continue;  // IPv4 only
    std::memcpy(frame, r->server, 6);
    std::memcpy(frame + 6, r->client, 6);
    frame[12] = 0x88, frame[13] = 0x64, frame[14] = 0x11, frame[15] = 0;
    std::memcpy(frame + 16, &r->session, 2);
    const uint16_t length = static_cast<uint16_t>(n + 2);
    frame[18] = static_cast<uint8_t>(length >> 8), frame[19] = static_cast<uint8_t>(length);
    frame[20] = 0x00, frame[21] = 0x21;
    if (nic->packetFd >= 0 && send(nic->packetFd, frame, static_cast<size_t>(n) + 22, MSG_DONTWAIT) > 0) {
      ++r->out;
      CaptureFrame(frame, static_cast<size_t>(n) + 22);
    }
  }
}

}  // namespace

void FollowPppoeSessions() {
  auto* data = static_cast<const TarqPppoeData*>(handles::FirstInterface(gTarqPppoeDataGuid));
  for (Nic* nic : Nics()) {
    Relay& r = Relays()[nic];
    const bool wanted = data != nullptr && data->Connected == 1 &&
                        std::memcmp(data->ClientMac, nic->info.mac, 6) == 0 && nic->packetFd >= 0;
    const bool same =
        r.fd >= 0 && data != nullptr && r.session == data->SessionId && std::memcmp(r.server, data->ServerMac, 6) == 0;
    if (r.fd >= 0 && (!wanted || !same)) Close(nic, &r);
    if (wanted && r.fd < 0) Open(nic, *data, &r);
  }
}

void PumpPppoeRelays() {
  FollowPppoeSessions();
  for (auto& [nic, relay] : Relays())
    if (relay.fd >= 0) Forward(nic, &relay);
}

void RelayPppoeFrame(const Nic* nic, const uint8_t* frame, size_t size) {
  auto found = Relays().find(nic);
  if (found == Relays().end() || found->second.fd < 0 || size < 22) return;
  Relay& r = found->second;
  if (frame[12] != 0x88 || frame[13] != 0x64 || frame[14] != 0x11 || frame[15] != 0) return;
  if (std::memcmp(frame + 16, &r.session, 2) != 0 || std::memcmp(frame + 6, r.server, 6) != 0 ||
      std::memcmp(frame, r.client, 6) != 0)
    return;
  const size_t length = static_cast<size_t>(frame[18] << 8 | frame[19]);
  if (length < 2 || 20 + length > size) return;
  // The protocol field, compressed (0x21) or whole (0x0021).
  size_t at = frame[20] == 0x21 ? 21 : (frame[20] == 0x00 && frame[21] == 0x21 ? 22 : 0);
  if (at == 0 || at >= 20 + length) return;
  if (write(r.fd, frame + at, 20 + length - at) > 0) ++r.in;
}

std::string RelayDevice(const Nic& nic) {
  auto found = Relays().find(&nic);
  return found != Relays().end() && found->second.fd >= 0 ? found->second.name : std::string();
}

int RelayIndex(const Nic& nic) {
  auto found = Relays().find(&nic);
  return found != Relays().end() && found->second.fd >= 0 ? found->second.index : 0;
}

void ResetPppoeRelays() {
  for (auto& [nic, relay] : Relays()) Close(nic, &relay);
  Relays().clear();
}

}  // namespace hosted::net
