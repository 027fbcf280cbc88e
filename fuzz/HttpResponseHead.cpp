// Fuzzes the HTTP client's reading of a reply's head. A complete head ends inside the input, with
// the blank line just before its end; a valid one has a status code of three digits and a length
// that is -1 or a number.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "update/net/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CHAR8> reply(data, data + size);
  HttpHead head{};
  BOOLEAN complete = FALSE;
  BOOLEAN valid = ParseHttpHead(reply.data(), reply.size(), &head, &complete);
  if (valid && !complete) std::abort();
  if (complete) {
    if (head.HeaderLength < 4 || head.HeaderLength > size) std::abort();
    if (reply[head.HeaderLength - 1] != '\n' || reply[head.HeaderLength - 4] != '\r') std::abort();
  }
  if (valid && (head.StatusCode > 999 || head.ContentLength < -1)) std::abort();
  GetResponseCode(reply.data(), reply.size());
  return 0;
}
