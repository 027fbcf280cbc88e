// A network device for tests of the update's PPPoE client without a network: a handle with the
// managed-network and IPv4 service bindings whose MNP children hand every transmitted frame to a
// peer function and deliver the frames the peer queues to the posted receive token, one per
// dispatch. Frames are whole Ethernet frames. One device at a time (its members are EFIAPI
// functions over one instance).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "uefi/Protocol/ManagedNetwork.h"
#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/UefiSpec.h"

namespace tools {

using Frame = std::vector<uint8_t>;

class FakeMnp {
 public:
  static constexpr uint8_t kClientMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

  // Installs the device on a new handle of the running boot.
  explicit FakeMnp(EFI_BOOT_SERVICES* bs);
  ~FakeMnp();
  FakeMnp(const FakeMnp&) = delete;
  FakeMnp& operator=(const FakeMnp&) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  // Called with every frame a child transmits; what it queues with Deliver reaches the children.
  std::function<void(const Frame&)> peer;
  void Deliver(const Frame& frame);
  // The frame handed to the receive token: its data length may be set shorter than the frame.
  std::function<uint32_t(const Frame&)> deliveredLength;

  const std::vector<Frame>& Sent() const { return sent_; }
  uint16_t Filter() const { return config_.ProtocolTypeFilter; }
  bool Configured() const { return configured_; }
  int LiveChildren() const { return children_; }
  bool ReceivePosted() const { return token_ != nullptr; }

 private:
  static FakeMnp* current_;
  static EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child);
  static EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child);
  static EFI_STATUS EFIAPI GetModeData(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* Config,
                                       EFI_SIMPLE_NETWORK_MODE* Mode);
  static EFI_STATUS EFIAPI Configure(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* Config);
  static EFI_STATUS EFIAPI Transmit(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  static EFI_STATUS EFIAPI Receive(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  static EFI_STATUS EFIAPI Cancel(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  static EFI_STATUS EFIAPI Poll(EFI_MANAGED_NETWORK_PROTOCOL* This);
  void Pump();

  EFI_BOOT_SERVICES* bs_;
  EFI_HANDLE handle_ = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL mnpBinding_{};
  EFI_SERVICE_BINDING_PROTOCOL ip4Binding_{};
  EFI_MANAGED_NETWORK_PROTOCOL mnp_{};
  uint64_t ip4_ = 0;  // the IPv4 children's interface: only opened
  EFI_MANAGED_NETWORK_CONFIG_DATA config_{};
  bool configured_ = false;
  int children_ = 0;
  std::vector<EFI_HANDLE> childHandles_;
  std::vector<Frame> sent_;
  std::deque<Frame> queue_;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token_ = nullptr;
  Frame delivered_;
  EFI_MANAGED_NETWORK_RECEIVE_DATA rx_{};
  EFI_EVENT recycle_ = nullptr;
};

}  // namespace tools
