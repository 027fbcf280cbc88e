// The DHCP client's messages: what it sends and how it reads a server's replies.
#include <gtest/gtest.h>

#include <vector>

#include "platform/net/DhcpMessage.h"

namespace hosted::net::dhcp {
namespace {

std::vector<uint8_t> Message(std::vector<uint8_t> options, uint8_t op = 2) {
  std::vector<uint8_t> m(kHeaderSize, 0);
  m[0] = op;
  m[1] = 1;
  m[2] = 6;
  m[4] = 0xAB;
  m[16] = 10;
  m[17] = 77;
  m[19] = 100;
  for (uint8_t i = 0; i < 6; ++i) m[28 + i] = static_cast<uint8_t>(2 + i);
  m.insert(m.end(), {0x63, 0x82, 0x53, 0x63});
  m.insert(m.end(), options.begin(), options.end());
  return m;
}

// Wraps a message in a 20-byte IPv4 header and an 8-byte UDP header, from port 67 to the given
// port. Both length fields follow the payload: the IP total counts all three parts, the UDP length
// leaves out the IP header. Both checksums stay zero.
std::vector<uint8_t> Ip(const std::vector<uint8_t>& payload, uint16_t port = kClientPort) {
  std::vector<uint8_t> p = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 17, 0, 0, 10, 77, 0, 1, 255, 255, 255, 255};
  size_t total = 20 + 8 + payload.size();
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  size_t udp = 8 + payload.size();
  p.insert(p.end(), {0, 67, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), static_cast<uint8_t>(udp >> 8),
                     static_cast<uint8_t>(udp), 0, 0});
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TEST(DhcpMessageTest, AnAckTellsTheLease) {
  // The three times differ (120, 20 and 90), so a mix-up of options 51, 58 and 59 would show.
  std::vector<uint8_t> ack =
      Message({53, 1,  5, 54, 4, 10, 77, 0,  1, 51, 4,  0, 0, 0, 120, 1,  4,  255, 255, 255, 0, 3,  4,
               10, 77, 0, 1,  6, 4,  10, 77, 0, 1,  58, 4, 0, 0, 0,   20, 59, 4,   0,   0,   0, 90, 255});
  Reply reply;
  // Each Ip(ack) is a temporary that is gone after this statement, so the reply must own what it
  // keeps; the comparison of reply.message below depends on that.
  ASSERT_TRUE(ParseIpDatagram(Ip(ack).data(), Ip(ack).size(), &reply));
  EXPECT_EQ(reply.type, kAck);
  EXPECT_EQ(reply.xid, 0xAB000000u);
  EXPECT_EQ(reply.yourAddress, 0x0A4D0064u);
  EXPECT_EQ(reply.serverId, 0x0A4D0001u);
  EXPECT_EQ(reply.subnetMask, 0xFFFFFF00u);
  EXPECT_EQ(reply.router, 0x0A4D0001u);
  EXPECT_EQ(reply.leaseTime, 120u);
  EXPECT_EQ(reply.renewalTime, 20u);
  EXPECT_EQ(reply.rebindTime, 90u);
  // Message numbers the hardware bytes from 2, so the one at index 5 is 2 + 5 = 7.
  EXPECT_EQ(reply.clientHardware[5], 7);
  EXPECT_EQ(reply.message, ack);
}

TEST(DhcpMessageTest, WhatIsNotAWholeReplyIsRefused) {
  // The first case declares 9 bytes for option 51 but only 2 follow. A valid message type comes
  // before it, so finding the type is not enough to accept a reply.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"an option running past the end", Message({53, 1, 5, 51, 9, 0, 0})},
      {"an option's length byte missing", Message({53, 1, 5, 51})},
      {"no message type", Message({54, 4, 10, 77, 0, 1, 255})},
      {"a request, not a reply", Message({53, 1, 3, 255}, 1)},
      {"a header cut short", std::vector<uint8_t>(100, 2)},
  };
  for (const Case& c : cases) {
    Reply reply;
    EXPECT_FALSE(ParseReply(c.bytes.data(), c.bytes.size(), &reply)) << c.what;
  }
  std::vector<uint8_t> wrongCookie = Message({53, 1, 5, 255});
  // Changes the first cookie byte from 0x63 to 0x64 and leaves the options valid, so the cookie
  // alone causes the refusal.
  wrongCookie[kHeaderSize] = 0x64;
  Reply reply;
  EXPECT_FALSE(ParseReply(wrongCookie.data(), wrongCookie.size(), &reply));
  // A reply without the end option is read to its last whole option.
  std::vector<uint8_t> noEnd = Message({53, 1, 6});
  ASSERT_TRUE(ParseReply(noEnd.data(), noEnd.size(), &reply));
  EXPECT_EQ(reply.type, kNak);
}

TEST(DhcpMessageTest, OnlyWholeDatagramsToTheClientPortCount) {
  std::vector<uint8_t> offer = Message({53, 1, 2, 255});
  Reply reply;
  std::vector<uint8_t> good = Ip(offer);
  EXPECT_TRUE(ParseIpDatagram(good.data(), good.size(), &reply));
  std::vector<uint8_t> otherPort = Ip(offer, 69);
  EXPECT_FALSE(ParseIpDatagram(otherPort.data(), otherPort.size(), &reply));
  std::vector<uint8_t> fragment = good;
  // Byte 7 is the low part of the IP fragment offset, so this packet claims to be a later piece of
  // a larger datagram.
  fragment[7] = 1;
  EXPECT_FALSE(ParseIpDatagram(fragment.data(), fragment.size(), &reply));
  std::vector<uint8_t> shortTotal = good;
  shortTotal[3] = static_cast<uint8_t>(shortTotal[3] - 10);  // the UDP length runs past the packet
  EXPECT_FALSE(ParseIpDatagram(shortTotal.data(), shortTotal.size(), &reply));
  // 30 bytes hold both headers and 2 bytes of payload, while the IP total length still declares
  // the whole packet.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 30);
  EXPECT_FALSE(ParseIpDatagram(cut.data(), cut.size(), &reply));
}

TEST(DhcpMessageTest, ARequestAsksForTheOfferedAddressWithBroadcastReplies) {
  Request r;
  r.type = kRequest;
  r.xid = 0x01020304;
  r.requestedAddress = 0x0A4D0064;
  r.serverId = 0x0A4D0001;
  r.parameters = {1, 3, 6};
  std::vector<uint8_t> m = BuildRequest(r);
  // The 30 option bytes expected below need far less room, so the message has to be padded to
  // reach the BOOTP size of 300.
  ASSERT_GE(m.size(), 300u);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[4], 1);
  EXPECT_EQ(m[7], 4);
  EXPECT_EQ(m[10], 0x80) << "the broadcast flag";
  std::vector<uint8_t> options(m.begin() + kHeaderSize + 4, m.end());
  // Option 61 is hardware type 1 followed by six zeros, because the request sets no hardware
  // address. Numbers go out high byte first, so 0x0A4D0064 becomes 10, 77, 0, 100.
  std::vector<uint8_t> expected = {53, 1, 3,   61, 7, 1,  0,  0, 0, 0,  0, 0, 50, 4, 10,
                                   77, 0, 100, 54, 4, 10, 77, 0, 1, 55, 3, 1, 3,  6, 255};
  ASSERT_GE(options.size(), expected.size());
  // Compares only the beginning, since padding may follow the end option, 255.
  EXPECT_EQ(std::vector<uint8_t>(options.begin(), options.begin() + static_cast<long>(expected.size())), expected);
}

}  // namespace
}  // namespace hosted::net::dhcp
