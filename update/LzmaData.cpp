// The LZMA SDK decoder over the engine's pool. Kept in a unit of its own: the SDK's Types.h
// defines True and False as macros, and on a Windows target it would reach for windows.h, which
// firmware has not: the firmware build compiles LzmaDec.c with _WIN32 taken back, and so is it here.
#include "engine/base/BaseLib.h"
#include "update/ImageSearch.h"

#undef _WIN32
#undef _WIN64
extern "C" {
#include <lzma/LzmaDec.h>
}

namespace {

constexpr UINTN kLzmaHeader = LZMA_PROPS_SIZE + 8;

void* PoolAlloc(void*, size_t Size) { return Size == 0 ? nullptr : AllocateBuffer(Size); }
void PoolFree(void*, void* Address) { FreePoolAndClear(&Address); }
const ISzAlloc kPoolAllocator = {PoolAlloc, PoolFree};

}  // namespace

EFI_STATUS DecodeLzmaData(const UINT8* Data, UINTN Size, UINT64 MostDecoded, UINT8** Decoded, UINTN* DecodedSize) {
  if (Data == nullptr || Decoded == nullptr || DecodedSize == nullptr || Size <= kLzmaHeader)
    return EFI_INVALID_PARAMETER;
  UINT64 expected = 0;
  for (UINTN i = 0; i < 8; ++i) expected |= static_cast<UINT64>(Data[LZMA_PROPS_SIZE + i]) << (8 * i);
  // The unknown size (all ones) is above any budget too: the stream must say what it holds.
  if (expected > MostDecoded) return EFI_INVALID_PARAMETER;
  UINT8* out = static_cast<UINT8*>(AllocateBuffer(expected == 0 ? 1 : static_cast<UINTN>(expected)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  // The output is the dictionary: the stream's own dictionary size is never allocated.
  SizeT outLength = static_cast<SizeT>(expected);
  SizeT inLength = Size - kLzmaHeader;
  ELzmaStatus status;
  const SRes result = LzmaDecode(out, &outLength, Data + kLzmaHeader, &inLength, Data, LZMA_PROPS_SIZE, LZMA_FINISH_ANY,
                                 &status, const_cast<ISzAlloc*>(&kPoolAllocator));
  if (result != SZ_OK || outLength != expected) {
    FreePoolAndClear(&out);
    return EFI_INVALID_PARAMETER;
  }
  *Decoded = out;
  *DecodedSize = static_cast<UINTN>(expected);
  return EFI_SUCCESS;
}
