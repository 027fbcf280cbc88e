/*
 * Plays a managed-network device in memory. The constructor puts two service bindings on one new
 * handle; the MNP children share a single interface, configuration and receive slot. The EFIAPI
 * functions are static and find their object through current_, which must be set while they run. A
 * sent frame goes from Transmit to sent_ and peer, and frames given to Deliver wait in queue_
 * until Pump pairs one with the token that Receive posted. Configure has to come first, as
 * Transmit and Receive refuse to work without it.
 */
#include "tools/lib/FakeMnp.h"

#include <algorithm>
#include <cstring>

#include "uefi/Guids.h"

namespace tools {

FakeMnp* FakeMnp::current_ = nullptr;

namespace {
// A notify-signal event must have a notify function. Recycling needs no work here, because the
// receive data lives in members and is not allocated per frame.
void EFIAPI Nothing(EFI_EVENT, VOID*) {}
}  // namespace

FakeMnp::FakeMnp(EFI_BOOT_SERVICES* bs) : bs_(bs) {
  current_ = this;
  mnpBinding_ = {CreateChild, DestroyChild};
  ip4Binding_ = {CreateChild, DestroyChild};
  mnp_.GetModeData = GetModeData;
  mnp_.Configure = Configure;
  mnp_.Transmit = Transmit;
  mnp_.Receive = Receive;
  mnp_.Cancel = Cancel;
  mnp_.Poll = Poll;
  // handle_ is still null here, so this call creates the handle; the next one adds the second
  // binding to that same handle.
  bs_->InstallProtocolInterface(&handle_, const_cast<EFI_GUID*>(&gEfiManagedNetworkServiceBindingProtocolGuid),
                                EFI_NATIVE_INTERFACE, &mnpBinding_);
  bs_->InstallProtocolInterface(&handle_, const_cast<EFI_GUID*>(&gEfiIp4ServiceBindingProtocolGuid),
                                EFI_NATIVE_INTERFACE, &ip4Binding_);
  bs_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Nothing, nullptr, &recycle_);
}

FakeMnp::~FakeMnp() {
  // A later instance may have taken current_ over, and then it must keep it.
  if (current_ == this) current_ = nullptr;
}

