// The random number generator protocol over the host's getrandom, or over a seeded stream.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Services.h"
#include "platform/crypto/Crypto.h"
#include "uefi/Protocol/Rng.h"

namespace hosted::crypto {
namespace {

// While seeded is false, state is not used and bytes come from the host.
struct RngState {
  bool seeded = false;
  uint64_t state = 0;
};

RngState& Rng() {
  static RngState rng;
  return rng;
}

// splitmix64: a small, well-spread stream; only for repeatable tests, never for the host source.
uint64_t NextSeeded(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called until
// the buffer is full. On failure the buffer may be partly filled.
bool FillFromHost(UINT8* out, UINTN length) {
  while (length > 0) {
    ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    length -= static_cast<UINTN>(got);
  }
  return true;
}

EFI_STATUS EFIAPI GetInfo(EFI_RNG_PROTOCOL* This, UINTN* RngAlgorithmListSize, EFI_RNG_ALGORITHM* RngAlgorithmList) {
  ServiceEntry entry("Rng.GetInfo");
  if (This == nullptr || RngAlgorithmListSize == nullptr) return EFI_INVALID_PARAMETER;
  UINTN need = sizeof(EFI_RNG_ALGORITHM);
  // The size is tested before the list pointer, so a caller can pass size 0 and a null list to
  // learn the size needed.
  if (*RngAlgorithmListSize < need) {
    *RngAlgorithmListSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (RngAlgorithmList == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(RngAlgorithmList, &gEfiRngAlgorithmRawGuid, need);
  *RngAlgorithmListSize = need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetRNG(EFI_RNG_PROTOCOL* This, EFI_RNG_ALGORITHM* RngAlgorithm, UINTN RngValueLength,
                         UINT8* RngValue) {
  ServiceEntry entry("Rng.GetRNG", kActs);
  if (This == nullptr || RngValue == nullptr || RngValueLength == 0) return EFI_INVALID_PARAMETER;
  // A null algorithm selects the default, which is the raw one here.
  if (RngAlgorithm != nullptr && !(*RngAlgorithm == gEfiRngAlgorithmRawGuid)) return EFI_UNSUPPORTED;
  RngState& rng = Rng();
  if (!rng.seeded) return FillFromHost(RngValue, RngValueLength) ? EFI_SUCCESS : EFI_NOT_READY;
  // Each step draws a whole 8-byte word and drops what does not fit: 12 bytes use two words and
  // discard 4 bytes. The stream therefore depends on how requests are split, and two 4-byte calls
  // do not give the same bytes as one 8-byte call.
  for (UINTN i = 0; i < RngValueLength; i += 8) {
    uint64_t word = NextSeeded(rng.state);
    UINTN n = RngValueLength - i < 8 ? RngValueLength - i : 8;
    std::memcpy(RngValue + i, &word, n);
  }
  return EFI_SUCCESS;
}

EFI_RNG_PROTOCOL gRng = {GetInfo, GetRNG};

}  // namespace

EFI_RNG_PROTOCOL* internal::RngInterface() { return &gRng; }
// Clears the seed as well, so a seed set before a reset has no effect after it.
void internal::ResetRng() { Rng() = RngState(); }

// Seeding again with the same value restarts the stream from its first word.
void SeedRng(uint64_t seed) {
  Rng().seeded = true;
  Rng().state = seed;
}

}  // namespace hosted::crypto
