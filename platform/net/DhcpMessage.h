// DHCP messages as the platform's client sends and reads them (RFC 2131, 2132): the BOOTP header,
// the magic cookie and the options. Replies come from the network, so the reader checks every
// length against the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hosted::net::dhcp {

constexpr uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kDecline = 4, kAck = 5, kNak = 6, kRelease = 7;
constexpr uint16_t kServerPort = 67, kClientPort = 68;
constexpr size_t kHeaderSize = 236;
constexpr uint32_t kMagicCookie = 0x63825363;

// What a reply tells (addresses in host byte order; 0 when the reply leaves a field out).
struct Reply {
  uint8_t type = 0;
  uint32_t xid = 0;
  uint8_t clientHardware[6] = {};
  uint32_t yourAddress = 0;
  uint32_t serverId = 0;
  uint32_t subnetMask = 0;
  uint32_t router = 0;
  uint32_t dns = 0;
  uint32_t leaseTime = 0;
  uint32_t renewalTime = 0;      // T1
  uint32_t rebindTime = 0;       // T2
  std::vector<uint8_t> message;  // the DHCP message itself, header on
};

// A DHCP message (the UDP payload) from a server; false for anything else or anything malformed.
bool ParseReply(const uint8_t* data, size_t size, Reply* reply);
// An IPv4 packet as the interface received it; true when it is a UDP datagram to the client port
// carrying a well-formed DHCP reply.
bool ParseIpDatagram(const uint8_t* data, size_t size, Reply* reply);

struct Request {
  uint8_t type = kDiscover;
  uint32_t xid = 0;
  uint8_t clientHardware[6] = {};
  uint16_t seconds = 0;
  bool broadcast = true;            // ask the server to broadcast its replies
  uint32_t clientAddress = 0;       // ciaddr: renewing and releasing
  uint32_t requestedAddress = 0;    // option 50
  uint32_t serverId = 0;            // option 54
  std::vector<uint8_t> parameters;  // option 55
  // Further options, each {code, length, data...}, appended as they are.
  std::vector<uint8_t> extra;
};
std::vector<uint8_t> BuildRequest(const Request& request);

}  // namespace hosted::net::dhcp
