/*
 * Boots the hosted platform on a private test network and leaves each test one handle, nic_, from
 * which the NIC's protocols are reached. SetUp fills bs_ and nic_, so the child, event and waiting
 * helpers work only after it has succeeded. Completions travel through Event: the platform
 * signals, SetDone sets the caller's flag, and RunUntil keeps the platform moving until a
 * condition sees it.
 */
#include "tests/netns/NetFixture.h"

#include <cstdio>

namespace nettest {
namespace {

std::string Output(const std::string& command) {
  std::string out;
  // A command that cannot be started gives an empty string, the same as one that prints nothing.
  // Lines longer than 511 characters arrive in pieces and are joined again.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

std::string InterfaceAddresses() { return Output("/usr/sbin/ip -4 -o addr show dev fw0"); }
std::string Routes() { return Output("/usr/sbin/ip -4 route show"); }

void EFIAPI SetDone(EFI_EVENT, VOID* context) { static_cast<Notified*>(context)->done = true; }

void NetTest::SetUp() {
  MAKE_NETWORK_OR_SKIP(net_, NetworkOptions());
  ASSERT_NE(hosted::PlatformStart({}), nullptr);
  // Set only once the platform runs: a skip or failure above returns from SetUp, and TearDown must
  // then not stop a platform that never started.
  started_ = true;
  bs_ = hosted::BootServices();
  hosted::net::SetTimeouts(hosted::net::Timeouts{StallSeconds()});
  hosted::net::InstallDrivers();
  EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, 0x19, 0}}, 0x8086, 0x15B8, hosted::net::kPciClassEthernet);
  ASSERT_NE(pci, nullptr);
  std::string error;
  ASSERT_EQ(hosted::net::AttachNic(pci, tools::TestNetwork::kInterface, &error), EFI_SUCCESS) << error;
  ASSERT_EQ(bs_->ConnectController(pci, nullptr, nullptr, TRUE), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs_->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiUdp4ServiceBindingProtocolGuid), nullptr,
                                    &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  nic_ = handles[0];
  bs_->FreePool(handles);
}

void NetTest::TearDown() {
  if (started_) {
    // Stopped before the sockets are counted and before the network under them goes away.
    hosted::PlatformStop();
    EXPECT_EQ(hosted::net::OpenSockets(), 0u) << "the platform left sockets open";
  }
  net_.reset();
}

void* NetTest::MakeChild(const EFI_GUID& binding, const EFI_GUID& protocol, EFI_HANDLE* child) {
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  if (EFI_ERROR(bs_->HandleProtocol(nic_, const_cast<EFI_GUID*>(&binding), reinterpret_cast<VOID**>(&sb))))
    return nullptr;
  *child = nullptr;
  if (EFI_ERROR(sb->CreateChild(sb, child))) return nullptr;
  VOID* iface = nullptr;
  if (EFI_ERROR(bs_->HandleProtocol(*child, const_cast<EFI_GUID*>(&protocol), &iface))) return nullptr;
  return iface;
}

EFI_STATUS NetTest::DestroyChild(const EFI_GUID& binding, EFI_HANDLE child) {
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  EFI_STATUS status = bs_->HandleProtocol(nic_, const_cast<EFI_GUID*>(&binding), reinterpret_cast<VOID**>(&sb));
  return EFI_ERROR(status) ? status : sb->DestroyChild(sb, child);
}

// The event keeps the raw pointer, so notified must outlive the signal.
EFI_EVENT NetTest::Event(Notified* notified) {
  EFI_EVENT event = nullptr;
  bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetDone, notified, &event);
  return event;
}

bool NetTest::RunUntil(const std::function<bool()>& done, double seconds) {
  auto start = std::chrono::steady_clock::now();
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero.
  while (!done()) {
    if (Seconds(start) > seconds) return false;
    bs_->Stall(1000);
  }
  return true;
}

}  // namespace nettest
