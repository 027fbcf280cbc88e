// The resolver's query and its judgement of replies: answers, refusals, and the datagrams it
// ignores so that a forged or stray one cannot end the lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/net/DnsResolver.h"

namespace {

// Builds DNS queries, turns them into replies and checks the verdict the resolver gives on each. A
// reply starts as a copy of its query, so its id and question match until a case alters a byte on
// purpose. Flags, answer count and records are given separately, which lets a case announce more
// than it sends. The verdict is answer, refused or foreign, and for an answer the address is
// checked too.
std::vector<uint8_t> Query(const char* name, uint16_t id) {
  std::vector<uint8_t> q(kDnsQueryBytes);
  UINTN n = BuildDnsQuery(name, id, q.data());
  // The builder returns the bytes it wrote, or 0 for a name it refuses. A refused name therefore
  // becomes an empty vector, which the tests look for.
  q.resize(n);
  return q;
}

// A reply to q: the header's flags and counts, the question, then the records.
std::vector<uint8_t> Reply(const std::vector<uint8_t>& q, uint8_t flags2, uint8_t flags3, uint16_t answers,
                           const std::vector<uint8_t>& records) {
  std::vector<uint8_t> r(q);
  r[2] = flags2;
  r[3] = flags3;
  // The answer count sits in bytes 6 and 7, high byte first. It is not derived from the records,
  // so a mismatch can be staged.
  r[6] = static_cast<uint8_t>(answers >> 8);
  r[7] = static_cast<uint8_t>(answers);
  r.insert(r.end(), records.begin(), records.end());
  return r;
}

std::vector<uint8_t> Record(std::vector<uint8_t> name, uint16_t type, uint16_t klass, std::vector<uint8_t> data) {
  std::vector<uint8_t> r = name;
  // Behind the owner name come type, class, a time to live of 256 seconds and the data length, all
  // high byte first. The length is taken from the data, so a case that needs a wrong one must cut
  // the finished record.
  r.insert(r.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(klass >> 8),
                     static_cast<uint8_t>(klass), 0, 0, 1, 0, static_cast<uint8_t>(data.size() >> 8),
                     static_cast<uint8_t>(data.size())});
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The two top bits mark a compression pointer and the rest is an offset: 0x0C is 12, where the
// question's name starts right behind the header.
const std::vector<uint8_t> kPointer = {0xC0, 0x0C};
const std::vector<uint8_t> kAddress = {10, 77, 0, 9};

TEST(DnsQueryTest, NamesBecomeLabelsAndBadNamesAreRefused) {
  std::vector<uint8_t> q = Query("dl.fwsetup.test", 0x4242);
  // The flags 01 00 ask for recursion and the question count is 1. The name becomes 2 "dl", 7
  // "fwsetup", 4 "test" and a closing 0, then type 1 and class 1: 12 + 17 + 4 = 33 bytes.
  const std::vector<uint8_t> expected = {0x42, 0x42, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,
                                         0,    2,    'd',  'l',  7,   'f', 'w', 's', 'e', 't', 'u',
                                         'p',  4,    't',  'e',  's', 't', 0,   0,   1,   0,   1};
  EXPECT_EQ(q, expected);
  EXPECT_EQ(Query("localhost", 1).size(), 12u + 1 + 9 + 1 + 4) << "one label";
  // 63 is the longest label, because the two top bits of a length byte are taken by compression
  // pointers.
  const std::string long63(63, 'a'), long64(64, 'a');
  EXPECT_NE(Query(long63.c_str(), 1).size(), 0u);
  std::string longName;
  // No label here is longer than 63, so the name can be refused just for its length as a whole.
  for (int i = 0; i < 4; ++i) longName += long63 + ".";
  longName += "abc";  // 255 characters
  const std::string refused[] = {"", ".", "a..b", ".a", "a.", long64, longName, "a b", "a\x01"};
  for (const std::string& name : refused) EXPECT_EQ(Query(name.c_str(), 1).size(), 0u) << name;
}

TEST(DnsReplyTest, ATableOfRepliesAndWhatTheResolverMakesOfThem) {
  std::vector<uint8_t> q = Query("dl.fwsetup.test", 0x1234);
  std::vector<uint8_t> a = Record(kPointer, 1, 1, kAddress);
  // Without the 12 header bytes and the 4 of type and class, what remains is the name as labels
  // with its closing zero.
  std::vector<uint8_t> uncompressed(q.begin() + 12, q.end() - 4);
  // The 140 data bytes hold no zero, so read as a name they would have no end. The A record behind
  // them is found by stepping over the stated length.
  std::vector<uint8_t> longCname = Record(kPointer, 5, 1, std::vector<uint8_t>(140, 3));
  std::vector<uint8_t> cnameThenA = longCname;
  cnameThenA.insert(cnameThenA.end(), a.begin(), a.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    DnsReplyVerdict verdict;
  };
  // In the flags, 0x81 marks a reply and 0x01 a query; 0x80 says recursion is available and 0x83
  // adds the code for an unknown name. Type 257 is 0x0101, so a comparison of the low byte alone
  // would take it for type A. The record cut by 2 bytes still announces 4.
  std::vector<Case> cases = {
      {"an A record", Reply(q, 0x81, 0x80, 1, a), kDnsReplyAnswer},
      {"a long CNAME first, then the A record", Reply(q, 0x81, 0x80, 2, cnameThenA), kDnsReplyAnswer},
      {"an uncompressed owner name", Reply(q, 0x81, 0x80, 1, Record(uncompressed, 1, 1, kAddress)), kDnsReplyAnswer},
      {"recursion not available", Reply(q, 0x81, 0x00, 1, a), kDnsReplyRefused},
      {"no answer", Reply(q, 0x81, 0x83, 0, {}), kDnsReplyRefused},
      {"only a CNAME", Reply(q, 0x81, 0x80, 1, longCname), kDnsReplyRefused},
      {"type 257 is no A record", Reply(q, 0x81, 0x80, 1, Record(kPointer, 257, 1, kAddress)), kDnsReplyRefused},
      {"an A record of 5 bytes", Reply(q, 0x81, 0x80, 1, Record(kPointer, 1, 1, {1, 2, 3, 4, 5})), kDnsReplyRefused},
      {"more answers counted than sent", Reply(q, 0x81, 0x80, 3, longCname), kDnsReplyRefused},
      {"RDLENGTH past the datagram", Reply(q, 0x81, 0x80, 1, std::vector<uint8_t>(a.begin(), a.end() - 2)),
       kDnsReplyRefused},
      {"a query, not a reply", Reply(q, 0x01, 0x80, 1, a), kDnsReplyForeign},
      {"header only", std::vector<uint8_t>(q.begin(), q.begin() + 12), kDnsReplyForeign},
      {"short", {0x12, 0x34, 0x81}, kDnsReplyForeign},
  };
  std::vector<uint8_t> wrongId = Reply(q, 0x81, 0x80, 1, a);
  wrongId[1] ^= 1;
  cases.push_back({"another transaction", wrongId, kDnsReplyForeign});
  std::vector<uint8_t> otherName = Reply(q, 0x81, 0x80, 1, a);
  // Byte 12 is the first label's length and 13 its "d", so this turns "dl" into "dx" and leaves
  // the layout intact.
  otherName[14] = 'x';
  cases.push_back({"another question", otherName, kDnsReplyForeign});
  std::vector<uint8_t> classTwo = Reply(q, 0x81, 0x80, 1, a);
  // The question ends with type and class, two bytes each, so the last byte is the low byte of the
  // class and the third from the end that of the type.
  classTwo[q.size() - 1] = 2;
  cases.push_back({"type A of another class still passes the question's check", classTwo, kDnsReplyAnswer});
  std::vector<uint8_t> neither = Reply(q, 0x81, 0x80, 1, a);
  neither[q.size() - 3] = 2;
  neither[q.size() - 1] = 2;
  // With both fields changed the verdict is refused, not foreign: the id and name still match, so
  // this ends the lookup instead of being ignored.
  cases.push_back({"neither type A nor class IN", neither, kDnsReplyRefused});
  for (const Case& c : cases) {
    // A fresh zeroed address for each case keeps an earlier answer from passing as this one's.
    EFI_IPv4_ADDRESS address{};
    EXPECT_EQ(CheckDnsReply(q.data(), q.size(), c.reply.data(), c.reply.size(), &address), c.verdict) << c.name;
    if (c.verdict == kDnsReplyAnswer) {
      EXPECT_EQ(address.Addr[0], 10) << c.name;
      EXPECT_EQ(address.Addr[3], 9) << c.name;
    }
  }
}

}  // namespace
