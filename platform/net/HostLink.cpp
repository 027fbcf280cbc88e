// The host side of the network: the interface's facts, the namespace check, the sockets the
// platform holds, and the addresses and routes it sets through netlink.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/net/NetInternal.h"

namespace hosted::net {
namespace {

// Tells whether the process shares the host's network namespace, reads an interface's index, MAC
// and MTU by ioctl, hands out counted sockets, and changes links, addresses and routes over
// netlink. A change is built as one Message on the stack, grown by Attribute and passed to
// Request, which opens a socket of its own, waits for the acknowledgement and leaves the result in
// errno. AddAddress and AddRoute read that errno right afterwards, so nothing may disturb it in
// between. Addresses stay in host byte order until htonl turns them on their way into a message.
// gOpenSockets follows the sockets opened and closed here, the short-lived netlink ones included.
size_t gOpenSockets = 0;

// The network namespace a process is in (device and inode of its ns/net file).
bool NamespaceOf(const char* path, dev_t* dev, ino_t* ino) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

// A comm file that cannot be opened leaves the name empty, which equals no process name the caller
// compares with.
std::string ProcessName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// One netlink request and its acknowledgement; errno set from the kernel's answer.
bool Request(nlmsghdr* message) {
  // Unlike the sockets of OpenSocket, this one blocks, so the recv below waits for the kernel's
  // acknowledgement.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  ++gOpenSockets;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  message->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  message->nlmsg_seq = 1;
  bool ok = sendto(fd, message, message->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
            static_cast<ssize_t>(message->nlmsg_len);
  // errno is saved now because close() further down may overwrite it.
  int error = ok ? 0 : errno;
  if (ok) {
    alignas(nlmsghdr) char answer[1024];
    ssize_t n = recv(fd, answer, sizeof answer, 0);
    // Success has to be proved by the answer: a short read or another message type leaves ok false
    // and the error EIO.
    ok = false;
    error = EIO;
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(nlmsgerr))) {
      auto* header = reinterpret_cast<nlmsghdr*>(answer);
      if (header->nlmsg_type == NLMSG_ERROR) {
        // NLMSG_ERROR carries the plain acknowledgement as well: error 0 means done, a negative
        // errno means refused, so -EEXIST becomes EEXIST for the caller.
        int code = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(header))->error;
        ok = code == 0;
        error = -code;
      }
    }
  }
  close(fd);
  --gOpenSockets;
  // Set last, after close(), so that the caller sees the kernel's verdict.
  errno = error;
  return ok;
}

struct Message {
  alignas(nlmsghdr) char bytes[512] = {};
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes); }
  template <typename T>
  T* Body() {
    return reinterpret_cast<T*>(NLMSG_DATA(header()));
  }
  // Appends one attribute at the aligned end of the message and moves nlmsg_len past it, so
  // nlmsg_len must already cover the fixed body. A 4-byte address takes 8 bytes with its header.
  // There is no bounds check against the 512 bytes; the longest message built here, a route with
  // three attributes, ends at 28 + 3 * 8 = 52.
  void Attribute(unsigned short type, const void* data, size_t size) {
    nlmsghdr* h = header();
    auto* attribute = reinterpret_cast<rtattr*>(bytes + NLMSG_ALIGN(h->nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  }
};

bool AddressRequest(int type, int flags, int index, uint32_t address, int prefix) {
  Message m;
  m.header()->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  m.header()->nlmsg_type = static_cast<uint16_t>(type);
  m.header()->nlmsg_flags = static_cast<uint16_t>(flags);
  auto* body = m.Body<ifaddrmsg>();
  body->ifa_family = AF_INET;
  body->ifa_prefixlen = static_cast<unsigned char>(prefix);
  body->ifa_index = static_cast<unsigned>(index);
  uint32_t net = htonl(address);
  m.Attribute(IFA_LOCAL, &net, 4);
  m.Attribute(IFA_ADDRESS, &net, 4);
  if (prefix < 31) {
    uint32_t broadcast = htonl(address | (prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix)));
    m.Attribute(IFA_BROADCAST, &broadcast, 4);
  }
  return Request(m.header());
}

bool RouteRequest(int type, int flags, int index, const Route& route) {
  Message m;
  m.header()->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  m.header()->nlmsg_type = static_cast<uint16_t>(type);
  m.header()->nlmsg_flags = static_cast<uint16_t>(flags);
  auto* body = m.Body<rtmsg>();
  body->rtm_family = AF_INET;
  body->rtm_dst_len = static_cast<unsigned char>(PrefixLength(route.mask));
  body->rtm_table = RT_TABLE_MAIN;
  body->rtm_protocol = RTPROT_STATIC;
  // Without a gateway the destination is on the link itself; with one it is reached through a
  // router.
  body->rtm_scope = route.gateway != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  body->rtm_type = RTN_UNICAST;
  uint32_t dst = htonl(route.subnet & route.mask);
  // A default route has prefix length 0 and is sent without a destination.
  if (body->rtm_dst_len != 0) m.Attribute(RTA_DST, &dst, 4);
  if (route.gateway != 0) {
    uint32_t gateway = htonl(route.gateway);
    m.Attribute(RTA_GATEWAY, &gateway, 4);
  }
  uint32_t oif = static_cast<uint32_t>(index);
  m.Attribute(RTA_OIF, &oif, 4);
  return Request(m.header());
}

}  // namespace

