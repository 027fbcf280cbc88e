// A board with two network controllers: every service binding and the old configuration protocol
// list the two NIC handles in the same order (the update takes handles[i] of each list as one
// device), and each NIC leases on its own subnet.
#include <algorithm>

#include "tests/netns/NetFixture.h"
#include "uefi/Protocol/Dhcp4.h"

namespace nettest {
namespace {

// A failed lookup gives an empty list rather than a status, so the caller must check the size
// before it indexes the result.
std::vector<EFI_HANDLE> HandlesOf(EFI_BOOT_SERVICES* bs, const EFI_GUID& guid) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  std::vector<EFI_HANDLE> out;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&guid), nullptr, &count, &handles)))
    return out;
  out.assign(handles, handles + count);
  // LocateHandleBuffer allocates the array and leaves it to its caller, so it is freed once the
  // handles are copied out.
  bs->FreePool(handles);
  return out;
}

std::string LeaseOn(EFI_BOOT_SERVICES* bs, EFI_HANDLE nic) {
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  bs->HandleProtocol(nic, const_cast<EFI_GUID*>(&gEfiDhcp4ServiceBindingProtocolGuid), reinterpret_cast<VOID**>(&sb));
  EFI_HANDLE child = nullptr;
  if (sb == nullptr || EFI_ERROR(sb->CreateChild(sb, &child))) return "no child";
  EFI_DHCP4_PROTOCOL* dhcp = nullptr;
  bs->HandleProtocol(child, const_cast<EFI_GUID*>(&gEfiDhcp4ProtocolGuid), reinterpret_cast<VOID**>(&dhcp));
  EFI_DHCP4_CONFIG_DATA config{};
  EFI_DHCP4_MODE_DATA mode{};
  std::string lease = "no lease";
  // Start gets no completion event, so it returns only when the exchange has ended and the mode
  // data can be read straight after it.
  if (!EFI_ERROR(dhcp->Configure(dhcp, &config)) && !EFI_ERROR(dhcp->Start(dhcp, nullptr)) &&
      !EFI_ERROR(dhcp->GetModeData(dhcp, &mode)) && mode.State == Dhcp4Bound)
    lease = tools::TestNetwork::Text(FromIp(mode.ClientAddress)) + " via " +
            tools::TestNetwork::Text(FromIp(mode.RouterAddress));
  // The child is destroyed whether or not it got a lease.
  sb->DestroyChild(sb, child);
  return lease;
}

TEST(TwoNicsTest, EveryListNamesTheNicsInOneOrderAndEachLeasesOnItsSubnet) {
  std::unique_ptr<tools::TestNetwork> net;
  tools::TestNetwork::Options options;
  options.http = false;
  options.secondNic = true;
  MAKE_NETWORK_OR_SKIP(net, options);
  hosted::PlatformOptions platform;
  platform.nics = {tools::TestNetwork::kInterface, tools::TestNetwork::kSecondInterface};
  ASSERT_NE(hosted::PlatformStart(platform), nullptr);
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  hosted::net::InstallDrivers();
  std::vector<EFI_HANDLE> pcis;
  for (size_t i = 0; i < platform.nics.size(); ++i) {
    // Device numbers 0x19 and 0x1A keep the two functions at different PCI addresses. Index i
    // pairs pcis[i] with platform.nics[i].
    EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, static_cast<uint8_t>(0x19 + i), 0}}, 0x8086, 0x15B8,
                                                     hosted::net::kPciClassEthernet);
    std::string error;
    ASSERT_EQ(hosted::net::AttachNic(pci, platform.nics[i], &error), EFI_SUCCESS) << error;
    pcis.push_back(pci);
  }
  // The second controller connected first: whatever the order of the connects, every list names
  // the NICs alike.
  ASSERT_EQ(bs->ConnectController(pcis[1], nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(bs->ConnectController(pcis[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> reference = HandlesOf(bs, gEfiDhcp4ServiceBindingProtocolGuid);
  ASSERT_EQ(reference.size(), 2u);
  for (const EFI_GUID* guid :
       {&gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiIp4ServiceBindingProtocolGuid,
        &gEfiUdp4ServiceBindingProtocolGuid, &gEfiTcp4ServiceBindingProtocolGuid, &gEfiIp4ConfigProtocolGuid}) {
    // Comparing vectors checks length and order together, so the same two handles swapped would
    // fail.
    EXPECT_EQ(HandlesOf(bs, *guid), reference);
  }
  std::string first = LeaseOn(bs, reference[0]), second = LeaseOn(bs, reference[1]);
  std::vector<std::string> leases = {first, second};
  // Nothing here says which NIC comes first in the lists, so the texts are sorted: 10.77 comes
  // before 10.78, and "no lease" or "no child" after both.
  std::sort(leases.begin(), leases.end());
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(leases[0].rfind("10.77.0.", 0), 0u) << leases[0];
  EXPECT_NE(leases[0].find(" via 10.77.0.1"), std::string::npos) << leases[0];
  EXPECT_EQ(leases[1].rfind("10.78.0.", 0), 0u) << leases[1];
  EXPECT_NE(leases[1].find(" via 10.78.0.1"), std::string::npos) << leases[1];
  // The platform is stopped first, so a socket still counted afterwards is one that its shutdown
  // left open.
  hosted::PlatformStop();
  EXPECT_EQ(hosted::net::OpenSockets(), 0u);
}

}  // namespace
}  // namespace nettest
