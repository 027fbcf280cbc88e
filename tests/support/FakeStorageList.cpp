// The storage device-list fake: raw records laid out by byte positions, linked through the
// interface's head link, and a send member that logs the blocks it gets.
#include "tests/support/FakeStorageList.h"

#include <cstring>

#include "engine/hooks/BoardRoutines.h"
#include "platform/Platform.h"

namespace fake {

namespace {

constexpr size_t kInterfaceSize = 192;
// The link sits last in the record, so with the link at byte 920 a record takes 936 bytes.
constexpr size_t kRecordSize = kStorageDeviceLinkOffset + 16;  // the link: next, previous

// Send gets no interface pointer, so it searches this registry to find the list that owns a
// device.
std::vector<StorageDeviceList*>& LiveLists() {
  static std::vector<StorageDeviceList*> lists;
  return lists;
}

// Copies the address itself, byte by byte, so the target needs no pointer type or alignment.
void PutPointer(uint8_t* at, const void* value) { std::memcpy(at, &value, sizeof(value)); }

}  // namespace

StorageDeviceList::StorageDeviceList(const std::vector<Device>& devices) : interface_(kInterfaceSize, 0) {
  uint8_t* head = interface_.data() + kStorageListHeadOffset;
  uint8_t* previous = head;
  for (const Device& device : devices) {
    auto record = std::make_unique<uint8_t[]>(kRecordSize);
    std::memset(record.get(), 0xA5, kRecordSize);  // nothing else of the record may be relied on
    std::memcpy(record.get() + kStorageDevicePortOffset, &device.Port, sizeof(device.Port));
    record[kStorageDeviceStateOffset] = device.State;
    std::memcpy(record.get() + kStorageDeviceFeatureOffset, &device.Features, sizeof(device.Features));
    uint8_t* link = record.get() + kStorageDeviceLinkOffset;
    // On the first pass previous is the head, so this sets the head's next. Links point at the
    // next record's link field, not at its start.
    PutPointer(previous, link);      // previous->next
    PutPointer(link + 8, previous);  // link->previous
    previous = link;
    // Moving the unique_ptr leaves the heap bytes in place, so the link addresses already stored
    // stay valid.
    records_.push_back(std::move(record));
  }
  // Closes the circle; with no devices, the head's next and previous both point at the head
  // itself.
  PutPointer(previous, head);
  PutPointer(head + 8, previous);
  STORAGE_LIST_SEND_COMMAND send = &StorageDeviceList::Send;
  std::memcpy(interface_.data() + kStorageListSendOffset, &send, sizeof(send));
  LiveLists().push_back(this);
}

StorageDeviceList::~StorageDeviceList() {
  // Must run before the members are destroyed, because the installed interface is the storage of
  // interface_.
  if (bs_ != nullptr && handle_ != nullptr && hosted::PlatformRunning()) {
    bs_->UninstallProtocolInterface(handle_, &gStorageDeviceListProtocolGuid, interface_.data());
  }
  auto& lists = LiveLists();
  for (size_t i = 0; i < lists.size(); i++) {
    if (lists[i] == this) {
      lists.erase(lists.begin() + i);
      break;
    }
  }
}

EFI_STATUS StorageDeviceList::Install(EFI_BOOT_SERVICES* bs) {
  bs_ = bs;
  // handle_ starts null, which makes the boot services create a new handle.
  return bs->InstallProtocolInterface(&handle_, &gStorageDeviceListProtocolGuid, EFI_NATIVE_INTERFACE,
                                      interface_.data());
}

EFI_STATUS EFIAPI StorageDeviceList::Send(void* device, void* block) {
  for (StorageDeviceList* list : LiveLists()) {
    for (size_t i = 0; i < list->records_.size(); i++) {
      // Matches the record's start address, not its link.
      if (list->records_[i].get() != device) continue;
      Received received{i, {}};
      // Always reads 49 bytes, so the caller's block must be at least that long.
      std::memcpy(received.Block.data(), block, received.Block.size());
      list->received_.push_back(received);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace fake