EFI_STATUS EFIAPI FakeMnp::CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child) {
  FakeMnp* self = current_;
  EFI_HANDLE child = nullptr;
  // The address of the binding tells which protocol is asked for, as both bindings carry the same
  // two functions.
  EFI_STATUS status =
      This == &self->mnpBinding_
          ? self->bs_->InstallProtocolInterface(&child, const_cast<EFI_GUID*>(&gEfiManagedNetworkProtocolGuid),
                                                EFI_NATIVE_INTERFACE, &self->mnp_)
          : self->bs_->InstallProtocolInterface(&child, const_cast<EFI_GUID*>(&gEfiIp4ProtocolGuid),
                                                EFI_NATIVE_INTERFACE, &self->ip4_);
  if (EFI_ERROR(status)) return status;
  *Child = child;
  self->children_ += 1;
  self->childHandles_.push_back(child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child) {
  FakeMnp* self = current_;
  auto at = std::find(self->childHandles_.begin(), self->childHandles_.end(), Child);
  if (at == self->childHandles_.end()) return EFI_INVALID_PARAMETER;
  // The handle leaves the list before the protocol goes, so destroying a child twice gives
  // EFI_INVALID_PARAMETER the second time.
  self->childHandles_.erase(at);
  self->children_ -= 1;
  if (This == &self->mnpBinding_)
    return self->bs_->UninstallProtocolInterface(Child, const_cast<EFI_GUID*>(&gEfiManagedNetworkProtocolGuid),
                                                 &self->mnp_);
  return self->bs_->UninstallProtocolInterface(Child, const_cast<EFI_GUID*>(&gEfiIp4ProtocolGuid), &self->ip4_);
}

EFI_STATUS EFIAPI FakeMnp::GetModeData(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_CONFIG_DATA* Config,
                                       EFI_SIMPLE_NETWORK_MODE* Mode) {
  if (Config != nullptr) *Config = current_->config_;
  if (Mode != nullptr) {
    *Mode = {};
    Mode->HwAddressSize = 6;
    Mode->MediaHeaderSize = 14;
    Mode->MaxPacketSize = 1500;
    std::memcpy(Mode->CurrentAddress.Addr, kClientMac, 6);
    std::memset(Mode->BroadcastAddress.Addr, 0xFF, 6);
    Mode->MediaPresent = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::Configure(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_CONFIG_DATA* Config) {
  FakeMnp* self = current_;
  if (Config == nullptr) {
    self->configured_ = false;
    // Stopping the device completes a posted token with EFI_ABORTED, so its owner is not left
    // waiting. Frames in queue_ stay there.
    if (self->token_ != nullptr) {
      self->token_->Status = EFI_ABORTED;
      self->bs_->SignalEvent(self->token_->Event);
      self->token_ = nullptr;
    }
    return EFI_SUCCESS;
  }
  self->config_ = *Config;
  self->configured_ = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::Transmit(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  FakeMnp* self = current_;
  if (!self->configured_ || Token == nullptr || Token->Packet.TxData == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA* tx = Token->Packet.TxData;
  Frame frame;
  for (UINT16 i = 0; i < tx->FragmentCount; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(tx->FragmentTable[i].FragmentBuffer);
    frame.insert(frame.end(), bytes, bytes + tx->FragmentTable[i].FragmentLength);
  }
  // The sender must build the Ethernet header itself: no separate destination, a header of 14
  // bytes, and a DataLength without it. Fragments totalling 60 bytes need a DataLength of 46.
  if (tx->DestinationAddress != nullptr || tx->HeaderLength != 14 || frame.size() != tx->DataLength + 14u)
    return EFI_INVALID_PARAMETER;
  self->sent_.push_back(frame);
  // The transmit token is complete before peer runs, so an answer that peer delivers comes after
  // the completion of the frame it answers.
  Token->Status = EFI_SUCCESS;
  self->bs_->SignalEvent(Token->Event);
  if (self->peer) self->peer(frame);
  self->Pump();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::Receive(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  FakeMnp* self = current_;
  if (!self->configured_ || Token == nullptr) return EFI_INVALID_PARAMETER;
  if (self->token_ != nullptr) return EFI_ACCESS_DENIED;
  self->token_ = Token;
  // A frame already waiting completes the token at once, so token_ may be null again when Receive
  // returns.
  self->Pump();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::Cancel(EFI_MANAGED_NETWORK_PROTOCOL*, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  FakeMnp* self = current_;
  // A null Token cancels whichever receive is posted; another token than the posted one is not
  // found.
  if (self->token_ == nullptr || (Token != nullptr && Token != self->token_)) return EFI_NOT_FOUND;
  self->token_->Status = EFI_ABORTED;
  self->bs_->SignalEvent(self->token_->Event);
  self->token_ = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeMnp::Poll(EFI_MANAGED_NETWORK_PROTOCOL*) {
  current_->Pump();
  return EFI_SUCCESS;
}

void FakeMnp::Deliver(const Frame& frame) {
  // Without a posted token the frame stays queued until a later Receive, Poll or Transmit pumps
  // it.
  queue_.push_back(frame);
  Pump();
}

// The next frame the filter takes goes to the posted token.
void FakeMnp::Pump() {
  while (token_ != nullptr && !queue_.empty()) {
    Frame frame = queue_.front();
    queue_.pop_front();
    // Frames too short for a header, and below those of another type than the filter's, are
    // dropped and do not use up the token.
    if (frame.size() < 14) continue;
    // The type is big-endian on the wire: bytes 0x88 0x63 give 0x8863.
    const uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (config_.ProtocolTypeFilter != 0 && type != config_.ProtocolTypeFilter) continue;
    // rx_ points into this copy, which outlives the local frame and holds until the next delivery
    // overwrites it.
    delivered_ = frame;
    rx_ = {};
    rx_.RecycleEvent = recycle_;
    rx_.PacketLength = static_cast<UINT32>(frame.size());
    rx_.HeaderLength = 14;
    rx_.AddressLength = 6;
    rx_.DataLength = deliveredLength ? deliveredLength(frame) : static_cast<UINT32>(frame.size() - 14);
    rx_.ProtocolType = type;
    rx_.DestinationAddress = delivered_.data();
    rx_.SourceAddress = delivered_.data() + 6;
    rx_.MediaHeader = delivered_.data();
    rx_.PacketData = delivered_.data() + 14;
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* token = token_;
    // The slot is freed before the signal, so a notification can post the next receive. Freed
    // afterwards, Receive would answer EFI_ACCESS_DENIED.
    token_ = nullptr;
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = &rx_;
    bs_->SignalEvent(token->Event);
  }
}

}  // namespace tools