uint32_t FromEfi(const EFI_IPv4_ADDRESS& a) {
  return static_cast<uint32_t>(a.Addr[0]) << 24 | static_cast<uint32_t>(a.Addr[1]) << 16 |
         static_cast<uint32_t>(a.Addr[2]) << 8 | a.Addr[3];
}

EFI_IPv4_ADDRESS ToEfi(uint32_t address) {
  return EFI_IPv4_ADDRESS{{static_cast<UINT8>(address >> 24), static_cast<UINT8>(address >> 16),
                           static_cast<UINT8>(address >> 8), static_cast<UINT8>(address)}};
}

std::string AddressText(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

int PrefixLength(uint32_t mask) {
  int prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t expected = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
  return mask == expected ? prefix : -1;
}

// Answers true also when the namespaces cannot be compared, so false means they were read and
// differ. The reason is written to why only with true.
bool HostNamespace(std::string* why) {
  dev_t ownDev{}, hostDev{};
  ino_t ownIno{}, hostIno{};
  if (!NamespaceOf("/proc/self/ns/net", &ownDev, &ownIno)) {
    *why = "this process's network namespace cannot be read";
    return true;
  }
  // The host's namespace is init's; where init's cannot be read, the kernel threads' (kthreadd,
  // process 2, always runs in the host's).
  if (!NamespaceOf("/proc/1/ns/net", &hostDev, &hostIno)) {
    // Process 2 counts only when it is named kthreadd; inside a process namespace that number may
    // belong to an ordinary process.
    if (ProcessName("2") != "kthreadd" || !NamespaceOf("/proc/2/ns/net", &hostDev, &hostIno)) {
      *why = "the host's network namespace cannot be told from this one";
      return true;
    }
  }
  if (ownDev == hostDev && ownIno == hostIno) {
    *why = "this process runs in the host's network namespace";
    return true;
  }
  return false;
}

bool ReadInterface(const std::string& name, InterfaceInfo* info, std::string* error) {
  // The length limit leaves room for the terminating zero, which the zeroed ifreq supplies as the
  // copy below brings none.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *error = "no interface is named \"" + name + "\"";
    return false;
  }
  int fd = OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    *error = std::string("a socket cannot be made: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  bool ok = ioctl(fd, SIOCGIFINDEX, &request) == 0;
  if (ok) info->index = request.ifr_ifindex;
  ok = ok && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  if (ok) std::memcpy(info->mac, request.ifr_hwaddr.sa_data, 6);
  ok = ok && ioctl(fd, SIOCGIFMTU, &request) == 0;
  if (ok) info->mtu = static_cast<uint32_t>(request.ifr_mtu);
  // Kept before CloseSocket, whose close() may change errno.
  int saved = errno;
  CloseSocket(&fd);
  if (!ok) *error = "the interface " + name + " cannot be used: " + std::strerror(saved);
  return ok;
}

int OpenSocket(int domain, int type, int protocol) {
  int fd = socket(domain, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
  if (fd >= 0) ++gOpenSockets;
  return fd;
}

void CloseSocket(int* fd) {
  if (*fd < 0) return;
  close(*fd);
  *fd = -1;
  --gOpenSockets;
}

size_t OpenSockets() { return gOpenSockets; }

bool SetLinkUp(int index) {
  Message m;
  m.header()->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  m.header()->nlmsg_type = RTM_NEWLINK;
  auto* body = m.Body<ifinfomsg>();
  body->ifi_family = AF_UNSPEC;
  body->ifi_index = index;
  body->ifi_flags = IFF_UP;
  body->ifi_change = IFF_UP;
  return Request(m.header());
}

// An address that is already there counts as success but leaves added false, so the caller can
// tell what it made itself from what it found.
bool AddAddress(int index, uint32_t address, int prefix, bool* added) {
  *added = AddressRequest(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, index, address, prefix);
  return *added || errno == EEXIST;
}

bool DeleteAddress(int index, uint32_t address, int prefix) {
  return AddressRequest(RTM_DELADDR, 0, index, address, prefix);
}

bool AddRoute(int index, const Route& route, bool* added) {
  *added = RouteRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, index, route);
  return *added || errno == EEXIST;
}

bool DeleteRoute(int index, const Route& route) { return RouteRequest(RTM_DELROUTE, 0, index, route); }

}  // namespace hosted::net
