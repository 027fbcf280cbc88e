// Fuzzes the resolver's judgement of a datagram from the DNS server: the input is the reply to a
// fixed query. An answer must come from inside the input; nothing may be read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "update/net/DnsResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static UINT8 query[kDnsQueryBytes];
  static UINTN queryLength = BuildDnsQuery("dl.fwsetup.test", 0x1234, query);
  std::vector<uint8_t> reply(data, data + size);  // exactly the input: reads past it are findings
  EFI_IPv4_ADDRESS address{};
  DnsReplyVerdict verdict = CheckDnsReply(query, queryLength, reply.data(), reply.size(), &address);
  if (verdict == kDnsReplyAnswer) {
    if (size < queryLength + 16) std::abort();
    bool found = false;
    for (size_t at = queryLength; at + 4 <= size && !found; ++at) found = std::memcmp(data + at, address.Addr, 4) == 0;
    if (!found) std::abort();
  }
  return 0;
}
