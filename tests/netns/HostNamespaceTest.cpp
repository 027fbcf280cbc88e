// The platform never works in the host's network namespace: a NIC there is refused before any
// socket is opened.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "tests/netns/NetFixture.h"

namespace nettest {
namespace {

TEST(HostNamespaceTest, ANicInTheHostsNamespaceIsRefused) {
  // An earlier case of this process may have moved it into a test namespace: back to where it
  // started for this one.
  int here = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  int start = tools::TestNetwork::StartingNamespace();
  std::string why;
  bool host = hosted::net::HostNamespace(&why);
  if (!host && start >= 0) {
    ASSERT_EQ(setns(start, CLONE_NEWNET), 0);
    host = hosted::net::HostNamespace(&why);
  }
  if (!host) {
    close(here);
    if (InCi()) FAIL() << "under CI=true the check must run in the host's namespace (" << why << ")";
    GTEST_SKIP() << "this process does not run in the host's namespace (" << why << ")";
  }
  ASSERT_NE(hosted::PlatformStart({}), nullptr);
  EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, 0x19, 0}}, 0x8086, 0x15B8, hosted::net::kPciClassEthernet);
  std::string error;
  EXPECT_EQ(hosted::net::AttachNic(pci, "lo", &error), EFI_ACCESS_DENIED);
  EXPECT_NE(error.find("host's network namespace"), std::string::npos) << error;
  EXPECT_EQ(hosted::net::OpenSockets(), 0u);
  hosted::PlatformStop();
  setns(here, CLONE_NEWNET);
  close(here);
}

}  // namespace
}  // namespace nettest
