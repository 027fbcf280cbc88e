// What the namespace tests share: the test network (tools/lib/TestNetwork.h) around a boot of the
// platform whose one NIC is the firmware namespace's fw0, and the calls a driver makes to reach
// the NIC's protocols. A test that cannot make namespaces skips, saying why, unless CI=true, where
// that fails: in CI the network path is never untested.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Platform.h"
#include "platform/net/Net.h"
#include "platform/storage/Storage.h"
#include "tools/lib/TestNetwork.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/Protocol/SimpleNetwork.h"
#include "uefi/UefiSpec.h"

namespace nettest {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Makes the network or ends the test: where namespaces cannot be made, skipped outside CI and
// failed in it; a peer that does not start fails everywhere.
#define MAKE_NETWORK_OR_SKIP(net, options)                                                    \
  do {                                                                                        \
    std::string whyNot;                                                                       \
    bool unavailable = false;                                                                 \
    net = tools::TestNetwork::Make(options, &whyNot, &unavailable);                           \
    if (!net) {                                                                               \
      if (!unavailable) FAIL() << "the test network did not start: " << whyNot;               \
      if (nettest::InCi()) FAIL() << "the network test cannot run under CI=true: " << whyNot; \
      GTEST_SKIP() << "network namespaces are not available: " << whyNot;                     \
    }                                                                                         \
  } while (0)

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline EFI_IPv4_ADDRESS Ip(uint32_t a) {
  return EFI_IPv4_ADDRESS{
      {static_cast<UINT8>(a >> 24), static_cast<UINT8>(a >> 16), static_cast<UINT8>(a >> 8), static_cast<UINT8>(a)}};
}
inline uint32_t FromIp(const EFI_IPv4_ADDRESS& a) {
  return static_cast<uint32_t>(a.Addr[0]) << 24 | static_cast<uint32_t>(a.Addr[1]) << 16 |
         static_cast<uint32_t>(a.Addr[2]) << 8 | a.Addr[3];
}

// The seconds of host time since the start.
inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The IPv4 addresses and routes on fw0 now, as `ip` shows them.
std::string InterfaceAddresses();
std::string Routes();

struct Notified {
  volatile bool done = false;
};
void EFIAPI SetDone(EFI_EVENT, VOID* context);

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What the network starts with; a test class overrides it.
  virtual tools::TestNetwork::Options NetworkOptions() const { return {}; }
  // The stall time the boot's network uses (short, so that a stalled peer ends a test soon).
  virtual uint32_t StallSeconds() const { return 2; }

  // A child of the NIC's service binding with its protocol, as a driver makes it.
  template <typename Protocol>
  Protocol* Child(const EFI_GUID& binding, const EFI_GUID& protocol, EFI_HANDLE* child) {
    return static_cast<Protocol*>(MakeChild(binding, protocol, child));
  }
  void* MakeChild(const EFI_GUID& binding, const EFI_GUID& protocol, EFI_HANDLE* child);
  EFI_STATUS DestroyChild(const EFI_GUID& binding, EFI_HANDLE child);
  EFI_EVENT Event(Notified* notified);
  // Runs the platform (Stall steps of a millisecond) until done or the host's time limit.
  bool RunUntil(const std::function<bool()>& done, double seconds);

  std::unique_ptr<tools::TestNetwork> net_;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  EFI_HANDLE nic_ = nullptr;
  bool started_ = false;
};

}  // namespace nettest
