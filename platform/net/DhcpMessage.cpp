/*
 * Turns DHCPv4 replies from wire bytes into a Reply and a Request into wire bytes, without sockets
 * or state of its own. A received packet enters at ParseIpDatagram, which checks the IP and UDP
 * headers and passes the payload to ParseReply for the fixed header and the options. BuildRequest
 * goes the other way, appending options to a zeroed header. Numbers are in host order in the
 * structs and big-endian on the wire.
 */
#include "platform/net/DhcpMessage.h"

#include <cstring>

namespace hosted::net::dhcp {
namespace {

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void Put32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The length is a single byte, so data may hold at most 255 bytes.
void Option(std::vector<uint8_t>* out, uint8_t code, const std::vector<uint8_t>& data) {
  out->push_back(code);
  out->push_back(static_cast<uint8_t>(data.size()));
  out->insert(out->end(), data.begin(), data.end());
}

std::vector<uint8_t> Address(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

}  // namespace

// Needs a BOOTREPLY for Ethernet with 6-byte hardware addresses. On false the contents of reply
// are not to be used, as some fields may already be filled.
bool ParseReply(const uint8_t* data, size_t size, Reply* reply) {
  *reply = Reply{};
  if (size < kHeaderSize + 4 || data[0] != 2 /* BOOTREPLY */ || data[1] != 1 || data[2] != 6) return false;
  if (Get32(data + kHeaderSize) != kMagicCookie) return false;
  reply->xid = Get32(data + 4);
  reply->yourAddress = Get32(data + 16);
  std::memcpy(reply->clientHardware, data + 28, 6);
  size_t at = kHeaderSize + 4;
  bool ended = false;
  while (at < size) {
    uint8_t code = data[at];
    // Pad is a lone byte without a length; reading one would throw the walk out of step.
    if (code == 0) {  // pad
      ++at;
      continue;
    }
    if (code == 255) {
      ended = true;
      break;
    }
    if (at + 2 > size) return false;
    size_t length = data[at + 1];
    const uint8_t* value = data + at + 2;
    // An option that claims more bytes than are left spoils the whole reply, and nothing past size
    // is read.
    if (at + 2 + length > size) return false;
    auto address = [&](uint32_t* field) {
      // Router and DNS options may list several addresses; the first is taken. A value under four
      // bytes leaves the field 0.
      if (length >= 4) *field = Get32(value);
    };
    switch (code) {
      case 53:
        if (length == 1) reply->type = value[0];
        break;
      case 1: address(&reply->subnetMask); break;
      case 3: address(&reply->router); break;
      case 6: address(&reply->dns); break;
      case 51: address(&reply->leaseTime); break;
      case 54: address(&reply->serverId); break;
      case 58: address(&reply->renewalTime); break;
      case 59: address(&reply->rebindTime); break;
      default: break;
    }
    at += 2 + length;
  }
  (void)ended;  // a reply without the end option is read to its last whole option
  // Without a message type it is plain BOOTP, not DHCP.
  if (reply->type == 0) return false;
  reply->message.assign(data, data + size);
  return true;
}

bool ParseIpDatagram(const uint8_t* data, size_t size, Reply* reply) {
  if (size < 20 || (data[0] >> 4) != 4) return false;
  // The low four bits count 32-bit words: 5 means 20 bytes, and options make it longer.
  size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
  if (header < 20 || header + 8 > size || data[9] != 17 /* UDP */) return false;
  size_t total = static_cast<size_t>(data[2]) << 8 | data[3];
  // The received size may exceed the IP length, since short Ethernet frames are padded; the excess
  // is ignored.
  if (total < header + 8 || total > size) return false;
  // Fragments carry no whole datagram.
  if ((data[6] & 0x3F) != 0 || data[7] != 0) return false;
  const uint8_t* udp = data + header;
  uint16_t port = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
  size_t udpLength = static_cast<size_t>(udp[4]) << 8 | udp[5];
  if (port != kClientPort || udpLength < 8 || header + udpLength > total) return false;
  return ParseReply(udp + 8, udpLength - 8, reply);
}

std::vector<uint8_t> BuildRequest(const Request& r) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 1;  // BOOTREQUEST
  out[1] = 1;  // Ethernet
  out[2] = 6;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(r.xid >> (24 - 8 * i));
  out[8] = static_cast<uint8_t>(r.seconds >> 8);
  out[9] = static_cast<uint8_t>(r.seconds);
  // The top bit of the flags asks the server to broadcast its reply.
  if (r.broadcast) out[10] = 0x80;
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(r.clientAddress >> (24 - 8 * i));
  std::memcpy(out.data() + 28, r.clientHardware, 6);
  Put32(&out, kMagicCookie);
  Option(&out, 53, {r.type});
  // Hardware type 1 (Ethernet) and the MAC, seven bytes in all.
  std::vector<uint8_t> clientId{1};
  clientId.insert(clientId.end(), r.clientHardware, r.clientHardware + 6);
  Option(&out, 61, clientId);
  if (r.requestedAddress != 0) Option(&out, 50, Address(r.requestedAddress));
  if (r.serverId != 0) Option(&out, 54, Address(r.serverId));
  if (!r.parameters.empty() && r.type != kRelease) Option(&out, 55, r.parameters);
  out.insert(out.end(), r.extra.begin(), r.extra.end());
  // Ends the options, so the zeros added below are not read as part of them.
  out.push_back(255);
  // The smallest BOOTP message some servers accept.
  if (out.size() < 300) out.resize(300, 0);
  return out;
}

}  // namespace hosted::net::dhcp
