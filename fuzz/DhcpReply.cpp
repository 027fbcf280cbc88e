// Fuzzes the DHCP client's reader of what the network hands it: the input as an IPv4 packet from
// the interface and as a bare DHCP message. What it accepts must be a reply of a known type whose
// message is the input's own bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/net/DhcpMessage.h"

namespace dhcp = hosted::net::dhcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dhcp::Reply reply;
  if (dhcp::ParseIpDatagram(data, size, &reply)) {
    if (reply.type == 0 || reply.message.size() > size) std::abort();
  }
  if (dhcp::ParseReply(data, size, &reply)) {
    if (reply.type == 0 || reply.message.size() != size || std::memcmp(reply.message.data(), data, size) != 0)
      std::abort();
  }
  return 0;
}
