// Fuzzes the search for the firmware-update capsule among the capsules the OS handed over: the
// input is up to four capsules, each a 16-bit length and that many bytes (the last takes what is
// left), laid into UEFI capsule HOBs of a HOB list of their own. A capsule that is found must lie
// inside one of them, begin with the update GUID, and its size must end inside that capsule too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootFlow.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"

namespace {

constexpr size_t kMaxCapsules = 4;

template <typename T>
void Append(std::vector<uint8_t>* bytes, const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  bytes->insert(bytes->end(), p, p + sizeof(T));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  // Each capsule in a buffer of exactly its bytes, so that a read past it is seen.
  std::vector<std::vector<uint8_t>> capsules;
  size_t at = 0;
  while (at < size && capsules.size() < kMaxCapsules) {
    size_t length = size - at;
    if (capsules.size() + 1 < kMaxCapsules && length >= 2) {
      size_t wanted = data[at] | data[at + 1] << 8;
      at += 2;
      length = wanted < size - at ? wanted : size - at;
    }
    capsules.emplace_back(data + at, data + at + length);
    at += length;
  }

  std::vector<uint8_t> list;
  EFI_HOB_GENERIC_HEADER head = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Append(&list, head);
  for (auto& capsule : capsules) {
    capsule.reserve(1);  // an empty capsule still has an address
    EFI_HOB_UEFI_CAPSULE hob = {{EFI_HOB_TYPE_UEFI_CAPSULE, sizeof(EFI_HOB_UEFI_CAPSULE), 0},
                                reinterpret_cast<uint64_t>(capsule.data()),
                                capsule.size()};
    Append(&list, hob);
  }
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Append(&list, end);
  std::vector<uint64_t> aligned((list.size() + 7) / 8);
  std::memcpy(aligned.data(), list.data(), list.size());

  fuzzboot::RunInput([&] {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    VOID* platformList = FindConfigurationTable(&gEfiHobListGuid);
    bs->InstallConfigurationTable(&gEfiHobListGuid, aligned.data());
    VOID* found = nullptr;
    UINTN foundSize = 0;
    EFI_STATUS status = FindFwUpdateCapsule(&found, &foundSize);
    bs->InstallConfigurationTable(&gEfiHobListGuid, platformList);
    if (EFI_ERROR(status)) {
      if (found != nullptr || foundSize != 0) std::abort();  // outputs are left alone
      return;
    }
    const auto* p = static_cast<const uint8_t*>(found);
    for (const auto& capsule : capsules) {
      const uint8_t* first = capsule.data();
      const uint8_t* last = first + capsule.size();
      if (p < first || p >= last) continue;
      if (foundSize > static_cast<size_t>(last - p) || foundSize < sizeof(EFI_CAPSULE_HEADER)) std::abort();
      if (std::memcmp(p, &gFirmwareCapsuleHeaderGuid, sizeof(EFI_GUID)) != 0) std::abort();
      return;
    }
    std::abort();  // outside every capsule
  });
  return 0;
}
